// The RSA method's sign and private-encrypt entries. The private key stays on
// the HSM: a short-lived session signs with the HSM key the host key's
// private exponent refers to, and the result is copied into the host's
// buffer, never more than the key's modulus length the host sized it by.
// The session, the key and the check of each signature are the signing
// front's (sign_front.hpp); here are the two schemes' own steps.

#include "engine/base/stderr_message.hpp"
#include "engine/buffer_utils.hpp"
#include "engine/callback_preamble.hpp"
#include "engine/entry_points.hpp"
#include "engine/export_guard.hpp"
#include "engine/export_list.hpp"
#include "engine/hsm_key_getter.hpp"
#include "engine/rsa_sign_errors.gen.hpp"
#include "engine/runtime/event_loop.hpp"
#include "engine/sign_front.hpp"
#include "engine/signature_generator.hpp"
#include "log/log.hpp"
#include "support/openssl/digest_info.hpp"
#include "support/slice.hpp"

#include <climits>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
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

void log_key_found(std::string_view target, const HsmPrivateKey& key) {
  if (log::enabled(log::Level::Debug, target))
    log::debug(target, "Successfully retrieved private key {}", key.key->debug_string());
}

// --- RSA sign ----------------------------------------------------------------

constexpr std::string_view kSignTarget = "quillon_openssl_engine::rsa::sign";
constexpr int kLibRsa = 4;
constexpr int kFuncRsaSign = 117;

// Why an RSA signature failed: its text, and the reason its error-queue
// entry carries.
struct RsaSignError {
  using Kind = RsaSignErrorKind;
  Kind kind;
  std::string text;

  static RsaSignError of(Kind kind, std::string_view inner = {});
  static RsaSignError from_lookup(const GetHsmPrivateKeyError& error) {
    return of(Kind::GetPrivateKey, error.to_string());
  }
  int reason() const;
};

RsaSignError RsaSignError::of(Kind kind, std::string_view inner) {
  return {kind, sign_error_message(kind, inner)};
}

int RsaSignError::reason() const {
  return sign_error_reason(kind);
}

// The host's digest (its buffer outlives the call, which blocks the host
// thread) with its digest's row: what a signature is checked against.
struct SignedDigest {
  std::span<const std::uint8_t> digest;
  const support::ShaDigest* row = nullptr;
};

std::expected<Bytes, RsaSignError> digest_info_of(Bytes digest, const support::ShaDigest& row) {
  auto digest_info = support::from_digest_data_to_der_encoding(std::move(digest), support::digest_info_algorithm(row));
  if (!digest_info) {
    return std::unexpected(RsaSignError::of(RsaSignError::Kind::DigestInfoEncoding, digest_info.error().to_string()));
  }
  return std::move(*digest_info);
}

// One PKCS#1 v1.5 signature of the DigestInfo. An answer without signature
// bytes is no signature: the first attempt fails with it, a later one hands
// it on to be checked, and it does not verify (the HSM that gave it is named
// and left out as one that signed wrongly).
core::AsyncResult<Bytes, RsaSignError> rsa_sign_once(core::SharedSession session, HsmPrivateKey key, Bytes digest_info,
                                                     bool first) {
  auto signed_whole = co_await session->rsa_pkcs_sign_one_chunk(*key.key, std::move(digest_info));
  if (!signed_whole) {
    key.invalidate();
    if (const auto* at_set_up = std::get_if<0>(&signed_whole.error())) {
      co_return std::unexpected(RsaSignError::of(RsaSignError::Kind::SetUpSignature, at_set_up->to_string()));
    }
    co_return std::unexpected(
        RsaSignError::of(RsaSignError::Kind::ReceiveSignature, std::get<1>(signed_whole.error()).to_string()));
  }
  if (first && signed_whole->empty()) {
    co_return std::unexpected(
        RsaSignError::of(RsaSignError::Kind::ReceiveSignature, "The signature was unable to be completed"));
  }
  co_return std::move(*signed_whole);
}

// PKCS#1 v1.5 of the host's digest under its DigestInfo.
class RsaPkcs1Scheme {
 public:
  using Output = Bytes;
  using Error = RsaSignError;

  RsaPkcs1Scheme(SharedFunctionTable table, const RSA* rsa, Bytes digest, SignedDigest signed_digest)
      : table_(std::move(table)), rsa_(rsa), digest_info_(std::move(digest)), signed_digest_(signed_digest) {}

  std::expected<void, Error> before_session() {
    auto digest_info = digest_info_of(std::move(digest_info_), *signed_digest_.row);
    if (!digest_info) return std::unexpected(std::move(digest_info).error());
    digest_info_ = std::move(*digest_info);
    return {};
  }
  const SharedFunctionTable& table() const { return table_; }
  core::AsyncResult<HsmPrivateKey, GetHsmPrivateKeyError> find_key(HsmKeyGetter getter) const {
    return get_hsm_rsa_private_key(std::move(getter), rsa_);
  }
  std::expected<void, Error> key_found(const HsmPrivateKey& key) const {
    log_key_found(kSignTarget, key);
    return {};
  }
  // The first attempt signs the DigestInfo made before the session; a
  // later one makes it again from the host's digest.
  core::AsyncResult<Bytes, Error> attempt(core::SharedSession session, HsmPrivateKey key) {
    if (digest_info_.empty()) {
      auto digest_info =
          digest_info_of(Bytes(signed_digest_.digest.begin(), signed_digest_.digest.end()), *signed_digest_.row);
      if (!digest_info) return failed(std::move(digest_info).error());
      return rsa_sign_once(std::move(session), std::move(key), std::move(*digest_info), false);
    }
    return rsa_sign_once(std::move(session), std::move(key), std::exchange(digest_info_, {}), true);
  }
  // Whether `signature` carries the DigestInfo of the host's digest under
  // the key's public half. A digest of its algorithm's length is its row's
  // prefix and the digest itself, compared without a copy.
  bool verifies(const CachedKey& entry, const Bytes& signature) const {
    if (signature.empty()) return false;
    const support::ShaDigest& row = *signed_digest_.row;
    if (signed_digest_.digest.size() == row.digest_length) {
      return entry.check.pkcs1_carries(row.digest_info_prefix, signed_digest_.digest, signature);
    }
    auto digest_info = digest_info_of(Bytes(signed_digest_.digest.begin(), signed_digest_.digest.end()), row);
    return digest_info && entry.check.pkcs1_carries({}, *digest_info, signature);
  }
  Error not_verified(std::string reason) const { return Error::of(Error::Kind::ReceiveSignature, reason); }
  void verified() const { log::debug(kSignTarget, "Complete signature is received from HSM"); }

 private:
  static core::AsyncResult<Bytes, Error> failed(Error error) { co_return std::unexpected(std::move(error)); }

  SharedFunctionTable table_;
  const RSA* rsa_;
  // The host's digest until before_session makes it its DigestInfo.
  Bytes digest_info_;
  SignedDigest signed_digest_;
};

// --- RSA private encrypt -----------------------------------------------------

constexpr std::string_view kEncryptTarget = "quillon_openssl_engine::rsa::private_encrypt";
// RSA_F_RSA_OSSL_PRIVATE_ENCRYPT, where the host's own method files its
// failures.
constexpr int kFuncRsaPrivateEncrypt = 102;
constexpr int kPkcs1Padding = 1;
constexpr int kNoPadding = 3;

// Why a private encryption failed; only logged: the host's callers file their
// own error-queue entry for a -1.
struct PrivateEncryptError {
  using Kind = PrivateEncryptErrorKind;
  Kind kind;
  std::string text;

  static PrivateEncryptError of(Kind kind, std::string_view inner = {});
  static PrivateEncryptError from_lookup(const GetHsmPrivateKeyError& error) {
    return of(Kind::GetPrivateKey, error.to_string());
  }
};

PrivateEncryptError PrivateEncryptError::of(Kind kind, std::string_view inner) {
  return {kind, sign_error_message(kind, inner)};
}

constexpr std::string_view kSignatureIncomplete = "The signature was unable to be completed";

// The whole input is one chunk: the session's one-chunk road runs the raw
// sign's set-up, probe and final request in this coroutine, with no task
// and no channels between them.
core::AsyncResult<Bytes, PrivateEncryptError> do_no_padding_private_encrypt(core::SharedSession session,
                                                                            HsmPrivateKey key, Bytes input_bytes) {
  using Kind = PrivateEncryptError::Kind;
  auto signing = session->rsa_no_padding_sign_one_chunk(*key.key, std::move(input_bytes));
  auto signed_whole = co_await std::move(signing);
  if (!signed_whole) {
    key.invalidate();
    if (const auto* at_set_up = std::get_if<0>(&signed_whole.error())) {
      co_return std::unexpected(PrivateEncryptError::of(Kind::SetUpPrivateEncryption, at_set_up->to_string()));
    }
    co_return std::unexpected(
        PrivateEncryptError::of(Kind::ReceiveCiphertext, std::get<1>(signed_whole.error()).to_string()));
  }
  log::trace(kEncryptTarget, "Received response from HSM");
  co_return std::move(*signed_whole);
}

// One private encryption of `input` with the key, by `padding`.
core::AsyncResult<Bytes, PrivateEncryptError> private_encrypt_once(core::SharedSession session, HsmPrivateKey key,
                                                                   int padding, Bytes input) {
  using Kind = PrivateEncryptError::Kind;
  std::expected<Bytes, PrivateEncryptError> output;
  if (padding == kPkcs1Padding) {
    auto signature = co_await generate_rsa_pkcs_no_digest_signature(session, key.key, std::move(input));
    if (!signature) {
      key.invalidate();
      co_return std::unexpected(PrivateEncryptError::of(Kind::ReceiveCiphertext, signature.error().to_string()));
    }
    output = std::move(*signature);
  } else {
    output = co_await do_no_padding_private_encrypt(session, std::move(key), std::move(input));
  }
  if (!output) co_return output;
  // An empty answer is no result: the host would take 0 bytes for success.
  if (output->empty())
    co_return std::unexpected(PrivateEncryptError::of(Kind::ReceiveCiphertext, kSignatureIncomplete));
  co_return output;
}

// The host's input under PKCS#1 v1.5 padding or none.
class PrivateEncryptScheme {
 public:
  using Output = Bytes;
  using Error = PrivateEncryptError;

  PrivateEncryptScheme(SharedFunctionTable table, const RSA* rsa, int padding, const unsigned char* from, int flen)
      : table_(std::move(table)), rsa_(rsa), padding_(padding), from_(from), flen_(flen) {}

  std::expected<void, Error> before_session() {
    if (flen_ < 0) return std::unexpected(Error::of(Error::Kind::InputLengthConversion));
    log::debug(kEncryptTarget, "Length of input data is {} bytes", flen_);
    auto slice = support::get_slice(from_, static_cast<std::size_t>(flen_));
    if (!slice) return std::unexpected(Error::of(Error::Kind::InvalidInputData, slice.error().to_string()));
    if (!*slice) return std::unexpected(Error::of(Error::Kind::NullInputData));
    input_.assign((*slice)->begin(), (*slice)->end());
    host_input_ = std::span<const std::uint8_t>(from_, static_cast<std::size_t>(flen_));
    return {};
  }
  const SharedFunctionTable& table() const { return table_; }
  core::AsyncResult<HsmPrivateKey, GetHsmPrivateKeyError> find_key(HsmKeyGetter getter) const {
    return get_hsm_rsa_private_key(std::move(getter), rsa_);
  }
  std::expected<void, Error> key_found(const HsmPrivateKey& key) const {
    log_key_found(kEncryptTarget, key);
    if (padding_ != kPkcs1Padding && padding_ != kNoPadding) {
      return std::unexpected(Error::of(Error::Kind::UnsupportedPadding, std::to_string(padding_)));
    }
    // A raw input at or above the modulus has no raw signature that gives it
    // back (the host's own method refuses it so): no HSM is asked, and none
    // is taken for a faulty one.
    if (padding_ == kNoPadding && !key.entry->check.below_modulus(host_input_)) {
      return std::unexpected(Error::of(Error::Kind::InputNotBelowModulus));
    }
    return {};
  }
  // The first attempt takes the input copied before the session, a later one
  // a copy of the host's.
  core::AsyncResult<Bytes, Error> attempt(core::SharedSession session, HsmPrivateKey key) {
    Bytes input = first_ ? std::move(input_) : Bytes(host_input_.begin(), host_input_.end());
    first_ = false;
    return private_encrypt_once(std::move(session), std::move(key), padding_, std::move(input));
  }
  // Whether `output` is the private encryption of the host's input under the
  // key's public half.
  bool verifies(const CachedKey& entry, const Bytes& output) const {
    return padding_ == kPkcs1Padding ? entry.check.pkcs1_carries({}, host_input_, output)
                                     : entry.check.raw_carries(host_input_, output);
  }
  Error not_verified(std::string reason) const { return Error::of(Error::Kind::ReceiveCiphertext, reason); }
  void verified() const { log::debug(kEncryptTarget, "Complete ciphertext is received from HSM"); }

 private:
  SharedFunctionTable table_;
  const RSA* rsa_;
  int padding_;
  // The host's input (its buffer outlives the call, which blocks the host
  // thread) and the first attempt's copy of it.
  const unsigned char* from_;
  int flen_;
  std::span<const std::uint8_t> host_input_;
  Bytes input_;
  bool first_ = true;
};

}  // namespace

int rsa_sign(int type, const unsigned char* m, unsigned int m_length, unsigned char* sigret, unsigned int* siglen,
             const RSA* rsa) noexcept {
  return run_export<int>(export_name::quillon_rsa_sign, kSignTarget, 0, [&]() -> int {
    auto table = start_engine_for_callback(
        {kSignTarget, kLibRsa, kFuncRsaSign,
         "Error encountered when generating RSA Signature: Failed to initialize the OpenSSL engine. Internal Error: "});
    if (!table) return 0;
    const FunctionTable& host = **table;
    using Kind = RsaSignError::Kind;
    auto fail = [&](const RsaSignError& error) {
      host.ERR_put_error(kLibRsa, kFuncRsaSign, error.reason(), nullptr, 0);
      log::error(kSignTarget, "Error encountered when generating RSA Signature: {}", error.text);
      report_callback_failure(host, "Error encountered when generating RSA Signature: " + error.text);
      return 0;
    };
    if (sigret == nullptr) return fail(RsaSignError::of(Kind::NullSignature));
    if (rsa == nullptr) return fail(RsaSignError::of(Kind::NullRsaKey));
    if (siglen == nullptr) return fail(RsaSignError::of(Kind::NullSignatureLength));
    if (m == nullptr) return fail(RsaSignError::of(Kind::NullDigest));
    // The host's NIDs are the digests' rows' (engine/host/function_table.cpp checks them).
    const support::ShaDigest* digest = support::find_sha_digest_by_nid(type);
    if (digest == nullptr) return fail(RsaSignError::of(Kind::UnsupportedDigest, std::to_string(type)));
    log::debug(kSignTarget, "Digest algorithm is {}", digest->mechanism_name);
    // The host sized `sigret` by RSA_size: nothing longer is written to it.
    auto capacity = modulus_length(host, rsa);
    if (!capacity) return fail(RsaSignError::of(Kind::ModulusLength));
    RsaPkcs1Scheme scheme(*table, rsa, Bytes(m, m + m_length), {std::span<const std::uint8_t>(m, m_length), digest});
    auto signature = block_on_here(sign_in_own_session(std::move(scheme)));
    if (!signature) return fail(RsaSignError::of(Kind::Unexpected, "Runtime not initialized"));
    if (!*signature) return fail(signature->error());
    Bytes& bytes = **signature;
    if (bytes.size() > UINT32_MAX) return fail(RsaSignError::of(Kind::SignatureLengthConversion));
    if (bytes.size() > *capacity) {
      return fail(RsaSignError::of(
          Kind::WriteSignature,
          OutputBufferError{OutputBufferError::Kind::OutputTooLong, bytes.size(), *capacity}.to_string()));
    }
    const auto length = static_cast<std::uint32_t>(bytes.size());
    if (auto set = set_output_length(siglen, length); !set) {
      return fail(RsaSignError::of(Kind::WriteSignatureLength, set.error().to_string()));
    }
    log::trace(kSignTarget, "Successfully wrote the signature length to {}", length);
    if (auto set = set_output_buffer(std::move(bytes), sigret, *capacity); !set) {
      return fail(RsaSignError::of(Kind::WriteSignature, set.error().to_string()));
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
    PrivateEncryptScheme scheme(*table, rsa, padding, from, flen);
    auto output = block_on_here(sign_in_own_session(std::move(scheme)));
    if (!output) {
      log::error(kEncryptTarget, "Failed to perform RSA private encrypt. Internal error: {}",
                 to_string(RuntimeError::NotInitialized));
      return -1;
    }
    if (!*output) {
      log::error(kEncryptTarget, "RSA private encrypt Failed. Internal Error: {}", output->error().text);
      // The host's callers push their own entry for a -1.
      write_stderr_line_once("RSA private encrypt Failed. Internal Error: " + output->error().text);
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
