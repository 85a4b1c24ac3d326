// The session's single-call key wrap (see session_key_wrap.hpp).

#include "provider/operations/session_key_wrap.hpp"

#include "log/log.hpp"
#include "provider/connection_metrics.hpp"
#include "provider/hsm_connection.hpp"
#include "provider/keys/key_availability.hpp"
#include "provider/keys/key_host.hpp"
#include "provider/operations/aes_wrap_context.hpp"
#include "provider/operations/key_wrap.hpp"
#include "provider/operations/rsa_wrap_context.hpp"
#include "provider/session.hpp"
#include "support/async/asio_alias.hpp"

#include <utility>

namespace quillon::provider {

namespace ops = operations;

namespace {

using core::CommonKeyUsageError;
using core::WrapKeyError;
using wire::wrap_key::WrapKeyMechanism;
using SessionWrapResult = std::expected<core::Bytes, WrapKeyError>;
using Bytes = std::vector<std::uint8_t>;

// `wrap_iv` treats whatever is not listed here as an AES mechanism and gives it a default IV, so a
// new RSA mechanism must be added to this test.
bool is_rsa(WrapKeyMechanism mechanism) {
  return mechanism == WrapKeyMechanism::RsaAes || mechanism == WrapKeyMechanism::RsaOaep ||
         mechanism == WrapKeyMechanism::RsaPkcs;
}

// The IV to send: none for the RSA mechanisms; for the AES ones the
// mechanism's default when none is given, and a given IV only when it is
// one of the accepted ones (none for zero padding).
std::expected<std::optional<Bytes>, WrapKeyError> wrap_iv(WrapKeyMechanism mechanism, std::optional<Bytes> iv) {
  const auto named = error_mechanism(mechanism);
  if (is_rsa(mechanism)) {
    // The test is on presence, not content: an IV that is given but empty is refused as well.
    if (iv) return std::unexpected(WrapKeyError(WrapKeyError::IvNotExpected{named}));
    return std::optional<Bytes>{};
  }
  const bool zero_pad = mechanism == WrapKeyMechanism::AesZeroPad;
  std::vector<Bytes> accepted;
  // For zero padding the list stays empty, so a given IV is refused even when it equals the
  // default that would have been sent, and the error then lists no accepted values.
  if (!zero_pad) accepted.push_back(iv_bytes(kDefaultKeyWrapIv));
  if (!iv) return std::optional<Bytes>(iv_bytes(zero_pad ? kZeroPadKeyWrapIv : kDefaultKeyWrapIv));
  for (const auto& candidate : accepted) {
    // The comparison covers length and content, so a prefix of the default, or the default with
    // bytes added, does not match.
    if (*iv == candidate) return std::optional<Bytes>(std::move(iv));
  }
  std::vector<std::string> listed;
  for (const auto& candidate : accepted) listed.push_back(core::debug_bytes(candidate));
  return std::unexpected(WrapKeyError(WrapKeyError::InvalidIV{named, std::move(listed)}));
}

// From the connection choice to the wrapped bytes.
asio::awaitable<SessionWrapResult> wrap_on_connection(std::shared_ptr<TavrinSession> session, ops::WrapKeys keys,
                                                      std::uint64_t wrapping_handle, std::uint64_t key_handle,
                                                      WrapKeyMechanism mechanism,
                                                      std::optional<core::HashAlgorithm> hash,
                                                      std::optional<Bytes> iv) {
  // One connection has to serve the whole request, since both handles and the session handle are
  // sent together; the choice is therefore made for the two keys at once and not for each alone.
  auto chosen = co_await KeySession::get_hsm_connection_for_keys(session->key_session(), keys.wrapping, keys.key);
  if (!chosen) co_return std::unexpected(ops::from_connection_choice(chosen.error()));
  // The local `shared_ptr` keeps the connection alive across the awaits below, up to the metrics
  // update.
  std::shared_ptr<HsmConnection> connection = std::move(*chosen);
  auto session_handle = co_await connection->get_hsm_cryptographic_session_handle();
  if (!session_handle) {
    co_return std::unexpected(WrapKeyError(core::CommonDeviceError(core::CommonDeviceError::Disconnected)));
  }
  // The IV is judged only here, after the connection was chosen and its session handle read. A
  // call with a bad IV and no usable connection thus reports the connection, and one with a bad IV
  // alone fails after its approvals were given, which the caller of this chain then revokes.
  auto sent_iv = wrap_iv(mechanism, std::move(iv));
  if (!sent_iv) co_return std::unexpected(std::move(sent_iv.error()));
  // `hash` is empty for the AES mechanisms and for RSA PKCS#1 v1.5; the RSA-AES and RSA-OAEP entry
  // points have checked it before the procedure starts. The output room asked for is 0x2000, that
  // is 8192 bytes.
  auto request = wire::wrap_key::create_wrap_key_request(*session_handle, wrapping_handle, key_handle, mechanism, hash,
                                                         kWrapOutputCapacity, std::move(*sent_iv), false);
  if (!request) co_return std::unexpected(map_wrap_key_request_error_to_wrap_key_error(std::move(request.error())));
  log::trace(kSessionWrapTarget, "Sending request over e2e");
  auto sent = co_await connection->send_to_cryptographic_e2e(std::move(*request));
  if (!sent) co_return std::unexpected(map_common_errors<WrapKeyError>(std::move(sent.error())));
  log::trace(kSessionWrapTarget, "Processing response");
  auto blob = wire::wrap_key::process_wrap_key_response_blob(std::move(*sent));
  if (!blob) {
    auto mapped = map_firmware_error_to_wrap_key_error(blob.error());
    // Only a failure read from the HSM's response reaches the metrics here; a request that could
    // not be built or sent has returned above. The error is moved out after this await because the
    // update still reads it.
    co_await update_connection_metrics_from_quillon_inner_error(mapped, connection);
    co_return std::unexpected(std::move(mapped));
  }
  log::trace(kSessionWrapTarget, "Successfully received wrapped key blob");
  co_return std::move(*blob);
}

asio::awaitable<SessionWrapResult> session_wrap_with_handles(std::shared_ptr<TavrinSession> session, ops::WrapKeys keys,
                                                             WrapKeyMechanism mechanism,
                                                             std::optional<core::HashAlgorithm> hash,
                                                             std::optional<Bytes> iv) {
  // The wrapping key's handle is resolved first, so when both keys are unavailable its error is
  // the one returned. Both lookups finish before a connection is chosen, and a key that fails its
  // lookup therefore never leads to a wrap request.
  auto wrapping_handle = co_await ops::wrap_handle(session, keys.wrapping);
  if (!wrapping_handle) co_return std::unexpected(std::move(wrapping_handle.error()));
  auto key_handle = co_await ops::wrap_handle(session, keys.key);
  if (!key_handle) co_return std::unexpected(std::move(key_handle.error()));
  co_return co_await wrap_on_connection(std::move(session), std::move(keys), *wrapping_handle, *key_handle, mechanism,
                                        hash, std::move(iv));
}

asio::awaitable<SessionWrapResult> wrap_key_procedure(std::shared_ptr<TavrinSession> session,
                                                      std::unique_ptr<core::Key> wrapping_key,
                                                      std::unique_ptr<core::Key> key, WrapKeyMechanism mechanism,
                                                      std::optional<core::HashAlgorithm> hash, std::optional<Bytes> iv,
                                                      core::OptionalApproval first, core::OptionalApproval second) {
  // The keys are checked before the approvals, so that a key of another provider uses up no quorum
  // approval.
  auto keys = ops::provider_keys(*wrapping_key, *key);
  if (!keys) co_return std::unexpected(std::move(keys.error()));
  // From here on each way out has to settle the approvals: `revoke` when the wrap failed,
  // `complete` when it succeeded. A step added between that returns early must revoke them too, or
  // they stay approved after a failed wrap.
  auto approvals = co_await ops::approve_wrap(session, std::move(first), std::move(second));
  if (!approvals) co_return std::unexpected(std::move(approvals.error()));
  auto result = co_await session_wrap_with_handles(session, std::move(*keys), mechanism, hash, std::move(iv));
  if (!result) {
    // `revoke` returns nothing, so the caller sees the error of the wrap itself.
    co_await approvals->revoke();
    co_return result;
  }
  auto completed = co_await approvals->complete();
  // The wrapped bytes are dropped when the approvals cannot be completed: the caller gets this
  // error although the HSM did wrap the key.
  if (!completed) co_return std::unexpected(std::move(completed.error()));
  co_return result;
}

// The OAEP digest of the RSA-AES and RSA-OAEP wraps: its mask generation
// digest must be the same digest.
std::expected<core::HashAlgorithm, WrapKeyError> wrap_key_oaep_digest(std::uint8_t hash, std::uint8_t mgf_hash) {
  // Follows the same order as the check for wrap contexts, but answers with a `WrapKeyError`: both
  // bytes must be known digests before they are compared, so 7 with 7 is `FunctionFailed` and not
  // a match.
  const auto digest = wrap_digest(hash);
  const auto mask = wrap_digest(mgf_hash);
  if (!digest || !mask) {
    return std::unexpected(WrapKeyError(core::CommonProviderError(core::CommonProviderError::FunctionFailed{})));
  }
  if (*mask != *digest) {
    return std::unexpected(WrapKeyError(WrapKeyError::UnsupportedMaskGenerationFunctionForDigest{*mask, *digest}));
  }
  return *digest;
}

// The public wrap methods are plain functions that return an awaitable, so a refusal found before
// the procedure starts needs one as well. The error is taken by value and lives in the coroutine's
// frame until it is awaited.
asio::awaitable<SessionWrapResult> refused_wrap(WrapKeyError error) {
  co_return std::unexpected(std::move(error));
}

}  // namespace

namespace operations {

asio::awaitable<void> WrapApprovals::revoke() {
  co_await first_.revoke();
  co_await second_.revoke();
}

asio::awaitable<std::expected<void, WrapKeyError>> WrapApprovals::complete() {
  auto first = co_await first_.complete();
  if (!first) {
    // The second approval has not been completed yet and would otherwise stay approved. In the
    // opposite case, the first completed and the second failing, nothing is left to revoke, so the
    // error is simply returned.
    co_await second_.revoke();
    co_return std::unexpected(WrapKeyError(std::move(first.error())));
  }
  auto second = co_await second_.complete();
  if (!second) co_return std::unexpected(WrapKeyError(std::move(second.error())));
  co_return std::expected<void, WrapKeyError>{};
}

asio::awaitable<std::expected<WrapApprovals, WrapKeyError>> approve_wrap(std::shared_ptr<TavrinSession> session,
                                                                         std::optional<core::QuorumApproval> first,
                                                                         std::optional<core::QuorumApproval> second) {
  std::optional<core::QuorumApproval> approved_first;
  if (first) {
    auto approved = co_await session->approve_quorum_token(*first);
    if (!approved) co_return std::unexpected(WrapKeyError(std::move(approved.error())));
    // Moved over only once approved, so `approved_first` never holds a token that still needs
    // approval.
    approved_first = std::move(first);
  }
  if (second) {
    auto approved = co_await session->approve_quorum_token(*second);
    if (!approved) {
      // Built just to undo the first approval by the same path as a failed wrap. The error
      // returned is still the one of the second approval.
      WrapApprovals earlier(session, std::move(approved_first), std::nullopt);
      co_await earlier.revoke();
      co_return std::unexpected(WrapKeyError(std::move(approved.error())));
    }
  }
  // At this point `second` is either absent or approved, so it can be handed on without a separate
  // variable like the first.
  co_return WrapApprovals(std::move(session), std::move(approved_first), std::move(second));
}

std::expected<WrapKeys, WrapKeyError> provider_keys(const core::Key& wrapping_key, const core::Key& key) {
  const HsmKey* wrapping = as_hsm_key(wrapping_key);
  // A wrapping key of another provider leaves `payload` null without looking at the other key, so
  // the single test below covers both. The error is the same for either and does not tell which
  // key was wrong.
  const HsmKey* payload = wrapping != nullptr ? as_hsm_key(key) : nullptr;
  if (payload == nullptr) {
    return std::unexpected(WrapKeyError(CommonKeyUsageError(CommonKeyUsageError::UnsupportedKeyType{})));
  }
  // The keys are copied out, so the result does not depend on the lifetime of the arguments.
  return WrapKeys{*wrapping, *payload};
}

asio::awaitable<std::expected<std::uint64_t, WrapKeyError>> wrap_handle(std::shared_ptr<TavrinSession> session,
                                                                        HsmKey key) {
  auto handle = co_await get_hsm_handle(session->key_session(), key);
  // Two layers are told apart: an error means the lookup itself failed, while an empty optional
  // means it ran but gave no handle, which is reported with the key's reference number and the
  // minimum availability.
  if (!handle) co_return std::unexpected(from_connection_choice(handle.error()));
  if (!*handle) {
    co_return std::unexpected(WrapKeyError(CommonKeyUsageError(
        CommonKeyUsageError::KeyAvailabilityCheckFailed{reference_number(key), kMinimumKeyAvailability})));
  }
  co_return **handle;
}

WrapKeyError from_connection_choice(const GetHsmConnectionError& error) {
  if (error.kind() == GetHsmConnectionError::NoMatchingHsmFound) {
    return WrapKeyError(CommonKeyUsageError(CommonKeyUsageError::KeyHandleInvalid{}));
  }
  // Every kind but `NoMatchingHsmFound` ends here, so a kind added later reads as a lost device
  // until it gets a branch of its own.
  return WrapKeyError(core::CommonDeviceError(core::CommonDeviceError::Disconnected));
}

}  // namespace operations

core::AsyncResult<core::Bytes, WrapKeyError> TavrinSession::wrap_key_aes_no_pad(const core::Key& wrapping_key,
                                                                                const core::Key& key,
                                                                                std::optional<core::Bytes> iv,
                                                                                core::OptionalApproval approval1,
                                                                                core::OptionalApproval approval2) {
  // Nothing is checked at the call: key, approval and IV errors all come out of the awaited
  // procedure. An empty `iv` selects the default, and a given one must equal it.
  return wrap_key_procedure(shared_from_this(), wrapping_key.clone_box(), key.clone_box(), WrapKeyMechanism::AesNoPad,
                            std::nullopt, std::move(iv), std::move(approval1), std::move(approval2));
}

core::AsyncResult<core::Bytes, WrapKeyError> TavrinSession::wrap_key_aes_zero_pad(const core::Key& wrapping_key,
                                                                                  const core::Key& key,
                                                                                  std::optional<core::Bytes> iv,
                                                                                  core::OptionalApproval approval1,
                                                                                  core::OptionalApproval approval2) {
  // The IV has to be left out here, as `wrap_iv` accepts none for this mechanism; a given one ends
  // as `InvalidIV`.
  return wrap_key_procedure(shared_from_this(), wrapping_key.clone_box(), key.clone_box(), WrapKeyMechanism::AesZeroPad,
                            std::nullopt, std::move(iv), std::move(approval1), std::move(approval2));
}

core::AsyncResult<core::Bytes, WrapKeyError> TavrinSession::wrap_key_aes_pkcs5_pad(const core::Key& wrapping_key,
                                                                                   const core::Key& key,
                                                                                   std::optional<core::Bytes> iv,
                                                                                   core::OptionalApproval approval1,
                                                                                   core::OptionalApproval approval2) {
  // Shares the IV rule of the unpadded wrap, since `wrap_iv` singles out zero padding alone.
  return wrap_key_procedure(shared_from_this(), wrapping_key.clone_box(), key.clone_box(), WrapKeyMechanism::AesPkcsPad,
                            std::nullopt, std::move(iv), std::move(approval1), std::move(approval2));
}

core::AsyncResult<core::Bytes, WrapKeyError> TavrinSession::wrap_key_rsa_aes(const core::Key& wrapping_key,
                                                                             const core::Key& key,
                                                                             core::RsaAesParams params,
                                                                             core::OptionalApproval approval1,
                                                                             core::OptionalApproval approval2) {
  // The size names the supported size, not the one given.
  if (params.aes_key_bits != kRsaAesKeyBits)
    return refused_wrap(WrapKeyError(WrapKeyError::InvalidAesKeySize{kRsaAesKeyBits}));
  // Size and digests are checked at the call, before keys are cloned or approvals sent, so a
  // refusal here leaves nothing to revoke. The size comes first: 128 bits with mismatched digests
  // reports the size.
  auto digest = wrap_key_oaep_digest(params.hash, params.mgf_hash);
  if (!digest) return refused_wrap(std::move(digest.error()));
  log::trace(kSessionWrapTarget, "Successfully validated that RSA AES key wrap supports the hash algorithm.");
  // The IV is fixed as absent, so the `IvNotExpected` refusal cannot arise from this method.
  return wrap_key_procedure(shared_from_this(), wrapping_key.clone_box(), key.clone_box(), WrapKeyMechanism::RsaAes,
                            *digest, std::nullopt, std::move(approval1), std::move(approval2));
}

core::AsyncResult<core::Bytes, WrapKeyError> TavrinSession::wrap_key_rsa_oaep(const core::Key& wrapping_key,
                                                                              const core::Key& key, std::uint8_t hash,
                                                                              std::uint8_t mgf_hash,
                                                                              core::OptionalApproval approval1,
                                                                              core::OptionalApproval approval2) {
  auto digest = wrap_key_oaep_digest(hash, mgf_hash);
  // The approvals are still untouched when the digests are refused, and the error reaches the
  // caller once it awaits the result.
  if (!digest) return refused_wrap(std::move(digest.error()));
  log::trace(kSessionWrapTarget, "Successfully validated that RSA OAEP key wrap supports the hash algorithm.");
  return wrap_key_procedure(shared_from_this(), wrapping_key.clone_box(), key.clone_box(), WrapKeyMechanism::RsaOaep,
                            *digest, std::nullopt, std::move(approval1), std::move(approval2));
}

core::AsyncResult<core::Bytes, WrapKeyError> TavrinSession::wrap_key_rsa_pkcs_pad(const core::Key& wrapping_key,
                                                                                  const core::Key& key,
                                                                                  core::OptionalApproval approval1,
                                                                                  core::OptionalApproval approval2) {
  // This padding takes neither digest nor IV, so unlike the other two RSA wraps it goes straight
  // to the procedure.
  return wrap_key_procedure(shared_from_this(), wrapping_key.clone_box(), key.clone_box(), WrapKeyMechanism::RsaPkcs,
                            std::nullopt, std::nullopt, std::move(approval1), std::move(approval2));
}

}  // namespace quillon::provider
