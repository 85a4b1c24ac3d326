// The session as a whole `core::Session`: what it answers for operations it
// does not carry out yet, and the state it reports from the cluster's login.

#include "core/session/provider_records.hpp"
#include "core/user.hpp"
#include "session_fixture.hpp"

#include <functional>

namespace quillon::provider::testing {
namespace {

using core::SessionInfoError;
using core::SessionType;
using wire::UserType;

// Each family refuses with its own "not implemented" answer, whatever shape
// its error has: an own case, the provider's case, or a boxed error.
TEST(UnimplementedSessionTest, EachFamilyRefusesWithItsOwnError) {
  TestRuntime runtime;
  std::shared_ptr<core::Session> session =
      TavrinSession::create(std::weak_ptr<SessionHost>{}, ProviderSessionId{1}, SessionType::ReadWrite);
  struct Row {
    const char* operation;
    std::function<std::string()> refusal;
    const char* text;
  };
  const std::vector<Row> rows{
      {"generate_random", [&] { return runtime.run(session->generate_random(16)).error().to_string(); },
       "The following operation is not implemented: generate_random."},
      {"list_quorum_values", [&] { return runtime.run(session->list_quorum_values()).error().to_string(); },
       "List quorum values is not implemented"},
      {"create_des3_key_builder", [&] { return session->create_des3_key_builder().error().to_string(); },
       "The following operation is not implemented: create_des3_key_builder."},
      {"create_find_keys_builder", [&] { return session->create_find_keys_builder().error().to_string(); },
       "The following operation is not implemented: create_find_keys_builder."},
      {"create_digest",
       [&] { return runtime.run(session->create_digest(core::DigestMechanism::DigestSha256)).error().to_string(); },
       "Provider-Specific Digest Failure: '\"The following operation is not implemented: create_digest.\"'"},
  };
  for (const auto& row : rows) EXPECT_EQ(row.refusal(), row.text) << row.operation;
}

TEST(SessionStateTest, FollowsTheSessionTypeAndTheLoggedInUser) {
  struct Row {
    SessionType type;
    std::optional<UserType> user;
    std::optional<std::uint8_t> state;
    std::string error;
  };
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
  auto read_only = TavrinSession::create(host, ProviderSessionId{2}, SessionType::ReadOnly);
  auto before = runtime.run(session->get_session_info());
  ASSERT_TRUE(before.state);
  EXPECT_EQ(*before.state, 2);

  ASSERT_TRUE(login());
  auto officer = runtime.run(session->get_session_info());
  ASSERT_TRUE(officer.state);
  EXPECT_EQ(*officer.state, 4);
  auto refused = runtime.run(read_only->get_session_info());
  ASSERT_FALSE(refused.state);
  EXPECT_TRUE(refused.state.error().is<SessionInfoError::CryptoOfficerOnReadOnlySession>());
}

TEST(SessionInfoTest, AnOrphanedSessionReportsTheLostDevice) {
  TestRuntime runtime;
  auto session = TavrinSession::create(std::weak_ptr<SessionHost>{}, ProviderSessionId{1}, SessionType::ReadWrite);
  auto info = runtime.run(session->get_session_info());
  ASSERT_FALSE(info.state);
  EXPECT_EQ(info.state.error().to_string(),
            "Communication with the device was lost during the execution of the function.");
}

}  // namespace
}  // namespace quillon::provider::testing
