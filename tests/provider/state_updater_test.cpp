// The login replay on a connection that has just connected, with the login
// itself stood in for, and the clean-up through the open sessions. The real
// replay against simulated HSMs is in tavrin_connection_test.cpp.

#include "provider/state_updater.hpp"

#include "tests/provider/provider_fixture.hpp"
#include "tests/provider/unconnected_hsm.hpp"

namespace quillon::provider::testing {
namespace {

using core::LoginError;

// Stands in for the open sessions and only counts the calls that reach it. The count is atomic, so
// the test can read it whichever thread runs the coroutine.
struct RecordingCleanup final : SessionsCleanup {
  std::atomic<int> calls{0};
  asio::awaitable<void> clean_up_for_hsm_connection(std::shared_ptr<HsmConnection>) override {
    ++calls;
    co_return;
  }
};

class StateUpdaterTest : public ::testing::Test {
 protected:
  // Never connected: the updater only names it.
  std::shared_ptr<HsmConnection> connection = unconnected_hsm("127.0.0.2");
  // The fixture holds the only owning pointer: once a test resets it, an updater made from it
  // finds the sessions gone.
  std::shared_ptr<RecordingCleanup> sessions = std::make_shared<RecordingCleanup>();
  std::atomic<int> logins{0};
  // Empty means the login succeeds; a value set here is the error of every later login until it is
  // changed.
  std::optional<LoginError> login_outcome;
  LogCapture capture;
  TestRuntime runtime;

  // The hook captures the fixture, so an updater must not replay after its test has ended. Without
  // the hook the updater gets an empty LoginReplay.
  std::shared_ptr<ClusterStateUpdater> make(bool with_hook = true) {
    LoginReplay hook;
    if (with_hook) {
      hook = [this](std::shared_ptr<HsmConnection>,
                    UserCredential) -> asio::awaitable<std::expected<void, LoginError>> {
        // Counted before the outcome is looked at, so a refused login counts too.
        ++logins;
        if (login_outcome) co_return std::unexpected(*login_outcome);
        co_return std::expected<void, LoginError>{};
      };
    }
    return std::make_shared<ClusterStateUpdater>(sessions, std::move(hook));
  }
  // Writes the credential straight into the updater's own record under its write lock, so no login
  // is counted for storing it.
  void store(ClusterStateUpdater& updater, bool mfa) {
    // The record and the flag are passed as parameters because a coroutine keeps those in its
    // frame; captures would live only as long as the lambda object.
    runtime.run([](std::shared_ptr<LastLoginRecord> record, bool with_mfa) -> asio::awaitable<void> {
      auto guard = co_await record->lock.write();
      record->credential =
          UserCredential::user_credential_and_mfa(
              core::UserCredential(core::Role::CryptoUser(), "alice", support::SecretString(std::string("pw"))),
              std::nullopt)
              .value();
      if (with_mfa) {
        // The strategy signs nothing; having one set is enough to mark the credential as needing a
        // second factor.
        record->credential->mfa_strategy = [](std::vector<core::UnsignedToken>)
            -> core::AsyncResult<std::vector<core::SignedToken>, core::TokenSignError> {
          co_return std::vector<core::SignedToken>{};
        };
      }
    }(updater.last_login_credential(), mfa));
  }
  std::expected<void, UpdateHsmConnectionStateError> replay(ClusterStateUpdater& updater) {
    return runtime.run(updater.update_hsm_connection_state(connection));
  }
};

TEST_F(StateUpdaterTest, ReplaysTheStoredLoginByItsOutcome) {
  auto updater = make();
  // Nobody logged in: nothing is sent.
  EXPECT_TRUE(replay(*updater));
  EXPECT_EQ(logins.load(), 0);

  store(*updater, false);
  EXPECT_TRUE(replay(*updater));
  EXPECT_EQ(logins.load(), 1);

  // A user already logged in is as good as a replayed login: the replay succeeds and only logs the
  // fact.
  login_outcome = LoginError(LoginError::AlreadyLoggedIn{});
  EXPECT_TRUE(replay(*updater));
  EXPECT_EQ(capture.count("CC000: Cannot login to HSM " + connection->hsm_info().debug_string() +
                          " because a user is already logged in"),
            1u);

  login_outcome = LoginError(LoginError::IncorrectAuthenticationCredentials{});
  auto refused = replay(*updater);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "Failed to update the HsmConnection. Error: Incorrect authentication credentials");
  // A refused replay keeps the credential.
  EXPECT_TRUE(runtime.run([](std::shared_ptr<LastLoginRecord> record) -> asio::awaitable<bool> {
    auto guard = co_await record->lock.read();
    co_return record->credential.has_value();
  }(updater->last_login_credential())));
}

TEST_F(StateUpdaterTest, NeverReplaysASecondFactorAndRefusesWithoutAHook) {
  auto updater = make();
  store(*updater, true);
  auto mfa = replay(*updater);
  ASSERT_FALSE(mfa);
  EXPECT_EQ(mfa.error().to_string(), "Cannot update HSM connection when MFA credentials are present.");
  // Still zero with a hook in place, so the refusal came before any login was tried.
  EXPECT_EQ(logins.load(), 0);

  auto unhooked = make(false);
  // A credential has to be there first: with none stored, a replay has nothing to log in and the
  // lack of a hook might not show.
  store(*unhooked, false);
  auto refused = replay(*unhooked);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "Failed to update the HsmConnection. Error: Login is not implemented");
}

TEST_F(StateUpdaterTest, CleanUpReachesTheSessionsWhileTheyExist) {
  auto updater = make();
  EXPECT_TRUE(runtime.run(updater->cleanup_hsm_connection_state(connection)));
  EXPECT_EQ(sessions->calls.load(), 1);
  EXPECT_EQ(capture.count("Cleanup for hsm connection 127.0.0.2:2223 initiated."), 1u);

  // Drops the last owner while the updater lives on; the same call that succeeded above now fails.
  sessions.reset();
  auto gone = runtime.run(updater->cleanup_hsm_connection_state(connection));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().to_string(), "Provider has disconnected.");
}

}  // namespace
}  // namespace quillon::provider::testing
