// The RSA method's sign and private-encrypt entries. The private key stays on
// the HSM: a short-lived session signs with the HSM key the host key's
// private exponent refers to, and the result is copied into the host's
// buffer, never more than the key's modulus length the host sized it by.

#include "engine/base/stderr_message.hpp"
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
#include "support/openssl/digest_info.hpp"
#include "support/slice.hpp"

#include <fmt/format.h>

#include <climits>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace quillon::engine {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The modulus length in bytes, as the host's RSA_size gives it; nothing when
// the key has no modulus or its bit count gives no byte length.
std::optional<std::size_t> modulus_length(const FunctionTable& table, const RSA* rsa) {
  const BIGNUM* n = table.RSA_get0_n(rsa);
  if (n == nullptr) return std::nullopt;
  const int bits = table.BN_num_bits(n);
  if (bits < 0 || bits > INT_MAX - 7) return std::nullopt;
  return static_cast<std::size_t>((bits + 7) / 8);
}

// Opens a read-write session, runs `body` with it and closes it again on
// every path. `body` is called as body(session) and yields expected<T, E>;
// `open_failed` turns the provider-connection or open failure text into E.
template <class T, class E, class Body, class OpenFailed>
core::AsyncResult<T, E> with_session(Body body, OpenFailed open_failed) {
  auto connection = provider_connection_from_context();
  if (!connection) co_return std::unexpected(open_failed(true, connection.error().to_string()));
  auto opened = co_await (*connection)->open_session(core::SessionType::ReadWrite);
  connection->reset();
  if (!opened) co_return std::unexpected(open_failed(false, opened.error().to_string()));
  core::SharedSession session = std::move(*opened);
  std::expected<T, E> result = co_await body(session);
  co_await close_provider_session_unchecked(session);
  co_return result;
}

// --- RSA sign ----------------------------------------------------------------

constexpr std::string_view kSignTarget = "quillon_openssl_engine::rsa::sign";
constexpr int kLibRsa = 4;
constexpr int kFuncRsaSign = 117;
constexpr int kRsaReasonPassedNullParameter = 0xC0102;
constexpr int kReasonUnknownDigest = 166;
constexpr int kReasonOperationFail = 0xC0107;

// An RsaSignError: its text, as the error event shows it.
using SignFailure = std::string;

// The host's digest (its buffer outlives the call, which blocks the host
// thread) with its digest's row: what a signature is checked against.
struct SignedDigest {
  std::span<const std::uint8_t> digest;
  const support::ShaDigest* row = nullptr;
};

std::expected<Bytes, SignFailure> digest_info_of(SignedDigest signed_digest) {
  auto digest_info =
      support::from_digest_data_to_der_encoding(Bytes(signed_digest.digest.begin(), signed_digest.digest.end()),
                                                support::digest_info_algorithm(*signed_digest.row));
  if (!digest_info) {
    return std::unexpected("Unable to DER encode the message digest. Internal Error: " +
                           digest_info.error().to_string());
  }
  return std::move(*digest_info);
}

// Whether `signature` carries the DigestInfo of the host's digest under the
// key's public half. A digest of its algorithm's length is its row's prefix
// and the digest itself, compared without a copy.
bool carries_digest(const CachedKey& entry, SignedDigest signed_digest, const Bytes& signature) {
  if (signed_digest.digest.size() == signed_digest.row->digest_length) {
    return entry.check.pkcs1_carries(signed_digest.row->digest_info_prefix, signed_digest.digest, signature);
  }
  auto digest_info = digest_info_of(signed_digest);
  return digest_info && entry.check.pkcs1_carries({}, *digest_info, signature);
}

// The signature's HSM answered and the signature does not verify: made once
// more where the key's half is still seen, or the reason it is not.
core::AsyncResult<Bytes, SignFailure> rsa_sign_after_unverified(core::SharedSession session, HsmPrivateKey key,
                                                                SignedDigest signed_digest) {
  std::string earlier;
  for (;;) {
    AfterUnverified after = co_await after_unverified_signature(session, key, std::move(earlier));
    if (!after.sign_again) {
      co_return std::unexpected("Failed to receive signature from HSM. Internal Error: " + after.reason);
    }
    earlier = std::move(after.hsm);
    auto digest_info = digest_info_of(signed_digest);
    if (!digest_info) co_return std::unexpected(std::move(digest_info).error());
    auto signed_whole = co_await session->rsa_pkcs_sign_one_chunk(*key.key, std::move(*digest_info));
    if (!signed_whole) {
      key.invalidate();
      if (const auto* at_set_up = std::get_if<0>(&signed_whole.error())) {
        co_return std::unexpected("Failed to set up signature context. Internal Error: " + at_set_up->to_string());
      }
      co_return std::unexpected("Failed to receive signature from HSM. Internal Error: " +
                                std::get<1>(signed_whole.error()).to_string());
    }
    if (!signed_whole->empty() && carries_digest(*key.entry, signed_digest, *signed_whole)) {
      co_return std::move(*signed_whole);
    }
  }
}

core::AsyncResult<Bytes, SignFailure> do_rsa_sign_with_session(core::SharedSession session, SharedFunctionTable table,
                                                               const RSA* rsa, Bytes digest_info,
                                                               SignedDigest signed_digest) {
  HsmKeyGetter getter{table, session, session, openssl_context().key_cache()};
  auto key = co_await get_hsm_rsa_private_key(std::move(getter), rsa);
  if (!key) co_return std::unexpected("Failed to get private key from HSM. Internal Error: " + key.error().to_string());
  if (log::enabled(log::Level::Debug, kSignTarget))
    log::debug(kSignTarget, "Successfully retrieved private key {}", key->key->debug_string());
  auto signed_whole = co_await session->rsa_pkcs_sign_one_chunk(*key->key, std::move(digest_info));
  if (!signed_whole) {
    key->invalidate();
    if (const auto* at_set_up = std::get_if<0>(&signed_whole.error())) {
      co_return std::unexpected("Failed to set up signature context. Internal Error: " + at_set_up->to_string());
    }
    co_return std::unexpected("Failed to receive signature from HSM. Internal Error: " +
                              std::get<1>(signed_whole.error()).to_string());
  }
  // An answer without signature bytes is no signature.
  if (signed_whole->empty()) {
    co_return std::unexpected(std::string("Failed to receive signature from HSM. Internal Error: ") +
                              "The signature was unable to be completed");
  }
  if (!carries_digest(*key->entry, signed_digest, *signed_whole)) {
    co_return co_await rsa_sign_after_unverified(session, std::move(*key), signed_digest);
  }
  log::debug(kSignTarget, "Complete signature is received from HSM");
  co_return std::move(*signed_whole);
}

core::AsyncResult<Bytes, SignFailure> do_rsa_sign(Bytes digest, SignedDigest signed_digest, const RSA* rsa,
                                                  SharedFunctionTable table) {
  auto digest_info =
      support::from_digest_data_to_der_encoding(std::move(digest), support::digest_info_algorithm(*signed_digest.row));
  if (!digest_info) {
    co_return std::unexpected("Unable to DER encode the message digest. Internal Error: " +
                              digest_info.error().to_string());
  }
  // Named before the await: a capturing lambda built inside the awaited
  // call is destroyed twice by the compiler we build with. It runs once, so
  // it hands its bytes on instead of a copy.
  auto sign = [table, rsa, signed_digest, info = std::move(*digest_info)](core::SharedSession session) mutable {
    return do_rsa_sign_with_session(std::move(session), table, rsa, std::move(info), signed_digest);
  };
  auto open_failed = [](bool before_open, std::string text) -> SignFailure {
    if (before_open) return text;
    return "Failed to establish a Session with the HSM. Internal Error: " + text;
  };
  co_return co_await with_session<Bytes, SignFailure>(std::move(sign), std::move(open_failed));
}

// --- RSA private encrypt -----------------------------------------------------

constexpr std::string_view kEncryptTarget = "quillon_openssl_engine::rsa::private_encrypt";
// RSA_F_RSA_OSSL_PRIVATE_ENCRYPT, where the host's own method files its
// failures.
constexpr int kFuncRsaPrivateEncrypt = 102;
constexpr int kPkcs1Padding = 1;
constexpr int kNoPadding = 3;

using EncryptFailure = std::string;

// The whole input is one chunk: the session's one-chunk road runs the raw
// sign's set-up, probe and final request in this coroutine, with no task
// and no channels between them.
core::AsyncResult<Bytes, EncryptFailure> do_no_padding_private_encrypt(core::SharedSession session, HsmPrivateKey key,
                                                                       Bytes input_bytes) {
  auto signing = session->rsa_no_padding_sign_one_chunk(*key.key, std::move(input_bytes));
  auto signed_whole = co_await std::move(signing);
  if (!signed_whole) {
    key.invalidate();
    if (const auto* at_set_up = std::get_if<0>(&signed_whole.error())) {
      co_return std::unexpected("Failed to set up private encryption context. Internal Error: " +
                                at_set_up->to_string());
    }
    co_return std::unexpected("Failed to receive ciphertext from HSM. Internal Error: " +
                              std::get<1>(signed_whole.error()).to_string());
  }
  log::trace(kEncryptTarget, "Received response from HSM");
  co_return std::move(*signed_whole);
}

// One private encryption of `input` with the key, by `padding`.
core::AsyncResult<Bytes, EncryptFailure> private_encrypt_once(core::SharedSession session, HsmPrivateKey key,
                                                              int padding, Bytes input) {
  std::expected<Bytes, EncryptFailure> output;
  if (padding == kPkcs1Padding) {
    auto signature = co_await generate_rsa_pkcs_no_digest_signature(session, key.key, std::move(input));
    if (!signature) {
      key.invalidate();
      co_return std::unexpected("Failed to receive ciphertext from HSM. Internal Error: " +
                                signature.error().to_string());
    }
    output = std::move(*signature);
  } else {
    output = co_await do_no_padding_private_encrypt(session, std::move(key), std::move(input));
  }
  if (!output) co_return output;
  // An empty answer is no result: the host would take 0 bytes for success.
  if (output->empty()) {
    co_return std::unexpected(std::string("Failed to receive ciphertext from HSM. Internal Error: ") +
                              "The signature was unable to be completed");
  }
  co_return output;
}

// Whether `output` is the private encryption of the host's `input` under
// the key's public half.
bool encrypts(const CachedKey& entry, int padding, std::span<const std::uint8_t> input, const Bytes& output) {
  return padding == kPkcs1Padding ? entry.check.pkcs1_carries({}, input, output)
                                  : entry.check.raw_carries(input, output);
}

core::AsyncResult<Bytes, EncryptFailure> private_encrypt_after_unverified(core::SharedSession session,
                                                                          HsmPrivateKey key, int padding,
                                                                          std::span<const std::uint8_t> input) {
  std::string earlier;
  for (;;) {
    AfterUnverified after = co_await after_unverified_signature(session, key, std::move(earlier));
    if (!after.sign_again) {
      co_return std::unexpected("Failed to receive ciphertext from HSM. Internal Error: " + after.reason);
    }
    earlier = std::move(after.hsm);
    auto output = co_await private_encrypt_once(session, key, padding, Bytes(input.begin(), input.end()));
    if (!output || encrypts(*key.entry, padding, input, *output)) co_return output;
  }
}

core::AsyncResult<Bytes, EncryptFailure> private_encrypt_with_session(core::SharedSession session,
                                                                      SharedFunctionTable table, const RSA* rsa,
                                                                      int padding, Bytes input,
                                                                      std::span<const std::uint8_t> host_input) {
  HsmKeyGetter getter{table, session, session, openssl_context().key_cache()};
  auto key = co_await get_hsm_rsa_private_key(std::move(getter), rsa);
  if (!key) co_return std::unexpected("Failed to get private key from HSM. Internal Error: " + key.error().to_string());
  if (log::enabled(log::Level::Debug, kEncryptTarget))
    log::debug(kEncryptTarget, "Successfully retrieved private key {}", key->key->debug_string());
  if (padding != kPkcs1Padding && padding != kNoPadding) {
    co_return std::unexpected(fmt::format("Unsupported padding mechanism {} specified for Private Encrypt", padding));
  }
  // A raw input at or above the modulus has no raw signature that gives it
  // back (the host's own method refuses it so): no HSM is asked, and none
  // is taken for a faulty one.
  if (padding == kNoPadding && !key->entry->check.below_modulus(host_input)) {
    co_return std::unexpected(std::string("Input data is not below the RSA modulus"));
  }
  auto output = co_await private_encrypt_once(session, *key, padding, std::move(input));
  if (!output) co_return output;
  if (!encrypts(*key->entry, padding, host_input, *output)) {
    co_return co_await private_encrypt_after_unverified(session, std::move(*key), padding, host_input);
  }
  log::debug(kEncryptTarget, "Complete ciphertext is received from HSM");
  co_return output;
}

core::AsyncResult<Bytes, EncryptFailure> private_encrypt_inner(SharedFunctionTable table, const unsigned char* from,
                                                               int flen, const RSA* rsa, int padding) {
  if (flen < 0) co_return std::unexpected(std::string("Invalid length of input, cannot convert to u64"));
  log::debug(kEncryptTarget, "Length of input data is {} bytes", flen);
  auto slice = support::get_slice(from, static_cast<std::size_t>(flen));
  if (!slice) {
    co_return std::unexpected("Invalid input data. Failed to parse it. Internal Error: " + slice.error().to_string());
  }
  if (!*slice) co_return std::unexpected(std::string("Input data is NULL"));
  Bytes input((*slice)->begin(), (*slice)->end());
  const std::span<const std::uint8_t> host_input(from, static_cast<std::size_t>(flen));
  auto encrypt = [table, rsa, padding, host_input, input = std::move(input)](core::SharedSession session) mutable {
    return private_encrypt_with_session(std::move(session), table, rsa, padding, std::move(input), host_input);
  };
  auto open_failed = [](bool before_open, std::string text) -> EncryptFailure {
    if (before_open) return text;
    return "Failed to establish a Session with the HSM. Internal Error: " + text;
  };
  co_return co_await with_session<Bytes, EncryptFailure>(std::move(encrypt), std::move(open_failed));
}

}  // namespace

int rsa_sign(int type, const unsigned char* m, unsigned int m_length, unsigned char* sigret, unsigned int* siglen,
             const RSA* rsa) noexcept {
  return run_export<int>(export_name::quillon_rsa_sign, kSignTarget, 0, [&]() -> int {
    auto table = start_engine_for_callback(
        {kSignTarget, kLibRsa, kFuncRsaSign,
         "Error encountered when generating RSA Signature: Failed to initialize the OpenSSL engine. Internal Error: "});
    if (!table) return 0;
    const FunctionTable& host = **table;
    auto fail = [&](int reason, const std::string& text) {
      host.ERR_put_error(kLibRsa, kFuncRsaSign, reason, nullptr, 0);
      log::error(kSignTarget, "Error encountered when generating RSA Signature: {}", text);
      report_callback_failure(host, "Error encountered when generating RSA Signature: " + text);
      return 0;
    };
    if (sigret == nullptr) return fail(kRsaReasonPassedNullParameter, "Signature buffer was NULL");
    if (rsa == nullptr) return fail(kRsaReasonPassedNullParameter, "RSA key pair struct was NULL");
    if (siglen == nullptr) return fail(kRsaReasonPassedNullParameter, "Signature length pointer was NULL");
    if (m == nullptr) return fail(kRsaReasonPassedNullParameter, "Message digest pointer was NULL");
    // The host's NIDs are the digests' rows' (engine/host/function_table.cpp checks them).
    const support::ShaDigest* digest = support::find_sha_digest_by_nid(type);
    if (digest == nullptr) {
      return fail(kReasonUnknownDigest, fmt::format("Unsupported message digest algorithm: {}", type));
    }
    log::debug(kSignTarget, "Digest algorithm is {}", digest->mechanism_name);
    // The host sized `sigret` by RSA_size: nothing longer is written to it.
    auto capacity = modulus_length(host, rsa);
    if (!capacity) return fail(kReasonOperationFail, "Failed to get the modulus length of the RSA key");
    Bytes copy(m, m + m_length);
    const SignedDigest signed_digest{std::span<const std::uint8_t>(m, m_length), digest};
    auto signature = block_on_here(do_rsa_sign(std::move(copy), signed_digest, rsa, *table));
    if (!signature) return fail(kReasonOperationFail, "Received an unexpected error: Runtime not initialized");
    if (!*signature) return fail(kReasonOperationFail, signature->error());
    Bytes& bytes = **signature;
    if (bytes.size() > UINT32_MAX) return fail(kReasonOperationFail, "Failed to convert signature length into u32");
    if (bytes.size() > *capacity) {
      return fail(kReasonOperationFail,
                  "Error writing signature to buffer. Internal Error: " +
                      OutputBufferError{OutputBufferError::Kind::OutputTooLong, bytes.size(), *capacity}.to_string());
    }
    const auto length = static_cast<std::uint32_t>(bytes.size());
    if (auto set = set_output_length(siglen, length); !set) {
      return fail(kReasonOperationFail,
                  "Error writing signature length to buffer. Internal Error: " + set.error().to_string());
    }
    log::trace(kSignTarget, "Successfully wrote the signature length to {}", length);
    if (auto set = set_output_buffer(std::move(bytes), sigret, *capacity); !set) {
      return fail(kReasonOperationFail,
                  "Error writing signature to buffer. Internal Error: " + set.error().to_string());
    }
    log::trace(kSignTarget, "Successfully wrote the signature at {}", static_cast<const void*>(sigret));
    return 1;
  });
}

int rsa_private_encrypt(int flen, const unsigned char* from, unsigned char* to, RSA* rsa, int padding) noexcept {
  return run_export<int>(export_name::quillon_rsa_private_encrypt, kEncryptTarget, -1, [&]() -> int {
    bool already = false;
    auto table = start_engine_for_callback(
        {kEncryptTarget, kLibRsa, kFuncRsaPrivateEncrypt, "Failed to initialize Engine context. Internal Error: "},
        &already);
    if (!table) return -1;
    if (already) {
      log::info(kEncryptTarget, "Engine already initialized.");
    }
    const FunctionTable& host = **table;
    if (to == nullptr) {
      log::error(kEncryptTarget, "NULL output buffer provided for rsa private encrypt operation. Failing.");
      return -1;
    }
    if (rsa == nullptr) {
      log::error(kEncryptTarget, "NULL RSA key pair provided for rsa private key encrypt operation. Failing.");
      return -1;
    }
    if (host.RSA_get0_n(rsa) == nullptr) {
      log::error(kEncryptTarget, "Failed to retrieve public modulus from provided RSA key pair");
      return -1;
    }
    auto length = modulus_length(host, rsa);
    if (!length) {
      log::error(kEncryptTarget, "Failed to retrieve length of public modulus from provided RSA key pair");
      return -1;
    }
    log::trace(kEncryptTarget, "Length of public modulus is {} bytes", *length);
    if (padding < 0) {
      log::error(kEncryptTarget, "Failed to convert padding {} to u32 with error {}", padding,
                 "out of range integral type conversion attempted");
      return -1;
    }
    log::debug(kEncryptTarget, "Padding type is {}", padding);
    if (*length % 32 != 0) {
      log::error(kEncryptTarget, "Unsupported modulus length {} specified for Private Encrypt. Failing.", *length);
      return -1;
    }
    auto output = block_on_here(private_encrypt_inner(*table, from, flen, rsa, padding));
    if (!output) {
      log::error(kEncryptTarget, "Failed to perform RSA private encrypt. Internal error: {}",
                 to_string(RuntimeError::NotInitialized));
      return -1;
    }
    if (!*output) {
      log::error(kEncryptTarget, "RSA private encrypt Failed. Internal Error: {}", output->error());
      // The host's callers push their own entry for a -1.
      write_stderr_line_once("RSA private encrypt Failed. Internal Error: " + output->error());
      return -1;
    }
    Bytes& bytes = **output;
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
      log::error(kEncryptTarget, "Ciphertext length {} is too big to convert into i32", bytes.size());
      return -1;
    }
    log::trace(kEncryptTarget, "Ciphertext length is {} bytes", bytes.size());
    const int written = static_cast<int>(bytes.size());
    // `to` holds RSA_size(rsa) bytes: a longer answer is refused, not copied.
    if (auto set = set_output_buffer(std::move(bytes), to, *length); !set) {
      log::error(kEncryptTarget, "RSA private encrypt Failed. Internal Error: {}", set.error().to_string());
      return -1;
    }
    log::debug(kEncryptTarget, "Successfully finished private key encryption operation.");
    return written;
  });
}

}  // namespace quillon::engine
