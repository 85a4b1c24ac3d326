// One HSM connection against the simulated HSM: the whole connect sequence on
// separate and shared links, requests on every path, the throttling retry,
// the replayed login and its outcomes, reconnection after a lost link, the
// keep-alives and the metrics.

#include "link/link_tasks.hpp"
#include "simulator/base/out_of_band.hpp"
#include "tests/link/manual_clock.hpp"
#include "tests/link/manual_ticks.hpp"
#include "tests/provider/provider_fixture.hpp"
#include "tests/provider/silent_listener.hpp"
#include "wire/commands/keepalive.hpp"

#include <fmt/format.h>

namespace quillon::provider::testing {
namespace {

using S = InternalStateDiscriminants;
using HsmFailure = HsmConnectionError;

std::vector<std::string> messages_from(const LogCapture& capture, std::string_view target) {
  std::vector<std::string> out;
  for (const auto& event : capture.events()) {
    if (event.target == target) out.push_back(event.message);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Connecting

TEST_F(ProviderTest, ConnectsThroughTheWholeSequenceOnSeparateLinks) {
  auto connection = make_connection();
  EXPECT_EQ(runtime.run(connection->state()), S::Disconnected);
  EXPECT_EQ(runtime.run(connection->get_node_id()), std::nullopt);

  auto outcome = runtime.run(connection->connect_and_update_state({}));
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  EXPECT_EQ(runtime.run(connection->state()), S::Ready);
  EXPECT_TRUE(runtime.run(connection->is_healthy()));
  EXPECT_EQ(sim->hsm(0).open_links(), 2u);
  EXPECT_EQ(runtime.run(connection->get_node_id()), 1u);  // the simulated HSM 0 is node 1

  // Both sessions were authorised in the management session, the management
  // one first; the partition was read in the management session too.
  const std::uint32_t management = management_handle(*connection);
  const std::uint32_t cryptographic = cryptographic_handle(*connection);
  EXPECT_NE(management, cryptographic);
  const auto setup = session_setup();
  ASSERT_EQ(setup.authorizations.size(), 2u);
  EXPECT_EQ(setup.authorizations[0].session_handle, management);
  EXPECT_EQ(setup.authorizations[0].target_session_handle, management);
  EXPECT_EQ(setup.authorizations[1].session_handle, management);
  EXPECT_EQ(setup.authorizations[1].target_session_handle, cryptographic);
  EXPECT_EQ(setup.partition_info_sessions, std::vector<std::uint32_t>{management});
  ASSERT_EQ(setup.app_ids.size(), 1u);

  auto live = runtime.run(connection->hsm_connection_internal());
  ASSERT_TRUE(live);
  EXPECT_FALSE((*live)->connection_profile().is_shared());
  EXPECT_EQ((*live)->server_properties().app_id(), setup.app_ids[0]);
  EXPECT_EQ((*live)->fips_state(), 2);
  EXPECT_EQ((*live)->partition_values(), (PartitionValues{0u, 1u}));  // zone id, node id of the simulated HSM

  const std::string hsm = connection->to_string();
  const std::vector<std::string> expected{
      "HSM " + hsm + " is connecting",
      "HSM " + hsm + " has fips state 2",
      "Updating the state of HSM " + hsm,
      "HSM " + hsm + " is connected and ready",
  };
  EXPECT_EQ(messages_from(capture, kConnectionTarget), expected);
  EXPECT_TRUE(capture.contains(log::Level::Info,
                               "Version handshake with server succeeded. Received version: "
                               "ComponentVersion { major: 2, minor: 9 }"));
}

TEST_F(ProviderTest, ASharedLinkCarriesBothSessionsAsOne) {
  auto connection = connected(/*shared_link=*/true);
  EXPECT_EQ(sim->hsm(0).open_links(), 1u);
  const std::uint32_t handle = management_handle(*connection);
  EXPECT_EQ(cryptographic_handle(*connection), handle);
  const auto setup = session_setup();
  ASSERT_EQ(setup.authorizations.size(), 1u);
  EXPECT_EQ(setup.authorizations[0].session_handle, handle);
  EXPECT_EQ(setup.authorizations[0].target_session_handle, handle);

  // Either path reaches the one session.
  auto cryptographic = runtime.run(connection->send_to_cryptographic_e2e(echo_request(handle, "c")));
  auto management = runtime.run(connection->send_to_management_e2e(echo_request(handle, "m")));
  ASSERT_TRUE(cryptographic && management);
  EXPECT_EQ(payload_text(*cryptographic), "echo:c");
  EXPECT_EQ(payload_text(*management), "echo:m");
}

TEST_F(ProviderTest, AFailedConnectEndsWithItsStepsErrorAndLeavesTheConnectionDisconnected) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"version exchange unanswered",
       [&] {
         timings.connect.setup_timeout = 200ms;
         sim->hsm(0).faults().add({simulator::Match::message(10), simulator::fault::NoReply{}, std::nullopt});
       },
       "Failed to exchange version information with the server. Failed to exchange version with the server. Error: "
       "Timeout trying to handle the request. Error: "},
      {"application initialisation refused",
       [&] {
         sim->hsm(0).faults().add({simulator::Match::command(146), simulator::fault::Status{130}, 1});
       },
       "Failed to initialize qv1 context. Failed to initialize application on the server. Error: HSM returned error. "
       "Error: "},
      {"authorisation refused",
       [&] { sim->hsm(0).device().with_state([](auto& s) { s.session_setup.authorization_response_code = 0x40; }); },
       "Failed to authorize E2E session on the HSM. HSM returned error. Error: "},
      {"partition information answered busy",
       [&] { sim->hsm(0).device().throttling().throttle(simulator::Match::command(162), 1); },
       "Failed to initialize qv1 context. The HSM could not queue the request for processing."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    timings = {};
    c.arrange();
    auto connection = make_connection();
    auto updater = std::make_shared<FakeStateUpdater>();
    auto outcome = runtime.run(connection->connect_and_update_state(updater));
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(outcome.error().to_string().starts_with(c.expected)) << outcome.error().to_string();
    EXPECT_EQ(runtime.run(connection->state()), S::Disconnected);
    EXPECT_EQ(runtime.run(connection->get_node_id()), std::nullopt);
    EXPECT_EQ(updater->replays, 0);
    EXPECT_EQ(updater->cleanups, 1);
    sim->hsm(0).faults().clear();
    sim->hsm(0).device().with_state([](auto& s) { s.session_setup.authorization_response_code = 0; });
  }
}

// ---------------------------------------------------------------------------
// Requests

TEST_F(ProviderTest, SendsOnEveryPath) {
  auto connection = connected();
  const std::uint32_t management = management_handle(*connection);
  const std::uint32_t cryptographic = cryptographic_handle(*connection);

  auto reply = runtime.run(connection->send_to_cryptographic_e2e(echo_request(cryptographic, "one")));
  ASSERT_TRUE(reply) << reply.error().to_string();
  EXPECT_EQ(payload_text(*reply), "echo:one");
  reply = runtime.run(connection->send_to_cryptographic_e2e_no_retry(echo_request(cryptographic, "two")));
  ASSERT_TRUE(reply) << reply.error().to_string();
  EXPECT_EQ(payload_text(*reply), "echo:two");
  reply = runtime.run(
      connection->send_to_management_e2e_with_operation_configuration(echo_request(management, "three"), {5s}));
  ASSERT_TRUE(reply) << reply.error().to_string();
  EXPECT_EQ(payload_text(*reply), "echo:three");

  wire::korv_msg_fixed header{};
  header.msg_type = kPlainEchoType;
  for (bool on_management : {true, false}) {
    auto plain = wire::HsmRequest::create(header, {}, {1, 2, 3}, wire::BodySecrecy::Plain);
    ASSERT_TRUE(plain);
    auto sending = on_management ? connection->send_to_management_server(std::move(*plain))
                                 : connection->send_to_cryptographic_server(std::move(*plain));
    auto answer = runtime.run(std::move(sending));
    ASSERT_TRUE(answer) << answer.error().to_string();
    EXPECT_EQ(std::vector<std::uint8_t>(answer->payload().begin(), answer->payload().end()),
              (std::vector<std::uint8_t>{3, 2, 1}));
  }

  // The connect's two authorisations and partition request and the three
  // end-to-end requests count; the plain ones do not.
  auto metrics = runtime.run(connection->metrics());
  ASSERT_TRUE(metrics);
  EXPECT_EQ((*metrics)->success_count(), 6u);
  EXPECT_EQ((*metrics)->error_count(), 0u);
  EXPECT_EQ((*metrics)->pending_requests(), 0u);
}

TEST_F(ProviderTest, ARequestForAnotherSessionIsRefusedUnsentAndUncounted) {
  auto connection = connected();
  const std::uint32_t management = management_handle(*connection);
  const std::uint32_t cryptographic = cryptographic_handle(*connection);
  auto metrics = runtime.run(connection->metrics()).value();
  const std::size_t successes = metrics->success_count();

  for (auto& [request, cryptographic_path] : std::vector<std::pair<wire::HsmRequest, bool>>{
           {echo_request(management, "x"), true}, {echo_request(cryptographic, "y"), false}}) {
    auto sending = cryptographic_path ? connection->send_to_cryptographic_e2e(request)
                                      : connection->send_to_management_e2e(request);
    auto reply = runtime.run(std::move(sending));
    ASSERT_FALSE(reply);
    EXPECT_TRUE(reply.error().is<HsmFailure::E2eSessionHandleMismatch>());
  }
  EXPECT_EQ(echoed, 0);
  EXPECT_EQ(metrics->success_count(), successes);
  EXPECT_EQ(metrics->pending_requests(), 0u);
}

TEST_F(ProviderTest, ANewOrFailedConnectionAnswersEveryRequestWithDisconnected) {
  auto connection = make_connection();
  auto e2e = runtime.run(connection->send_to_cryptographic_e2e(echo_request(1, "x")));
  ASSERT_FALSE(e2e.has_value());
  EXPECT_TRUE(e2e.error().is<HsmFailure::Disconnected>());
  auto management = runtime.run(connection->send_to_management_server(echo_request(1, "x")));
  ASSERT_FALSE(management.has_value());
  EXPECT_TRUE(management.error().is<HsmFailure::Disconnected>());
  auto handle = runtime.run(connection->get_hsm_management_session_handle());
  ASSERT_FALSE(handle.has_value());
  EXPECT_TRUE(handle.error().is<HsmFailure::Disconnected>());
  auto metrics = runtime.run(connection->metrics());
  ASSERT_FALSE(metrics.has_value());
  EXPECT_TRUE(metrics.error().is<HsmFailure::Disconnected>());
  EXPECT_FALSE(runtime.run(connection->is_healthy()));
}

// ---------------------------------------------------------------------------
// Throttling

class ThrottlingTest : public ProviderTest {
 protected:
  void SetUp() override {
    ProviderTest::SetUp();
    // Waits are recorded, not slept; the policy draws j = 0.5 every time.
    timings.retry_sleep = [this](std::chrono::nanoseconds wait) -> asio::awaitable<void> {
      std::lock_guard lock(mutex);
      waits.push_back(wait);
      co_return;
    };
  }
  static std::unique_ptr<link::Retry> standard_retry(std::uint64_t retries) {
    return std::make_unique<link::StandardRetry>(20s, retries, [] { return std::uint64_t{1} << 63; });
  }
  std::vector<std::string> throttling_warnings() {
    std::vector<std::string> out;
    for (const auto& event : capture.events()) {
      if (event.level == log::Level::Warn && (event.message.starts_with("HL001") || event.message.starts_with("Max")))
        out.push_back(event.message);
    }
    return out;
  }
  static std::string hl001(std::string_view wait, int retry, const std::string& hsm) {
    return fmt::format(
        "HL001: Throttling request and waiting {} for retry #{} on {}. For more information, refer to the YWK Quillon "
        "user guide\u2019s troubleshooting section on receiving messages indicating an HSM is throttled.",
        wait, retry, hsm);
  }

  std::mutex mutex;
  std::vector<std::chrono::nanoseconds> waits;
};

TEST_F(ThrottlingTest, ABusyHsmIsAskedAgainAfterThePolicysWaits) {
  auto connection = connected(false, standard_retry(2));
  const std::string hsm = connection->to_string();
  const std::uint32_t cryptographic = cryptographic_handle(*connection);
  auto& throttling = sim->hsm(0).device().throttling();

  // Busy twice, then served: three sends, two warnings, the answer returned.
  throttling.throttle(simulator::Match::command(kEchoOpcode), 2);
  auto reply = runtime.run(connection->send_to_cryptographic_e2e(echo_request(cryptographic, "in the end")));
  ASSERT_TRUE(reply) << reply.error().to_string();
  EXPECT_EQ(payload_text(*reply), "echo:in the end");
  EXPECT_EQ(throttling.throttled(), 2u);
  EXPECT_EQ(echoed, 1);
  EXPECT_EQ(waits, (std::vector<std::chrono::nanoseconds>{1s, 2s}));
  EXPECT_EQ(throttling_warnings(), (std::vector<std::string>{hl001("1000ms", 1, hsm), hl001("2000ms", 2, hsm)}));

  // Busy every time: the third busy answer is the caller's.
  capture.clear();
  throttling.throttle(simulator::Match::command(kEchoOpcode), 3);
  reply = runtime.run(connection->send_to_management_e2e(echo_request(management_handle(*connection), "never")));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->header().status, 187u);
  EXPECT_EQ(throttling.throttled(), 5u);
  EXPECT_EQ(throttling_warnings().size(), 2u);

  // Nothing else is retried, and the one-attempt entry never retries.
  capture.clear();
  throttling.throttle(simulator::Match::command(kEchoOpcode), 1);
  reply = runtime.run(connection->send_to_cryptographic_e2e_no_retry(echo_request(cryptographic, "once")));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->header().status, 187u);
  reply = runtime.run(connection->send_to_cryptographic_e2e(echo_request(cryptographic + 1, "mismatch")));
  ASSERT_FALSE(reply.has_value());
  EXPECT_TRUE(reply.error().is<HsmFailure::E2eSessionHandleMismatch>());
  EXPECT_TRUE(throttling_warnings().empty());
  EXPECT_TRUE(capture.contains(log::Level::Debug,
                               "Request will not be retried due to connection error: E2e session handle is different "
                               "from the passed in session handle."));

  EXPECT_EQ(runtime.run(connection->metrics()).value()->pending_requests(), 0u);
}

TEST_F(ThrottlingTest, ThePlansKindDecidesWhetherABusyAnswerIsSentAgain) {
  auto connection = connected(false, standard_retry(2));
  const std::uint32_t cryptographic = cryptographic_handle(*connection);
  const std::uint32_t management = management_handle(*connection);
  auto& throttling = sim->hsm(0).device().throttling();
  struct Case {
    RequestKind kind;
    SendPath path;
    bool resent;
  };
  // A busy HSM did nothing, so every kind but the one its caller resends
  // itself is sent again, on either session.
  const std::vector<Case> cases = {
      {RequestKind::Repeatable, SendPath::CryptographicE2e, true},
      {RequestKind::CreatesObject, SendPath::CryptographicE2e, true},
      {RequestKind::BoundToItsHsm, SendPath::ManagementE2e, true},
      {RequestKind::SentOnce, SendPath::CryptographicE2e, false},
      {RequestKind::SentOnce, SendPath::ManagementE2e, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("kind {}, path {}", static_cast<int>(c.kind), static_cast<int>(c.path)));
    capture.clear();
    throttling.throttle(simulator::Match::command(kEchoOpcode), 1);
    const int before = echoed;
    const std::uint32_t handle = c.path == SendPath::ManagementE2e ? management : cryptographic;
    auto reply = runtime.run(connection->send(echo_request(handle, "k"), {.path = c.path, .kind = c.kind}));
    ASSERT_TRUE(reply) << reply.error().to_string();
    EXPECT_EQ(reply->header().status, c.resent ? 0u : 187u);
    EXPECT_EQ(echoed - before, c.resent ? 1 : 0);
    EXPECT_EQ(throttling_warnings().size(), c.resent ? 1u : 0u);
    throttling.clear();
  }

  // On a live connection its caller took, one attempt whatever the kind:
  // the caller knows what reached the HSM and decides about another.
  throttling.throttle(simulator::Match::command(kEchoOpcode), 1);
  auto live = runtime.run(connection->hsm_connection_internal());
  ASSERT_TRUE(live);
  capture.clear();
  auto once = runtime.run(connection->send(echo_request(cryptographic, "l"), {.live = *live}));
  ASSERT_TRUE(once) << once.error().to_string();
  EXPECT_EQ(once->header().status, 187u);
  EXPECT_TRUE(throttling_warnings().empty());
}

TEST_F(ThrottlingTest, WithoutAPolicyABusyAnswerIsReturnedAtOnce) {
  auto connection = connected();
  sim->hsm(0).device().throttling().throttle(simulator::Match::command(kEchoOpcode), 1);
  auto reply = runtime.run(connection->send_to_cryptographic_e2e(echo_request(cryptographic_handle(*connection), "x")));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->header().status, 187u);
  EXPECT_TRUE(waits.empty());
  EXPECT_TRUE(throttling_warnings().empty());
}

TEST_F(ThrottlingTest, ALostLinkEndsTheRequestWithoutAWaitOrASecondSend) {
  // A request whose link dropped may have run on the HSM: sent again on
  // another link, a key generation would run twice.
  auto connection = connected(false, standard_retry(2));
  sim->hsm(0).faults().close_on(simulator::Match::command(kEchoOpcode));
  auto reply =
      runtime.run(connection->send_to_cryptographic_e2e(echo_request(cryptographic_handle(*connection), "once")));
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().is<HsmFailure::Disconnected>()) << reply.error().to_string();
  EXPECT_EQ(sim->hsm(0).requests().count(simulator::Match::command(kEchoOpcode)), 1u);
  EXPECT_TRUE(waits.empty());
  EXPECT_TRUE(throttling_warnings().empty());
}

TEST_F(ThrottlingTest, ThePolicyNeverGetsMoreThan255Retries) {
  auto connection = connected(false, standard_retry(1000));
  sim->hsm(0).device().throttling().throttle(simulator::Match::command(kEchoOpcode), 1000);
  auto reply = runtime.run(connection->send_to_cryptographic_e2e(echo_request(cryptographic_handle(*connection), "x")));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->header().status, 187u);
  EXPECT_EQ(sim->hsm(0).device().throttling().throttled(), 256u);
  const auto warnings = throttling_warnings();
  ASSERT_EQ(warnings.size(), 256u);
  EXPECT_TRUE(warnings[254].find("for retry #255 on") != std::string::npos);
  EXPECT_EQ(warnings.back(), "Max retry #255 reached. Will not retry further.");
}

TEST_F(ThrottlingTest, TheKeyMaterialPathsCheckTheSessionAndRetryLikeTheOthers) {
  auto connection = connected(false, standard_retry(2));
  const std::uint32_t cryptographic = cryptographic_handle(*connection);
  auto& throttling = sim->hsm(0).device().throttling();
  const auto secret_request = [](const wire::HsmRequest& plain) {
    const auto body = plain.payload_slice();
    auto secret = wire::SecretHsmRequest::create(
        plain.header(),
        std::vector<std::uint8_t>(plain.extended_header_slice().begin(), plain.extended_header_slice().end()),
        support::SecretVec(std::vector<std::uint8_t>(body.begin(), body.end())));
    if (!secret) throw std::runtime_error(secret.error().to_string());
    return std::move(*secret);
  };

  // A reply opened into locked memory, after one busy answer.
  throttling.throttle(simulator::Match::command(kEchoOpcode), 1);
  auto opened = runtime.run(connection->secret_send_to_cryptographic_e2e_with_operation_configuration(
      echo_request(cryptographic, "k"), {5s}));
  ASSERT_TRUE(opened) << opened.error().to_string();
  EXPECT_EQ(std::string(opened->payload().begin(), opened->payload().end()), "echo:k");
  EXPECT_EQ(throttling_warnings(), (std::vector<std::string>{hl001("1000ms", 1, connection->to_string())}));

  // A request kept in locked memory goes once, busy or not.
  auto reply = runtime.run(
      connection->send_secure_request_to_cryptographic_e2e_no_retry(secret_request(echo_request(cryptographic, "m"))));
  ASSERT_TRUE(reply) << reply.error().to_string();
  EXPECT_EQ(payload_text(*reply), "echo:m");
  throttling.throttle(simulator::Match::command(kEchoOpcode), 1);
  reply = runtime.run(
      connection->send_secure_request_to_cryptographic_e2e_no_retry(secret_request(echo_request(cryptographic, "b"))));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->header().status, 187u);
  EXPECT_EQ(throttling_warnings().size(), 1u);

  // Both refuse a request built for the other session, unsent.
  const std::uint32_t management = management_handle(*connection);
  const int sent = echoed;
  opened = runtime.run(
      connection->secret_send_to_cryptographic_e2e_with_operation_configuration(echo_request(management, "x"), {5s}));
  ASSERT_FALSE(opened.has_value());
  EXPECT_TRUE(opened.error().is<HsmFailure::E2eSessionHandleMismatch>());
  reply = runtime.run(
      connection->send_secure_request_to_cryptographic_e2e_no_retry(secret_request(echo_request(management, "y"))));
  ASSERT_FALSE(reply.has_value());
  EXPECT_TRUE(reply.error().is<HsmFailure::E2eSessionHandleMismatch>());
  EXPECT_EQ(echoed, sent);
  EXPECT_EQ(runtime.run(connection->metrics()).value()->pending_requests(), 0u);
}

// ---------------------------------------------------------------------------
// The replayed login

TEST_F(ProviderTest, TheReplayedLoginDecidesTheFinalState) {
  using U = UpdateHsmConnectionStateError;
  using L = core::LoginError;
  struct Case {
    const char* what;
    std::expected<void, U> replay;
    S state;
    std::string error;
    int cleanups;
  };
  const std::string hsm = fmt::format("127.0.0.1:{}", sim->hsm(0).port());
  const std::vector<Case> cases = {
      {"replayed", {}, S::Ready, "", 0},
      {"incorrect credentials", std::unexpected(U(U::Login{L::IncorrectAuthenticationCredentials{}})),
       S::FailedAuthentication,
       "The HSM " + hsm +
           " could not be authenticated with the rest of the fleet and needs manual action to synchronize. Incorrect "
           "authentication credentials",
       0},
      {"device failure", std::unexpected(U(U::Login{L(core::CommonDeviceError(core::CommonDeviceError::DeviceError))})),
       S::Disconnected,
       "The HSM " + hsm +
           " could not be authenticated with the rest of the fleet and needs manual action to synchronize. A problem "
           "has occurred with the device.",
       1},
      {"MFA credentials kept", std::unexpected(U(U::MfaCredentials{})), S::FailedAuthentication,
       "Failed to initialize qv1 context. Cannot update HSM connection when MFA credentials are present.", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto connection = make_connection();
    auto updater = std::make_shared<FakeStateUpdater>();
    updater->replay_outcome = c.replay;
    auto outcome = runtime.run(connection->connect_and_update_state(updater));
    EXPECT_EQ(outcome ? "" : outcome.error().to_string(), c.error);
    EXPECT_EQ(updater->replays, 1);
    EXPECT_EQ(updater->cleanups, c.cleanups);
    EXPECT_EQ(runtime.run(connection->state()), c.state);
    // A connection kept after a refused login still reaches its HSM, but is
    // not healthy, so nobody picks it.
    EXPECT_EQ(runtime.run(connection->hsm_connection_internal()).has_value(), c.state != S::Disconnected);
    EXPECT_EQ(runtime.run(connection->is_healthy()), c.state == S::Ready);
  }
}

TEST_F(ProviderTest, TheStateDecidesWhatAConnectMayDo) {
  auto connection = make_connection();
  auto updater = std::make_shared<FakeStateUpdater>();
  updater->hold_replay = true;
  auto first = support::create_child_task_on_cluster(runtime.executor(), connection->connect_and_update_state(updater));
  runtime.run(updater->replay_started.notified());

  // `Connected`, the replay under way: another connect is refused, requests
  // already reach the HSM, and only `Connected` may become `FailedAuthentication`.
  EXPECT_EQ(runtime.run(connection->state()), S::Connected);
  auto second = runtime.run(connection->connect_and_update_state({}));
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().debug_string(), "ConnectingInProgress");
  EXPECT_TRUE(runtime.run(connection->hsm_connection_internal()).has_value());
  EXPECT_FALSE(runtime.run(connection->is_healthy()));

  // A disconnect meanwhile wins over the replay's success.
  runtime.run(connection->to_disconnected({}));
  updater->release_replay.notify_one();
  auto outcome = runtime.run(first.join());
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->error().debug_string(), "Disconnected");
  EXPECT_EQ(runtime.run(connection->state()), S::Disconnected);
  auto transition = runtime.run(connection->to_failed_authentication());
  ASSERT_FALSE(transition.has_value());
  EXPECT_EQ(transition.error().to_string(), "Can not transition from Disconnected to FailedAuthentication.");

  // `Ready` refuses a connect and `FailedAuthentication`.
  ASSERT_TRUE(runtime.run(connection->connect_and_update_state({})));
  auto connect_again = runtime.run(connection->connect_and_update_state({}));
  ASSERT_FALSE(connect_again.has_value());
  EXPECT_EQ(connect_again.error().debug_string(), "InvalidStateTransition(Ready, Connecting)");
  auto failed_auth = runtime.run(connection->to_failed_authentication());
  ASSERT_FALSE(failed_auth.has_value());
  EXPECT_EQ(failed_auth.error().debug_string(), "InvalidStateTransition(Ready, FailedAuthentication)");
  EXPECT_EQ(runtime.run(connection->state()), S::Ready);
}

// ---------------------------------------------------------------------------
// Reconnection

TEST_F(ProviderTest, ReconnectsAfterALostLinkAndReplaysItsState) {
  auto connection = connected();
  auto updater = std::make_shared<FakeStateUpdater>();
  const std::uint32_t old_handle = cryptographic_handle(*connection);
  auto old_metrics = runtime.run(connection->metrics()).value();
  ASSERT_TRUE(runtime.run(connection->send_to_cryptographic_e2e(echo_request(old_handle, "before"))));
  EXPECT_EQ(old_metrics->success_count(), 4u);  // the connect's three requests, then this one

  // A healthy connection is left alone.
  runtime.run(HsmConnection::reconnect_if_not_reconnecting(connection, updater));
  EXPECT_EQ(updater->replays, 0);

  // The links fail; they wake the monitor.
  sim->hsm(0).close_links();
  runtime.run(reconnect.notified());
  EXPECT_FALSE(runtime.run(connection->is_healthy()));
  EXPECT_EQ(runtime.run(connection->state()), S::Ready);

  runtime.run(HsmConnection::reconnect_if_not_reconnecting(connection, updater));
  EXPECT_EQ(runtime.run(connection->state()), S::Ready);
  EXPECT_TRUE(runtime.run(connection->is_healthy()));
  EXPECT_EQ(updater->cleanups, 1);  // for the old live connection
  EXPECT_EQ(updater->replays, 1);   // the login, replayed on the new one
  EXPECT_TRUE(capture.contains(log::Level::Info, "Connection " + connection->hsm_info().debug_string() +
                                                     " is unhealthy, attempting to reconnect"));

  // New sessions and new metrics; a request built for the old session is refused.
  const std::uint32_t new_handle = cryptographic_handle(*connection);
  EXPECT_NE(new_handle, old_handle);
  auto new_metrics = runtime.run(connection->metrics()).value();
  EXPECT_NE(new_metrics, old_metrics);
  EXPECT_EQ(new_metrics->success_count(), 3u);  // the new connect's own
  auto stale = runtime.run(connection->send_to_cryptographic_e2e(echo_request(old_handle, "stale")));
  ASSERT_FALSE(stale.has_value());
  EXPECT_TRUE(stale.error().is<HsmFailure::E2eSessionHandleMismatch>());
  auto reply = runtime.run(connection->send_to_cryptographic_e2e(echo_request(new_handle, "after")));
  ASSERT_TRUE(reply) << reply.error().to_string();
  EXPECT_EQ(payload_text(*reply), "echo:after");
}

TEST_F(ProviderTest, TheMonitorsRepairLeavesFailedAuthenticationAlone) {
  auto connection = make_connection();
  auto updater = std::make_shared<FakeStateUpdater>();
  updater->replay_outcome = std::unexpected(UpdateHsmConnectionStateError::Login{core::LoginError::UserLocked{}});
  ASSERT_FALSE(runtime.run(connection->connect_and_update_state(updater)));
  ASSERT_EQ(runtime.run(connection->state()), S::FailedAuthentication);

  runtime.run(HsmConnection::reconnect_if_not_reconnecting(connection, updater));
  EXPECT_EQ(updater->replays, 1);
  EXPECT_EQ(runtime.run(connection->state()), S::FailedAuthentication);

  // A reconnect (as a logout makes) starts over, with no replay.
  ASSERT_TRUE(runtime.run(connection->reconnect({})));
  EXPECT_EQ(runtime.run(connection->state()), S::Ready);
}

TEST_F(ProviderTest, AFailedReconnectIsLoggedAndLeavesTheConnectionDisconnected) {
  auto connection = connected();
  auto updater = std::make_shared<FakeStateUpdater>();
  updater->fail_cleanup = true;
  sim->hsm(0).faults().add({simulator::Match::command(146), simulator::fault::Status{130}, std::nullopt});
  runtime.run(connection->to_disconnected(updater));
  EXPECT_TRUE(capture.contains(log::Level::Warn, "Hsm connection cleanup failed: Provider has disconnected."));

  runtime.run(HsmConnection::reconnect_if_not_reconnecting(connection, updater));
  EXPECT_EQ(runtime.run(connection->state()), S::Disconnected);
  bool logged = false;
  for (const auto& event : capture.events()) {
    logged =
        logged || (event.level == log::Level::Warn &&
                   event.message.starts_with("CC000: Failed to reconnect " + connection->hsm_info().debug_string() +
                                             ". Error: Failed to initialize qv1 context."));
  }
  EXPECT_TRUE(logged);
}

// The engine's stop winds the links down under a reconnect that is still
// connecting, at whichever step it is: the reconnect fails, but for the
// stop's sake, not the HSM's.
struct HeldStep {
  const char* name;
  simulator::Match request;
  std::string failure;  // how the reconnect's failure begins
  // The step of the cryptographic link, made second: the management link's
  // requests of the step go through first.
  bool cryptographic_link = false;
};

class StoppedReconnectTest : public ProviderTest, public ::testing::WithParamInterface<HeldStep> {};

TEST_P(StoppedReconnectTest, IsNoFault) {
  auto connection = connected();
  auto updater = std::make_shared<FakeStateUpdater>();
  runtime.run(connection->to_disconnected(updater));
  const simulator::Match held = GetParam().request;
  std::size_t seen = sim->hsm(0).requests().count(held);
  if (GetParam().cryptographic_link) {
    // One connect made the step on both links, as many requests on each.
    const std::size_t per_link = seen / 2;
    sim->hsm(0).faults().add({held, simulator::fault::Delay{0ms}, per_link});
    seen += per_link;
  }
  sim->hsm(0).faults().hold_replies(held);
  capture.clear();

  auto reconnecting =
      asio::co_spawn(asio::make_strand(runtime.executor()),
                     HsmConnection::reconnect_if_not_reconnecting(connection, updater), asio::use_future);
  ASSERT_TRUE(sim->hsm(0).wait_for_requests(held, seen + 1));
  const auto before_the_stop = capture.events().size();
  // The links stay held by the reconnect until it ends: their tasks are
  // left running, which the wind-down reports, and what matters here is the
  // reconnect's end.
  (void)runtime.run(
      link::wind_down_links(link::DispatcherError::Disconnected{"Send Failed. The runtime is stopping."}, 0s));
  ASSERT_EQ(reconnecting.wait_for(90s), std::future_status::ready);
  reconnecting.get();

  EXPECT_EQ(runtime.run(connection->state()), S::Disconnected);
  const std::string ended = "Reconnect of " + connection->hsm_info().debug_string() + " ended by the stop. Error: ";
  bool told = false;
  const auto events = capture.events();
  for (std::size_t i = 0; i < events.size(); ++i) {
    const auto& event = events[i];
    told = told || (event.level == log::Level::Debug && event.message.starts_with(ended + GetParam().failure));
    EXPECT_LT(event.level, log::Level::Warn) << event.target << ": " << event.message;
    // What the stop made the client say (the steps before it tell of the
    // reconnect, the simulator of itself) is no more than DEBUG.
    if (i >= before_the_stop && !event.target.starts_with("quillon_hsm_simulator")) {
      EXPECT_LT(event.level, log::Level::Info) << event.target << ": " << event.message;
    }
  }
  EXPECT_TRUE(told);
}

INSTANTIATE_TEST_SUITE_P(
    AtEachStep, StoppedReconnectTest,
    ::testing::Values(HeldStep{"VersionExchange", simulator::Match::message(10),
                               "Failed to exchange version information with the server. Failed to exchange version "
                               "with the server. Error: Server is disconnected. Error: Tls disconnected. Reason: Send "
                               "Failed. The runtime is stopping."},
                      HeldStep{"ApplicationInitialisation", simulator::Match::command(146), ""},
                      HeldStep{"EndToEndHandshake", simulator::Match::message(75), ""},
                      HeldStep{"CryptographicEndToEndHandshake", simulator::Match::message(75), "", true},
                      HeldStep{"SessionAuthorisation", simulator::Match::command(0xdd), ""},
                      HeldStep{"PartitionRead", simulator::Match::command(162), ""}),
    [](const ::testing::TestParamInfo<HeldStep>& step) { return std::string(step.param.name); });

// The process's exit (a host that ends, not the engine's finish: the links
// are not wound down) gives up a reconnect whose link is being made. The
// reconnect's end says so, from the value of its failure, and names no
// time-out and no fault of the HSM's.
TEST_F(ProviderTest, AReconnectTheExitEndsIsNoFault) {
  SilentListener silent;
  port_override = silent.port();
  auto exiting = std::make_shared<std::atomic<bool>>(false);
  timings.connect.link.exiting = [exiting] { return exiting->load(); };
  auto connection = make_connection();
  auto updater = std::make_shared<FakeStateUpdater>();

  auto reconnecting =
      asio::co_spawn(asio::make_strand(runtime.executor()),
                     HsmConnection::reconnect_if_not_reconnecting(connection, updater), asio::use_future);
  ASSERT_TRUE(silent.wait_for_connection());
  exiting->store(true);
  ASSERT_EQ(reconnecting.wait_for(90s), std::future_status::ready);
  reconnecting.get();

  EXPECT_EQ(runtime.run(connection->state()), S::Disconnected);
  EXPECT_TRUE(capture.contains(log::Level::Debug, "Reconnect of " + connection->hsm_info().debug_string() +
                                                      " ended by the stop. Error: Failed to initialize qv1 context. "
                                                      "Connecting was stopped: the process is exiting."));
  for (const auto& event : capture.events()) {
    EXPECT_LT(event.level, log::Level::Warn) << event.target << ": " << event.message;
  }
}

// A plain request on a link (not end to end) that the runtime's wind-down
// fails: the lost link is the stop's, told at DEBUG, and the operation that
// maps the failure says so at DEBUG too.
TEST_F(ProviderTest, APlainRequestTheWindDownFailsIsNoFault) {
  auto connection = connected();
  const auto plain_echo = simulator::Match::message(kPlainEchoType);
  sim->hsm(0).faults().hold_replies(plain_echo);
  capture.clear();
  wire::korv_msg_fixed header{};
  header.msg_type = kPlainEchoType;
  auto plain = wire::HsmRequest::create(header, {}, {1, 2, 3}, wire::BodySecrecy::Plain);
  ASSERT_TRUE(plain);
  auto sending = support::create_child_task_on_cluster(runtime.executor(),
                                                       connection->send_to_management_server(std::move(*plain)));
  ASSERT_TRUE(sim->hsm(0).wait_for_requests(plain_echo, 1));
  (void)runtime.run(
      link::wind_down_links(link::DispatcherError::Disconnected{"Send Failed. The runtime is stopping."}, 0s));
  auto ended = runtime.run(sending.join());
  ASSERT_TRUE(ended.has_value());
  auto& answer = *ended;
  ASSERT_FALSE(answer.has_value());
  EXPECT_TRUE(support::caused_by_stop(answer.error()));
  (void)map_common_errors<core::LoginError>(std::move(answer.error()));

  EXPECT_TRUE(capture.contains(log::Level::Debug,
                               "Disconnected with server. Message: Tls disconnected. Reason: Send Failed. The runtime "
                               "is stopping."));
  EXPECT_TRUE(capture.contains(log::Level::Debug, "Operation ended by the stop. Error: HSM is disconnected"));
  for (const auto& event : capture.events()) {
    if (event.target.starts_with("quillon_hsm_simulator")) continue;
    EXPECT_LT(event.level, log::Level::Info) << event.target << ": " << event.message;
  }
}

// ---------------------------------------------------------------------------
// Keep-alives

TEST_F(ProviderTest, KeepAlivesProbeEveryLink) {
  // One link carries one keep-alive at a time: the worker's first one (sent
  // at once) is let through before the test sends its own, and no second
  // one comes.
  timings.connect.keep_alive = link::KeepAliveSettings({.period = 1h});
  const std::string processed = "Keep-alive processed for 127.0.0.1";
  auto separate = connected();
  ASSERT_TRUE(capture.wait_for_count(processed, 1));
  auto live = runtime.run(separate->hsm_connection_internal()).value();
  EXPECT_EQ(live->get_sender_id(), "127.0.0.1");
  auto probed = runtime.run(live->send_keepalive());
  EXPECT_TRUE(probed) << probed.error().to_string();

  // A reply of the wrong type fails and counts once.
  auto shared = connected(/*shared_link=*/true);
  ASSERT_TRUE(capture.wait_for_count(processed, 2));
  auto shared_live = runtime.run(shared->hsm_connection_internal()).value();
  const std::size_t errors = shared_live->metrics()->error_count();
  sim->hsm(0).faults().answer_with_type(wire::keep_alive::kKeepAliveMsgType, 5);
  probed = runtime.run(shared_live->send_keepalive());
  ASSERT_FALSE(probed);
  EXPECT_EQ(probed.error().to_string(),
            "Internal error occurred. Error: Invalid message type 5 in Keep Alive response header");
  EXPECT_EQ(shared_live->metrics()->error_count(), errors + 1);
}

TEST_F(ProviderTest, AnHsmThatStopsAnsweringKeepAlivesIsUnhealthyUntilConnectedAgain) {
  // The system's keep-alive, on ticks and a link clock the test moves: a
  // keep-alive every 3 s, 2 s for its reply, the HSM given up at the third
  // failure in a row.
  quillon::testing::ManualTicks ticks;
  auto clock = std::make_shared<quillon::testing::ManualClock>();
  timings.keep_alive_ticks = ticks.wait_until();
  timings.connect.link.clock = clock;
  const std::string processed = "Keep-alive processed for 127.0.0.1";
  const std::string failed = "Keep-alive failed for 127.0.0.1. Internal Error: ";
  const std::string given_up =
      "CC000: Maximum keep-alive attempts have been reached for 127.0.0.1. Stopping keep-alive task.";
  auto connection = connected(/*shared_link=*/true);  // one keep-alive per tick
  auto old_live = runtime.run(connection->hsm_connection_internal()).value();
  ticks.release();
  ASSERT_TRUE(capture.wait_for_count(processed, 1));

  sim->hsm(0).faults().stop_keep_alives();
  const auto keep_alive = simulator::Match::message(3);
  const std::size_t seen_before = sim->hsm(0).requests().count(keep_alive);
  for (std::size_t failures = 1; failures <= 3; ++failures) {
    SCOPED_TRACE(failures);
    ticks.release();
    // The time moves only once the HSM has the keep-alive, so its reply
    // deadline was set from the time before.
    ASSERT_TRUE(sim->hsm(0).wait_for_requests(keep_alive, seen_before + failures));
    // And the worker waits for its next tick already, so it counts this
    // failure only when that tick comes, not as it loops.
    ASSERT_TRUE(ticks.wait_until_asked(failures + 2));
    // Its reply is waited for until 2 s have passed, not less.
    const auto now = clock->now();
    ASSERT_TRUE(clock->wait_for_alarm_due_by(now + 2s));
    EXPECT_FALSE(clock->wait_for_alarm_due_by(now + 2s - 1ns, 0s));
    clock->advance(2s);
    ASSERT_TRUE(capture.wait_for_prefix_count(failed, failures));
    EXPECT_EQ(capture.count(given_up), 0u);
  }
  // The worker sees the third failure when it has started the next tick's
  // keep-alive, gives up and wakes the monitor.
  ticks.release();
  ASSERT_TRUE(capture.wait_for_count(given_up, 1));
  runtime.run(reconnect.notified());
  EXPECT_FALSE(runtime.run(connection->is_healthy()));
  const auto asked = ticks.asked_for();
  ASSERT_EQ(asked.size(), 5u);
  for (std::size_t tick = 1; tick < asked.size(); ++tick) EXPECT_EQ(asked[tick] - asked[tick - 1], 3s) << tick;
  // The links stay up: only the keep-alives tell that the HSM is lost.
  EXPECT_TRUE(old_live->is_healthy());

  // The HSM answers again, and the monitor's repair connects it anew.
  sim->hsm(0).faults().clear();
  auto updater = std::make_shared<FakeStateUpdater>();
  runtime.run(HsmConnection::reconnect_if_not_reconnecting(connection, updater));
  EXPECT_EQ(updater->cleanups, 1);
  EXPECT_EQ(updater->replays, 1);
  EXPECT_EQ(runtime.run(connection->state()), S::Ready);
  EXPECT_NE(runtime.run(connection->hsm_connection_internal()).value().get(), old_live.get());
  EXPECT_TRUE(runtime.run(connection->is_healthy()));
}

// ---------------------------------------------------------------------------
// Out-of-band messages

TEST_F(ProviderTest, ClusterInformationFromTheHsmReachesThePool) {
  auto connection = connected();
  const std::vector<simulator::ClusterMember> members{{"10.0.0.2", 2225, 1, 7, 1}, {"10.0.0.3", 2225, 2, 9, 0}};
  // Sent on both links, so it arrives twice; the first is looked at.
  EXPECT_EQ(sim->hsm(0).send_unsolicited(simulator::cluster_info_message(4, members)), 2u);
  runtime.run(received->arrived.notified());
  std::lock_guard lock(received->mutex);
  ASSERT_GE(received->received.size(), 1u);
  const ClusterInfo& info = received->received[0];
  EXPECT_EQ(info.version, 4u);
  ASSERT_EQ(info.servers.size(), 3u);
  EXPECT_EQ(info.servers[0], connection->hsm_info());
  EXPECT_EQ(info.servers[1].debug_string(), "HSM { IP: \"10.0.0.2\", Port: 2225 }");
  EXPECT_TRUE(info.servers[1].enabled());
  EXPECT_FALSE(info.servers[2].enabled());
}

TEST_F(ProviderTest, AMitigationAnswerWakesTheTaskWaitingForIt) {
  auto connection = connected();
  support::Notify waiting = received->pool->tracker->track(5, 1);  // key 5 on node 1 (this HSM)
  sim->hsm(0).send_unsolicited(simulator::key_mitigation_answer(5));
  runtime.run(waiting.notified());
  EXPECT_TRUE(capture.wait_for_count("Mitigation was successful for hsm key handle 5 on node id 1", 1));
}

}  // namespace
}  // namespace quillon::provider::testing
