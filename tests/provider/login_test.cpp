// Login on every HSM of a simulated three-HSM cluster, the folding of the
// HSMs' refusals, the replay of the stored login on a reconnected HSM, and
// the two-step login with a signer.

#include "tests/provider/session_fixture.hpp"

namespace quillon::provider::testing {
namespace {

using core::LoginError;

UserCredential credential(std::string name, std::string password, core::Role role = core::Role::Admin(),
                          std::optional<core::MfaStrategy> mfa = std::nullopt) {
  return UserCredential::user_credential_and_mfa(
             core::UserCredential(std::move(role), std::move(name), support::SecretString(std::move(password))),
             std::move(mfa))
      .value();
}

void set_password(simulator::Device& device, const std::string& name, std::string password) {
  device.with_state([&](simulator::DeviceState& state) { state.users->find(name)->password = std::move(password); });
}

TEST(LoginErrorMapping, FirmwareRefusalsBecomeLoginErrors) {
  using Kind = wire::FirmwareErrorKind;
  struct Row {
    wire::FirmwareError firmware;
    const char* expected;
  };
  const std::vector<Row> rows{
      {wire::FirmwareError(Kind::UserAlreadyLoggedIn), "AlreadyLoggedIn"},
      {wire::FirmwareError(Kind::AnotherUserAlreadyLoggedIn), "AnotherUserAlreadyLoggedIn"},
      {wire::FirmwareError(Kind::LoginFailure, 163), "IncorrectAuthenticationCredentials"},
      {wire::FirmwareError(Kind::InvalidInputData, 129), "IncorrectAuthenticationCredentials"},
      {wire::FirmwareError(Kind::UserLocked), "UserLocked"},
      {wire::FirmwareError(Kind::InvalidUserType, 146), "InvalidRole(Internal(\"2FA_CRYPTO_USER\"))"},
      {wire::FirmwareError(Kind::Throttled), "InternalError(Throttled)"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(map_firmware_error_to_login_error(row.firmware, core::Role::Internal("2FA_CRYPTO_USER")).debug_string(),
              row.expected);
  }
}

TEST(LoginCredential, RolesAndNamesAreCheckedBeforeAnyHsmIsAsked) {
  auto internal = UserCredential::user_credential_and_mfa(
      core::UserCredential(core::Role::Internal("APPLIANCE_USER"), "a", support::SecretString("p")), std::nullopt);
  ASSERT_FALSE(internal);
  EXPECT_EQ(LoginError(internal.error()).debug_string(), "InvalidRole(Internal(\"APPLIANCE_USER\"))");
  auto long_name = UserCredential::user_credential_and_mfa(
      core::UserCredential(core::Role::CryptoUser(), std::string(32, 'a'), support::SecretString("p")), std::nullopt);
  ASSERT_FALSE(long_name);
  EXPECT_TRUE(LoginError(long_name.error()).is<LoginError::IncorrectAuthenticationCredentials>());
  auto officer = credential("Admin", "p");
  EXPECT_EQ(officer.user_type, wire::UserType::KV_CRYPTO_OFFICER);
  EXPECT_EQ(officer.username->to_string(), "admin");
}

TEST_F(SessionTest, LogsInOnEveryHsmAndReplaysTheLoginOnAReconnectedOne) {
  auto logged_in = login();
  ASSERT_TRUE(logged_in) << logged_in.error().debug_string();
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(users::logged_in(hsm(i)), std::vector<std::string>{"admin"});
  EXPECT_EQ(runtime.run(session->last_logged_in_username()), "admin");
  EXPECT_EQ(runtime.run(session->last_logged_in_role()), core::Role::Admin());

  auto reconnected = runtime.run(connection_of(1)->reconnect(updater));
  ASSERT_TRUE(reconnected) << reconnected.error().to_string();
  EXPECT_EQ(requests(1, users::kLoginOpcode), 2u);
  EXPECT_EQ(users::logged_in(hsm(1)), (std::vector<std::string>{"admin", "admin"}));
  EXPECT_EQ(state_of(1), InternalStateDiscriminants::Ready);
  EXPECT_EQ(requests(0, users::kLoginOpcode), 1u);

  // A password changed behind the client's back: the replay is refused and
  // the HSM is left for manual repair.
  set_password(hsm(2), "admin", "changed-elsewhere");
  auto refused = runtime.run(connection_of(2)->reconnect(updater));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is<HsmConnectionError::Login>()) << refused.error().debug_string();
  EXPECT_EQ(state_of(2), InternalStateDiscriminants::FailedAuthentication);
}

TEST_F(SessionTest, AnOwnPasswordChangeIsWhatLaterReplaysSend) {
  auto logged_in = login();
  ASSERT_TRUE(logged_in) << logged_in.error().debug_string();
  auto changed = runtime.run(
      session->modify_user("admin", support::SecretString("new-admin-pass"), core::Role::Admin(), {}, {}, false));
  ASSERT_TRUE(changed) << changed.error().to_string();
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(users::find_user(hsm(i), "admin")->password, "new-admin-pass");

  ASSERT_TRUE(runtime.run(connection_of(0)->reconnect(updater)));
  EXPECT_EQ(state_of(0), InternalStateDiscriminants::Ready);
  EXPECT_EQ(requests(0, users::kLoginOpcode), 2u);
}

TEST_F(SessionTest, OneRefusingHsmLeavesTheLoginStanding) {
  users::refuse_next(hsm(1), users::kLoginOpcode, users::code::kLoginFailure);
  auto result = runtime.run(session->login_hsm_get_any_error(credential("admin", kAdminPassword)));
  ASSERT_FALSE(result);
  const auto* failed = result.error().get_if<ClusterLoginError::Failed>();
  ASSERT_NE(failed, nullptr) << result.error().debug_string();
  EXPECT_TRUE(failed->error.is<LoginError::IncorrectAuthenticationCredentials>());
  EXPECT_EQ(failed->failed, 1u);
  EXPECT_EQ(failed->total, 3u);
  EXPECT_TRUE(result.error().fold_any_success());
  EXPECT_EQ(runtime.run(session->last_logged_in_username()), "admin");
  // A `Ready` connection refuses to be marked; it keeps its state.
  EXPECT_EQ(state_of(1), InternalStateDiscriminants::Ready);
  const std::string hsm1 = info(1).debug_string();
  EXPECT_TRUE(capture.contains(log::Level::Warn, "CC001: Login unsuccessful on connection: " + hsm1 +
                                                     " due to: Incorrect authentication credentials"));
  EXPECT_EQ(capture.count("Failed to login to HSM. 1 connections failed, out of 3. Returning first error from " + hsm1 +
                          ", Incorrect authentication credentials."),
            1u);
}

TEST_F(SessionTest, AnHsmSayingSomeoneIsLoggedInIsReconnected) {
  users::refuse_next(hsm(2), users::kLoginOpcode, users::code::kUserAlreadyLoggedIn);
  auto logged_in = login();
  ASSERT_TRUE(logged_in) << logged_in.error().debug_string();
  EXPECT_NE(state_of(2), InternalStateDiscriminants::Ready);
}

TEST_F(SessionTest, ALoginEveryHsmRefusesChangesNothing) {
  // A wrong password, judged by HSMs that decrypted it.
  auto wrong = login("admin", "not-the-password");
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().is<LoginError::IncorrectAuthenticationCredentials>()) << wrong.error().debug_string();
  EXPECT_FALSE(runtime.run(session->last_logged_in_username()));

  auto logged_in = login();
  ASSERT_TRUE(logged_in) << logged_in.error().debug_string();
  for (std::size_t i = 0; i < 3; ++i) users::refuse_next(hsm(i), users::kLoginOpcode, users::code::kUserLocked);
  auto refused = login_get_any_error("admin", kAdminPassword);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is<LoginError::UserLocked>());
  const auto events = capture.events();
  EXPECT_TRUE(std::none_of(events.begin(), events.end(), [](const auto& e) { return e.message.starts_with("CC001"); }));
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(state_of(i), InternalStateDiscriminants::Ready);
  EXPECT_EQ(runtime.run(session->last_logged_in_username()), "admin");
}

// The login request holds a sealed password of limited length; a longer one
// is refused by the encoder, and the refusal says it is the password and how
// long it may be, not the password's own length. The longest password that
// fits logs in, so the limit told is the encoder's.
TEST_F(SessionTest, APasswordTooLongForTheLoginRequestIsRefusedWithTheLimit) {
  const std::string refused =
      "Failed to create Login request. Error: Passed invalid parameters to the qv1_api. The password is too long: a "
      "login takes at most 455 bytes of password.";
  struct Case {
    std::size_t length;
    const char* expected;  // the error's text, or nothing for a login
  };
  const Case cases[] = {{455, nullptr}, {456, refused.c_str()}, {100 * 1024, refused.c_str()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    const std::string password(c.length, 'p');
    for (std::size_t i = 0; i < 3; ++i) set_password(hsm(i), "admin", password);
    auto logins = [&] {
      return requests(0, users::kLoginOpcode) + requests(1, users::kLoginOpcode) + requests(2, users::kLoginOpcode);
    };
    const std::size_t before = logins();
    auto result = login_get_any_error("admin", password);
    if (c.expected == nullptr) {
      ASSERT_TRUE(result) << result.error().to_string();
      continue;
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), c.expected);
    EXPECT_EQ(logins(), before);
  }
}

TEST_F(SessionTest, NoUsableHsmFailsBeforeAnythingIsSent) {
  for (std::size_t i = 0; i < 3; ++i) runtime.run(connection_of(i)->to_disconnected({}));
  auto result = login();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().debug_string(), "Device(Disconnected)");
  EXPECT_TRUE(capture.contains(log::Level::Info, "No connected HSMs found to perform login operation."));
}

// --- two-step login ------------------------------------------------------------

// Signs the tokens given, leaving out the one at `omit` and answering in
// reverse order.
asio::awaitable<std::expected<std::vector<core::SignedToken>, core::TokenSignError>> sign_tokens(
    std::shared_ptr<TestSigner> signer, std::vector<core::UnsignedToken> tokens, std::optional<std::size_t> omit,
    std::shared_ptr<std::atomic<int>> calls) {
  ++*calls;
  std::vector<core::SignedToken> signed_tokens;
  for (std::size_t i = tokens.size(); i-- > 0;) {
    if (omit == i) continue;
    signed_tokens.push_back({tokens[i].bytes, signer->sign(tokens[i].bytes)});
  }
  co_return signed_tokens;
}

class MfaLoginTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    for (std::size_t i = 0; i < 3; ++i) {
      users::add_user(hsm(i), "carol", users::kCryptoUser, "carol-pass", signer->public_key_der());
    }
  }
  core::MfaStrategy strategy(std::shared_ptr<TestSigner> key, std::optional<std::size_t> omit = std::nullopt) {
    return [key, omit, calls = calls](std::vector<core::UnsignedToken> tokens) {
      return sign_tokens(key, std::move(tokens), omit, calls);
    };
  }
  std::size_t login_requests() {
    return requests(0, users::kLoginOpcode) + requests(1, users::kLoginOpcode) + requests(2, users::kLoginOpcode);
  }

  std::shared_ptr<TestSigner> signer = std::make_shared<TestSigner>();
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
};

TEST_F(MfaLoginTest, EveryHsmGetsTheSignatureOfItsOwnToken) {
  PasswordStrategy password(core::Role::CryptoUser(), "carol", "carol-pass");
  auto result = runtime.run(session->login_with_mfa(password, strategy(signer)));
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(*calls, 1);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(users::logged_in(hsm(i)), std::vector<std::string>{"carol"});
  // The stored two-step login cannot be replayed without its signer's user.
  auto replay = runtime.run(replaying->update_hsm_connection_state(connection_of(0)));
  ASSERT_FALSE(replay);
  EXPECT_EQ(replay.error().debug_string(), "MfaCredentials");
}

TEST_F(MfaLoginTest, AnHsmWithoutItsSignedTokenIsNotAsked) {
  auto result = runtime.run(session->login_hsm_get_any_error(
      credential("carol", "carol-pass", core::Role::CryptoUser(), strategy(signer, std::size_t{1}))));
  ASSERT_FALSE(result);
  const auto* failed = result.error().get_if<ClusterLoginError::Failed>();
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->error.to_string(), "One or more required tokens missing from signed token file");
  EXPECT_EQ(failed->failed, 1u);
  EXPECT_EQ(failed->total, 3u);
  EXPECT_EQ(login_requests(), 2u);
}

TEST_F(MfaLoginTest, ASignatureFromAnotherKeyIsRefusedByTheHsms) {
  PasswordStrategy password(core::Role::CryptoUser(), "carol", "carol-pass");
  auto result = runtime.run(session->login_with_mfa(password, strategy(std::make_shared<TestSigner>())));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is<LoginError::IncorrectAuthenticationCredentials>());
  EXPECT_FALSE(runtime.run(session->last_logged_in_username()));
}

// With a second factor the signature shares the password's room.
TEST_F(MfaLoginTest, APasswordTooLongBesideTheSignatureIsRefusedWithTheLimit) {
  for (const std::size_t length : {std::size_t{199}, std::size_t{200}}) {
    SCOPED_TRACE(length);
    const std::string password(length, 'c');
    for (std::size_t i = 0; i < 3; ++i) set_password(hsm(i), "carol", password);
    auto result = runtime.run(
        session->login_hsm_get_any_error(credential("carol", password, core::Role::CryptoUser(), strategy(signer))));
    if (length == 199) {
      ASSERT_TRUE(result) << result.error().debug_string();
      continue;
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().first_error().to_string(),
              "Failed to create Login request. Error: Passed invalid parameters to the qv1_api. The password is too "
              "long: a login takes at most 199 bytes of password with a second factor.");
  }
}

TEST_F(MfaLoginTest, AFailingSignerEndsTheLoginBeforeAnyHsmIsAsked) {
  core::MfaStrategy failing =
      [](std::vector<core::UnsignedToken>) -> core::AsyncResult<std::vector<core::SignedToken>, core::TokenSignError> {
    co_return std::unexpected(core::TokenSignError(core::TokenSignError::InvalidPublicKey{}));
  };
  auto result = runtime.run(
      session->login_hsm_get_any_error(credential("carol", "carol-pass", core::Role::CryptoUser(), failing)));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().debug_string(), "Login(Mfa(TokenSign(InvalidPublicKey)))");
  EXPECT_EQ(login_requests(), 0u);
}

}  // namespace
}  // namespace quillon::provider::testing
