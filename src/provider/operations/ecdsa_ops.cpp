// The ECDSA operations of the session. Signing: key checks, the optional
// quorum approval and the sign probe at set-up; the stream's task does the
// rest (ecdsa_sign_task.cpp). Verifying: the road (the HSM's check or the
// software one) is chosen at set-up; the task checks at the end of the
// input (ecdsa_verify_task.cpp).

#include "core/digest_error.hpp"
#include "log/log.hpp"
#include "provider/hsm_connection.hpp"
#include "provider/operations/digest_stream.hpp"
#include "provider/operations/ecdsa_sign_task.hpp"
#include "provider/operations/ecdsa_verify_task.hpp"
#include "provider/operations/input_limits.hpp"
#include "provider/operations/key_lookup.hpp"
#include "provider/operations/quorum_cleanup.hpp"
#include "provider/session.hpp"

#include <fmt/format.h>

#include <limits>
#include <utility>

namespace quillon::provider {

namespace {

namespace ops = operations;
using core::ecdsa::sign_verify::OperationError;
using ops::EcdsaSignStreamError;
using SignStreams = core::EcdsaSignVerify::SignStreams;
using SetUpResult = std::expected<SignStreams, OperationError>;

constexpr std::string_view kCommonTarget = "quillon_provider::qv1::session::ecdsa::sign::common";
constexpr std::string_view kEcdsaErrorTarget = "quillon_provider::qv1::session::ecdsa::error";

// The probe's answer in the family's error type: its own families stay,
// anything unexpected is an internal failure carrying it.
template <class E>
E from_prime_length_error(const ops::ValidateEcKeyForSignAndGetPrimeLengthError& error) {
  using V = ops::ValidateEcKeyForSignAndGetPrimeLengthError;
  // Each test copies the inner error into E, so E must be constructible from all three families as
  // well as from a provider error. The set-up code uses this with OperationError, the length
  // calculators with EcdsaSignStreamError.
  if (const auto* c = error.get_if<V::Authentication>()) return E(c->error);
  if (const auto* c = error.get_if<V::Device>()) return E(c->error);
  if (const auto* c = error.get_if<V::KeyUsage>()) return E(c->error);
  return E(core::CommonProviderError(core::CommonProviderError::InternalError{core::box_error(error)}));
}

// Only a failure that carries a connection error is logged here; the shared mapping then turns
// every kind of lookup failure into the operation's error.
OperationError from_lookup_failure(const ops::KeyLookupFailure& failure) {
  if (failure.connection) {
    log::error(kEcdsaErrorTarget, "Failed to get HSM connections during ECDSA with internal error: {}",
               failure.connection->to_string());
  }
  return ops::from_key_lookup_failure<OperationError>(failure);
}

// Wraps a bare connection error as a lookup failure of kind Connection, so that it is logged and
// mapped exactly like one met during the key lookup.
OperationError ecdsa_from_connection_error(const GetHsmConnectionError& error) {
  return from_lookup_failure(ops::KeyLookupFailure{ops::KeyLookupFailure::Kind::Connection, error, 0});
}

EcdsaSignStreamError data_length_range() {
  return EcdsaSignStreamError(core::CommonDataError(core::CommonDataError::DataLenRange));
}

// An ECDSA signature is the pair r and s, each padded to the prime length in bytes. A prime length
// of 32 gives 64 bytes and one of 66 gives 132. Updates that are not final put out nothing, hence
// 0.
std::size_t expected_signature_length(std::uint16_t prime_length, bool is_final) {
  return is_final ? 2u * prime_length : 0u;
}

// Answers length queries for a stream that signs its input as given. It shares the pending buffer
// with the stream's task, so the limit is applied to what is already gathered plus the new input,
// not to each chunk alone.
class EcdsaSignWithNoDigestExpectedLengthCalculator final : public core::GetExpectedOutputLength<EcdsaSignStreamError> {
 public:
  EcdsaSignWithNoDigestExpectedLengthCalculator(ops::PrimeLengthFuture prime_length, ops::SharedPendingBuffer pending)
      : prime_length_(std::move(prime_length)), pending_(std::move(pending)) {}

  std::string debug_string() const override {
    return "EcdsaSignWithNoDigestExpectedLengthCalculator { validate_ec_key_for_sign_and_get_prime_length_future: .., "
           "maximum_input_length: " +
           std::to_string(maximum_input_length_) + ", pending_data: .. }";
  }

  // Checks the size first and only then waits for the probe, so input that is too long is refused
  // without waiting for the HSM. The probe is awaited for updates too, which means a refused key
  // can show up at the first query and not just at the final one.
  boost::asio::awaitable<std::expected<std::size_t, EcdsaSignStreamError>> get_expected_output_length(
      std::size_t input_length, bool is_final) override {
    std::size_t pending_length = 0;
    {
      // The read lock covers just the copy of the size. It is released at the end of this block,
      // so the task can go on appending while this coroutine waits for the probe.
      auto guard = co_await pending_->lock.read();
      pending_length = pending_->bytes.size();
    }
    // Tests for overflow by subtraction, because the sum itself would wrap to a small number and
    // pass the limit below. With 10 bytes pending, an input of the maximum size_t less 9 is
    // refused here.
    if (input_length > std::numeric_limits<std::size_t>::max() - pending_length) {
      co_return std::unexpected(data_length_range());
    }
    auto checked = ops::ensure_data_size_doesnt_exceed_limit(pending_length + input_length, maximum_input_length_);
    if (!checked) co_return std::unexpected(EcdsaSignStreamError(checked.error()));
    co_return co_await verified(is_final);
  }

  boost::asio::awaitable<std::optional<std::expected<std::size_t, EcdsaSignStreamError>>>
  get_expected_output_length_verified(bool is_final) override {
    // Unlike the query above, this one answers a non-final call without awaiting the probe, so a
    // refusal of the key is not seen until the final call. It also applies no size limit, since it
    // is not told the input's length.
    if (!is_final) {
      log::trace(ops::kEcdsaSignNoDigestTarget, "is_final: {} and expected signature length: {}", is_final, 0);
      co_return std::expected<std::size_t, EcdsaSignStreamError>(0);
    }
    co_return co_await verified(is_final);
  }

 private:
  // The last step shared by both queries. The future may be asked repeatedly: this calculator and
  // the task's final step hold copies of it and read the same answer.
  boost::asio::awaitable<std::expected<std::size_t, EcdsaSignStreamError>> verified(bool is_final) {
    ops::PrimeLengthResult prime = co_await prime_length_.get();
    if (!prime) co_return std::unexpected(from_prime_length_error<EcdsaSignStreamError>(prime.error()));
    const std::size_t expected = expected_signature_length(*prime, is_final);
    log::trace(ops::kEcdsaSignNoDigestTarget, "is_final: {} and expected signature length: {}", is_final, expected);
    co_return expected;
  }

  ops::PrimeLengthFuture prime_length_;
  std::size_t maximum_input_length_ = ops::kEcdsaNoDigestLimit;
  ops::SharedPendingBuffer pending_;
};

// Answers length queries for a stream that hashes its input. The input goes into the digest and is
// not gathered, so its length is ignored and there is no limit to check; the only possible failure
// is the probe's.
class EcdsaSignWithDigestExpectedLengthCalculator final : public core::GetExpectedOutputLength<EcdsaSignStreamError> {
 public:
  explicit EcdsaSignWithDigestExpectedLengthCalculator(ops::PrimeLengthFuture prime_length)
      : prime_length_(std::move(prime_length)) {}

  std::string debug_string() const override {
    return "EcdsaSignWithDigestExpectedLengthCalculator { validate_ec_key_for_sign_and_get_prime_length_future: .. }";
  }

  boost::asio::awaitable<std::expected<std::size_t, EcdsaSignStreamError>> get_expected_output_length(
      std::size_t, bool is_final) override {
    // Awaited for non-final calls as well, although their length is 0 whatever the prime length
    // is. This lets a refused key end the stream early.
    ops::PrimeLengthResult prime = co_await prime_length_.get();
    if (!prime) co_return std::unexpected(from_prime_length_error<EcdsaSignStreamError>(prime.error()));
    const std::size_t expected = expected_signature_length(*prime, is_final);
    log::trace(ops::kEcdsaSignWithDigestTarget, "Expected signature length: {}, is_final: {}", expected, is_final);
    co_return expected;
  }

 private:
  ops::PrimeLengthFuture prime_length_;
};

struct SignInformation {
  // The key as found on its HSM, with the session and key handles that the requests are built
  // from.
  ops::KeyOnHsm key;
  // Either a probe still running or an answer already settled; the readers await it the same way
  // in both cases.
  ops::PrimeLengthFuture prime_length;
};

// How the probe runs when keys are not checked at set-up: beside a caller
// that streams its input, or awaited by a caller that has its input whole
// and would wait for the answer at once (no task of its own to start then).
enum class UncheckedProbe : bool { Alongside, Awaited };

// Finds the key, then gets its prime length by one of three routes. With checks at set-up the
// probe is awaited and its refusal ends the operation here. Without them it runs as its own task
// for Alongside, or is awaited for Awaited with a refusal kept inside the future. A successful
// return therefore does not prove that the key can sign.
asio::awaitable<std::expected<SignInformation, OperationError>> validate_and_get_sign_information(
    std::shared_ptr<TavrinSession> session, std::unique_ptr<core::Key> key, UncheckedProbe unchecked) {
  auto found = co_await ops::find_key_on_hsm(session, std::move(key),
                                             {.target = kCommonTarget,
                                              .found_key = "Successfully retrieved HSM key for ECDSA Sign",
                                              .handle = "HSM key handle is {} for ECDSA Sign",
                                              .connection = "Successfully retrieved HSM connection for ECDSA Sign",
                                              .session_handle = "Session handle is {} for ECDSA Sign"});
  if (!found) co_return std::unexpected(from_lookup_failure(found.error()));
  auto host = session->provider_connection_arc();
  if (!host) co_return std::unexpected(ecdsa_from_connection_error(host.error()));
  // The option is copied out and the reference to the connection dropped at once, so this frame
  // does not hold it through the probe's round trip to the HSM.
  const bool validate_at_init = (*host)->key_operation_options().validate_key_at_init;
  host->reset();
  if (!validate_at_init && unchecked == UncheckedProbe::Alongside) {
    // The probe runs while the caller streams; the calculator or the final
    // step sees its answer.
    auto executor = co_await asio::this_coro::executor;
    co_return SignInformation{*found, ops::start_prime_length_probe(executor, *found)};
  }
  // The probe is awaited here, in the caller's task; the operation keeps its
  // answer as a future that is already settled.
  auto probe = ops::validate_ec_key_for_sign_and_get_prime_length(*found);
  ops::PrimeLengthResult prime = co_await std::move(probe);
  // Only here does a refusal become a set-up error, in OperationError's terms. Otherwise it stays
  // in the future and reaches the caller later as a stream error.
  if (validate_at_init) {
    if (!prime) co_return std::unexpected(from_prime_length_error<OperationError>(prime.error()));
    log::trace(kCommonTarget, "Successfully retrieved the prime length {} for ECDSA sign operation during sign init",
               *prime);
  }
  // Unchecked at set-up, its answer, refusal included, is the final step's
  // to read, as it would be from a probe run alongside.
  co_return SignInformation{std::move(*found), ops::PrimeLengthFuture::ready(std::move(prime))};
}

// An unusable mechanism is the caller's to correct and a missing login keeps its own error; other
// digest failures are boxed whole into an internal error, so their cause is not lost.
OperationError from_digest_error(const core::digest::DigestError& error) {
  using D = core::digest::DigestError;
  if (error.is<D::InvalidMechanismError>() || error.is<D::UnsupportedMechanismError>()) {
    return OperationError(core::CommonMechanismError(core::CommonMechanismError::MechanismInvalid));
  }
  if (error.is<D::UserNotLoggedIn>()) {
    return OperationError(core::CommonAuthenticationError(core::CommonAuthenticationError::UserNotLoggedIn{}));
  }
  return OperationError(core::CommonProviderError(core::CommonProviderError::InternalError{core::box_error(error)}));
}

// Sets up a signing stream. The order matters: the approval comes first, then the key, the digest
// and the options, and the task is started last, when nothing can be refused any more. A mechanism
// selects hashing of the input; without one the input is gathered and signed as it stands.
asio::awaitable<SetUpResult> sign_inner(std::shared_ptr<TavrinSession> session, std::unique_ptr<core::Key> key,
                                        std::optional<core::DigestMechanism> mechanism,
                                        core::OptionalApproval approval) {
  // A failure here returns before the cleanup guard exists, so no revocation is tried for an
  // approval that was not accepted.
  if (approval) {
    auto approved = co_await session->approve_quorum_token(*approval);
    if (!approved) {
      co_return std::unexpected(OperationError(
          core::CommonProviderError(core::CommonProviderError::InternalError{core::box_error(approved.error())})));
    }
  }
  // From here on an approval obtained for this operation does not outlive
  // its failure.
  ops::QuorumCleanup cleanup(session, ops::kKeyUseService, approval);
  auto information = co_await validate_and_get_sign_information(session, std::move(key), UncheckedProbe::Alongside);
  // Revoking has to be awaited, which a destructor cannot do. Each early return below this point
  // therefore calls revoke itself, and a new one must do the same.
  if (!information) {
    co_await cleanup.revoke();
    co_return std::unexpected(std::move(information.error()));
  }
  // Exactly one of these two is filled below. The task looks at whether the digest holder is set
  // to choose between hashing and gathering.
  ops::SharedPendingBuffer pending;
  ops::SharedDigestHolder digest_holder;
  std::unique_ptr<core::GetExpectedOutputLength<EcdsaSignStreamError>> calculator;
  if (mechanism) {
    calculator = std::make_unique<EcdsaSignWithDigestExpectedLengthCalculator>(information->prime_length);
    // The calculator already holds a copy of the probe's future at this point; if the digest is
    // refused, both are simply dropped with this frame.
    auto digest = co_await session->create_digest(*mechanism);
    if (!digest) {
      co_await cleanup.revoke();
      co_return std::unexpected(from_digest_error(digest.error()));
    }
    digest_holder = ops::make_digest_holder(std::move(*digest));
  } else {
    pending = ops::make_pending_buffer();
    // The calculator and the state must share this one buffer, or the calculator would count an
    // empty buffer and miss what the task has gathered.
    calculator = std::make_unique<EcdsaSignWithNoDigestExpectedLengthCalculator>(information->prime_length, pending);
  }
  auto host = session->provider_connection_arc();
  if (!host) {
    co_await cleanup.revoke();
    co_return std::unexpected(ecdsa_from_connection_error(host.error()));
  }
  const bool allow_weak_digest = (*host)->key_operation_options().enable_ecdsa_with_weak_hash;
  host->reset();
  auto state = std::make_shared<ops::EcdsaSignState>(information->key, information->prime_length);
  state->pending = std::move(pending);
  state->digest = std::move(digest_holder);
  state->allow_weak_digest = allow_weak_digest;
  state->session = session;
  // Hands the duty to complete or revoke the approval over to the task's final step. It comes
  // after the last failure return, because the guard no longer has the approval once it is
  // released.
  state->approval = cleanup.release();
  // The first half goes to the caller, the second to the task. The calculator moves in with them,
  // so the caller's length queries run against the state set up above.
  auto [streams, ends] =
      core::make_message_streams<core::Bytes, core::SignStatus<core::BoxedEcdsaSignature>, EcdsaSignStreamError>(
          std::move(calculator));
  ops::start_ecdsa_sign_task(co_await asio::this_coro::executor, std::move(ends), std::move(state));
  co_return std::move(streams);
}

using OneChunkFailure = TavrinSession::OneChunkEcdsaSignFailure;

// Signs input that is already whole, without streams, a task or an approval. Its failure type
// holds either of two errors: an OperationError from set-up, or the EcdsaSignStreamError of the
// signing step, which is where an unchecked key's refusal appears. The digest is signed as passed
// and not hashed here.
asio::awaitable<std::expected<core::BoxedEcdsaSignature, OneChunkFailure>> sign_one_chunk(
    std::shared_ptr<TavrinSession> session, std::unique_ptr<core::Key> key, core::Bytes digest) {
  auto information = co_await validate_and_get_sign_information(session, std::move(key), UncheckedProbe::Awaited);
  if (!information) co_return std::unexpected(OneChunkFailure(std::move(information.error())));
  auto host = session->provider_connection_arc();
  if (!host) co_return std::unexpected(OneChunkFailure(ecdsa_from_connection_error(host.error())));
  const bool allow_weak_digest = (*host)->key_operation_options().enable_ecdsa_with_weak_hash;
  host->reset();
  // Neither the pending buffer nor the digest holder is set: sign_ecdsa_one_chunk puts the input
  // into the state's whole buffer, and the null digest selects signing without hashing.
  auto state = std::make_shared<ops::EcdsaSignState>(information->key, information->prime_length);
  state->allow_weak_digest = allow_weak_digest;
  state->session = session;
  auto signature = co_await ops::sign_ecdsa_one_chunk(std::move(state), std::move(digest));
  if (!signature) co_return std::unexpected(OneChunkFailure(std::move(signature.error())));
  co_return std::move(*signature);
}

// --- verify ------------------------------------------------------------------------------

using ops::EcdsaVerifyStreamError;
using VerifyStreams = core::EcdsaSignVerify::VerifyStreams;
using VerifySetUp = std::expected<VerifyStreams, OperationError>;

// Verification puts out no bytes, so the length is 0 whenever the call succeeds. What the query is
// good for is the size limit on the gathered message, which it refuses before the chunk is sent
// on.
class EcdsaVerifyWithNoDigestExpectedLengthCalculator final
    : public core::GetExpectedOutputLength<EcdsaVerifyStreamError> {
 public:
  explicit EcdsaVerifyWithNoDigestExpectedLengthCalculator(ops::SharedPendingBuffer pending)
      : pending_(std::move(pending)) {}

  std::string debug_string() const override {
    return "EcdsaVerifyWithNoDigestExpectedLengthCalculator { maximum_input_length: " +
           std::to_string(maximum_input_length_) + ", pending_data: .. }";
  }

  boost::asio::awaitable<std::expected<std::size_t, EcdsaVerifyStreamError>> get_expected_output_length(
      std::size_t input_length, bool is_final) override {
    std::size_t pending_length = 0;
    {
      // As in signing, the lock is held only while the size is read, and the task that appends to
      // this buffer shares it through the state.
      auto guard = co_await pending_->lock.read();
      pending_length = pending_->bytes.size();
    }
    // The subtraction keeps the sum in the next check from wrapping round to a small value that
    // would pass the limit.
    if (input_length > std::numeric_limits<std::size_t>::max() - pending_length) {
      co_return std::unexpected(EcdsaVerifyStreamError(core::CommonDataError(core::CommonDataError::DataLenRange)));
    }
    auto checked = ops::ensure_data_size_doesnt_exceed_limit(pending_length + input_length, maximum_input_length_);
    if (!checked) co_return std::unexpected(EcdsaVerifyStreamError(checked.error()));
    log::trace(ops::kEcdsaVerifyNoDigestTarget, "Expected verify length: {}, Expected Input Length: {}, is_final: {}",
               0, input_length, is_final);
    co_return 0;
  }

 private:
  std::size_t maximum_input_length_ = ops::kEcdsaNoDigestLimit;
  ops::SharedPendingBuffer pending_;
};

// Needs no state at all: the input is hashed and not gathered, so there is no limit to apply, and
// the output length is 0 for updates and the final call alike.
class EcdsaVerifyWithDigestExpectedLengthCalculator final
    : public core::GetExpectedOutputLength<EcdsaVerifyStreamError> {
 public:
  std::string debug_string() const override { return "EcdsaVerifyWithDigestExpectedLengthCalculator"; }

  boost::asio::awaitable<std::expected<std::size_t, EcdsaVerifyStreamError>> get_expected_output_length(
      std::size_t, bool is_final) override {
    log::trace(ops::kEcdsaVerifyWithDigestTarget, "Expected signature length: {}, is_final: {}", 0, is_final);
    co_return 0;
  }
};

// Both verify roads look the key up through start_verify and so share these texts; the lines
// logged by verify_target tell the roads apart.
constexpr ops::KeyLookupLog kVerifyLookupLog{.target = ops::kEcdsaVerifyCommonTarget,
                                             .found_key = "Successfully retrieved HSM key for ECDSA Verify",
                                             .handle = "HSM key handle is {} for ECDSA Verify",
                                             .connection = "Successfully retrieved HSM connection for ECDSA Verify",
                                             .session_handle = "Session handle is {} for ECDSA Verify"};

// The streams of either road over a prepared state: the pending data or the
// digest of the message, the key and what the road knows of it.
asio::awaitable<VerifySetUp> start_verify_streams(std::shared_ptr<TavrinSession> session,
                                                  std::shared_ptr<ops::EcdsaVerifyState> state,
                                                  std::optional<core::DigestMechanism> mechanism, bool on_hsm) {
  // Fills in the message half of the state, then starts the work. As in signing, the mechanism
  // decides between a digest holder and a pending buffer, and the calculator must match that
  // choice.
  std::unique_ptr<core::GetExpectedOutputLength<EcdsaVerifyStreamError>> calculator;
  if (mechanism) {
    // Done before the curve lookup and the task are started, so a refused mechanism leaves nothing
    // running behind it.
    auto digest = co_await session->create_digest(*mechanism);
    if (!digest) co_return std::unexpected(from_digest_error(digest.error()));
    state->digest = ops::make_digest_holder(std::move(*digest));
    calculator = std::make_unique<EcdsaVerifyWithDigestExpectedLengthCalculator>();
  } else {
    state->pending = ops::make_pending_buffer();
    calculator = std::make_unique<EcdsaVerifyWithNoDigestExpectedLengthCalculator>(state->pending);
  }
  auto executor = co_await asio::this_coro::executor;
  // Only the HSM road needs the curve, and the lookup runs beside the caller's streaming. It must
  // be stored before the state is moved into the task below.
  if (on_hsm) state->curve = ops::start_curve_id_lookup(executor, state->key);
  auto [streams, ends] = core::make_message_streams<core::VerifyInputData, core::VerifyStatus, EcdsaVerifyStreamError>(
      std::move(calculator));
  ops::start_ecdsa_verify_task(executor, std::move(ends), std::move(state));
  co_return std::move(streams);
}

// Reads one option. The reference to the connection ends with this coroutine, so the callers do
// not hold it while they check the key.
asio::awaitable<std::expected<bool, OperationError>> validate_key_at_init(
    const std::shared_ptr<TavrinSession>& session) {
  auto host = session->provider_connection_arc();
  if (!host) co_return std::unexpected(ecdsa_from_connection_error(host.error()));
  co_return (*host)->key_operation_options().validate_key_at_init;
}

std::string_view verify_target(const std::optional<core::DigestMechanism>& mechanism) {
  return mechanism ? ops::kEcdsaVerifyWithDigestTarget : ops::kEcdsaVerifyNoDigestTarget;
}

// What either road knows before its own checks: the key on its HSM and
// whether keys are checked at set-up.
struct VerifyStart {
  std::shared_ptr<ops::EcdsaVerifyState> state;
  bool validate_at_init = false;
};

// The part of set-up common to both roads. The state it returns has its key but no message buffer,
// digest, curve or software information yet; the road and start_verify_streams add what they need.
asio::awaitable<std::expected<VerifyStart, OperationError>> start_verify(std::shared_ptr<TavrinSession> session,
                                                                         std::unique_ptr<core::Key> key) {
  auto found = co_await ops::find_key_on_hsm(session, std::move(key), kVerifyLookupLog);
  if (!found) co_return std::unexpected(from_lookup_failure(found.error()));
  auto state = std::make_shared<ops::EcdsaVerifyState>();
  state->key = std::move(*found);
  auto at_init = co_await validate_key_at_init(session);
  if (!at_init) co_return std::unexpected(std::move(at_init.error()));
  co_return VerifyStart{std::move(state), *at_init};
}

// The software road. With checks at set-up, the key's attributes are read and validated now and
// kept in the state; without them the software field stays unset when the task starts, and no
// fault of the key is reported here.
asio::awaitable<VerifySetUp> verify_inner_openssl(std::shared_ptr<TavrinSession> session,
                                                  std::unique_ptr<core::Key> key,
                                                  std::optional<core::DigestMechanism> mechanism) {
  log::trace(verify_target(mechanism), "ECDSA verify will be done in OpenSSL");
  auto start = co_await start_verify(session, std::move(key));
  if (!start) co_return std::unexpected(std::move(start.error()));
  if (start->validate_at_init) {
    auto information = co_await ops::validate_attributes_and_get_verify_information_for_openssl(start->state->key);
    if (!information) co_return std::unexpected(std::move(information.error()));
    start->state->software = std::move(*information);
  }
  co_return co_await start_verify_streams(std::move(session), std::move(start->state), mechanism, false);
}

// The HSM road. The probe result is used only to refuse the key; nothing of it is stored.
// verify_inner inspects the error, so the probe's own error must be passed on unchanged for the
// fallback to recognise it.
asio::awaitable<VerifySetUp> verify_inner_hsm(std::shared_ptr<TavrinSession> session, std::unique_ptr<core::Key> key,
                                              std::optional<core::DigestMechanism> mechanism) {
  log::trace(verify_target(mechanism), "ECDSA verify will use the HSM");
  auto start = co_await start_verify(session, std::move(key));
  if (!start) co_return std::unexpected(std::move(start.error()));
  if (start->validate_at_init) {
    auto probed = co_await ops::probe_key_for_ecdsa_verify(start->state->key);
    if (!probed) co_return std::unexpected(std::move(probed.error()));
  }
  co_return co_await start_verify_streams(std::move(session), std::move(start->state), mechanism, true);
}

// Chooses the road. The HSM is tried when the cluster allows the feature, and software takes over
// only if that set-up fails with an operation that is not implemented. A wrong key or a missing
// login is returned as it is and does not lead to a second attempt.
asio::awaitable<VerifySetUp> verify_inner(std::shared_ptr<TavrinSession> session, std::unique_ptr<core::Key> key,
                                          std::optional<core::DigestMechanism> mechanism) {
  const std::string_view target = verify_target(mechanism);
  // A cluster that does not allow the feature, or one already gone, is
  // answered in software (which then names a lost cluster itself).
  bool allowed = false;
  // The reference lives only inside this if, so it is gone before either road starts its own
  // lookup.
  if (auto host = session->provider_connection_arc()) {
    allowed = (*host)->allowed_features().contains(core::Feature::EcdsaVerify);
  }
  if (allowed) {
    log::trace(target, "Using HSM to perform the ECDSA verify operation.");
    // The HSM road consumes its key, so it gets a clone and the original stays available for the
    // software road below.
    auto on_hsm = co_await verify_inner_hsm(session, key->clone_box(), mechanism);
    if (on_hsm) co_return std::move(on_hsm);
    // Two tests are needed: the error must be of the provider family, and within it must say that
    // the operation is not implemented. Without checks at set-up the HSM is not probed, so such an
    // answer to the probe cannot arise here.
    const auto* provider = on_hsm.error().get_if<OperationError::Provider>();
    if (!provider || !ops::is_operation_not_implemented(provider->error)) co_return std::move(on_hsm);
    log::trace(target, "Operation not permitted in HSM, using OpenSSL to perform the ECDSA verify operation.");
  } else {
    log::trace(target, "Using OpenSSL to perform the ECDSA verify operation.");
  }
  co_return co_await verify_inner_openssl(std::move(session), std::move(key), mechanism);
}

}  // namespace

// The coroutine owns all it uses: shared_from_this keeps the session alive and the clone replaces
// the caller's reference, which may end before the work does. The session must therefore be owned
// by a shared_ptr. The same holds for the four entry points below.
core::AsyncResult<VerifyStreams, OperationError> TavrinSession::ecdsa_verify_with_no_digest(const core::Key& key) {
  return verify_inner(shared_from_this(), key.clone_box(), std::nullopt);
}

// Differs from the variant above only in passing a mechanism, which makes the task hash the input
// instead of gathering it.
core::AsyncResult<VerifyStreams, OperationError> TavrinSession::ecdsa_verify_with_digest(const core::Key& key,
                                                                                         core::DigestMechanism digest) {
  return verify_inner(shared_from_this(), key.clone_box(), digest);
}

// The approval is moved into the coroutine, which from then on is responsible for completing or
// revoking it.
core::AsyncResult<SignStreams, OperationError> TavrinSession::ecdsa_sign_with_no_digest(
    const core::Key& key, core::OptionalApproval approval) {
  return sign_inner(shared_from_this(), key.clone_box(), std::nullopt, std::move(approval));
}

// Takes no approval, so its request is sent as a repeatable one; an operation that needs a quorum
// has to use the streaming calls.
core::AsyncResult<core::BoxedEcdsaSignature, TavrinSession::OneChunkEcdsaSignFailure>
TavrinSession::ecdsa_sign_one_chunk(const core::Key& key, core::Bytes digest) {
  return sign_one_chunk(shared_from_this(), key.clone_box(), std::move(digest));
}

core::AsyncResult<SignStreams, OperationError> TavrinSession::ecdsa_sign_with_digest(const core::Key& key,
                                                                                     core::DigestMechanism digest,
                                                                                     core::OptionalApproval approval) {
  return sign_inner(shared_from_this(), key.clone_box(), digest, std::move(approval));
}

}  // namespace quillon::provider
