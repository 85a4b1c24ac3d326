// The EC key method's signing entries. The digest is signed on the HSM by a
// short-lived session; r and s come back as bytes and become a host
// ECDSA_SIG built with the host's own functions, so the host can free it.
// The per-signature set-up values are never the HSM's: sign_setup is always
// the host default's, and sign_sig hands keys that are not HSM keys to the
// host default as well.

#include "engine/buffer_utils.hpp"
#include "engine/callback_preamble.hpp"
#include "engine/entry_points.hpp"
#include "engine/export_guard.hpp"
#include "engine/export_list.hpp"
#include "engine/hsm_key_getter.hpp"
#include "engine/runtime/event_loop.hpp"
#include "engine/signature_generator.hpp"
#include "engine/verified_signature.hpp"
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
#include <vector>

namespace quillon::engine {
namespace {

constexpr std::string_view kEcSignTarget = "quillon_openssl_engine::ec::sign";

constexpr int kLibEc = 16;
constexpr int kFuncEcSign = 254;
constexpr int kReasonPassedNullParameter = 134;
constexpr int kReasonInternalError = 0xC0103;

struct EcdsaSignError {
  enum class Kind {
    Internal,
    NullSignature,
    NullSignatureLength,
    NullEcKey,
    NullDigest,
    DefaultMethodUnavailable,
    SignatureLengthConversion,
    DerEncodingFailed,
    ProviderConnection,
    OpenSession,
    GetPrivateKey,
    DigestLength,
    DigestExtraction,
    GenerateSignature,
  };
  Kind kind;
  std::string text;
  // A GetPrivateKey failure because the host key holds real key material.
  bool import_not_supported = false;

  int reason() const {
    switch (kind) {
      case Kind::NullSignature:
      case Kind::NullSignatureLength:
      case Kind::NullEcKey:
      case Kind::NullDigest: return kReasonPassedNullParameter;
      default: return kReasonInternalError;
    }
  }
};

EcdsaSignError null_argument(EcdsaSignError::Kind kind) {
  switch (kind) {
    case EcdsaSignError::Kind::NullSignature: return {kind, "Signature pointer that was passed was NULL"};
    case EcdsaSignError::Kind::NullSignatureLength: return {kind, "Signature length pointer that was passed was NULL"};
    case EcdsaSignError::Kind::NullEcKey: return {kind, "EC_KEY pointer provided was NULL"};
    default: return {EcdsaSignError::Kind::NullDigest, "digest pointer provided was NULL"};
  }
}

void handle_ecdsa_sign_error(const FunctionTable& table, const EcdsaSignError& error) {
  log::error(kEcSignTarget, "ECDSA Sign failed: {}", error.text);
  table.ERR_put_error(kLibEc, kFuncEcSign, error.reason(), nullptr, 0);
  report_callback_failure(table, "ECDSA Sign failed: " + error.text);
}

EcdsaSignError runtime_not_running() {
  return {EcdsaSignError::Kind::Internal, std::string(to_string(RuntimeError::NotInitialized))};
}

using SignResult = std::expected<EcdsaSignaturePair, EcdsaSignError>;

EcdsaSignError generation_failed(const GenerateSignatureError& error) {
  return EcdsaSignError{EcdsaSignError::Kind::GenerateSignature,
                        "Failed to generate ECDSA signature on HSM. Internal Error: " + error.to_string()};
}

// Whether r and s sign the host's digest (its buffer outlives the call,
// which blocks the host thread) under the key's public half.
bool signs(const CachedKey& entry, const unsigned char* dgst, int dgst_len, const EcdsaSignaturePair& pair) {
  return entry.check.ecdsa_signs(std::span<const std::uint8_t>(dgst, static_cast<std::size_t>(dgst_len)), pair.first,
                                 pair.second);
}

// The HSM's r and s do not verify: made once more where the key's half is
// still seen, or the reason it is not.
core::AsyncResult<EcdsaSignaturePair, EcdsaSignError> ecdsa_sign_after_unverified(core::SharedSession session,
                                                                                  HsmPrivateKey key,
                                                                                  const unsigned char* dgst,
                                                                                  int dgst_len) {
  std::string earlier;
  for (;;) {
    AfterUnverified after = co_await after_unverified_signature(session, key, std::move(earlier));
    if (!after.sign_again) {
      co_return std::unexpected(
          EcdsaSignError{EcdsaSignError::Kind::GenerateSignature,
                         "Failed to generate ECDSA signature on HSM. Internal Error: " + after.reason});
    }
    earlier = std::move(after.hsm);
    auto pair = co_await generate_ecdsa_signature(
        session, key.key, std::vector<std::uint8_t>(dgst, dgst + static_cast<std::size_t>(dgst_len)));
    if (!pair) {
      key.invalidate();
      co_return std::unexpected(generation_failed(pair.error()));
    }
    if (signs(*key.entry, dgst, dgst_len, *pair)) co_return std::move(*pair);
  }
}

core::AsyncResult<EcdsaSignaturePair, EcdsaSignError> sign_with_session(SharedFunctionTable table,
                                                                        core::SharedSession session,
                                                                        const unsigned char* dgst, int dgst_len,
                                                                        const EC_KEY* eckey) {
  HsmKeyGetter getter{table, session, session, openssl_context().key_cache()};
  auto key = co_await get_hsm_ec_private_key(std::move(getter), eckey);
  if (!key) {
    co_return std::unexpected(
        EcdsaSignError{EcdsaSignError::Kind::GetPrivateKey,
                       "Failed to get private key from HSM. Internal Error: " + key.error().to_string(),
                       key.error().kind == GetHsmPrivateKeyError::Kind::ImportNotSupported});
  }
  log::trace(kEcSignTarget, "Got the private key to use for the ECDSA signature");
  if (dgst_len < 0) {
    co_return std::unexpected(
        EcdsaSignError{EcdsaSignError::Kind::DigestLength,
                       "Failed to get the length of the signature digest as u64. Length: " + std::to_string(dgst_len)});
  }
  auto slice = support::get_slice(dgst, static_cast<std::size_t>(dgst_len));
  if (!slice) {
    co_return std::unexpected(EcdsaSignError{
        EcdsaSignError::Kind::DigestExtraction,
        "Failed to extract the signature digest from its pointer. Internal Error: " + slice.error().to_string()});
  }
  if (!*slice) co_return std::unexpected(null_argument(EcdsaSignError::Kind::NullDigest));
  std::vector<std::uint8_t> digest((*slice)->begin(), (*slice)->end());
  log::trace(kEcSignTarget, "Got message to be signed");
  auto pair = co_await generate_ecdsa_signature(session, key->key, std::move(digest));
  if (!pair) {
    key->invalidate();
    co_return std::unexpected(generation_failed(pair.error()));
  }
  if (!signs(*key->entry, dgst, dgst_len, *pair)) {
    co_return co_await ecdsa_sign_after_unverified(session, std::move(*key), dgst, dgst_len);
  }
  log::trace(kEcSignTarget, "Generated ECDSA signature on the HSM");
  co_return std::move(*pair);
}

core::AsyncResult<EcdsaSignaturePair, EcdsaSignError> ecdsa_sign_and_return_signature_inner(SharedFunctionTable table,
                                                                                            const unsigned char* dgst,
                                                                                            int dgst_len,
                                                                                            const EC_KEY* eckey) {
  log::trace(kEcSignTarget, "Starting ECDSA signature generation");
  auto connection = provider_connection_from_context();
  if (!connection) {
    co_return std::unexpected(EcdsaSignError{EcdsaSignError::Kind::ProviderConnection, connection.error().to_string()});
  }
  auto opened = co_await (*connection)->open_session(core::SessionType::ReadWrite);
  connection->reset();
  if (!opened) {
    co_return std::unexpected(
        EcdsaSignError{EcdsaSignError::Kind::OpenSession,
                       "Failed to establish a Session with the HSM. Internal Error: " + opened.error().to_string()});
  }
  core::SharedSession session = std::move(*opened);
  SignResult result = co_await sign_with_session(table, session, dgst, dgst_len, eckey);
  co_await close_provider_session_unchecked(session);
  co_return result;
}

// Runs the signing on the calling host thread: it sends its own requests and
// reads each reply itself while nobody else reads its link (else the reader
// hands the reply to it), while the links, their keep-alives and reconnects
// stay on the runtime.
SignResult sign_on_this_thread(const SharedFunctionTable& table, const unsigned char* dgst, int dgst_len,
                               const EC_KEY* eckey) {
  auto outcome = block_on_here(ecdsa_sign_and_return_signature_inner(table, dgst, dgst_len, eckey));
  if (!outcome) return std::unexpected(runtime_not_running());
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
  return std::unexpected(
      EcdsaSignError{EcdsaSignError::Kind::DerEncodingFailed,
                     "Failed to update signature pointer with the DER encoded signature generated by the HSM: " +
                         too_long.to_string()});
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
      handle_ecdsa_sign_error(host, null_argument(*null));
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
      handle_ecdsa_sign_error(host, {EcdsaSignError::Kind::Internal, created.error()});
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
      handle_ecdsa_sign_error(
          host, {EcdsaSignError::Kind::DerEncodingFailed,
                 "Failed to update signature pointer with the DER encoded signature generated by the HSM"});
      return 0;
    }
    if (n < 0) {
      handle_ecdsa_sign_error(host, {EcdsaSignError::Kind::SignatureLengthConversion,
                                     fmt::format("Failed to convert signature length from c_int {} into u32", n)});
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
      handle_ecdsa_sign_error(
          host, null_argument(dgst == nullptr ? EcdsaSignError::Kind::NullDigest : EcdsaSignError::Kind::NullEcKey));
      return nullptr;
    }
    auto pair = sign_on_this_thread(*table, dgst, dgst_len, eckey);
    if (!pair && pair.error().import_not_supported) {
      log::info(kEcSignTarget, "Key is not supported by HSM, offloading to OpenSSL ECDSA Sign");
      DefaultEntries entries = default_entries(host, false);
      if (entries.sign_sig == nullptr) {
        handle_ecdsa_sign_error(
            host, {EcdsaSignError::Kind::DefaultMethodUnavailable, "Failed to get default EC_KEY method"});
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
      handle_ecdsa_sign_error(host, {EcdsaSignError::Kind::Internal, created.error()});
      return nullptr;
    }
    log::trace(kEcSignTarget, "Set the ECDSA_SIG structure");
    return *created;
  });
}

}  // namespace quillon::engine
