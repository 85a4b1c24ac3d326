#include "provider/keys/signature_check.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

namespace quillon::provider {

namespace {

// Contexts kept idle per kind of check; more at once are made and freed.
constexpr std::size_t kIdleContexts = 32;
// Recovered RSA blocks up to this many bytes (an 8192-bit modulus) stay on
// the stack.
constexpr std::size_t kStackBlock = 1024;

struct CheckBnFree {
  void operator()(BIGNUM* number) const { BN_free(number); }
};
struct CheckParamBuilderFree {
  void operator()(OSSL_PARAM_BLD* builder) const { OSSL_PARAM_BLD_free(builder); }
};
struct CheckParamsFree {
  void operator()(OSSL_PARAM* params) const { OSSL_PARAM_free(params); }
};
struct CheckContextFree {
  void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};

EVP_PKEY* from_params(const char* type, const OSSL_PARAM* params) {
  std::unique_ptr<EVP_PKEY_CTX, CheckContextFree> context(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
  EVP_PKEY* key = nullptr;
  if (!context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
      EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, const_cast<OSSL_PARAM*>(params)) != 1) {
    return nullptr;
  }
  return key;
}

EVP_PKEY* rsa_key(const core::RsaPublicHalf& half) {
  std::unique_ptr<BIGNUM, CheckBnFree> n(
      BN_bin2bn(half.modulus.data(), static_cast<int>(half.modulus.size()), nullptr));
  std::unique_ptr<BIGNUM, CheckBnFree> e(
      BN_bin2bn(half.exponent.data(), static_cast<int>(half.exponent.size()), nullptr));
  std::unique_ptr<OSSL_PARAM_BLD, CheckParamBuilderFree> builder(OSSL_PARAM_BLD_new());
  if (!n || !e || !builder || BN_is_zero(n.get()) ||
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1) {
    return nullptr;
  }
  std::unique_ptr<OSSL_PARAM, CheckParamsFree> params(OSSL_PARAM_BLD_to_param(builder.get()));
  return params ? from_params("RSA", params.get()) : nullptr;
}

EVP_PKEY* ec_key(const core::EcPublicHalf& half) {
  const char* group = OBJ_nid2sn(half.curve_nid);
  if (group == nullptr || half.point.empty()) return nullptr;
  std::vector<std::uint8_t> point = half.point;
  std::array<OSSL_PARAM, 3> params{
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>(group), 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()), OSSL_PARAM_END};
  return from_params("EC", params.data());
}

enum class Kind : std::size_t { Pkcs1, Raw, Ecdsa };

// Writes r or s as a DER INTEGER at `out`; the bytes written.
std::size_t der_integer(SignatureCheck::ByteView value, std::uint8_t* out) {
  while (value.size() > 1 && value.front() == 0) value = value.subspan(1);
  const bool pad = value.empty() || (value.front() & 0x80) != 0;
  const std::size_t length = value.size() + (pad ? 1 : 0);
  out[0] = 0x02;
  out[1] = static_cast<std::uint8_t>(length);
  std::size_t at = 2;
  if (pad) out[at++] = 0;
  if (!value.empty()) std::memcpy(out + at, value.data(), value.size());
  return at + value.size();
}

// Whether the big-endian `number` of `recovered.size()` bytes is `block`,
// with `block` allowed fewer leading zero bytes.
bool same_number(SignatureCheck::ByteView recovered, SignatureCheck::ByteView block) {
  while (!block.empty() && block.front() == 0) block = block.subspan(1);
  while (!recovered.empty() && recovered.front() == 0) recovered = recovered.subspan(1);
  return recovered.size() == block.size() && std::equal(block.begin(), block.end(), recovered.begin());
}

}  // namespace

struct SignatureCheck::State {
  EVP_PKEY* key = nullptr;
  std::vector<std::uint8_t> modulus;  // RSA only, without leading zeros
  struct Pool {
    std::mutex mutex;
    std::vector<EVP_PKEY_CTX*> idle;  // under the mutex; never past its capacity
  };
  mutable std::array<Pool, 3> pools;

  ~State() {
    for (auto& pool : pools) {
      for (EVP_PKEY_CTX* context : pool.idle) EVP_PKEY_CTX_free(context);
    }
    EVP_PKEY_free(key);
  }

  EVP_PKEY_CTX* make(Kind kind) const {
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    if (context == nullptr) return nullptr;
    bool ready = false;
    switch (kind) {
      case Kind::Pkcs1:
        ready =
            EVP_PKEY_verify_recover_init(context) == 1 && EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) == 1;
        break;
      case Kind::Raw:
        ready =
            EVP_PKEY_verify_recover_init(context) == 1 && EVP_PKEY_CTX_set_rsa_padding(context, RSA_NO_PADDING) == 1;
        break;
      case Kind::Ecdsa: ready = EVP_PKEY_verify_init(context) == 1; break;
    }
    if (!ready) {
      EVP_PKEY_CTX_free(context);
      ERR_clear_error();
      return nullptr;
    }
    return context;
  }

  EVP_PKEY_CTX* take(Kind kind) const {
    Pool& pool = pools[static_cast<std::size_t>(kind)];
    {
      std::lock_guard lock(pool.mutex);
      if (!pool.idle.empty()) {
        EVP_PKEY_CTX* context = pool.idle.back();
        pool.idle.pop_back();
        return context;
      }
    }
    return make(kind);
  }

  void give_back(Kind kind, EVP_PKEY_CTX* context) const {
    Pool& pool = pools[static_cast<std::size_t>(kind)];
    {
      std::lock_guard lock(pool.mutex);
      if (pool.idle.size() < pool.idle.capacity()) {
        pool.idle.push_back(context);
        return;
      }
    }
    EVP_PKEY_CTX_free(context);
  }

  // The signature's recovered block into `out` (its size at most
  // `capacity`); its length, or none when the signature gives none.
  std::optional<std::size_t> recover(Kind kind, ByteView signature, std::uint8_t* out, std::size_t capacity) const {
    EVP_PKEY_CTX* context = take(kind);
    if (context == nullptr) return std::nullopt;
    std::size_t length = capacity;
    const int recovered = EVP_PKEY_verify_recover(context, out, &length, signature.data(), signature.size());
    // A signature the key cannot have made leaves its reason on the queue,
    // which nobody reads.
    if (recovered != 1) ERR_clear_error();
    give_back(kind, context);
    if (recovered != 1) return std::nullopt;
    return length;
  }

  template <class Check>
  bool with_block(Kind kind, ByteView signature, Check check) const {
    if (key == nullptr || modulus.empty() || signature.size() != modulus.size()) return false;
    std::array<std::uint8_t, kStackBlock> small;
    std::vector<std::uint8_t> large;
    std::uint8_t* out = small.data();
    if (modulus.size() > small.size()) {
      large.resize(modulus.size());
      out = large.data();
    }
    auto length = recover(kind, signature, out, modulus.size());
    return length && check(ByteView(out, *length));
  }
};

SignatureCheck::SignatureCheck(const core::PublicHalf& half) : state_(std::make_unique<State>()) {
  if (const auto* rsa = std::get_if<core::RsaPublicHalf>(&half)) {
    state_->key = rsa_key(*rsa);
    ByteView modulus(rsa->modulus);
    while (!modulus.empty() && modulus.front() == 0) modulus = modulus.subspan(1);
    state_->modulus.assign(modulus.begin(), modulus.end());
  } else {
    state_->key = ec_key(std::get<core::EcPublicHalf>(half));
  }
  if (state_->key == nullptr) ERR_clear_error();
  for (auto& pool : state_->pools) pool.idle.reserve(kIdleContexts);
}

SignatureCheck::~SignatureCheck() = default;

bool SignatureCheck::usable() const {
  return state_->key != nullptr;
}

bool SignatureCheck::pkcs1_carries(ByteView head, ByteView tail, ByteView signature) const {
  return state_->with_block(Kind::Pkcs1, signature, [&](ByteView recovered) {
    return recovered.size() == head.size() + tail.size() && std::equal(head.begin(), head.end(), recovered.begin()) &&
           std::equal(tail.begin(), tail.end(), recovered.begin() + static_cast<std::ptrdiff_t>(head.size()));
  });
}

bool SignatureCheck::raw_carries(ByteView block, ByteView signature) const {
  return state_->with_block(Kind::Raw, signature, [&](ByteView recovered) { return same_number(recovered, block); });
}

bool SignatureCheck::below_modulus(ByteView block) const {
  while (!block.empty() && block.front() == 0) block = block.subspan(1);
  const auto& modulus = state_->modulus;
  if (modulus.empty()) return false;
  if (block.size() != modulus.size()) return block.size() < modulus.size();
  return std::lexicographical_compare(block.begin(), block.end(), modulus.begin(), modulus.end());
}

bool SignatureCheck::ecdsa_signs(ByteView digest, ByteView r, ByteView s) const {
  // A SEQUENCE of two INTEGERs of up to 66 bytes each (P-521) and a sign
  // byte each: its length fits one byte after 0x81.
  constexpr std::size_t kLongest = 66;
  while (r.size() > 1 && r.front() == 0) r = r.subspan(1);
  while (s.size() > 1 && s.front() == 0) s = s.subspan(1);
  if (state_->key == nullptr || r.size() > kLongest || s.size() > kLongest) return false;
  std::array<std::uint8_t, 2 * (3 + kLongest)> body;
  std::array<std::uint8_t, 3 + body.size()> der;
  std::size_t length = der_integer(r, body.data());
  length += der_integer(s, body.data() + length);
  std::size_t at = 0;
  der[at++] = 0x30;
  if (length >= 0x80) der[at++] = 0x81;
  der[at++] = static_cast<std::uint8_t>(length);
  std::memcpy(der.data() + at, body.data(), length);
  at += length;
  EVP_PKEY_CTX* context = state_->take(Kind::Ecdsa);
  if (context == nullptr) return false;
  const int verified = EVP_PKEY_verify(context, der.data(), at, digest.data(), digest.size());
  if (verified != 1) ERR_clear_error();
  state_->give_back(Kind::Ecdsa, context);
  return verified == 1;
}

}  // namespace quillon::provider
