// The 1.0.2 table: that generation has no accessors, no RSA method setters and
// no EC key method, so the table provides them over the host's own structures,
// whose 64-bit layouts are fixed by that release.
#include "engine/host/function_table.hpp"
#include "engine/host/host_table.hpp"
#include "log/log.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace quillon::engine {
namespace {

constexpr std::string_view kV10EcTarget = "quillon_openssl_function_table::table::v10::compat::ec";

// RSA_METHOD of 1.0.2.
constexpr std::size_t kRsaMethodSize = 112;
constexpr std::size_t kRsaMethodName = 0;
constexpr std::size_t kRsaMethodPrivEnc = 24;
constexpr std::size_t kRsaMethodPrivDec = 32;
constexpr std::size_t kRsaMethodModExp = 40;
constexpr std::size_t kRsaMethodInit = 56;
constexpr std::size_t kRsaMethodFinish = 64;
constexpr std::size_t kRsaMethodFlags = 72;
constexpr std::size_t kRsaMethodSign = 88;
constexpr std::size_t kRsaMethodKeygen = 104;

// RSA of 1.0.2.
constexpr std::size_t kRsaN = 32;
constexpr std::size_t kRsaE = 40;
constexpr std::size_t kRsaD = 48;
constexpr std::size_t kRsaP = 56;
constexpr std::size_t kRsaQ = 64;
constexpr std::size_t kRsaDmp1 = 72;
constexpr std::size_t kRsaDmq1 = 80;
constexpr std::size_t kRsaIqmp = 88;

// ECDSA_METHOD and ECDSA_SIG of 1.0.2.
constexpr std::size_t kEcdsaMethodSize = 48;
constexpr std::size_t kEcdsaMethodDoSign = 8;
constexpr std::size_t kEcdsaMethodSignSetup = 16;
constexpr std::size_t kEcdsaSigR = 0;
constexpr std::size_t kEcdsaSigS = 8;

template <class T>
T read_field(const void* record, std::size_t offset) {
  T value;
  std::memcpy(&value, static_cast<const unsigned char*>(record) + offset, sizeof value);
  return value;
}

template <class T>
void write_field(void* record, std::size_t offset, T value) {
  std::memcpy(static_cast<unsigned char*>(record) + offset, &value, sizeof value);
}

// The engine's stand-in for an EC key method. The host never sees it; only
// this table's EC operations read it. `owns_ecdsa_method` tells a private
// copy of an ECDSA_METHOD from the host's own default one.
struct EcKeyMethodRecord {
  void* ecdsa_method = nullptr;
  EcSignFunction sign = nullptr;
  EcSignSetupFunction sign_setup = nullptr;
  EcSignSigFunction sign_sig = nullptr;
  bool owns_ecdsa_method = false;
};

EcKeyMethodRecord* record_of(const EC_KEY_METHOD* method) {
  return reinterpret_cast<EcKeyMethodRecord*>(const_cast<EC_KEY_METHOD*>(method));
}
EC_KEY_METHOD* method_of(EcKeyMethodRecord* record) {
  return reinterpret_cast<EC_KEY_METHOD*>(record);
}

// The EC key method last given to ENGINE_set_EC, for every ENGINE alike.
// No lock: a signature gives back the host default's record it was lent,
// which looks here, also in a child forked while another thread did the same
// (a lock held then would be held in the child for good).
std::atomic<const EC_KEY_METHOD*>& ec_method_slot() {
  constinit static std::atomic<const EC_KEY_METHOD*> slot{nullptr};
  return slot;
}

char* copy_name(const char* name) {
  return name == nullptr ? nullptr : ::strdup(name);
}

class TableV10 final : public detail::HostTable {
 public:
  using HostTable::HostTable;

  bool default_ec_key_method_is_owned() const override { return true; }

  unsigned long OpenSSL_version_num() const override {
    auto address = symbols().find("SSLeay");
    return address ? detail::as_function<unsigned long (*)()>(*address)() : 0;
  }

  const BIGNUM* RSA_get0_d(const RSA* r) const override {
    return r == nullptr ? nullptr : read_field<const BIGNUM*>(r, kRsaD);
  }
  const BIGNUM* RSA_get0_n(const RSA* r) const override {
    return r == nullptr ? nullptr : read_field<const BIGNUM*>(r, kRsaN);
  }
  const BIGNUM* RSA_get0_e(const RSA* r) const override {
    return r == nullptr ? nullptr : read_field<const BIGNUM*>(r, kRsaE);
  }

  int RSA_set0_key(RSA* r, BIGNUM* n, BIGNUM* e, BIGNUM* d) const override {
    if (r == nullptr) return 0;
    if ((read_field<BIGNUM*>(r, kRsaN) == nullptr && n == nullptr) ||
        (read_field<BIGNUM*>(r, kRsaE) == nullptr && e == nullptr)) {
      return 0;
    }
    replace_bignum(r, kRsaN, n);
    replace_bignum(r, kRsaE, e);
    replace_bignum(r, kRsaD, d);
    return 1;
  }
  int RSA_set0_factors(RSA* r, BIGNUM* p, BIGNUM* q) const override {
    if (r == nullptr) return 0;
    replace_bignum(r, kRsaP, p);
    replace_bignum(r, kRsaQ, q);
    return 1;
  }
  int RSA_set0_crt_params(RSA* r, BIGNUM* dmp1, BIGNUM* dmq1, BIGNUM* iqmp) const override {
    if (r == nullptr) return 0;
    replace_bignum(r, kRsaDmp1, dmp1);
    replace_bignum(r, kRsaDmq1, dmq1);
    replace_bignum(r, kRsaIqmp, iqmp);
    return 1;
  }

  RSA_METHOD* RSA_meth_dup(const RSA_METHOD* m) const override {
    if (m == nullptr) return nullptr;
    void* copy = std::malloc(kRsaMethodSize);
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, m, kRsaMethodSize);
    char* name = copy_name(read_field<const char*>(m, kRsaMethodName));
    if (name == nullptr) {
      std::free(copy);
      return nullptr;
    }
    write_field(copy, kRsaMethodName, name);
    return static_cast<RSA_METHOD*>(copy);
  }
  int RSA_meth_set1_name(RSA_METHOD* m, const char* name) const override {
    if (m == nullptr || name == nullptr) return 0;
    char* copy = copy_name(name);
    if (copy == nullptr) return 0;
    std::free(read_field<char*>(m, kRsaMethodName));
    write_field(m, kRsaMethodName, copy);
    return 1;
  }
  int RSA_meth_set_flags(RSA_METHOD* m, int flags) const override { return set_member(m, kRsaMethodFlags, flags); }
  int RSA_meth_set_init(RSA_METHOD* m, RsaObjectFunction f) const override { return set_member(m, kRsaMethodInit, f); }
  int RSA_meth_set_finish(RSA_METHOD* m, RsaObjectFunction f) const override {
    return set_member(m, kRsaMethodFinish, f);
  }
  int RSA_meth_set_priv_enc(RSA_METHOD* m, RsaPrivateFunction f) const override {
    return set_member(m, kRsaMethodPrivEnc, f);
  }
  int RSA_meth_set_sign(RSA_METHOD* m, RsaSignFunction f) const override { return set_member(m, kRsaMethodSign, f); }
  int RSA_meth_set_keygen(RSA_METHOD* m, RsaKeygenFunction f) const override {
    return set_member(m, kRsaMethodKeygen, f);
  }
  int RSA_meth_set_priv_dec(RSA_METHOD* m, RsaPrivateFunction f) const override {
    return set_member(m, kRsaMethodPrivDec, f);
  }
  int RSA_meth_set_mod_exp(RSA_METHOD* m, RsaModExpFunction f) const override {
    return set_member(m, kRsaMethodModExp, f);
  }
  void RSA_meth_free(RSA_METHOD* m) const override {
    if (m == nullptr) return;
    std::free(read_field<char*>(m, kRsaMethodName));
    std::free(m);
  }

  const EC_KEY_METHOD* EC_KEY_get_default_method() const override {
    auto address = symbols().find("ECDSA_get_default_method");
    if (!address) {
      log::error(kV10EcTarget, "Failed to find symbol for `ECDSA_get_default_method`");
      return nullptr;
    }
    auto* record = new EcKeyMethodRecord;
    record->ecdsa_method = detail::as_function<void* (*)()>(*address)();
    return method_of(record);
  }
  EC_KEY_METHOD* EC_KEY_METHOD_new(const EC_KEY_METHOD* source) const override {
    auto* record = new EcKeyMethodRecord;
    if (source == nullptr) return method_of(record);
    const EcKeyMethodRecord* from = record_of(source);
    record->sign = from->sign;
    record->sign_setup = from->sign_setup;
    record->sign_sig = from->sign_sig;
    if (from->ecdsa_method != nullptr) {
      record->ecdsa_method = std::malloc(kEcdsaMethodSize);
      if (record->ecdsa_method == nullptr) {
        delete record;
        return nullptr;
      }
      std::memcpy(record->ecdsa_method, from->ecdsa_method, kEcdsaMethodSize);
      record->owns_ecdsa_method = true;
    }
    return method_of(record);
  }
  void EC_KEY_METHOD_free(EC_KEY_METHOD* m) const override {
    if (m == nullptr) return;
    {
      // A freed record must not be handed out again by ENGINE_get_EC.
      const EC_KEY_METHOD* given = m;
      ec_method_slot().compare_exchange_strong(given, nullptr, std::memory_order_acq_rel);
    }
    EcKeyMethodRecord* record = record_of(m);
    if (record->owns_ecdsa_method) std::free(record->ecdsa_method);
    delete record;
  }
  void EC_KEY_METHOD_set_keygen(EC_KEY_METHOD*, EcKeygenFunction) const override {}
  void EC_KEY_METHOD_set_compute_key(EC_KEY_METHOD*, EcComputeKeyFunction) const override {}
  void EC_KEY_METHOD_set_sign(EC_KEY_METHOD* m, EcSignFunction sign, EcSignSetupFunction sign_setup,
                              EcSignSigFunction sign_sig) const override {
    if (m == nullptr) return;
    EcKeyMethodRecord* record = record_of(m);
    record->sign = sign;
    record->sign_setup = sign_setup;
    record->sign_sig = sign_sig;
    if (record->ecdsa_method != nullptr) {
      write_field(record->ecdsa_method, kEcdsaMethodDoSign, sign_sig);
      write_field(record->ecdsa_method, kEcdsaMethodSignSetup, sign_setup);
    }
  }
  void EC_KEY_METHOD_get_sign(const EC_KEY_METHOD* m, EcSignFunction*, EcSignSetupFunction* sign_setup,
                              EcSignSigFunction* sign_sig) const override {
    if (m == nullptr) return;
    const EcKeyMethodRecord* record = record_of(m);
    if (record->ecdsa_method == nullptr) return;
    if (sign_sig != nullptr) *sign_sig = read_field<EcSignSigFunction>(record->ecdsa_method, kEcdsaMethodDoSign);
    if (sign_setup != nullptr) {
      *sign_setup = read_field<EcSignSetupFunction>(record->ecdsa_method, kEcdsaMethodSignSetup);
    }
  }

  // Host key objects keep no record of their own on this generation (its
  // ex_data and method entries differ): each use compares them afresh.
  int CRYPTO_get_ex_new_index(int, long, void*, CryptoExNew, CryptoExDup, CryptoExFree) const override { return -1; }
  void* CRYPTO_get_ex_data(const CRYPTO_EX_DATA*, int) const override { return nullptr; }
  void* RSA_get_ex_data(const RSA*, int) const override { return nullptr; }
  int RSA_set_ex_data(RSA*, int, void*) const override { return 0; }
  void* EC_KEY_get_ex_data(const EC_KEY*, int) const override { return nullptr; }
  int EC_KEY_set_ex_data(EC_KEY*, int, void*) const override { return 0; }
  void EC_KEY_METHOD_get_init(const EC_KEY_METHOD*, EcKeyInitFunction* init, EcKeyFinishFunction* finish,
                              EcKeyCopyFunction* copy, EcKeySetGroupFunction* set_group,
                              EcKeySetPrivateFunction* set_private, EcKeySetPublicFunction* set_public) const override {
    if (init != nullptr) *init = nullptr;
    if (finish != nullptr) *finish = nullptr;
    if (copy != nullptr) *copy = nullptr;
    if (set_group != nullptr) *set_group = nullptr;
    if (set_private != nullptr) *set_private = nullptr;
    if (set_public != nullptr) *set_public = nullptr;
  }
  void EC_KEY_METHOD_set_init(EC_KEY_METHOD*, EcKeyInitFunction, EcKeyFinishFunction, EcKeyCopyFunction,
                              EcKeySetGroupFunction, EcKeySetPrivateFunction, EcKeySetPublicFunction) const override {}

  int ECDSA_SIG_set0(ECDSA_SIG* sig, BIGNUM* r, BIGNUM* s) const override {
    if (sig == nullptr || r == nullptr || s == nullptr) return 0;
    BN_free(read_field<BIGNUM*>(sig, kEcdsaSigR));
    BN_free(read_field<BIGNUM*>(sig, kEcdsaSigS));
    write_field(sig, kEcdsaSigR, r);
    write_field(sig, kEcdsaSigS, s);
    return 1;
  }

  int ENGINE_set_EC(ENGINE* e, const EC_KEY_METHOD* m) const override {
    if (e == nullptr || m == nullptr) return 0;
    auto address = symbols().find("ENGINE_set_ECDSA");
    if (!address) return 0;
    ec_method_slot().store(m, std::memory_order_release);
    return detail::as_function<int (*)(ENGINE*, const void*)>(*address)(e, record_of(m)->ecdsa_method);
  }
  const EC_KEY_METHOD* ENGINE_get_EC(const ENGINE* e) const override {
    if (e == nullptr) return nullptr;
    return ec_method_slot().load(std::memory_order_acquire);
  }

 private:
  void replace_bignum(RSA* r, std::size_t offset, BIGNUM* value) const {
    if (value == nullptr) return;
    BN_free(read_field<BIGNUM*>(r, offset));
    write_field(r, offset, value);
  }

  template <class T>
  static int set_member(RSA_METHOD* m, std::size_t offset, T value) {
    if (m == nullptr) return 0;
    write_field(m, offset, value);
    return 1;
  }
};

}  // namespace

FunctionTableResult get_new_function_table_v10(std::shared_ptr<const SymbolSource> symbols) {
  auto entries = detail::resolve_host_entries(
      *symbols, [](const detail::HostFunctionName& f) { return f.v10 == detail::V10::Host; });
  if (!entries) return std::unexpected(entries.error());
  return std::make_shared<const TableV10>(std::move(symbols), *entries);
}

}  // namespace quillon::engine
