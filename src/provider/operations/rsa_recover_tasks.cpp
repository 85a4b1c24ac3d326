// Sign-recover and verify-recover: the gathering step and the two final
// steps. Each final step keeps the gathered bytes write-locked for its whole
// round trip, so a length query made meanwhile waits for the answer.

#include "provider/operations/rsa_recover_tasks.hpp"

#include "log/log.hpp"
#include "provider/connection_metrics.hpp"
#include "provider/hsm_connection.hpp"
#include "provider/operations/firmware_maps.hpp"
#include "provider/operations/input_limits.hpp"
#include "provider/operations/rsa_support.hpp"
#include "provider/operations/stream_task.hpp"
#include "wire/crypto/rsa.hpp"

#include <utility>

namespace quillon::provider::operations {

namespace {

namespace pkcs = wire::rsa::rsa_pkcs;
using SignRecoverItem = std::expected<core::SignRecoverStatus, RecoverStreamError>;
using VerifyRecoverItem = std::expected<core::VerifyRecoverStatus, RecoverStreamError>;

// Input the HSM cannot use is the caller's data; a refusal without a kind
// of its own (bad arguments included) is carried whole as internal.
constexpr FirmwareRow kRecoverExtraRows[] = {{MapRowKind::InvalidInputData, Mapped::DataInvalid}};

// The original error is boxed whole, so its detail survives inside the provider error the caller
// receives.
RecoverStreamError recover_internal_error(core::BoxedError error) {
  return RecoverStreamError(core::CommonProviderError(core::CommonProviderError::InternalError{std::move(error)}));
}

RecoverStreamError recover_data_length_range() {
  return RecoverStreamError(core::CommonDataError(core::CommonDataError::DataLenRange));
}

// A reply's failure: the HSM's refusal by the table, an unreadable reply as
// internal; either is counted against the connection when the HSM caused it.
template <class ParseError>
asio::awaitable<RecoverStreamError> recover_from_reply_error(ParseError error, std::string_view target,
                                                             std::string_view wording,
                                                             std::shared_ptr<HsmConnection> connection) {
  // The internal reading is set first and replaced only when firmware_of finds a refusal.
  // box_error gets the error as an lvalue, so the parse error stays intact for firmware_of to look
  // into; moving it here would leave that lookup with a moved-from value.
  RecoverStreamError mapped = recover_internal_error(core::box_error(error));
  if (const auto* firmware = firmware_of(error)) {
    log::error(target, "{}{}", wording, firmware->to_string());
    // The extra row gives InvalidInputData a reading, which kRsaRows does not list.
    mapped = map_firmware_error<RecoverStreamError>(*firmware, kRsaRows, kRecoverExtraRows);
  }
  // Both readings pass through here in their mapped form. The shared pointer moved in keeps the
  // connection alive across the await.
  co_await update_connection_metrics_from_quillon_inner_error(mapped, std::move(connection));
  co_return mapped;
}

// Taking the state by value keeps the key, the pending buffer and its lock alive in this frame
// while the coroutine is suspended; the references below depend on that. The write guard lives
// until the coroutine returns, on the error paths too.
asio::awaitable<std::expected<Bytes, RecoverStreamError>> sign_recover_on_hsm(std::shared_ptr<RsaRecoverState> state) {
  auto guard = co_await state->pending->lock.write();
  const KeyOnHsm& key = state->key;
  // The builder reads the gathered bytes through a view, which stays valid because the guard keeps
  // updates from appending meanwhile.
  auto request = pkcs::PrivateKeyRsaPkcsSign::create_sign_request(
      key.session_handle, key.key_handle, state->pending->bytes.view(), static_cast<std::size_t>(state->modulus_size));
  if (!request) {
    // An oversized modulus is reported as a data length error here, while do_rsa_pkcs_sign_on_hsm
    // answers the same refusal with KeySizeRange.
    if (is_length_refusal(request.error()) ||
        request.error().is<pkcs::CreatePrivateKeyRsaPkcsSignRequestError::ModulusSizeTooLarge>()) {
      log::error(kRsaSignRecoverTarget, "Failed to create RSA sign request: {}", request.error().to_string());
      co_return std::unexpected(recover_data_length_range());
    }
    co_return std::unexpected(recover_internal_error(core::box_error(request.error())));
  }
  log::trace(kRsaSignRecoverTarget, "Successfully created RSA Pkcs SignRecover HSM request.");
  auto response = co_await key.connection->send_to_cryptographic_e2e(std::move(*request));
  // Without a reply there is no firmware error to look up, so the send error goes through the
  // common mapping and skips the metrics update that a failed reply gets below.
  if (!response) co_return std::unexpected(map_common_errors<RecoverStreamError>(std::move(response.error())));
  log::trace(kRsaSignRecoverTarget, "Successfully received Rsa Pkcs SignRecover response from HSM.");
  auto signature = pkcs::PrivateKeyRsaPkcsSign::process_response(std::move(*response));
  if (!signature) {
    // The awaitable is named before it is awaited, so no temporary argument lives inside the
    // co_await expression. An Asio awaitable starts only when awaited, and its string views refer
    // to constants and literals, which outlive the suspension.
    auto mapping = recover_from_reply_error(std::move(signature.error()), kRsaSignRecoverTarget,
                                            "Rsa pkcs SignRecover operation received firmware error: ", key.connection);
    RecoverStreamError error = co_await std::move(mapping);
    co_return std::unexpected(std::move(error));
  }
  log::trace(kRsaSignRecoverTarget, "Successfully processed Rsa Pkcs SignRecover response from HSM.");
  co_return std::move(*signature);
}

// The inner coroutine's guard is gone once it has answered, so the status is built without holding
// the lock.
asio::awaitable<SignRecoverItem> sign_recover_final(std::shared_ptr<RsaRecoverState> state) {
  auto on_hsm = sign_recover_on_hsm(std::move(state));
  auto signature = co_await std::move(on_hsm);
  if (!signature) co_return std::unexpected(std::move(signature.error()));
  co_return core::SignRecoverStatus{std::move(*signature)};
}

asio::awaitable<VerifyRecoverItem> verify_recover_final(std::shared_ptr<RsaRecoverState> state) {
  auto guard = co_await state->pending->lock.write();
  const KeyOnHsm& key = state->key;
  const auto gathered = state->pending->bytes.view();
  // create_request takes the signature by value, so the view is copied. The gathered bytes stay in
  // the pending buffer, and a length query after this step still counts them.
  Bytes signature(gathered.begin(), gathered.end());
  auto request = pkcs::PublicKeyRsaPkcsVerify::create_request(key.session_handle, key.key_handle, std::move(signature));
  if (!request) {
    using RE = pkcs::CreatePublicKeyRsaPkcsVerifyRequestError;
    // All three size refusals become DataLenRange, whereas do_rsa_pkcs_verify_on_hsm splits the
    // same cases into a signature length error and ArgumentsBad.
    if (request.error().is<RE::InvalidDataLength>() || request.error().is<RE::DataBufferTooLarge>() ||
        request.error().is<RE::PlaintextLengthTooLarge>()) {
      log::error(kRsaVerifyRecoverTarget, "Failed to create RSA PKCS VerifyRecover request: {}",
                 request.error().to_string());
      co_return std::unexpected(recover_data_length_range());
    }
    co_return std::unexpected(recover_internal_error(core::box_error(request.error())));
  }
  log::trace(kRsaVerifyRecoverTarget, "Successfully created RSA Pkcs VerifyRecover HSM request.");
  auto response = co_await key.connection->send_to_cryptographic_e2e(std::move(*request));
  if (!response) co_return std::unexpected(map_common_errors<RecoverStreamError>(std::move(response.error())));
  log::trace(kRsaVerifyRecoverTarget, "Successfully received Rsa Pkcs VerifyRecover response from HSM.");
  auto recovered = pkcs::PublicKeyRsaPkcsVerify::process_response(std::move(*response));
  if (!recovered) {
    auto mapping =
        recover_from_reply_error(std::move(recovered.error()), kRsaVerifyRecoverTarget,
                                 "Rsa Pkcs VerifyRecover operation received firmware error: ", key.connection);
    RecoverStreamError error = co_await std::move(mapping);
    co_return std::unexpected(std::move(error));
  }
  log::trace(kRsaVerifyRecoverTarget, "Successfully processed Rsa Pkcs VerifyRecover response from HSM.");
  // Ordinary verification sends the same kind of request but compares the recovered bytes with an
  // expected value; here they are the answer itself.
  co_return core::VerifyRecoverStatus{std::move(*recovered)};
}

// Gives the shared update step the item type its stream expects. Status appears only in the return
// type, so callers must name it; a value-initialised Status means progress without output.
template <class Status>
asio::awaitable<std::expected<Status, RecoverStreamError>> recover_update(SharedPendingBuffer pending,
                                                                          std::uint64_t limit, Bytes chunk) {
  auto taken = co_await rsa_recover_update(std::move(pending), limit, std::move(chunk));
  if (!taken) co_return std::unexpected(std::move(taken.error()));
  co_return Status{};
}

}  // namespace

asio::awaitable<std::expected<void, RecoverStreamError>> rsa_recover_update(SharedPendingBuffer pending,
                                                                            std::uint64_t limit, Bytes chunk) {
  // One write lock covers both the size check and the append, so no other writer can change the
  // total between them.
  auto guard = co_await pending->lock.write();
  // The check is on the total, before anything is appended. With a limit of 100 and 60 bytes
  // gathered, a chunk of 41 gives 101 and is refused, and the 60 bytes stay as they were.
  auto checked = ensure_data_size_u64_doesnt_exceed_limit(pending->bytes.size() + chunk.size(), limit);
  if (!checked) {
    wipe_and_release(chunk);
    co_return std::unexpected(RecoverStreamError(checked.error()));
  }
  pending->bytes.append_and_wipe(chunk);
  co_return std::expected<void, RecoverStreamError>{};
}

void start_rsa_pkcs_sign_recover_task(const asio::any_io_executor& executor, SignRecoverTaskEnds ends,
                                      std::shared_ptr<RsaRecoverState> state) {
  // The lambdas are not coroutines themselves: each copies its captures into the parameters of the
  // coroutine it calls, so a running step does not depend on the lambda staying alive.
  set_up_async_loop_task(
      executor, std::move(ends.input), std::move(ends.output),
      [pending = state->pending, limit = state->limit](Bytes chunk) {
        return recover_update<core::SignRecoverStatus>(pending, limit, std::move(chunk));
      },
      [state] { return sign_recover_final(state); });
}

void start_rsa_pkcs_verify_recover_task(const asio::any_io_executor& executor, VerifyRecoverTaskEnds ends,
                                        std::shared_ptr<RsaRecoverState> state) {
  // The chunks here are pieces of the signature, and the limit bounds their total.
  set_up_async_loop_task(
      executor, std::move(ends.input), std::move(ends.output),
      [pending = state->pending, limit = state->limit](Bytes chunk) {
        return recover_update<core::VerifyRecoverStatus>(pending, limit, std::move(chunk));
      },
      [state] { return verify_recover_final(state); });
}

}  // namespace quillon::provider::operations
