// The session's HMAC and CMAC operations: key checks, the optional CMAC key
// probe and the length calculators at set-up; the stream's task gathers the
// message and sends the one request (mac_tasks.cpp).

#include "log/log.hpp"
#include "provider/hsm_connection.hpp"
#include "provider/operations/input_limits.hpp"
#include "provider/operations/key_lookup.hpp"
#include "provider/operations/mac_tasks.hpp"
#include "provider/session.hpp"
#include "wire/crypto/mac_random.hpp"

#include <limits>
#include <utility>

namespace quillon::provider {

namespace {

namespace ops = operations;
namespace cmac_wire = wire::cmac::sign_verify;
using core::cmac::CmacSignOperationError;
using core::cmac::CmacVerifyOperationError;
using core::hmac::HmacSignOperationError;
using core::hmac::HmacVerifyOperationError;

constexpr std::string_view kHmacSignOpTarget = "quillon_provider::qv1::session::hmac::hmac_sign";
constexpr std::string_view kCmacSignOpTarget = "quillon_provider::qv1::session::cmac::cmac_sign";
constexpr std::string_view kCmacVerifyOpTarget = "quillon_provider::qv1::session::cmac::cmac_verify";
constexpr std::string_view kCmacValidateTarget = "quillon_provider::qv1::session::cmac::validate_key";
// In bytes. CMAC over AES gives one cipher block, and this is the length reported for the final
// step of a sign.
inline constexpr std::size_t kCmacLength = 16;

// The buffered length plus what the caller still expects, within `limit`.
template <class E>
boost::asio::awaitable<std::expected<void, E>> check_expected_input(ops::SharedPendingBuffer buffer,
                                                                    std::size_t input_length, std::size_t limit) {
  // The read lock covers only the size read and is released before the checks. The result is a
  // snapshot: bytes added to the buffer afterwards aren't counted.
  std::size_t pending_length = 0;
  {
    auto guard = co_await buffer->lock.read();
    pending_length = buffer->bytes.size();
  }
  // Compared by subtraction so the sum below can't wrap around. With 10 bytes pending, an input of
  // max - 10 passes this test and one of max - 9 is refused; a wrapped sum would look small and
  // slip under the limit.
  if (input_length > std::numeric_limits<std::size_t>::max() - pending_length) {
    co_return std::unexpected(E(core::CommonDataError(core::CommonDataError::DataLenRange)));
  }
  auto checked = ops::ensure_data_size_doesnt_exceed_limit(pending_length + input_length, limit);
  if (!checked) co_return std::unexpected(E(checked.error()));
  co_return std::expected<void, E>{};
}

// The MAC calculators: the output is `final_length` at the end, else 0.
template <class E>
class MacExpectedLengthCalculator final : public core::GetExpectedOutputLength<E> {
 public:
  // The name is owned, but target and first_log are only viewed, so they must outlive the
  // calculator; the callers pass constants and literals. The pending buffer is shared with the
  // operation's state, so the calculator sees the message as it grows.
  MacExpectedLengthCalculator(std::string name, std::string_view target, std::string_view first_log,
                              ops::SharedPendingBuffer pending, std::size_t max_length, std::size_t final_length)
      : name_(std::move(name)),
        target_(target),
        first_log_(first_log),
        pending_(std::move(pending)),
        max_length_(max_length),
        final_length_(final_length) {}

  std::string debug_string() const override {
    return name_ + " { pending_buffer: .., max_length: " + std::to_string(max_length_) + " }";
  }

  boost::asio::awaitable<std::expected<std::size_t, E>> get_expected_output_length(std::size_t input_length,
                                                                                   bool is_final) override {
    // The text is a runtime format string, not checked at compile time, so it must fit the two
    // arguments: the input length, then is_final. An empty text skips this line, as both CMAC
    // calculators do.
    if (!first_log_.empty()) {
      log::trace(target_, fmt::runtime(first_log_), input_length, is_final);
    }
    // The limit is checked on every call, not just the final one, so an oversized message is
    // refused as soon as its length is asked about.
    auto checked = co_await check_expected_input<E>(pending_, input_length, max_length_);
    if (!checked) co_return std::unexpected(std::move(checked.error()));
    // For a CMAC sign, an input of 5 bytes gives 0 while more is to come and 16 at the end. The
    // verify calculators are built with a final length of 0 and so report 0 in both cases, since a
    // verify yields a status and no bytes.
    const std::size_t expected = is_final ? final_length_ : 0;
    log::trace(target_, "Expected signature length: {}, Expected Input Length: {}, is_final: {}", expected,
               input_length, is_final);
    co_return expected;
  }

 private:
  std::string name_;
  std::string_view target_;
  std::string_view first_log_;
  ops::SharedPendingBuffer pending_;
  std::size_t max_length_;
  std::size_t final_length_;
};

// The flag decides only whether the connection error is logged; the error returned is the same
// either way. HMAC verify passes false, the other three operations true. Failures without a
// connection error log nothing here.
template <class E>
E mac_from_lookup_failure(const ops::KeyLookupFailure& failure, std::string_view target, bool log_connection_error) {
  if (failure.connection && log_connection_error) log::error(target, "{}", failure.connection->to_string());
  return ops::from_key_lookup_failure<E>(failure);
}

// --- HMAC ----------------------------------------------------------------------

template <class E>
E unknown_hash(std::uint8_t selector) {
  // Selector 9, if it names no known hash, would read "HMAC with hash selector 9".
  return E(core::CommonProviderError(
      core::CommonProviderError::OperationNotImplemented{"HMAC with hash selector " + std::to_string(selector)}));
}

template <class E>
asio::awaitable<std::expected<std::pair<ops::KeyOnHsm, core::HashAlgorithm>, E>> hmac_set_up(
    std::shared_ptr<TavrinSession> session, std::unique_ptr<core::Key> key, std::uint8_t selector,
    bool log_connection_error) {
  // Checked before the lookup, so an unknown selector fails without touching the HSM or the key.
  auto algorithm = ops::hmac_algorithm(selector);
  if (!algorithm) co_return std::unexpected(unknown_hash<E>(selector));
  // Only the handle text is set. The texts left empty aren't logged, so an HMAC lookup traces less
  // than a CMAC one.
  auto found = co_await ops::find_key_on_hsm(session, std::move(key),
                                             {.target = kHmacSignOpTarget, .handle = "HSM key handle is {}"});
  if (!found)
    co_return std::unexpected(mac_from_lookup_failure<E>(found.error(), kHmacSignOpTarget, log_connection_error));
  co_return std::pair{std::move(*found), *algorithm};
}

using HmacSignStreams = core::Streams<core::Bytes, core::SignStatus<core::Bytes>, ops::HmacSignStreamError>;
using HmacVerifyStreams = core::Streams<core::HmacVerifyInputData, core::VerifyStatus, ops::HmacVerifyStreamError>;

// The sequence matters: the key and algorithm are settled first, the calculator then takes its
// share of the state's message buffer, and the task gets the state last. A failed set-up returns
// before any stream or task exists.
asio::awaitable<std::expected<HmacSignStreams, HmacSignOperationError>> hmac_sign_inner(
    std::shared_ptr<TavrinSession> session, std::unique_ptr<core::Key> key, std::uint8_t selector) {
  auto set_up = co_await hmac_set_up<HmacSignOperationError>(session, std::move(key), selector, true);
  if (!set_up) co_return std::unexpected(std::move(set_up.error()));
  auto state = std::make_shared<ops::HmacState>();
  state->key = std::move(set_up->first);
  state->algorithm = set_up->second;
  // Derived from the algorithm, which must therefore be set on the state first. The calculator
  // below enforces this limit.
  state->maximum_length = ops::hmac_maximum_message_length(state->algorithm);
  // Built while the state is still held here, because the state is moved into the task further
  // down. The calculator keeps its own reference to the message buffer, not to the whole state.
  auto calculator = std::make_unique<MacExpectedLengthCalculator<ops::HmacSignStreamError>>(
      "HmacSignExpectedLengthCalculator", kHmacSignOpTarget,
      "Computing Sign Length. Expected Input Length: {}, is_final: {}", state->message, state->maximum_length,
      ops::hmac_length(state->algorithm));
  // The caller gets the streams and the task gets the matching ends, so the two sides meet only
  // through them and the shared buffer.
  auto [streams, ends] =
      core::make_message_streams<core::Bytes, core::SignStatus<core::Bytes>, ops::HmacSignStreamError>(
          std::move(calculator));
  // Started on the executor this coroutine runs on. The call isn't awaited, so the streams are
  // returned while the task serves the other ends.
  ops::start_hmac_sign_task(co_await asio::this_coro::executor, std::move(ends), std::move(state));
  co_return std::move(streams);
}

asio::awaitable<std::expected<HmacVerifyStreams, HmacVerifyOperationError>> hmac_verify_inner(
    std::shared_ptr<TavrinSession> session, std::unique_ptr<core::Key> key, std::uint8_t selector) {
  // Same set-up as for signing, but a connection error isn't logged here; the caller still
  // receives it as an error.
  auto set_up = co_await hmac_set_up<HmacVerifyOperationError>(session, std::move(key), selector, false);
  if (!set_up) co_return std::unexpected(std::move(set_up.error()));
  auto state = std::make_shared<ops::HmacState>();
  state->key = std::move(set_up->first);
  state->algorithm = set_up->second;
  state->maximum_length = ops::hmac_maximum_message_length(state->algorithm);
  // The final length is 0 because nothing but a status comes out. The limit check still applies to
  // the message.
  auto calculator = std::make_unique<MacExpectedLengthCalculator<ops::HmacVerifyStreamError>>(
      "HmacVerifyExpectedLengthCalculator", ops::kHmacVerifyTarget,
      "Computing Verify Length. Expected Input Length: {}, is_final: {}", state->message, state->maximum_length, 0);
  auto [streams, ends] =
      core::make_message_streams<core::HmacVerifyInputData, core::VerifyStatus, ops::HmacVerifyStreamError>(
          std::move(calculator));
  ops::start_hmac_verify_task(co_await asio::this_coro::executor, std::move(ends), std::move(state));
  co_return std::move(streams);
}

// --- CMAC ----------------------------------------------------------------------

// The CMAC probes' reading of the HSM's refusal; each named kind logs the
// HSM's text first, the others are carried whole.
template <class E>
E from_cmac_probe_firmware_error(const wire::FirmwareError& error) {
  using K = wire::FirmwareErrorKind;
  using core::CommonKeyUsageError;
  // Generic over the common error, so each named kind can pass its own type and still share the
  // log line and the conversion to E.
  auto logged = [&](auto common) {
    log::error(kCmacValidateTarget, "{}", error.to_string());
    return E(std::move(common));
  };
  switch (error.kind()) {
    case K::FunctionFailed: return logged(core::CommonProviderError(core::CommonProviderError::FunctionFailed{}));
    case K::KeyNotPermitted: return logged(CommonKeyUsageError(CommonKeyUsageError::KeyFunctionNotPermitted{}));
    case K::DeviceFailure: return logged(core::CommonDeviceError(core::CommonDeviceError::DeviceError));
    case K::UserNotLoggedIn:
      return logged(core::CommonAuthenticationError(core::CommonAuthenticationError::UserNotLoggedIn{}));
    case K::InvalidObject:
    case K::InvalidKey:
    case K::KeyNotFound: return logged(CommonKeyUsageError(CommonKeyUsageError::KeyHandleInvalid{}));
    case K::InvalidKeyLength:
    case K::KeySize: return logged(CommonKeyUsageError(CommonKeyUsageError::KeySizeRange{}));
    case K::KeyTypeInconsistent: return logged(CommonKeyUsageError(CommonKeyUsageError::KeyTypeInconsistent{}));
    // Kinds without a case, WrappingKeyInconsistent among them, leave the switch unlogged and are
    // boxed as an internal error. The wrap mapping treats that kind differently.
    default: break;
  }
  return E(core::CommonProviderError(core::CommonProviderError::InternalError{core::box_error(error)}));
}

// One probe round trip: proves the key may sign (or verify) CMACs.
template <class E, class Init>
asio::awaitable<std::expected<void, E>> validate_aes_key_for_cmac(ops::KeyOnHsm key, bool verify) {
  auto internal = [](auto error) {
    return E(core::CommonProviderError(core::CommonProviderError::InternalError{core::box_error(std::move(error))}));
  };
  auto request = Init::create_request(key.session_handle, key.key_handle);
  if (!request) co_return std::unexpected(internal(request.error()));
  log::trace(
      kCmacValidateTarget, "{}",
      verify ? "Successfully created Cmac Verify init HSM request" : "Successfully created Cmac sign init HSM request");
  auto response = co_await key.connection->send_to_cryptographic_e2e(std::move(*request));
  if (!response) co_return std::unexpected(map_common_errors<E>(std::move(response.error())));
  log::trace(kCmacValidateTarget, "{}",
             verify ? "Successfully received CMAC Verify init response from HSM"
                    : "Successfully received CMAC Sign init response from HSM");
  auto processed = Init::process_response(std::move(*response));
  if (!processed) {
    using PE = typename decltype(processed)::error_type;
    // Only a refusal by the HSM gets the detailed reading. Any other failure to process the reply
    // says nothing about the key and is reported as an internal error.
    if (const auto* firmware = processed.error().template get_if<typename PE::FirmwareError>()) {
      co_return std::unexpected(from_cmac_probe_firmware_error<E>(firmware->error));
    }
    co_return std::unexpected(internal(processed.error()));
  }
  co_return std::expected<void, E>{};
}

// Init decides which probe is sent, while verify picks only the log target and texts. The two must
// agree, so the callers pass CmacSignInit with false and CmacVerifyInit with true.
template <class E, class Init>
asio::awaitable<std::expected<ops::KeyOnHsm, E>> cmac_set_up(std::shared_ptr<TavrinSession> session,
                                                             std::unique_ptr<core::Key> key, bool verify) {
  const std::string_view target = verify ? kCmacVerifyOpTarget : kCmacSignOpTarget;
  // The session is passed as a copy because it's needed again below to read the options.
  auto found =
      co_await ops::find_key_on_hsm(session, std::move(key),
                                    {.target = target,
                                     .found_key = verify ? "Successfully retrieved HSM key for CMAC Verify"
                                                         : "Successfully retrieved HSM key for CMAC Sign",
                                     .connection = verify ? "Successfully retrieved HSM connection for CMAC Verify."
                                                          : "Successfully retrieved HSM connection for CMAC Sign."});
  if (!found) co_return std::unexpected(mac_from_lookup_failure<E>(found.error(), target, true));
  // The provider connection can be gone even after a successful lookup. That is turned into a
  // lookup failure of kind Connection, so it reads like any other lost connection.
  auto host = session->provider_connection_arc();
  if (!host) {
    co_return std::unexpected(
        mac_from_lookup_failure<E>({ops::KeyLookupFailure::Kind::Connection, host.error(), 0}, target, true));
  }
  // The option is copied out so that the host reference can be dropped on the next line, before
  // the probe suspends. Otherwise this coroutine would hold that reference for the whole round
  // trip.
  const bool validate_at_init = (*host)->key_operation_options().validate_key_at_init;
  host->reset();
  // With the option off, no probe is sent and a key that may not do CMACs isn't noticed during
  // set-up.
  if (validate_at_init) {
    // The probe gets a copy, since the found key itself is moved out as the result below.
    auto valid = co_await validate_aes_key_for_cmac<E, Init>(*found, verify);
    if (!valid) co_return std::unexpected(std::move(valid.error()));
    log::trace(target, "{}",
               verify ? "Successfully validated the key can be used for CMAC verify"
                      : "Successfully validated the key can be used for CMAC sign");
  }
  co_return std::move(*found);
}

using CmacSignStreams = core::Streams<core::Bytes, core::SignStatus<core::Bytes>, ops::CmacSignStreamError>;
using CmacVerifyStreams = core::Streams<core::VerifyInputData, core::VerifyStatus, ops::CmacVerifyStreamError>;

// Follows the HMAC sign sequence, with a fixed message limit and tag length in place of values
// derived from a hash. The key may already have been probed when the state is built.
asio::awaitable<std::expected<CmacSignStreams, CmacSignOperationError>> cmac_sign_inner(
    std::shared_ptr<TavrinSession> session, std::unique_ptr<core::Key> key) {
  auto found = co_await cmac_set_up<CmacSignOperationError, cmac_wire::CmacSignInit>(session, std::move(key), false);
  if (!found) co_return std::unexpected(std::move(found.error()));
  auto state = std::make_shared<ops::CmacState>();
  state->key = std::move(*found);
  // The empty text leaves just the calculator's second trace line.
  auto calculator = std::make_unique<MacExpectedLengthCalculator<ops::CmacSignStreamError>>(
      "CmacSignExpectedLengthCalculator", kCmacSignOpTarget, "", state->message, ops::kCmacMessageLimit, kCmacLength);
  auto [streams, ends] =
      core::make_message_streams<core::Bytes, core::SignStatus<core::Bytes>, ops::CmacSignStreamError>(
          std::move(calculator));
  ops::start_cmac_sign_task(co_await asio::this_coro::executor, std::move(ends), std::move(state));
  co_return std::move(streams);
}

// The template argument and the flag both select the verify side. As with HMAC verify, the
// calculator reports 0 bytes throughout while still holding the message to the limit.
asio::awaitable<std::expected<CmacVerifyStreams, CmacVerifyOperationError>> cmac_verify_inner(
    std::shared_ptr<TavrinSession> session, std::unique_ptr<core::Key> key) {
  auto found = co_await cmac_set_up<CmacVerifyOperationError, cmac_wire::CmacVerifyInit>(session, std::move(key), true);
  if (!found) co_return std::unexpected(std::move(found.error()));
  auto state = std::make_shared<ops::CmacState>();
  state->key = std::move(*found);
  auto calculator = std::make_unique<MacExpectedLengthCalculator<ops::CmacVerifyStreamError>>(
      "CmacVerifyExpectedLengthCalculator", kCmacVerifyOpTarget, "", state->message, ops::kCmacMessageLimit, 0);
  auto [streams, ends] =
      core::make_message_streams<core::VerifyInputData, core::VerifyStatus, ops::CmacVerifyStreamError>(
          std::move(calculator));
  // The state goes to the task, which from here on shares the message buffer with the calculator.
  ops::start_cmac_verify_task(co_await asio::this_coro::executor, std::move(ends), std::move(state));
  co_return std::move(streams);
}

}  // namespace

// The caller's key is cloned during this call and the coroutine owns the clone, so the reference
// needn't outlive the call. shared_from_this keeps the session alive meanwhile and needs it to be
// owned by a shared_ptr already. The selector is passed on unchecked; hmac_set_up reports an
// unknown one.
core::AsyncResult<HmacSignStreams, HmacSignOperationError> TavrinSession::hmac_sign(const core::Key& key,
                                                                                    std::uint8_t hash) {
  return hmac_sign_inner(shared_from_this(), key.clone_box(), hash);
}

// Keeps the session and key alive in the same way as hmac_sign.
core::AsyncResult<HmacVerifyStreams, HmacVerifyOperationError> TavrinSession::hmac_verify(const core::Key& key,
                                                                                          std::uint8_t hash) {
  return hmac_verify_inner(shared_from_this(), key.clone_box(), hash);
}

// No selector is taken: whether the key suits CMAC is left to the lookup and, if enabled, the
// probe in cmac_set_up.
core::AsyncResult<CmacSignStreams, CmacSignOperationError> TavrinSession::cmac_sign(const core::Key& key) {
  return cmac_sign_inner(shared_from_this(), key.clone_box());
}

// The session reference and the key clone belong to the coroutine, so the result can be awaited
// after the caller's key is gone.
core::AsyncResult<CmacVerifyStreams, CmacVerifyOperationError> TavrinSession::cmac_verify(const core::Key& key) {
  return cmac_verify_inner(shared_from_this(), key.clone_box());
}

}  // namespace quillon::provider
