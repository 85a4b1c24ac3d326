// Logout, cluster activation, masked users, key registration and the session
// keys of a lost connection against a simulated three-HSM cluster, with the
// HSM refusals each must fold, and a logout that meets the monitor's repair
// of an HSM its session keys live on.

#include "provider/keys/key_operation_tracking.hpp"
#include "provider/session_registry.hpp"
#include "simulator/base/faults.hpp"
#include "simulator/base/message_types.hpp"
#include "support/async/notify.hpp"
#include "support/async/task.hpp"
#include "tests/provider/key_fixture.hpp"

#include <openssl/pem.h>
#include <openssl/sha.h>

#include <atomic>

namespace quillon::provider::testing {
namespace {

using core::ActivateClusterError;
using core::ExtractMaskedUserError;
using core::InsertMaskedUserError;
using core::LogoutError;
using core::ModifyUserError;

// A point where a task stops while the test holds it: once armed, the task
// says it arrived and waits until the test lets it go.
struct Gate {
  std::atomic<bool> armed{false};
  support::Notify arrived;
  support::Notify released;
};

asio::awaitable<void> pass_gate(std::shared_ptr<Gate> gate) {
  if (!gate->armed) co_return;
  gate->arrived.notify_one();
  co_await gate->released.notified();
}

asio::awaitable<std::vector<std::shared_ptr<HsmConnection>>> listed_after(
    std::shared_ptr<Gate> gate, asio::awaitable<std::vector<std::shared_ptr<HsmConnection>>> listing) {
  co_await pass_gate(gate);
  co_return co_await std::move(listing);
}

// The test host that keeps the cluster's key state too, so that the
// sessions it opens can hold session keys.
class KeyedSessionHost : public PoolSessionHost, public KeyHost {
 public:
  KeyedSessionHost(std::shared_ptr<ConnectionPool> pool, const std::shared_ptr<ClusterStateUpdater>& updater,
                   std::shared_ptr<PoolKeyHost> keys)
      : PoolSessionHost(std::move(pool), updater), keys_(std::move(keys)) {}
  // Every listing of the usable HSMs, the sessions' and their keys', passes
  // `listing` first.
  asio::awaitable<std::vector<std::shared_ptr<HsmConnection>>> get_hsm_connections() override {
    return listed_after(listing, PoolSessionHost::get_hsm_connections());
  }
  std::shared_ptr<Gate> listing = std::make_shared<Gate>();
  asio::awaitable<std::shared_ptr<HsmConnection>> choose_hsm_connection(
      std::vector<std::shared_ptr<HsmConnection>> candidates) override {
    return keys_->choose_hsm_connection(std::move(candidates));
  }
  std::shared_ptr<HsmConnection> choose_creating_connection(
      const std::vector<std::shared_ptr<HsmConnection>>& candidates, ChoiceFor scope) override {
    return keys_->choose_creating_connection(candidates, scope);
  }
  KeyRegistry& key_registry() override { return keys_->key_registry(); }

 private:
  std::shared_ptr<PoolKeyHost> keys_;
};

class SessionAdminTest : public KeyTest {
 protected:
  void SetUp() override {
    KeyTest::SetUp();
    auto keyed = std::make_shared<KeyedSessionHost>(pool, replaying, key_host);
    listing = keyed->listing;
    host = keyed;
    session = TavrinSession::create(host, ProviderSessionId{1}, core::SessionType::ReadWrite);
  }

  // A session key of `owner` on HSM `index`, tracked as its creation would;
  // the caller holds it, the session only links to it.
  std::shared_ptr<EphemeralHsmKey> session_key(const std::shared_ptr<TavrinSession>& owner, std::size_t index) {
    auto key = create_ephemeral_hsm_key(generate_aes(index, false), connection_of(index), std::nullopt);
    runtime.run(track_ephemeral_key(owner->key_session(), HsmKey(key)));
    return key;
  }
  bool tracked(const std::shared_ptr<EphemeralHsmKey>& key) {
    return key_host->key_registry().operation_trackers.contains(key->handle());
  }
  std::size_t listed_keys(const std::shared_ptr<TavrinSession>& owner) {
    return owner->key_session()->ephemeral_keys.size();
  }
  std::size_t requests_to(std::size_t index) { return sim->hsm(index).requests().count(simulator::Match::any()); }

  std::size_t requests_to_all(std::uint16_t opcode) {
    return requests(0, opcode) + requests(1, opcode) + requests(2, opcode);
  }
  std::expected<void, LogoutError> logout() { return runtime.run(session->logout()); }
  std::optional<std::string> logged_in_user() { return runtime.run(session->last_logged_in_username()); }
  void for_each_hsm(const std::function<void(users::UserStore&)>& change) {
    for (std::size_t i = 0; i < 3; ++i) hsm(i).with_state([&](simulator::DeviceState& state) { change(*state.users); });
  }
  std::size_t logged(std::string_view prefix) {
    const auto events = capture.events();
    return static_cast<std::size_t>(
        std::count_if(events.begin(), events.end(), [&](const auto& e) { return e.message.starts_with(prefix); }));
  }
  void refuse_everywhere(std::uint16_t opcode, std::uint32_t code) {
    for (std::size_t i = 0; i < 3; ++i) users::refuse_next(hsm(i), opcode, code);
  }

  // What the host's listings of the usable HSMs pass first.
  std::shared_ptr<Gate> listing;
};

// --- logout --------------------------------------------------------------------

TEST_F(SessionAdminTest, LogoutEndsTheLoginEverywhereAndReconnectsWithoutReplay) {
  ASSERT_TRUE(login());
  // Every open session's keys go, those of sessions other than the caller's
  // too; a session already dropped is passed over.
  auto other = TavrinSession::create(host, ProviderSessionId{2}, core::SessionType::ReadWrite);
  auto dropped = TavrinSession::create(host, ProviderSessionId{3}, core::SessionType::ReadWrite);
  const std::vector<std::shared_ptr<EphemeralHsmKey>> made = {session_key(session, 0), session_key(session, 1),
                                                              session_key(other, 2)};
  auto orphan = session_key(dropped, 2);
  host->sessions = {session, other, dropped};
  dropped.reset();
  for (std::size_t i = 0; i < 3; ++i) ASSERT_EQ(users::logged_in(hsm(i)), std::vector<std::string>{"admin"});
  const auto logins = requests_to_all(users::kLoginOpcode);

  ASSERT_TRUE(logout());

  EXPECT_EQ(requests_to_all(users::kLogoutOpcode), 3u);
  EXPECT_FALSE(holds(0, made[0]->handle()));
  EXPECT_FALSE(holds(1, made[1]->handle()));
  EXPECT_FALSE(holds(2, made[2]->handle()));
  for (const auto& key : made) EXPECT_FALSE(tracked(key)) << key->handle();
  EXPECT_EQ(listed_keys(session), 0u);
  EXPECT_EQ(listed_keys(other), 0u);
  EXPECT_TRUE(holds(2, orphan->handle()));
  EXPECT_EQ(capture.count("Deleting session keys for session Session id: 3"), 0u);
  EXPECT_EQ(logged_in_user(), std::nullopt);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(users::logged_in(hsm(i)).empty()) << i;
    // Every connection was taken down and connected again, and the record
    // it found was empty: nothing was replayed.
    EXPECT_EQ(state_of(i), InternalStateDiscriminants::Ready) << i;
  }
  EXPECT_EQ(requests_to_all(users::kLoginOpcode), logins);
  EXPECT_TRUE(login());
}

TEST_F(SessionAdminTest, LogoutFoldsTheRefusalsOfTheHsms) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> codes;  // per HSM, 0: accepts
    std::optional<std::string> error;  // none: success
  };
  const std::vector<Case> cases = {
      {"two refuse, one accepts", {160, 160, 0}, std::nullopt},
      {"all say nobody is logged in", {160, 160, 160}, "No valid login found to logout"},
      {"all fail otherwise: the firmware error",
       {192, 192, 192},
       "An expected error has occurred while processing the request. Internal error code: 0x000000C0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(login());
    for (std::size_t i = 0; i < 3; ++i) {
      if (c.codes[i] != 0) users::refuse_next(hsm(i), users::kLogoutOpcode, c.codes[i]);
    }
    auto result = logout();
    if (!c.error) {
      EXPECT_TRUE(result) << result.error().to_string();
      EXPECT_EQ(logged_in_user(), std::nullopt);
      continue;
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), *c.error);
    // Nothing changed: the login stays recorded for the replays.
    EXPECT_EQ(logged_in_user(), "admin");
    ASSERT_TRUE(logout());
  }
  EXPECT_EQ(logged("Failed to logout of "), 8u);
}

// An HSM ends the login together with the session of a link that presents
// the client's own identity, and answers that link's logout packet with the
// status of an invalid session handle: there, that answer is the logout done.
class MtlsLogoutTest : public SessionAdminTest {
 protected:
  MtlsLogoutTest() {
    tune_pool = [](ConnectionPoolSettings& settings) {
      settings.authentication_data.hsm_tls_client_identity = settings.authentication_data.client_identity;
    };
  }
};

void answer_logouts_with_status(simulator::Simulator& sim, std::uint32_t status) {
  for (std::size_t i = 0; i < 3; ++i) {
    sim.hsm(i).faults().add({simulator::Match::command(users::kLogoutOpcode), simulator::fault::Status{status}, 1});
  }
}

TEST_F(MtlsLogoutTest, AnInvalidSessionHandleAnswersTheLogoutOfALinkWithItsOwnIdentity) {
  struct Case {
    std::uint32_t status;
    bool ends_the_login;
  };
  // Another status of the same kind is a refusal like any other.
  for (const Case c : {Case{144, true}, Case{139, false}}) {
    SCOPED_TRACE(c.status);
    ASSERT_TRUE(login());
    answer_logouts_with_status(*sim, c.status);
    auto result = logout();
    EXPECT_EQ(result.has_value(), c.ends_the_login);
    if (!result) {
      ASSERT_TRUE(logout());
    }
  }
}

TEST_F(SessionAdminTest, AnInvalidSessionHandleFailsTheLogoutOfALinkWithoutItsOwnIdentity) {
  ASSERT_TRUE(login());
  answer_logouts_with_status(*sim, 144);
  auto result = logout();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(),
            "Received error from the server. Error: Invalid session handle passed in the command. Internal error code: "
            "0x00000090");
}

TEST_F(SessionAdminTest, LogoutWithoutLoginOrHsmSendsNothing) {
  auto key = session_key(session, 1);
  host->sessions = {session};
  auto result = logout();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is<LogoutError::UserNotLoggedIn>());
  EXPECT_TRUE(holds(1, key->handle()));
  EXPECT_EQ(listed_keys(session), 1u);

  ASSERT_TRUE(login());
  for (std::size_t i = 0; i < 3; ++i) sim->hsm(i).faults().close_on(simulator::Match::any());
  for (std::size_t i = 0; i < 3; ++i) runtime.run(connection_of(i)->to_disconnected(StateUpdater{}));
  result = logout();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "Communication with the device was lost during the execution of the function.");
  EXPECT_EQ(requests_to_all(users::kLogoutOpcode), 0u);
  EXPECT_EQ(capture.count("No connected HSMs found to perform logout operation."), 1u);
  EXPECT_EQ(logged_in_user(), "admin");
}

// --- session keys of a lost connection ----------------------------------------

TEST_F(SessionAdminTest, ALostConnectionLetsGoOfItsSessionKeysInEverySessionAndSendsNothing) {
  // The cluster's own wiring: the state updater cleans up through the
  // provider connection's list of sessions.
  auto registry = std::make_shared<ProviderSessions>();
  auto cleaning = std::make_shared<ClusterStateUpdater>(std::weak_ptr<SessionsCleanup>(registry));
  auto other = TavrinSession::create(host, ProviderSessionId{2}, core::SessionType::ReadWrite);
  auto dropped = TavrinSession::create(host, ProviderSessionId{3}, core::SessionType::ReadWrite);
  auto empty = TavrinSession::create(host, ProviderSessionId{4}, core::SessionType::ReadOnly);
  for (const auto& opened : {session, other, dropped, empty}) runtime.run(registry->track_provider_session(opened));
  // Handles are the operation trackers' keys: each HSM numbers its own
  // objects, so the key on A gets a handle neither key on B has.
  generate_aes(0, false);
  generate_aes(0, false);
  auto on_a = session_key(session, 0);
  auto on_b = session_key(session, 1);
  auto other_on_b = session_key(other, 1);
  ASSERT_NE(on_a->handle(), on_b->handle());
  ASSERT_NE(on_a->handle(), other_on_b->handle());
  dropped.reset();
  // The connection's keep-alives go on both of its links, the first at
  // connect, and nobody awaits them: one still on its way as the count is
  // taken would pass for something the disconnect sent. They are left out.
  const auto sent_to_b = [&] {
    const auto keep_alives = [&] {
      return sim->hsm(1).requests().count(simulator::Match::message(simulator::msg::kKeepAlive));
    };
    // Read again while a keep-alive came between the two counts.
    for (;;) {
      const std::size_t before = keep_alives();
      const std::size_t all = requests_to(1);
      if (keep_alives() == before) return all - before;
    }
  };
  const auto sent_to_b_before = sent_to_b();

  runtime.run(connection_of(1)->to_disconnected(cleaning));

  EXPECT_EQ(runtime.run(EphemeralHsmKey::linked_connection(on_b)), nullptr);
  EXPECT_EQ(runtime.run(EphemeralHsmKey::linked_connection(other_on_b)), nullptr);
  EXPECT_FALSE(tracked(on_b));
  EXPECT_FALSE(tracked(other_on_b));
  // The key elsewhere is untouched; the lost ones stay listed, unusable.
  EXPECT_EQ(runtime.run(EphemeralHsmKey::linked_connection(on_a)), connection_of(0));
  EXPECT_TRUE(tracked(on_a));
  EXPECT_EQ(listed_keys(session), 2u);
  // Let go of, not deleted: nothing reached B.
  EXPECT_EQ(sent_to_b(), sent_to_b_before);
  EXPECT_TRUE(holds(1, on_b->handle()));
  EXPECT_EQ(capture.count("Cleanup for hsm connection " + connection_of(1)->to_string() + " initiated."), 1u);
  for (const auto& [id, lines] : std::vector<std::pair<int, std::size_t>>{{1, 1}, {2, 1}, {3, 0}, {4, 1}}) {
    EXPECT_EQ(capture.count(fmt::format("Cleaning up ephemeral keys for session Session id: {}", id)), lines) << id;
  }
}

// --- a logout while the monitor repairs an HSM of its session keys -----------

// Where the logout's delete of a session key on HSM A is held while A's links
// drop and the monitor's repair takes A's state (and, under it, cleans up
// what the sessions keep on A): in the wait after A answered busy, or before
// the delete has listed the usable HSMs, which reads A's state.
enum class DeleteHeld { InBusyRetryWait, BeforeRouting };

const char* delete_held_name(DeleteHeld held) {
  return held == DeleteHeld::InBusyRetryWait ? "InBusyRetryWait" : "BeforeRouting";
}
void PrintTo(DeleteHeld held, std::ostream* out) {
  *out << delete_held_name(held);
}

class LogoutDuringRepairTest : public SessionAdminTest, public ::testing::WithParamInterface<DeleteHeld> {
 protected:
  static constexpr std::uint16_t kDeleteObjectOpcode = 17;

  LogoutDuringRepairTest() {
    // The cluster's own wiring: a repair cleans up through the provider
    // connection's list of sessions.
    replaying = std::make_shared<ClusterStateUpdater>(std::weak_ptr<SessionsCleanup>(registry));
    tune_pool = [wait = retry_wait](ConnectionPoolSettings& settings) {
      settings.retry = std::make_unique<link::StandardRetry>(20s, 2, [] { return std::uint64_t{1} << 63; });
      settings.timings.retry_sleep = [wait](std::chrono::nanoseconds) { return pass_gate(wait); };
    };
  }

  std::shared_ptr<ProviderSessions> registry = std::make_shared<ProviderSessions>();
  std::shared_ptr<Gate> retry_wait = std::make_shared<Gate>();
};

TEST_P(LogoutDuringRepairTest, NeitherWaitsForTheOtherForGood) {
  ASSERT_TRUE(login());
  runtime.run(registry->track_provider_session(session));
  host->sessions = {session};
  auto key = session_key(session, 0);
  auto a = connection_of(0);

  Gate& held = GetParam() == DeleteHeld::InBusyRetryWait ? *retry_wait : *listing;
  if (GetParam() == DeleteHeld::InBusyRetryWait) {
    sim->hsm(0).device().throttling().throttle(simulator::Match::command(kDeleteObjectOpcode), 1);
  }
  held.armed = true;
  auto logout = support::create_child_task_on_cluster(runtime.executor(), session->logout());
  if (GetParam() == DeleteHeld::BeforeRouting) {
    // The logout's own choice of HSMs comes first and goes on.
    runtime.run(held.arrived.notified());
    held.released.notify_one();
  }
  runtime.run(held.arrived.notified());
  held.armed = false;

  // A's links drop and wake the monitor, whose pass repairs A.
  auto signal = pool->reconnect_notifier();
  signal.try_notified();  // a wake-up left from before is not this one
  sim->hsm(0).close_links();
  runtime.run(signal.notified());
  auto repair = support::create_child_task_on_cluster(runtime.executor(),
                                                      HsmConnection::reconnect_if_not_reconnecting(a, replaying));
  // The repair holds A's state and cleans up the session's keys on A.
  ASSERT_TRUE(capture.wait_for_count("Cleaning up ephemeral keys for session Session id: 1", 1));
  held.released.notify_one();

  // Each waited for the other before, and every read of A's state and every
  // choice of an HSM with them.
  auto logged_out = runtime.run(logout.join(), 60s);
  ASSERT_TRUE(logged_out);
  EXPECT_TRUE(*logged_out) << logged_out->error().to_string();
  ASSERT_TRUE(runtime.run(repair.join(), 60s));
  EXPECT_EQ(runtime.run(a->state(), 60s), InternalStateDiscriminants::Ready);
  EXPECT_EQ(healthy_ports(), ports_of({0, 1, 2}));

  // The key's delete met the repair and failed; it left the session anyway,
  // and the repair let go of it as of every key on A.
  EXPECT_EQ(logged("Could not clean up ephemeral key from HSM. Reason: "), 1u);
  EXPECT_EQ(listed_keys(session), 0u);
  EXPECT_FALSE(tracked(key));
  EXPECT_EQ(runtime.run(EphemeralHsmKey::linked_connection(key)), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Deletes, LogoutDuringRepairTest,
                         ::testing::Values(DeleteHeld::InBusyRetryWait, DeleteHeld::BeforeRouting),
                         [](const ::testing::TestParamInfo<DeleteHeld>& held) { return delete_held_name(held.param); });

// --- a session closed while the monitor repairs the HSM of a key it deletes ---

// The host of a cluster whose sessions are kept in its list of sessions, as
// the provider connection keeps them: a session that closes leaves the list.
class RegisteredSessionHost final : public KeyedSessionHost {
 public:
  RegisteredSessionHost(std::shared_ptr<ConnectionPool> pool, const std::shared_ptr<ClusterStateUpdater>& updater,
                        std::shared_ptr<PoolKeyHost> keys, std::shared_ptr<ProviderSessions> registry)
      : KeyedSessionHost(std::move(pool), updater, std::move(keys)), registry_(std::move(registry)) {}
  asio::awaitable<void> remove_provider_session(std::shared_ptr<TavrinSession> session) override {
    return registry_->remove_provider_session(std::move(session));
  }

 private:
  std::shared_ptr<ProviderSessions> registry_;
};

class CloseDuringRepairTest : public SessionAdminTest {
 protected:
  static constexpr std::uint16_t kDeleteObjectOpcode = 17;

  CloseDuringRepairTest() {
    replaying = std::make_shared<ClusterStateUpdater>(std::weak_ptr<SessionsCleanup>(registry));
  }
  void SetUp() override {
    SessionAdminTest::SetUp();
    auto registered = std::make_shared<RegisteredSessionHost>(pool, replaying, key_host, registry);
    listing = registered->listing;
    host = registered;
    session = TavrinSession::create(host, ProviderSessionId{1}, core::SessionType::ReadWrite);
  }

  // The reconnected HSM kept nothing of the old link's session keys and has
  // given `handle` to a key of its own.
  void reuse_handle(std::size_t index, std::uint64_t handle) {
    hsm(index).with_state([&](simulator::DeviceState& state) {
      simulator::objects::KeyObject object;
      object.object_class = simulator::objects::kSecretKey;
      object.key_type = simulator::objects::kAes;
      object.material = std::vector<std::uint8_t>(32, 0xA5);
      object.attributes[simulator::objects::type::kToken] = simulator::objects::Value::of_flag(false);
      ASSERT_TRUE(simulator::objects::store_of(state).insert(std::move(object), handle, true));
    });
  }

  std::shared_ptr<ProviderSessions> registry = std::make_shared<ProviderSessions>();
};

TEST_F(CloseDuringRepairTest, AKeyBeingDeletedIsLetGoOfWithItsHsmAndNotDeletedOnTheReconnectedOne) {
  ASSERT_TRUE(login());
  runtime.run(registry->track_provider_session(session));
  auto key = session_key(session, 0);
  auto a = connection_of(0);

  // The close takes the key off the session's list; its delete stops
  // before it has listed the usable HSMs.
  listing->armed = true;
  auto close = support::create_child_task_on_cluster(runtime.executor(), session->close_session());
  runtime.run(listing->arrived.notified());
  listing->armed = false;

  // A's links drop and the monitor's repair runs to its end.
  auto signal = pool->reconnect_notifier();
  signal.try_notified();
  sim->hsm(0).close_links();
  runtime.run(signal.notified());
  runtime.run(HsmConnection::reconnect_if_not_reconnecting(a, replaying));
  ASSERT_EQ(runtime.run(a->state()), InternalStateDiscriminants::Ready);

  // The repair let go of the key as of every other session key on A.
  EXPECT_EQ(runtime.run(EphemeralHsmKey::linked_connection(key)), nullptr);
  EXPECT_FALSE(tracked(key));

  reuse_handle(0, key->handle());
  const auto deletes = requests(0, kDeleteObjectOpcode);
  listing->released.notify_one();
  auto closed = runtime.run(close.join(), 60s);
  ASSERT_TRUE(closed);
  EXPECT_TRUE(*closed) << closed->error().to_string();

  // Nothing of the old link's key reached the reconnected A: the key that
  // holds its handle there now is still there.
  EXPECT_EQ(requests(0, kDeleteObjectOpcode), deletes);
  EXPECT_TRUE(holds(0, key->handle()));
  EXPECT_EQ(listed_keys(session), 0u);
  EXPECT_FALSE(tracked(key));
}

// --- cluster activation -------------------------------------------------------

class ActivationTest : public SessionAdminTest {
 protected:
  // A freshly initialised cluster: its "admin" is still the initial officer.
  void unactivate() {
    for_each_hsm([](users::UserStore& store) {
      users::User* admin = store.find("admin");
      admin->type = users::kPrecryptoOfficer;
      admin->password = std::string(kDefaultInitialAdminPassword);
    });
  }
  std::expected<void, ActivateClusterError> activate(std::string password) {
    return runtime.run(session->activate_cluster(support::SecretString(std::move(password))));
  }
};

TEST_F(ActivationTest, ReplacesTheDefaultPasswordAndLeavesNobodyLoggedIn) {
  unactivate();
  ASSERT_TRUE(activate("activated-pass"));
  for (std::size_t i = 0; i < 3; ++i) {
    const auto admin = users::find_user(hsm(i), "admin");
    EXPECT_EQ(admin->type, users::kCryptoOfficer) << i;
    EXPECT_EQ(admin->password, "activated-pass") << i;
    EXPECT_TRUE(users::logged_in(hsm(i)).empty()) << i;
  }
  EXPECT_EQ(logged_in_user(), std::nullopt);
  EXPECT_TRUE(login("admin", "activated-pass"));
}

TEST_F(ActivationTest, AnActivatedClusterIsLeftAlone) {
  ASSERT_TRUE(login());
  auto result = activate("activated-pass");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "Cluster has already been activated");
  EXPECT_EQ(requests_to_all(users::kLogoutOpcode), 0u);
  EXPECT_EQ(logged_in_user(), "admin");
}

TEST_F(ActivationTest, TheDefaultPasswordIsASettingAndARefusalEndsTheActivation) {
  unactivate();
  host->initial_password = support::SecretString(std::string("not-the-default"));
  auto result = activate("activated-pass");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is<ActivateClusterError::InternalError>()) << result.error().debug_string();
  EXPECT_EQ(requests_to_all(users::kChangePasswordOpcode), 0u);
  EXPECT_EQ(requests_to_all(users::kLogoutOpcode), 0u);

  for_each_hsm([](users::UserStore& store) { store.find("admin")->password = "not-the-default"; });
  ASSERT_TRUE(activate("activated-pass"));
  EXPECT_EQ(users::find_user(hsm(1), "admin")->password, "activated-pass");
}

TEST_F(ActivationTest, ARefusedChangeWinsOverAFailedLogout) {
  unactivate();
  refuse_everywhere(users::kChangePasswordOpcode, 192);
  refuse_everywhere(users::kLogoutOpcode, 192);
  auto result = activate("activated-pass");
  ASSERT_FALSE(result);
  // The change's error, wrapped as the provider's.
  EXPECT_TRUE(result.error().is<ActivateClusterError::Provider>()) << result.error().debug_string();
  EXPECT_NE(result.error().debug_string().find("FunctionFailed"), std::string::npos) << result.error().debug_string();
  EXPECT_EQ(logged("Failed to logout of session:"), 1u);
}

// --- masked users -------------------------------------------------------------

class MaskedUserTest : public SessionAdminTest {
 protected:
  void SetUp() override {
    SessionAdminTest::SetUp();
    host->features = {core::Feature::InsertMaskedUserObject};
    ASSERT_TRUE(login());
  }
  std::expected<core::UserObject, ExtractMaskedUserError> extract(std::string name,
                                                                  core::Role role = core::Role::CryptoUser()) {
    return runtime.run(session->extract_masked_user(name, role));
  }
  std::expected<void, InsertMaskedUserError> insert(core::UserObject object) {
    return runtime.run(session->insert_masked_user(std::move(object)));
  }
};

TEST_F(MaskedUserTest, AUserTravelsFromOneHsmToAnother) {
  for (std::size_t i = 0; i < 3; ++i) users::add_user(hsm(i), "alice", users::kCryptoUser, "alice-pass");
  auto object = extract("alice");
  ASSERT_TRUE(object) << object.error().to_string();
  EXPECT_EQ(object->user.username, "alice");
  EXPECT_EQ(requests_to_all(users::kExtractMaskedUserOpcode), 1u);

  hsm(2).with_state([](simulator::DeviceState& state) {
    auto& all = state.users->users;
    all.erase(std::find_if(all.begin(), all.end(), [](const users::User& u) { return u.name == "alice"; }));
  });
  const auto user_id = object->user_id;
  // The two HSMs that hold alice refuse her as existing: that counts.
  ASSERT_TRUE(insert(std::move(*object)));
  const auto copied = users::find_user(hsm(2), "alice");
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->password, "alice-pass");
  EXPECT_EQ(copied->id, user_id);
  EXPECT_EQ(requests_to_all(users::kInsertMaskedForcedOpcode), 3u);
}

TEST_F(MaskedUserTest, ExtractionNeedsTheSameUserEverywhere) {
  users::add_user(hsm(0), "alice", users::kCryptoUser, "alice-pass");
  users::add_user(hsm(1), "alice", users::kCryptoUser, "alice-pass");
  for (std::size_t i = 0; i < 3; ++i)
    users::add_user(hsm(i), "carol", i == 0 ? users::kCryptoOfficer : users::kCryptoUser, "carol-pass");
  for (std::size_t i = 0; i < 3; ++i) users::add_user(hsm(i), "dave", users::kCryptoUser, "dave-pass");
  struct Case {
    std::string name;
    core::Role role;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"alice", core::Role::CryptoUser(), "InconsistentUser"}, {"carol", core::Role::CryptoUser(), "InconsistentUser"},
      {"dave", core::Role::Admin(), "RoleMismatch"},           {"Dave", core::Role::CryptoUser(), "UserNotFound"},
      {"erin", core::Role::CryptoUser(), "UserNotFound"},
  };
  for (const auto& c : cases) {
    auto result = extract(c.name, c.role);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().debug_string(), c.error) << c.name;
  }
  EXPECT_EQ(requests_to_all(users::kExtractMaskedUserOpcode), 0u);

  ASSERT_TRUE(logout());
  auto result = extract("dave");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(),
            "The desired action cannot be performed because an appropriate user is not logged in.");
}

TEST_F(MaskedUserTest, InsertionChecksComeFirstAndRefusalsAreCounted) {
  for (std::size_t i = 0; i < 3; ++i) users::add_user(hsm(i), "alice", users::kCryptoUser, "alice-pass");
  auto object = extract("alice");
  ASSERT_TRUE(object);

  auto read_only = TavrinSession::create(host, ProviderSessionId{2}, core::SessionType::ReadOnly);
  auto refused = runtime.run(read_only->insert_masked_user(*object));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "A write operation was attempted on a read-only session");

  host->features = {};
  refused = insert(*object);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "The following operation is not implemented: insert masked user.");
  EXPECT_EQ(requests_to_all(users::kInsertMaskedForcedOpcode), 0u);

  // Two HSMs fail on their own; the third holds alice already.
  host->features = {core::Feature::InsertMaskedUserObject};
  sim->hsm(0).faults().add(
      {simulator::Match::command(users::kInsertMaskedForcedOpcode), simulator::fault::Status{192}, 1});
  hsm(1).with_state([](simulator::DeviceState& state) { state.users->find("alice")->type = users::kCryptoOfficer; });
  refused = insert(*object);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "Insert masked user failed on 2 of 3 connections");
  EXPECT_EQ(logged("Insert Masked Object failure:"), 2u);
}

TEST_F(MaskedUserTest, InsertionWithoutAUsableHsmIsAnError) {
  for (std::size_t i = 0; i < 3; ++i) users::add_user(hsm(i), "alice", users::kCryptoUser, "alice-pass");
  auto object = extract("alice");
  ASSERT_TRUE(object);
  for (std::size_t i = 0; i < 3; ++i) sim->hsm(i).faults().close_on(simulator::Match::any());
  for (std::size_t i = 0; i < 3; ++i) runtime.run(connection_of(i)->to_disconnected(StateUpdater{}));
  auto result = insert(std::move(*object));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is<InsertMaskedUserError::Device>());
}

// --- key registration ---------------------------------------------------------

std::string session_admin_pem_of(const TestSigner& signer) {
  const auto der = signer.public_key_der();
  const unsigned char* cursor = der.data();
  EVP_PKEY* key = d2i_PUBKEY(nullptr, &cursor, static_cast<long>(der.size()));
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(bio, key);
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(length));
  BIO_free(bio);
  EVP_PKEY_free(key);
  return pem;
}

std::vector<std::uint8_t> token_digest(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> digest(SHA256_DIGEST_LENGTH);
  SHA256(bytes.data(), bytes.size(), digest.data());
  return digest;
}

class KeyRegistrationTest : public SessionAdminTest {
 protected:
  void SetUp() override {
    SessionAdminTest::SetUp();
    ASSERT_TRUE(login());
    for (std::size_t i = 0; i < 3; ++i) users::add_user(hsm(i), "alice", users::kCryptoUser, "alice-pass");
  }
  // A signer that answers with `answer` applied to what it signed.
  core::MfaUserUpdate signer_answering(
      std::function<std::vector<core::SignedToken>(std::vector<core::SignedToken>)> answer) {
    auto fn = [this, answer = std::move(answer)](
                  core::UnsignedTokenData data) -> core::AsyncResult<core::UserUpdateData, core::TokenSignError> {
      seen = data;
      std::vector<core::SignedToken> signed_tokens;
      for (const auto& token : data.tokens) signed_tokens.push_back({token, signer.sign(token)});
      co_return core::UserUpdateData{answer(std::move(signed_tokens)), session_admin_pem_of(signer)};
    };
    return core::MfaUserUpdate{std::make_shared<
        std::function<core::AsyncResult<core::UserUpdateData, core::TokenSignError>(core::UnsignedTokenData)>>(
        std::move(fn))};
  }
  std::expected<void, ModifyUserError> register_mfa(core::MfaUserUpdate mfa) {
    return runtime.run(session->modify_user("alice", support::SecretString(std::string("alice-new-pass")),
                                            core::Role::CryptoUser(), {}, std::move(mfa), true));
  }

  TestSigner signer;
  core::UnsignedTokenData seen;
};

TEST_F(KeyRegistrationTest, EachHsmGetsTheSignatureOfItsOwnToken) {
  auto reversed = signer_answering([](std::vector<core::SignedToken> tokens) {
    std::reverse(tokens.begin(), tokens.end());
    return tokens;
  });
  auto result = register_mfa(std::move(reversed));
  ASSERT_TRUE(result) << result.error().to_string();
  ASSERT_EQ(seen.tokens.size(), 3u);
  for (const auto& token : seen.tokens) EXPECT_EQ(token.size(), 32u);
  for (std::size_t i = 0; i < 3; ++i) {
    const auto alice = users::find_user(hsm(i), "alice");
    EXPECT_TRUE(alice->mfa_enabled) << i;
    EXPECT_EQ(alice->mfa_public_key, signer.public_key_der()) << i;
    EXPECT_EQ(alice->password, "alice-new-pass") << i;
  }
}

TEST_F(KeyRegistrationTest, SignedTokensThatDoNotMatchTheHsmsChangeNothing) {
  struct Case {
    const char* name;
    std::function<std::vector<core::SignedToken>(std::vector<core::SignedToken>)> answer;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"one missing",
       [](auto tokens) {
         tokens.pop_back();
         return tokens;
       },
       "One or more required tokens missing from signed token file"},
      {"one for another HSM",
       [](auto tokens) {
         tokens.push_back({std::vector<std::uint8_t>(32, 7), tokens[0].signature});
         return tokens;
       },
       "One or more required tokens missing from signed token file"},
      {"a short token",
       [](auto tokens) {
         tokens[1].token.pop_back();
         return tokens;
       },
       "Invalid unsigned token length. Expected: 32"},
      {"a short signature",
       [](auto tokens) {
         tokens[2].signature.pop_back();
         return tokens;
       },
       "Invalid signature length: 255. Expected: 256"},
  };
  for (const auto& c : cases) {
    auto result = register_mfa(signer_answering(c.answer));
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().to_string(), c.error) << c.name;
  }
  EXPECT_EQ(requests_to_all(users::kChangePasswordOpcode), 0u);
  EXPECT_FALSE(users::find_user(hsm(0), "alice")->mfa_enabled);
}

TEST_F(KeyRegistrationTest, AQuorumKeyIsRegisteredOnEveryHsm) {
  std::vector<std::uint8_t> token(16, 0x5a);
  auto signature = support::Sha256Rsa2048Signature::from_vec_u8(signer.sign(token_digest(token)));
  const auto der = signer.public_key_der();
  auto key = support::RsaPublicKey::from_pem_key([&] {
    const auto pem = session_admin_pem_of(signer);
    return std::vector<std::uint8_t>(pem.begin(), pem.end());
  }());
  ASSERT_TRUE(signature && key);
  auto alice = wire::Username::try_from("alice").value();
  auto result =
      runtime.run(session->register_quorum_public_key(alice, wire::UserType::KV_CRYPTO_USER, token, *key, *signature));
  ASSERT_TRUE(result) << result.error().to_string();
  for (std::size_t i = 0; i < 3; ++i) {
    const auto stored = users::find_user(hsm(i), "alice");
    EXPECT_TRUE(stored->key_registered) << i;
    EXPECT_EQ(stored->quorum_public_key, der) << i;
  }

  // Refusals and requests the wire cannot carry.
  users::refuse_next(hsm(1), users::kChangePasswordOpcode, 200);
  result =
      runtime.run(session->register_quorum_public_key(alice, wire::UserType::KV_CRYPTO_USER, token, *key, *signature));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is<ModifyUserError::UserLoggedIn>()) << result.error().debug_string();
  result = runtime.run(session->register_quorum_public_key(alice, wire::UserType::KV_CRYPTO_USER,
                                                           std::vector<std::uint8_t>(246, 1), *key, *signature));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().debug_string(), "Credentials(InvalidPasswordLength)");
}

}  // namespace
}  // namespace quillon::provider::testing
