// AES-GCM key wrap and its wrap context (see gcm_key_wrap.hpp). The steps up
// to the key handles are those of the session key wrap.

#include "provider/operations/gcm_key_wrap.hpp"

#include "core/builder_factory_errors.hpp"
#include "log/log.hpp"
#include "provider/connection_metrics.hpp"
#include "provider/hsm_connection.hpp"
#include "provider/keys/key_host.hpp"
#include "provider/operations/gcm_tag_length.hpp"
#include "provider/operations/key_wrap.hpp"
#include "provider/operations/optional_bytes.hpp"
#include "provider/operations/session_key_wrap.hpp"
#include "provider/session.hpp"
#include "support/async/asio_alias.hpp"

#include <algorithm>
#include <utility>

namespace quillon::provider {

namespace {

namespace ops = operations;
using core::WrapKeyError;
using Bytes = std::vector<std::uint8_t>;
using GcmResult = std::expected<std::pair<Bytes, Bytes>, WrapKeyError>;

// Only the caller's IV is held against this length. The request carries a buffer of `kIvArea`
// bytes instead, so the two constants are not interchangeable.
constexpr std::size_t kGcmIvLength = 12;
// The area of the request the HSM fills with the IV it chose.
constexpr std::size_t kIvArea = 16;

// The caller may give no IV or twelve zero bytes: the HSM chooses the IV.
std::expected<void, WrapKeyError> check_iv(const std::optional<Bytes>& iv) {
  // Vector equality compares the size as well as the bytes, so a present but empty IV, or sixteen
  // zero bytes, is refused just like a nonzero one. The error carries the accepted value, twelve
  // zeros, and not what the caller sent.
  const Bytes zero(kGcmIvLength, 0);
  if (!iv || *iv == zero) return {};
  return std::unexpected(
      WrapKeyError(WrapKeyError::InvalidIV{core::ErrorWrapUnwrapMechanism::AesGcm, {core::debug_bytes(zero)}}));
}

// The conversion has two layers: a failed outer result means the given length is unacceptable, and
// an empty inner one means that no length was given. Wrapping needs a length, so the second case
// becomes an error here too, and callers get a plain byte count.
std::expected<std::size_t, WrapKeyError> required_wrap_tag_length(std::optional<std::uint64_t> bits) {
  auto bytes = ops::tag_length_in_bits_maybe_to_tag_length_in_bytes(bits);
  if (!bytes) return std::unexpected(WrapKeyError(WrapKeyError::TagLengthInvalid{std::move(bytes.error())}));
  if (!*bytes) return std::unexpected(WrapKeyError(WrapKeyError::TagLengthRequired{}));
  return **bytes;
}

// Runs when the request could not be built, so nothing has been sent to the HSM yet. The original
// error is boxed whole inside the internal error, and its text also goes to the log.
WrapKeyError map_aes_gcm_wrap_request_error_to_aes_gcm_wrap_error(
    wire::aes_gcm_wrap_unwrap::AesGcmWrapRequestError error) {
  log::error(kAesGcmWrapTarget, "Error creating a request packet for wrap_key: {}", error.to_string());
  return WrapKeyError(core::CommonProviderError(core::CommonProviderError::InternalError{core::box_error(error)}));
}

// From the IV check to the processed reply.
asio::awaitable<GcmResult> wrap_inner(std::shared_ptr<TavrinSession> session, ops::WrapKeys keys,
                                      std::uint64_t wrapping_handle, std::uint64_t key_handle, std::optional<Bytes> iv,
                                      std::optional<Bytes> aad, std::optional<std::uint64_t> tag_length_bits) {
  // The IV is only checked and never forwarded. This check and the tag length check come before a
  // connection is chosen, but after the approvals and key handles were obtained, so a failure here
  // still makes `wrap_key_aes_gcm_procedure` revoke the approvals.
  if (auto checked = check_iv(iv); !checked) co_return std::unexpected(std::move(checked.error()));
  auto tag_length = required_wrap_tag_length(tag_length_bits);
  if (!tag_length) co_return std::unexpected(std::move(tag_length.error()));
  // Both handles travel in one request, so one connection has to serve the wrapping key and the
  // wrapped key together.
  auto chosen = co_await KeySession::get_hsm_connection_for_keys(session->key_session(), keys.wrapping, keys.key);
  if (!chosen) co_return std::unexpected(ops::from_connection_choice(chosen.error()));
  std::shared_ptr<HsmConnection> connection = std::move(*chosen);
  auto session_handle = co_await connection->get_hsm_cryptographic_session_handle();
  if (!session_handle) {
    co_return std::unexpected(WrapKeyError(core::CommonDeviceError(core::CommonDeviceError::Disconnected)));
  }
  log::trace(kAesGcmWrapTarget, "Generating AES GCM Wrap request");
  // Sent as zeros whatever the caller passed; the IV that counts is the one read from the reply.
  const Bytes iv_area(kIvArea, 0);
  auto request = wire::aes_gcm_wrap_unwrap::create_aes_gcm_wrap_key_request(
      *session_handle, wrapping_handle, key_handle, kWrapOutputCapacity, iv_area, std::move(aad));
  if (!request) co_return std::unexpected(map_aes_gcm_wrap_request_error_to_aes_gcm_wrap_error(request.error()));
  log::trace(kAesGcmWrapTarget, "Sending request over e2e");
  auto sent = co_await connection->send_to_cryptographic_e2e(std::move(*request));
  if (!sent) co_return std::unexpected(map_common_errors<WrapKeyError>(std::move(sent.error())));
  log::trace(kAesGcmWrapTarget, "Processing hsm response");
  // The tag length is not part of the request. It is used only here, to interpret the reply, so a
  // wrong value would not be noticed before this point.
  auto processed = wire::aes_gcm_wrap_unwrap::process_aes_gcm_wrap_response_blob(std::move(*sent), *tag_length);
  if (!processed) {
    // Only an error found in the reply feeds the connection's metrics here; failures to build or
    // send the request return earlier without this update. The mapped error is moved out only
    // after the update has finished with it.
    auto mapped = map_firmware_error_to_wrap_key_error(processed.error());
    co_await update_connection_metrics_from_quillon_inner_error(mapped, connection);
    co_return std::unexpected(std::move(mapped));
  }
  // The reply holds the IV first, and this returns the wrapped key first. Both halves are `Bytes`,
  // so a mistaken order would still compile; `wrap_key_aes_gcm_procedure` swaps them back.
  auto& [returned_iv, wrapped] = *processed;
  co_return std::pair{std::move(wrapped), std::move(returned_iv)};
}

// Resolves the handles one after the other, wrapping key first, and stops at the first failure.
// `session` and `keys` are moved only in the last call, once both lookups are done with them.
asio::awaitable<GcmResult> wrap_with_handles(std::shared_ptr<TavrinSession> session, ops::WrapKeys keys,
                                             std::optional<Bytes> iv, std::optional<Bytes> aad,
                                             std::optional<std::uint64_t> tag_length_bits) {
  auto wrapping_handle = co_await ops::wrap_handle(session, keys.wrapping);
  if (!wrapping_handle) co_return std::unexpected(std::move(wrapping_handle.error()));
  auto key_handle = co_await ops::wrap_handle(session, keys.key);
  if (!key_handle) co_return std::unexpected(std::move(key_handle.error()));
  co_return co_await wrap_inner(std::move(session), std::move(keys), *wrapping_handle, *key_handle, std::move(iv),
                                std::move(aad), tag_length_bits);
}

// Owns both keys for the whole operation, since a coroutine's parameters live in its frame across
// every suspension. The order is: accept the keys, approve, wrap, then settle the approvals.
asio::awaitable<GcmResult> wrap_key_aes_gcm_procedure(std::shared_ptr<TavrinSession> session,
                                                      std::unique_ptr<core::Key> wrapping_key,
                                                      std::unique_ptr<core::Key> key, std::optional<Bytes> iv,
                                                      std::optional<Bytes> aad,
                                                      std::optional<std::uint64_t> tag_length_bits,
                                                      core::OptionalApproval first, core::OptionalApproval second) {
  // Keys that are refused here return before the approvals are touched, so there is nothing to
  // revoke.
  auto keys = ops::provider_keys(*wrapping_key, *key);
  if (!keys) co_return std::unexpected(std::move(keys.error()));
  auto approvals = co_await ops::approve_wrap(session, std::move(first), std::move(second));
  if (!approvals) co_return std::unexpected(std::move(approvals.error()));
  auto result = co_await wrap_with_handles(session, std::move(*keys), std::move(iv), std::move(aad), tag_length_bits);
  // Once the approvals are granted, a failed wrap revokes them and a successful one completes
  // them. The caller gets the wrap's own error; the outcome of the revocation is not examined.
  if (!result) {
    co_await approvals->revoke();
    co_return result;
  }
  // If completion fails, the wrapped key and its IV are discarded and the caller sees only the
  // error, even though the HSM has already done the wrap.
  auto completed = co_await approvals->complete();
  if (!completed) co_return std::unexpected(std::move(completed.error()));
  log::trace(kAesGcmWrapTarget, "Successfully received wrapped key blob and iv");
  // The interface answers the IV first, then the wrapped key.
  co_return std::pair{std::move(result->second), std::move(result->first)};
}

// Wraps with no caller IV and no approvals. `last_iv` is written only after success, so a failed
// wrap leaves the previous IV in place; with overlapping wraps, the last to finish decides it.
asio::awaitable<std::expected<Bytes, WrapKeyError>> context_wrap(std::shared_ptr<TavrinSession> session,
                                                                 std::unique_ptr<core::Key> wrapping_key,
                                                                 std::unique_ptr<core::Key> key, Bytes aad,
                                                                 std::uint64_t tag_length_bits,
                                                                 std::optional<Bytes>* last_iv) {
  auto wrapped =
      co_await wrap_key_aes_gcm_procedure(std::move(session), std::move(wrapping_key), std::move(key), std::nullopt,
                                          std::move(aad), tag_length_bits, std::nullopt, std::nullopt);
  if (!wrapped) co_return std::unexpected(std::move(wrapped.error()));
  *last_iv = std::move(wrapped->first);
  co_return std::move(wrapped->second);
}

}  // namespace

// The keys are cloned and the additional data copied before the coroutine is created, so the
// caller's key references need not outlive this call.
core::AsyncResult<core::Bytes, WrapKeyError> AesGcmWrapContext::wrap(const core::Key& wrapping_key,
                                                                     const core::Key& key) {
  return context_wrap(session_, wrapping_key.clone_box(), key.clone_box(), aad_, tag_length_bits_, &last_iv_);
}

std::expected<std::unique_ptr<core::AesGcmWrapKeyContext>, core::CreateAesGcmWrapKeyContextError>
TavrinSession::create_aes_gcm_wrap_key_context(core::OptionalByteView aad,
                                               std::optional<std::uint64_t> tag_length_bits) {
  using E = core::CreateAesGcmWrapKeyContextError;
  // Absent additional data becomes an empty vector, so the context does not distinguish the two.
  Bytes copied = aad ? Bytes(aad->begin(), aad->end()) : Bytes();
  if (!tag_length_bits) return std::unexpected(E(E::MissingTagLength{}));
  // The converted length serves only as a check and is dropped. The context keeps the bits, and
  // each wrap converts them again.
  if (auto bytes = ops::tag_length_in_bits_maybe_to_tag_length_in_bytes(tag_length_bits); !bytes) {
    return std::unexpected(E(E::InvalidTagLength{*tag_length_bits}));
  }
  return std::make_unique<AesGcmWrapContext>(*tag_length_bits, std::move(copied), shared_from_this());
}

// Not a coroutine itself: it clones the keys and copies the byte views at once, because the
// coroutine's body may run after the caller's references and views are gone. `shared_from_this`
// keeps the session alive meanwhile and requires that a `shared_ptr` already owns it.
core::AsyncResult<std::pair<core::Bytes, core::Bytes>, WrapKeyError> TavrinSession::wrap_key_aes_gcm(
    const core::Key& wrapping_key, const core::Key& key, core::OptionalByteView iv, core::OptionalByteView aad,
    std::optional<std::uint64_t> tag_length_bits, core::OptionalApproval approval1, core::OptionalApproval approval2) {
  return wrap_key_aes_gcm_procedure(shared_from_this(), wrapping_key.clone_box(), key.clone_box(), ops::copy_of(iv),
                                    ops::copy_of(aad), tag_length_bits, std::move(approval1), std::move(approval2));
}

}  // namespace quillon::provider
