#pragma once
// The RSA stream tasks: PKCS#1 v1.5 signing and verification (with the
// digest computed in the client or given by the caller), raw RSA in four
// directions, PKCS#1 v1.5 and OAEP encryption and decryption. Input is
// gathered in the client; the final step sends one request on the key's
// HSM and answers with its result.

#include "core/message_streams.hpp"
#include "core/quorum_approval.hpp"
#include "core/rsa_no_padding_errors.hpp"
#include "core/rsa_pkcs_errors.hpp"
#include "core/stream_values.hpp"
#include "provider/operations/digest_stream.hpp"
#include "provider/operations/pending_bytes.hpp"
#include "provider/operations/request_support.hpp"
#include "provider/operations/rsa_public_modulus.hpp"
#include "provider/retry_decision.hpp"
#include "support/async/shared_future.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>

namespace quillon::provider {
class TavrinSession;
}

namespace quillon::provider::operations {

inline constexpr std::string_view kRsaPkcsTarget = "quillon_provider::qv1::session::rsa_pkcs::sign_verify";
inline constexpr std::string_view kRsaNoPaddingTarget = "quillon_provider::qv1::session::rsa_no_padding";
inline constexpr std::string_view kRsaCipherTarget = "quillon_provider::qv1::session::rsa_pkcs::encrypt_decrypt";
// The modulus length (bytes) every length rule uses until the HSM has
// looked at the key.
inline constexpr std::uint64_t kAssumedModulusSize = 512;
// What PKCS#1 v1.5 padding takes of the modulus.
inline constexpr std::uint64_t kPkcs1PaddingLength = 11;
// The quorum service whose approved token a key use consumes.
inline constexpr std::uint8_t kRsaKeyUseService = 5;

// A key probe's refusal.
}  // namespace quillon::provider::operations

#include "provider/operations/rsa_tasks.gen.hpp"

namespace quillon::provider::operations {

using ModulusResult = std::expected<std::uint64_t, ValidateKeyError>;
using ModulusFuture = support::SharedFuture<ModulusResult>;

// Which operation the probe asks the HSM about.
enum class RsaProbe : std::uint8_t { Sign, Verify, Encrypt, Decrypt };

// Sends the operation's request without data; the HSM's "too short" answer
// names the key's modulus length in bytes.
asio::awaitable<ModulusResult> validate_rsa_key(KeyOnHsm key, RsaProbe probe);

// A probe's refusal in an operation's or stream's error type: its families
// stay, what the type cannot carry becomes an internal failure.
template <class E>
E from_validate_key_error(const ValidateKeyError& error) {
  using V = ValidateKeyError;
  if (const auto* c = error.get_if<V::Authentication>()) return E(c->error);
  if (const auto* c = error.get_if<V::Device>()) return E(c->error);
  if (const auto* c = error.get_if<V::KeyUsage>()) return E(c->error);
  if (const auto* c = error.get_if<V::Provider>()) return E(c->error);
  if (const auto* c = error.get_if<V::Session>()) return E(c->error);
  if constexpr (requires { typename E::ArgumentsBad; }) return E(typename E::ArgumentsBad{});
  return E(core::CommonProviderError(core::CommonProviderError::InternalError{core::box_error(error)}));
}

// --- PKCS#1 v1.5 signing and verification ------------------------------------

using RsaPkcsSignStreamError = core::rsa_pkcs::sign_verify::RsaPkcsSignStreamError;
using RsaPkcsVerifyStreamError = core::rsa_pkcs::sign_verify::RsaPkcsVerifyStreamError;
using RsaSignStatus = core::SignStatus<Bytes>;
using RsaPkcsSignTaskEnds = core::MessageStreamsTaskEnds<Bytes, RsaSignStatus, RsaPkcsSignStreamError>;
using RsaPkcsVerifyTaskEnds =
    core::MessageStreamsTaskEnds<core::VerifyInputData, core::VerifyStatus, RsaPkcsVerifyStreamError>;

asio::awaitable<std::expected<Bytes, RsaPkcsSignStreamError>> do_rsa_pkcs_sign_on_hsm(Bytes data, KeyOnHsm key,
                                                                                      std::uint64_t modulus_size,
                                                                                      RequestKind kind);

struct RsaPkcsSignState {
  KeyOnHsm key;
  std::uint64_t modulus_size = kAssumedModulusSize;
  SharedPendingBuffer pending;  // without digest
  SharedDigestHolder digest;    // with digest
  // The input of the one-chunk road, which has no pending buffer: nobody
  // else reads it, so it needs no lock; taken by the final step, and wiped
  // like any gathered input should the state die holding it.
  std::optional<PendingBytes> whole;
  core::DigestMechanism mechanism = core::DigestMechanism::DigestSha256;
  std::shared_ptr<TavrinSession> session;
  std::optional<core::QuorumApproval> approval;  // consumed by the final step
};
void start_rsa_pkcs_sign_task(const asio::any_io_executor& executor, RsaPkcsSignTaskEnds ends,
                              std::shared_ptr<RsaPkcsSignState> state);
// The streamed task's update and final step run in the caller's coroutine
// for an input that comes whole: no task and no channels to hand it over.
// Without a digest only; an input beyond the limit ends it before the HSM.
asio::awaitable<std::expected<Bytes, RsaPkcsSignStreamError>> sign_rsa_pkcs_one_chunk(
    std::shared_ptr<RsaPkcsSignState> state, Bytes chunk);

struct RsaPkcsVerifyState {
  KeyOnHsm key;
  std::uint64_t limit = kAssumedModulusSize;  // message (without digest) and signature
  SharedPendingBuffer message;                // without digest
  SharedDigestHolder digest;                  // with digest
  SharedPendingBuffer signature;
  core::DigestMechanism mechanism = core::DigestMechanism::DigestSha256;
};
void start_rsa_pkcs_verify_task(const asio::any_io_executor& executor, RsaPkcsVerifyTaskEnds ends,
                                std::shared_ptr<RsaPkcsVerifyState> state);

// --- raw RSA --------------------------------------------------------------------

using RsaNoPaddingSignStreamError = core::rsa_no_padding::sign_verify::RsaNoPaddingSignStreamError;
using RsaNoPaddingVerifyStreamError = core::rsa_no_padding::sign_verify::RsaNoPaddingVerifyStreamError;
using RsaNoPaddingEncryptStreamError = core::rsa_no_padding::encrypt_decrypt::RsaNoPaddingEncryptStreamError;
using RsaNoPaddingDecryptStreamError = core::rsa_no_padding::encrypt_decrypt::RsaNoPaddingDecryptStreamError;
using RsaNoPaddingSignTaskEnds = core::MessageStreamsTaskEnds<Bytes, RsaSignStatus, RsaNoPaddingSignStreamError>;
using RsaNoPaddingVerifyTaskEnds =
    core::MessageStreamsTaskEnds<core::VerifyInputData, core::VerifyStatus, RsaNoPaddingVerifyStreamError>;
using CipherOutput = std::optional<Bytes>;
using RsaNoPaddingEncryptTaskEnds = core::MessageStreamsTaskEnds<Bytes, CipherOutput, RsaNoPaddingEncryptStreamError>;
using RsaNoPaddingDecryptTaskEnds = core::MessageStreamsTaskEnds<Bytes, CipherOutput, RsaNoPaddingDecryptStreamError>;

// One raw operation. The key's probe (already answered when the key was
// validated at set-up) completes before the private- or public-key
// operation is sent; its modulus length sizes the request.
struct RsaNoPaddingState {
  RsaNoPaddingState(KeyOnHsm on_hsm, ModulusFuture modulus) : key(std::move(on_hsm)), validation(std::move(modulus)) {}
  KeyOnHsm key;
  ModulusFuture validation;
  std::uint64_t limit = kAssumedModulusSize;
  SharedPendingBuffer pending;    // the data (sign, encrypt, decrypt) or the message (verify)
  SharedPendingBuffer signature;  // verify
  // Checked forms: the key's public modulus, looked up from the start; the
  // input must be numerically below it.
  std::optional<PublicModulusFuture> public_modulus;
};
void start_rsa_no_padding_sign_task(const asio::any_io_executor& executor, RsaNoPaddingSignTaskEnds ends,
                                    std::shared_ptr<RsaNoPaddingState> state);
// The sign task's update and final step in the caller's coroutine for an
// input that comes whole; an input past the limit ends it before the probe
// or any request. Unless `probed_at_set_up`, the key's probe runs here after
// the update and before the request, in place of the state's future.
asio::awaitable<std::expected<Bytes, RsaNoPaddingSignStreamError>> sign_rsa_no_padding_one_chunk(
    std::shared_ptr<RsaNoPaddingState> state, bool probed_at_set_up, Bytes chunk);
void start_rsa_no_padding_verify_task(const asio::any_io_executor& executor, RsaNoPaddingVerifyTaskEnds ends,
                                      std::shared_ptr<RsaNoPaddingState> state);
void start_rsa_no_padding_encrypt_task(const asio::any_io_executor& executor, RsaNoPaddingEncryptTaskEnds ends,
                                       std::shared_ptr<RsaNoPaddingState> state);
void start_rsa_no_padding_decrypt_task(const asio::any_io_executor& executor, RsaNoPaddingDecryptTaskEnds ends,
                                       std::shared_ptr<RsaNoPaddingState> state);

// Whether `input` read as a big-endian number is below `modulus`.
bool is_below_modulus(std::span<const std::uint8_t> input, std::span<const std::uint8_t> modulus);

// --- PKCS#1 v1.5 and OAEP encryption --------------------------------------------

using RsaPkcsCipherStreamError = core::rsa_pkcs::encrypt_decrypt::RsaPkcsEncryptDecryptStreamError;
using RsaOaepStreamError = core::rsa_pkcs_oaep::encrypt_decrypt::RsaPkcsOaepEncryptDecryptStreamError;
using RsaPkcsCipherTaskEnds = core::MessageStreamsTaskEnds<Bytes, CipherOutput, RsaPkcsCipherStreamError>;
using RsaOaepTaskEnds = core::MessageStreamsTaskEnds<Bytes, CipherOutput, RsaOaepStreamError>;

struct RsaCipherState {
  KeyOnHsm key;
  bool encrypt = true;
  std::uint64_t modulus_size = kAssumedModulusSize;
  std::uint64_t limit = kAssumedModulusSize;
  core::HashAlgorithm hash = core::HashAlgorithm::Sha256;  // OAEP
  SharedPendingBuffer pending;
};
void start_rsa_pkcs_cipher_task(const asio::any_io_executor& executor, RsaPkcsCipherTaskEnds ends,
                                std::shared_ptr<RsaCipherState> state);
void start_rsa_oaep_task(const asio::any_io_executor& executor, RsaOaepTaskEnds ends,
                         std::shared_ptr<RsaCipherState> state);

// --- PSS ------------------------------------------------------------------------

using RsaPssSignStreamError = core::rsa_pkcs_pss::RsaPkcsPssSignStreamError;
using RsaPssVerifyStreamError = core::rsa_pkcs_pss::RsaPkcsPssVerifyStreamError;
using RsaPssSignTaskEnds = core::MessageStreamsTaskEnds<Bytes, RsaSignStatus, RsaPssSignStreamError>;
using RsaPssVerifyTaskEnds =
    core::MessageStreamsTaskEnds<core::VerifyInputData, core::VerifyStatus, RsaPssVerifyStreamError>;

// Without digest the caller's input is the digest (exactly the hash's
// length); with digest the message is hashed in the client. Verification
// checks its key before the request when the set-up did not.
struct RsaPssState {
  RsaPssState(KeyOnHsm on_hsm, ModulusFuture modulus) : key(std::move(on_hsm)), validation(std::move(modulus)) {}
  KeyOnHsm key;
  ModulusFuture validation;  // verification
  std::uint64_t modulus_size = kAssumedModulusSize;
  std::uint64_t salt_length = 0;
  core::HashAlgorithm hash = core::HashAlgorithm::Sha256;
  SharedPendingBuffer pending;                   // without digest: the digest
  SharedDigestHolder digest;                     // with digest
  SharedPendingBuffer signature;                 // verification
  std::shared_ptr<TavrinSession> session;        // signing
  std::optional<core::QuorumApproval> approval;  // signing, consumed by the final step
};
void start_rsa_pss_sign_task(const asio::any_io_executor& executor, RsaPssSignTaskEnds ends,
                             std::shared_ptr<RsaPssState> state);
void start_rsa_pss_verify_task(const asio::any_io_executor& executor, RsaPssVerifyTaskEnds ends,
                               std::shared_ptr<RsaPssState> state);

}  // namespace quillon::provider::operations
