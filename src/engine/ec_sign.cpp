// The EC key method's signing entries. The digest is signed on the HSM by a
// short-lived session; r and s come back as bytes and become a host
// ECDSA_SIG built with the host's own functions, so the host can free it.
// The per-signature set-up values are never the HSM's: sign_setup is always
// the host default's, and sign_sig hands keys that are not HSM keys to the
// host default as well. The session, the key and the check of each signature
// are the signing front's (sign_front.hpp); here are ECDSA's own steps.

#include "engine/buffer_utils.hpp"
#include "engine/callback_preamble.hpp"
#include "engine/ec_sign_errors.gen.hpp"
#include "engine/entry_points.hpp"
#include "engine/export_guard.hpp"
#include "engine/export_list.hpp"
#include "engine/hsm_key_getter.hpp"
#include "engine/runtime/event_loop.hpp"
#include "engine/sign_front.hpp"
#include "engine/signature_generator.hpp"
#include "log/log.hpp"
#include "support/slice.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillon::engine {
namespace {

constexpr std::string_view kEcSignTarget = "quillon_openssl_engine::ec::sign";

constexpr int kLibEc = 16;
constexpr int kFuncEcSign = 254;

struct EcdsaSignError {
  using Kind = EcdsaSignErrorKind;
  Kind kind;
  std::string text;
  // A GetPrivateKey failure because the host key holds real key material.
  bool import_not_supported = false;

  static EcdsaSignError of(Kind kind, std::string_view inner = {});
  static EcdsaSignError from_lookup(const GetHsmPrivateKeyError& error) {
    EcdsaSignError failure = of(Kind::GetPrivateKey, error.to_string());
    failure.import_not_supported = error.kind == GetHsmPrivateKeyError::Kind::ImportNotSupported;
    return failure;
  }
  int reason() const;
};

EcdsaSignError EcdsaSignError::of(Kind kind, std::string_view inner) {
  return {kind, sign_error_message(kind, inner)};
}

int EcdsaSignError::reason() const {
  return sign_error_reason(kind);
}

void handle_ecdsa_sign_error(const FunctionTable& table, const EcdsaSignError& error) {
  log::error(kEcSignTarget, "ECDSA Sign failed: {}", error.text);
  table.ERR_put_error(kLibEc, kFuncEcSign, error.reason(), nullptr, 0);
  report_callback_failure(table, "ECDSA Sign failed: " + error.text);
}

// r and s of the host's digest, made by the session's one-chunk sign.
core::AsyncResult<EcdsaSignaturePair, EcdsaSignError> ecdsa_sign_once(core::SharedSession session, HsmPrivateKey key,
                                                                      std::vector<std::uint8_t> digest) {
  auto signing = session->ecdsa_sign_one_chunk(*key.key, std::move(digest));
  auto pair = ecdsa_signature_pair(co_await std::move(signing));
  if (!pair) {
    key.invalidate();
    co_return std::unexpected(EcdsaSignError::of(EcdsaSignError::Kind::GenerateSignature, pair.error().to_string()));
  }
  co_return std::move(*pair);
}

// ECDSA of the host's digest (its buffer outlives the call, which blocks the
// host thread). Its length and pointer are checked once the key is found.
class EcdsaScheme {
 public:
  using Output = EcdsaSignaturePair;
  using Error = EcdsaSignError;

  EcdsaScheme(SharedFunctionTable table, const EC_KEY* eckey, const unsigned char* dgst, int dgst_len)
      : table_(std::move(table)), eckey_(eckey), dgst_(dgst), dgst_len_(dgst_len) {}

  std::expected<void, Error> before_session() const {
    log::trace(kEcSignTarget, "Starting ECDSA signature generation");
    return {};
  }
  const SharedFunctionTable& table() const { return table_; }
  core::AsyncResult<HsmPrivateKey, GetHsmPrivateKeyError> find_key(HsmKeyGetter getter) const {
    return get_hsm_ec_private_key(std::move(getter), eckey_);
  }
  std::expected<void, Error> key_found(const HsmPrivateKey&) const {
    log::trace(kEcSignTarget, "Got the private key to use for the ECDSA signature");
    if (dgst_len_ < 0) return std::unexpected(Error::of(Error::Kind::DigestLength, std::to_string(dgst_len_)));
    auto slice = support::get_slice(dgst_, static_cast<std::size_t>(dgst_len_));
    if (!slice) return std::unexpected(Error::of(Error::Kind::DigestExtraction, slice.error().to_string()));
    if (!*slice) return std::unexpected(Error::of(Error::Kind::NullDigest));
    log::trace(kEcSignTarget, "Got message to be signed");
    return {};
  }
  core::AsyncResult<Output, Error> attempt(core::SharedSession session, HsmPrivateKey key) const {
    const std::span<const std::uint8_t> digest = host_digest();
    return ecdsa_sign_once(std::move(session), std::move(key), std::vector<std::uint8_t>(digest.begin(), digest.end()));
  }
  // Whether r and s sign the host's digest under the key's public half.
  bool verifies(const CachedKey& entry, const Output& pair) const {
    return entry.check.ecdsa_signs(host_digest(), pair.first, pair.second);
  }
  Error not_verified(std::string reason) const { return Error::of(Error::Kind::GenerateSignature, reason); }
  void verified() const { log::trace(kEcSignTarget, "Generated ECDSA signature on the HSM"); }

 private:
  std::span<const std::uint8_t> host_digest() const {
    return std::span<const std::uint8_t>(dgst_, static_cast<std::size_t>(dgst_len_));
  }

  SharedFunctionTable table_;
  const EC_KEY* eckey_;
  const unsigned char* dgst_;
  int dgst_len_;
};

using SignResult = std::expected<EcdsaSignaturePair, EcdsaSignError>;

// Runs the signing on the calling host thread (support/async/host_loop.hpp),
// while the links, their keep-alives and reconnects stay on the runtime.
SignResult sign_on_this_thread(const SharedFunctionTable& table, const unsigned char* dgst, int dgst_len,
                               const EC_KEY* eckey) {
  EcdsaScheme scheme(table, eckey, dgst, dgst_len);
  auto outcome = block_on_here(sign_in_own_session(std::move(scheme)));
  if (!outcome) {
    return std::unexpected(EcdsaSignError::of(EcdsaSignError::Kind::Internal, to_string(RuntimeError::NotInitialized)));
  }
  return std::move(*outcome);
}

// The host ECDSA_SIG for r and s; the host's BN_bin2bn drops leading zeros.
std::expected<ECDSA_SIG*, std::string> create_ecdsa_sig_common(const FunctionTable& table, EcdsaSignaturePair pair) {
  ECDSA_SIG* sig = table.ECDSA_SIG_new();
  BIGNUM* r = nullptr;
  BIGNUM* s = nullptr;
  auto fail = [&](std::string text) -> std::expected<ECDSA_SIG*, std::string> {
    if (r) table.BN_free(r);
    if (s) table.BN_free(s);
    if (sig) table.ECDSA_SIG_free(sig);
    return std::unexpected(std::move(text));
  };
  for (const auto& [name, bytes] : {std::pair{"r", &pair.first}, std::pair{"s", &pair.second}}) {
    if (bytes->size() > static_cast<std::size_t>(INT_MAX)) {
      return fail(fmt::format("Failed to get the length of ECDSA signature component as i32. Component: {} Length: {}",
                              name, bytes->size()));
    }
  }
  // Made into a text only on the failing road.
  auto returned_null = [](std::string_view function) {
    return "The following OpenSSL function unexpectedly returned a NULL pointer: " + std::string(function);
  };
  r = table.BN_new();
  if (r == nullptr) return fail(returned_null("BN_new"));
  s = table.BN_new();
  if (s == nullptr) return fail(returned_null("BN_new"));
  if (table.BN_bin2bn(pair.first.data(), static_cast<int>(pair.first.size()), r) == nullptr ||
      table.BN_bin2bn(pair.second.data(), static_cast<int>(pair.second.size()), s) == nullptr) {
    return fail(returned_null("BN_bin2bn"));
  }
  if (sig == nullptr) return fail(returned_null("ECDSA_SIG_new"));
  if (int set = table.ECDSA_SIG_set0(sig, r, s); set == 0) {
    return fail(fmt::format("OpenSSL function ECDSA_SIG_set0 returned error code {}", set));
  }
  return sig;
}

// The bit length of the order of the host key's group, or nothing when the
// key has no group or the group no order.
std::optional<std::size_t> ec_group_order_bits(const FunctionTable& host, const EC_KEY* eckey) {
  const EC_GROUP* group = host.EC_KEY_get0_group(eckey);
  if (group == nullptr) return std::nullopt;
  BIGNUM* order = host.BN_new();
  if (order == nullptr) return std::nullopt;
  std::optional<std::size_t> bits;
  if (host.EC_GROUP_get_order(group, order, nullptr) == 1) {
    const int counted = host.BN_num_bits(order);
    if (counted > 0) bits = static_cast<std::size_t>(counted);
  }
  host.BN_free(order);
  return bits;
}

// The bit length of an unsigned big-endian integer, leading zero bytes not
// counted.
std::size_t ec_component_bits(const std::vector<std::uint8_t>& bytes) {
  auto first = std::find_if(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b != 0; });
  if (first == bytes.end()) return 0;
  return static_cast<std::size_t>(bytes.end() - first - 1) * 8 + static_cast<std::size_t>(std::bit_width(*first));
}

// The host sizes a DER buffer by ECDSA_size of its key: two integers as
// long as its group's order. The HSM signs with the curve of the key the
// private value refers to, which need not be the host key's; r and s longer
// than that order would be written past the host's buffer.
std::expected<void, EcdsaSignError> ec_signature_fits_host_buffer(const FunctionTable& host, const EC_KEY* eckey,
                                                                  const EcdsaSignaturePair& pair) {
  const std::optional<std::size_t> order_bits = ec_group_order_bits(host, eckey);
  const std::size_t longest = std::max(ec_component_bits(pair.first), ec_component_bits(pair.second));
  if (order_bits && longest <= *order_bits) return {};
  const std::size_t capacity = order_bits ? (*order_bits + 7) / 8 : 0;
  const OutputBufferError too_long{OutputBufferError::Kind::OutputTooLong, (longest + 7) / 8, capacity};
  return std::unexpected(EcdsaSignError::of(EcdsaSignError::Kind::SignatureTooLong, too_long.to_string()));
}

// The start of the three exports.
std::optional<SharedFunctionTable> ec_preamble() {
  return start_engine_for_callback({kEcSignTarget, kLibEc, kFuncEcSign, "Failed to initialize engine. Cause: "});
}

// The host default's sign entries; the method object is given back at once.
struct DefaultEntries {
  bool have_method = false;
  EcSignSetupFunction sign_setup = nullptr;
  EcSignSigFunction sign_sig = nullptr;
};

DefaultEntries default_entries(const FunctionTable& host, bool want_setup) {
  DefaultEntries entries;
  const EC_KEY_METHOD* method = host.EC_KEY_get_default_method();
  if (method == nullptr) return entries;
  entries.have_method = true;
  if (want_setup) {
    host.EC_KEY_METHOD_get_sign(method, nullptr, &entries.sign_setup, nullptr);
  } else {
    host.EC_KEY_METHOD_get_sign(method, nullptr, nullptr, &entries.sign_sig);
  }
  if (host.default_ec_key_method_is_owned()) host.EC_KEY_METHOD_free(const_cast<EC_KEY_METHOD*>(method));
  return entries;
}

}  // namespace

int ec_sign(int, const unsigned char* dgst, int dlen, unsigned char* sig, unsigned int* siglen, const BIGNUM*,
            const BIGNUM*, EC_KEY* eckey) noexcept {
  return run_export<int>(export_name::quillon_ec_sign, kEcSignTarget, 0, [&]() -> int {
    auto table = ec_preamble();
    if (!table) return 0;
    const FunctionTable& host = **table;
    std::optional<EcdsaSignError::Kind> null;
    if (dgst == nullptr)
      null = EcdsaSignError::Kind::NullDigest;
    else if (sig == nullptr)
      null = EcdsaSignError::Kind::NullSignature;
    else if (siglen == nullptr)
      null = EcdsaSignError::Kind::NullSignatureLength;
    else if (eckey == nullptr)
      null = EcdsaSignError::Kind::NullEcKey;
    if (null) {
      handle_ecdsa_sign_error(host, EcdsaSignError::of(*null));
      return 0;
    }
    auto pair = sign_on_this_thread(*table, dgst, dlen, eckey);
    if (!pair) {
      handle_ecdsa_sign_error(host, pair.error());
      return 0;
    }
    if (auto fits = ec_signature_fits_host_buffer(host, eckey, *pair); !fits) {
      handle_ecdsa_sign_error(host, fits.error());
      return 0;
    }
    auto created = create_ecdsa_sig_common(host, std::move(*pair));
    if (!created) {
      handle_ecdsa_sign_error(host, EcdsaSignError::of(EcdsaSignError::Kind::Internal, created.error()));
      return 0;
    }
    std::unique_ptr<ECDSA_SIG, std::function<void(ECDSA_SIG*)>> held(
        *created, [table = *table](ECDSA_SIG* p) { table->ECDSA_SIG_free(p); });
    log::trace(kEcSignTarget, "Set the ECDSA_SIG structure");
    // The caller provides ECDSA_size(eckey) bytes; r and s were checked
    // above to be no longer than the key's group order, so their DER form
    // fits.
    unsigned char* out = sig;
    const int n = host.i2d_ECDSA_SIG(held.get(), &out);
    if (n == 0) {
      handle_ecdsa_sign_error(host, EcdsaSignError::of(EcdsaSignError::Kind::DerEncodingFailed));
      return 0;
    }
    if (n < 0) {
      handle_ecdsa_sign_error(host,
                              EcdsaSignError::of(EcdsaSignError::Kind::SignatureLengthConversion, std::to_string(n)));
      return 0;
    }
    *siglen = static_cast<unsigned int>(n);
    log::trace(kEcSignTarget, "Successfully DER encoded ECDSA signature and set output parameters");
    return 1;
  });
}

int ec_sign_setup(EC_KEY* eckey, BN_CTX* ctx_in, BIGNUM** kinvp, BIGNUM** rp) noexcept {
  return run_export<int>(export_name::quillon_ec_sign_setup, kEcSignTarget, 0, [&]() -> int {
    auto table = ec_preamble();
    if (!table) return 0;
    DefaultEntries entries = default_entries(**table, true);
    if (!entries.have_method) {
      log::error(kEcSignTarget, "UX000: Unable to get default EC method from OpenSSL");
      return 0;
    }
    if (entries.sign_setup == nullptr) {
      log::error(kEcSignTarget, "UX000: Unable to get default ECDSA sign setup method from OpenSSL");
      return 0;
    }
    log::info(kEcSignTarget, "ECDSA sign setup is not supported by Quillon, offloading to OpenSSL software");
    return entries.sign_setup(eckey, ctx_in, kinvp, rp);
  });
}

ECDSA_SIG* ec_sign_sig(const unsigned char* dgst, int dgst_len, const BIGNUM* in_kinv, const BIGNUM* in_r,
                       EC_KEY* eckey) noexcept {
  return run_export<ECDSA_SIG*>(export_name::quillon_ec_sign_sig, kEcSignTarget, nullptr, [&]() -> ECDSA_SIG* {
    auto table = ec_preamble();
    if (!table) return nullptr;
    const FunctionTable& host = **table;
    if (dgst == nullptr || eckey == nullptr) {
      handle_ecdsa_sign_error(host, EcdsaSignError::of(dgst == nullptr ? EcdsaSignError::Kind::NullDigest
                                                                       : EcdsaSignError::Kind::NullEcKey));
      return nullptr;
    }
    auto pair = sign_on_this_thread(*table, dgst, dgst_len, eckey);
    if (!pair && pair.error().import_not_supported) {
      log::info(kEcSignTarget, "Key is not supported by HSM, offloading to OpenSSL ECDSA Sign");
      DefaultEntries entries = default_entries(host, false);
      if (entries.sign_sig == nullptr) {
        handle_ecdsa_sign_error(host, EcdsaSignError::of(EcdsaSignError::Kind::DefaultMethodUnavailable));
        return nullptr;
      }
      return entries.sign_sig(dgst, dgst_len, in_kinv, in_r, eckey);
    }
    if (!pair) {
      handle_ecdsa_sign_error(host, pair.error());
      return nullptr;
    }
    // A 1.0.2 host's ECDSA_sign writes this object's DER form into
    // ECDSA_size bytes of its key.
    if (auto fits = ec_signature_fits_host_buffer(host, eckey, *pair); !fits) {
      handle_ecdsa_sign_error(host, fits.error());
      return nullptr;
    }
    auto created = create_ecdsa_sig_common(host, std::move(*pair));
    if (!created) {
      handle_ecdsa_sign_error(host, EcdsaSignError::of(EcdsaSignError::Kind::Internal, created.error()));
      return nullptr;
    }
    log::trace(kEcSignTarget, "Set the ECDSA_SIG structure");
    return *created;
  });
}

}  // namespace quillon::engine
