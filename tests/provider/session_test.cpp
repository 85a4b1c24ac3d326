// The session's own state as it reports it from its type and the cluster's
// login, the features the cluster allows it and the connection it picks.

#include "core/session/provider_records.hpp"
#include "core/user.hpp"
#include "tests/common/refusal.hpp"
#include "tests/provider/session_fixture.hpp"

namespace quillon::provider::testing {
namespace {

using core::SessionInfoError;
using core::SessionType;
using wire::UserType;

// Checks what a session answers about itself without touching a key: its state, the features it
// may use and the connection it picks. The state is tested first as a plain function of session
// type and user, then through live sessions that share one host and so one login. A session made
// from an empty weak pointer stands for one whose host is gone, and each operation tried on it
// must report that loss in its own words.
TEST(SessionStateTest, FollowsTheSessionTypeAndTheLoggedInUser) {
  struct Row {
    SessionType type;
    std::optional<UserType> user;
    // No value here means that an error is expected. The error text is compared only in that case.
    std::optional<std::uint8_t> state;
    std::string error;
  };
  // The same officer gives state 4 on a read-write session but an error on a read-only one, so
  // neither the type nor the user decides alone. Users other than crypto users and crypto officers
  // have no state on the session types tried here.
  const std::vector<Row> rows{
      {SessionType::ReadOnly, std::nullopt, 0, ""},
      {SessionType::ReadWrite, std::nullopt, 2, ""},
      {SessionType::ReadOnly, UserType::KV_CRYPTO_USER, 1, ""},
      {SessionType::ReadWrite, UserType::KV_CRYPTO_USER, 3, ""},
      {SessionType::ReadWrite, UserType::KV_CRYPTO_OFFICER, 4, ""},
      {SessionType::ReadOnly, UserType::KV_CRYPTO_OFFICER, std::nullopt,
       "A crypto officer cannot work on a read-only session"},
      {SessionType::ReadWrite, UserType::KV_CRYPTO_PCO, std::nullopt, "The Admin role has no session state"},
      {SessionType::ReadOnly, UserType::KV_2FA_CRYPTO_USER, std::nullopt,
       "The Internal(2FA_CRYPTO_USER) role has no session state"},
      {SessionType::ReadWrite, UserType::KV_CRYPTO_PRE_OFFICER, std::nullopt,
       "The UnactivatedAdmin role has no session state"},
  };
  for (const auto& row : rows) {
    auto state = session_state(row.type, row.user);
    if (row.state) {
      ASSERT_TRUE(state) << state.error().to_string();
      EXPECT_EQ(*state, *row.state);
    } else {
      ASSERT_FALSE(state);
      EXPECT_EQ(state.error().to_string(), row.error);
    }
  }
}

TEST_F(SessionTest, SessionInfoFollowsTheClusterLogin) {
  // A second session on the same host, opened before the login, to show that a login made through
  // the other session reaches it.
  auto read_only = TavrinSession::create(host, ProviderSessionId{2}, SessionType::ReadOnly);
  auto before = runtime.run(session->get_session_info());
  ASSERT_TRUE(before.state);
  EXPECT_EQ(before.state.value(), 2);

  ASSERT_TRUE(login());
  auto officer = runtime.run(session->get_session_info());
  ASSERT_TRUE(officer.state);
  EXPECT_EQ(officer.state.value(), 4);
  auto refused = runtime.run(read_only->get_session_info());
  // The refusal sits in the state field alone; the call still returns its information.
  ASSERT_FALSE(refused.state);
  EXPECT_TRUE(refused.state.error().is<SessionInfoError::CryptoOfficerOnReadOnlySession>());
}

// What an operation that needs a feature of the cluster answers: its own
// error, made from the refusal or from the lost provider connection.
struct FeatureError {
  std::string text;
  // validate_feature builds the caller's error type from either source, hence one constructor for
  // each.
  explicit FeatureError(const GetHsmConnectionError& error) : text(error.to_string()) {}
  explicit FeatureError(const core::CommonProviderError& error) : text(error.to_string()) {}
};

TEST_F(SessionTest, AFeatureIsUsableOnlyWhenTheClusterAllowsIt) {
  // Takes the session as a parameter so that the same question can be put to the orphaned one
  // below.
  const auto ecdsa = [&](const TavrinSession& target) {
    return target.validate_feature<FeatureError>(core::Feature::EcdsaVerify, "Ecdsa verify on client using openssl");
  };
  auto refused = ecdsa(*session);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "The following operation is not implemented: Ecdsa verify on client using openssl.");
  // Changed on the host after the session was made and had refused once. The same session now
  // accepts, so the features are looked up at each call.
  host->features = {core::Feature::EcdhWithKdf, core::Feature::EcdsaVerify};
  EXPECT_TRUE(ecdsa(*session));

  auto orphaned = TavrinSession::create(std::weak_ptr<SessionHost>{}, ProviderSessionId{9}, SessionType::ReadOnly);
  auto lost = ecdsa(*orphaned);
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().text, "Underlying connection to provider was lost");
}

TEST_F(SessionTest, AKeylessRequestGetsOneUsableConnection) {
  auto chosen = runtime.run(session->get_hsm_connection());
  ASSERT_TRUE(chosen) << chosen.error().to_string();
  // Which of the three is picked is left open; the test only asks that it is one of the host's.
  EXPECT_TRUE(*chosen == connection_of(0) || *chosen == connection_of(1) || *chosen == connection_of(2));

  // All three have to go, since one connection left would still be a valid choice.
  for (std::size_t i = 0; i < 3; ++i) runtime.run(connection_of(i)->to_disconnected(StateUpdater{}));
  auto none = runtime.run(session->get_hsm_connection());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind(), GetHsmConnectionError::HsmDisconnected);
}

TEST(SessionInfoTest, AnOrphanedSessionReportsTheLostDevice) {
  // This test uses no fixture, so it brings its own runtime.
  TestRuntime runtime;
  auto session = TavrinSession::create(std::weak_ptr<SessionHost>{}, ProviderSessionId{1}, SessionType::ReadWrite);
  auto info = runtime.run(session->get_session_info());
  ASSERT_FALSE(info.state);
  EXPECT_EQ(info.state.error().to_string(),
            "Communication with the device was lost during the execution of the function.");
}

}  // namespace
}  // namespace quillon::provider::testing
