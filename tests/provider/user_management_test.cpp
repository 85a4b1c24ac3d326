// User creation, listing, password change and deletion on every HSM of a
// simulated three-HSM cluster, with the HSMs disagreeing in the ways the
// folds must handle.

#include "tests/common/refusal.hpp"
#include "tests/provider/session_fixture.hpp"

namespace quillon::provider::testing {
namespace {

using core::CreateUserError;
using core::DeleteUserError;
using core::ModifyUserError;

using quillon::testing::refusal_debug;

// Runs the user calls of a logged-in session against three simulated HSMs. The helpers block until
// the session's task is done and hand back its result unchecked, so a test can assert on a refusal
// as well as on success. What the HSMs then hold is read straight from the simulator.
class UserManagementTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    // A fatal failure here makes GoogleTest skip the test body, so no test runs without the login.
    // The user logged in is "admin", which later tests rely on.
    ASSERT_TRUE(login());
  }
  std::expected<void, CreateUserError> create(std::string name, core::Role role = core::Role::CryptoUser(),
                                              std::string password = "user-pass") {
    return runtime.run(session->create_user(name, support::SecretString(std::move(password)), role, {}));
  }
  // `mfa` left at nullopt asks for no change to two-step login, while a default MfaUserUpdate asks
  // to turn it off. The two are not interchangeable.
  std::expected<void, ModifyUserError> change(std::string name, std::string password,
                                              core::Role role = core::Role::CryptoUser(), bool confirm = false,
                                              std::optional<core::MfaUserUpdate> mfa = std::nullopt) {
    return runtime.run(session->modify_user(name, support::SecretString(std::move(password)), role, {}, mfa, confirm));
  }
  std::expected<void, DeleteUserError> remove(std::string name, core::Role role = core::Role::CryptoUser()) {
    return runtime.run(session->delete_user(name, role, {}));
  }
  std::vector<core::User> listed() {
    auto users = runtime.run(session->list_users());
    // The streamed error() is evaluated only when the check fails, so it is not called on a result
    // that holds a value.
    EXPECT_TRUE(users) << users.error().to_string();
    // After a failed listing the test goes on with an empty vector, so callers must check the size
    // before they index into it.
    auto out = users.value_or(std::vector<core::User>{});
    // Sorted by name, so that tests can compare by index whatever order the session returns.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.username < b.username; });
    return out;
  }
  // The counts run on through a test and are not reset between calls. An unchanged sum after a
  // second call therefore proves that the call sent nothing.
  std::size_t requests_to_all(std::uint16_t opcode) {
    return requests(0, opcode) + requests(1, opcode) + requests(2, opcode);
  }
};

// Only HSM 1 lacks bob, so one request goes out and the call succeeds. The copies on HSMs 0 and 2
// keep their old password, as creation does not overwrite an existing user.
TEST_F(UserManagementTest, CreatesWhereTheUserIsMissingAndFoldsTheRest) {
  users::add_user(hsm(0), "bob", users::kCryptoUser, "other-pass");
  users::add_user(hsm(2), "bob", users::kCryptoUser, "other-pass");
  // Stored beforehand so that its absence after the creation shows that a successful creation
  // drops the approval.
  session->set_last_approved_token(kServiceUserManagement, core::QuorumApproval{});
  ASSERT_TRUE(create("bob"));
  EXPECT_EQ(users::find_user(hsm(1), "bob")->password, "user-pass");
  EXPECT_EQ(users::find_user(hsm(0), "bob")->password, "other-pass");
  EXPECT_EQ(requests_to_all(users::kCreateUserOpcode), 1u);
  EXPECT_FALSE(session->get_last_approved_token(kServiceUserManagement));

  // Now each of the three HSMs has bob, so nothing is left to create: the result is a duplicate
  // and the request count stays at 1.
  auto again = create("bob");
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().is<CreateUserError::DuplicateUser>());
  EXPECT_EQ(requests_to_all(users::kCreateUserOpcode), 1u);

  // HSM 1 has dave under another role. The call reports the mismatch, yet dave has been created as
  // a crypto user on HSM 0: an error here does not mean that nothing changed.
  users::add_user(hsm(1), "dave", users::kCryptoOfficer, "dave-pass");
  auto mismatch = create("dave");
  ASSERT_FALSE(mismatch);
  EXPECT_TRUE(mismatch.error().is<CreateUserError::RoleMismatch>());
  EXPECT_EQ(users::find_user(hsm(0), "dave")->type, users::kCryptoUser);
}

TEST_F(UserManagementTest, HsmRefusalsOfACreationAreMapped) {
  // One HSM's refusal is enough to fail the whole creation, though the other two were not told to
  // refuse.
  users::refuse_next(hsm(1), users::kCreateUserOpcode, users::code::kPasswordLength);
  auto short_password = create("erin", core::Role::CryptoUser(), "abc");
  ASSERT_FALSE(short_password);
  EXPECT_EQ(short_password.error().debug_string(), "Credentials(InvalidPasswordLength)");

  auto bad_name = create("not-valid");
  ASSERT_FALSE(bad_name);
  EXPECT_EQ(bad_name.error().to_string(), "Invalid username. Allowed characters are: a-z, A-Z, 0-9, _");
}

TEST_F(UserManagementTest, ChecksComeBeforeAnyRequest) {
  struct Row {
    // The calls return different error types; reducing each to its debug string lets them share
    // one table. Each lambda runs in the loop below, so what it captures by reference must live
    // until then.
    std::function<std::string()> run;
    std::string expected;
  };
  auto read_only = TavrinSession::create(host, ProviderSessionId{2}, core::SessionType::ReadOnly);
  // The name is one character too long: 32 against a limit of 31.
  const std::vector<Row> rows{
      {[&] { return refusal_debug(create(std::string(32, 'a'))); }, "Credentials(InvalidUsernameLength(32, 31))"},
      {[&] { return refusal_debug(create("frank", core::Role::Internal("APPLIANCE_USER"))); },
       "Credentials(InvalidRole(Internal(\"APPLIANCE_USER\")))"},
      {[&] { return refusal_debug(create("frank", core::Role::CryptoUser(), "a:b")); }, "Credentials(InvalidPassword)"},
      {[&] { return refusal_debug(change("frank", "")); }, "Credentials(InvalidPasswordLength)"},
      {[&] {
         // The two-step update comes with `confirm` false and is refused. The same update with
         // `confirm` true is accepted in the password test further down.
         return refusal_debug(change("frank", "new-pass", core::Role::CryptoUser(), false, core::MfaUserUpdate{}));
       },
       "QuorumChange"},
      {[&] { return refusal_debug(remove("admin", core::Role::UnactivatedAdmin())); }, "RoleMismatch"},
      {[&] {
         // Called directly because the helper create() goes through the read-write `session`.
         return refusal_debug(runtime.run(
             read_only->create_user("frank", support::SecretString("user-pass"), core::Role::CryptoUser(), {})));
       },
       "Session(SessionReadOnly)"},
  };
  for (const auto& row : rows) EXPECT_EQ(row.run(), row.expected);
  // Covers creations and deletions; password-change requests are not counted here.
  EXPECT_EQ(requests_to_all(users::kCreateUserOpcode) + requests_to_all(users::kDeleteUserOpcode), 0u);

  // A user-management quorum of two needs an approval.
  for (std::size_t i = 0; i < 3; ++i) users::set_m_value(hsm(i), kServiceUserManagement, 2);
  auto needs_approval = create("frank");
  ASSERT_FALSE(needs_approval.has_value());
  EXPECT_EQ(needs_approval.error().debug_string(), "Approval(Required)");
  // One's own password needs none.
  EXPECT_TRUE(change("admin", "admin-pass-2", core::Role::Admin()));
  // The HSMs now ask for 2, 1 and 2 approvals. The disagreement is reported even though frank
  // exists on none of them, so the quorum is judged before the missing user.
  users::set_m_value(hsm(1), kServiceUserManagement, 1);
  auto uneven_approval = remove("frank");
  ASSERT_FALSE(uneven_approval.has_value());
  EXPECT_EQ(uneven_approval.error().debug_string(), "Approval(Inconsistent)");
  EXPECT_EQ(requests_to_all(users::kCreateUserOpcode) + requests_to_all(users::kDeleteUserOpcode), 0u);
}

TEST_F(UserManagementTest, WithoutALoginOrAUsableHsmNothingIsSent) {
  // A cluster of its own, where nobody has logged in.
  auto fresh_host =
      std::make_shared<PoolSessionHost>(pool, std::make_shared<ClusterStateUpdater>(std::weak_ptr<SessionsCleanup>{}));
  auto anonymous = TavrinSession::create(fresh_host, ProviderSessionId{3}, core::SessionType::ReadWrite);
  auto created =
      runtime.run(anonymous->create_user("gina", support::SecretString("user-pass"), core::Role::CryptoUser(), {}));
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error().debug_string(), "AdminNotLoggedIn");
  auto deleted = runtime.run(anonymous->delete_user("gina", core::Role::CryptoUser(), {}));
  ASSERT_FALSE(deleted.has_value());
  EXPECT_EQ(deleted.error().debug_string(), "AdminNotLoggedIn");
  // A password change complains of no login at all, where creation and deletion complain of no
  // admin login.
  auto modified = runtime.run(
      anonymous->modify_user("gina", support::SecretString("p-pass"), core::Role::CryptoUser(), {}, {}, false));
  ASSERT_FALSE(modified.has_value());
  EXPECT_EQ(modified.error().debug_string(), "NotLoggedIn");

  // With the quorum at 0, the errors below cannot come from a missing approval.
  for (std::size_t i = 0; i < 3; ++i) users::set_m_value(hsm(i), kServiceUserManagement, 0);
  for (std::size_t i = 0; i < 3; ++i) runtime.run(connection_of(i)->to_disconnected({}));
  created = create("gina");
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error().debug_string(), "Device(Disconnected)");
  deleted = remove("gina");
  ASSERT_FALSE(deleted.has_value());
  EXPECT_EQ(deleted.error().debug_string(), "Device(Disconnected)");
  modified = change("admin", "admin-pass-3", core::Role::Admin());
  ASSERT_FALSE(modified.has_value());
  EXPECT_EQ(modified.error().debug_string(), "Device(Disconnected)");
  // Unlike the changes above, a listing with no connected HSM succeeds and is empty, so an empty
  // list does not prove that the cluster has no users.
  auto none = runtime.run(session->list_users());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(UserManagementTest, ListsOneUserPerNameWithTheDisagreementsMarked) {
  // Henry's role differs on HSM 1, so he is listed once with no role. Iris is on HSM 1 alone,
  // which sets the first flag of her entry.
  users::add_user(hsm(0), "henry", users::kCryptoOfficer, "henry-pass");
  users::add_user(hsm(1), "henry", users::kPrecryptoOfficer, "henry-pass");
  users::add_user(hsm(2), "henry", users::kCryptoOfficer, "henry-pass");
  users::add_user(hsm(1), "iris", users::kCryptoUser, "iris-pass");
  // One signer serves all three HSMs, so jack has the same public key on each. His entry is the
  // one whose last two flags are false.
  TestSigner signer;
  for (std::size_t i = 0; i < 3; ++i)
    users::add_user(hsm(i), "jack", users::kCryptoUser, "jack-pass", signer.public_key_der());
  // Pages of two records: every HSM is asked page by page.
  for (std::size_t i = 0; i < 3; ++i) users::set_page_size(hsm(i), 2);

  const auto all = listed();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0], (core::User{"admin", core::Role::Admin(), false, false, true, true}));
  EXPECT_EQ(all[1], (core::User{"henry", std::nullopt, false, false, true, true}));
  EXPECT_EQ(all[2], (core::User{"iris", core::Role::CryptoUser(), true, false, true, true}));
  EXPECT_EQ(all[3], (core::User{"jack", core::Role::CryptoUser(), false, false, false, false}));
  // HSM 0 holds admin, henry and jack, which makes pages of 2 and 1. HSM 1 also holds iris, which
  // makes 2 and 2: a full last page costs no further request.
  EXPECT_EQ(requests(0, users::kListUsersOpcode), 2u);
  EXPECT_EQ(requests(1, users::kListUsersOpcode), 2u);

  // An HSM that answers with a refusal fails the whole listing, whereas disconnected ones are
  // passed over.
  users::refuse_next(hsm(2), users::kListUsersOpcode, 192);
  auto failed = runtime.run(session->list_users());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().debug_string(), "Provider(FunctionFailed)");
}

TEST_F(UserManagementTest, ChangesThePasswordOnEveryHsmThatHasTheUser) {
  // HSM 1 lacks kate, so the call returns UserDoesNotExist, but the new password has already been
  // set on HSMs 0 and 2.
  for (std::size_t i : {0, 2}) users::add_user(hsm(i), "kate", users::kCryptoUser, "kate-pass");
  auto missing = change("kate", "kate-new-pass");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is<ModifyUserError::UserDoesNotExist>());
  EXPECT_EQ(users::find_user(hsm(0), "kate")->password, "kate-new-pass");
  EXPECT_EQ(users::find_user(hsm(2), "kate")->password, "kate-new-pass");

  // Kate joins HSM 1 with the old password, so the HSMs disagree until the next change brings them
  // into line.
  users::add_user(hsm(1), "kate", users::kCryptoUser, "kate-pass");
  ASSERT_TRUE(change("kate", "kate-third-pass"));
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(users::find_user(hsm(i), "kate")->password, "kate-third-pass");
  auto role_mismatch = change("kate", "kate-pass-4", core::Role::Admin());
  ASSERT_FALSE(role_mismatch.has_value());
  EXPECT_EQ(role_mismatch.error().debug_string(), "RoleMismatch");

  // A user with two-step login changes only while turning it off.
  TestSigner signer;
  for (std::size_t i = 0; i < 3; ++i)
    users::add_user(hsm(i), "liam", users::kCryptoUser, "liam-pass", signer.public_key_der());
  // `confirm` alone does not help: without an update for two-step login the change is refused.
  auto mfa_enabled = change("liam", "liam-new-pass", core::Role::CryptoUser(), true);
  ASSERT_FALSE(mfa_enabled.has_value());
  EXPECT_EQ(mfa_enabled.error().debug_string(), "MfaEnabled");
  ASSERT_TRUE(change("liam", "liam-new-pass", core::Role::CryptoUser(), true, core::MfaUserUpdate{}));
  EXPECT_FALSE(users::find_user(hsm(1), "liam")->mfa_enabled);
}

TEST_F(UserManagementTest, DeletesWhereverTheUserIsWithItsRole) {
  // HSM 2 never had mia. It is sent no request, hence the count of 2, and her absence there does
  // not fail the deletion.
  for (std::size_t i : {0, 1}) users::add_user(hsm(i), "mia", users::kCryptoUser, "mia-pass");
  ASSERT_TRUE(remove("mia"));
  for (std::size_t i = 0; i < 3; ++i) EXPECT_FALSE(users::find_user(hsm(i), "mia"));
  EXPECT_EQ(requests_to_all(users::kDeleteUserOpcode), 2u);

  auto nowhere = remove("mia");
  ASSERT_FALSE(nowhere);
  EXPECT_TRUE(nowhere.error().is<DeleteUserError::UserDoesNotExist>());

  users::add_user(hsm(0), "noah", users::kCryptoUser, "noah-pass");
  // The refused deletion leaves noah on HSM 0, where the mapped-keys case below needs him.
  auto wrong_role = remove("noah", core::Role::Admin());
  ASSERT_FALSE(wrong_role.has_value());
  EXPECT_EQ(wrong_role.error().debug_string(), "RoleMismatch");
  for (std::size_t i = 0; i < 3; ++i) users::add_user(hsm(i), "olga", users::kPrecryptoOfficer, "olga-pass");
  auto undeletable = remove("olga", core::Role::UnactivatedAdmin());
  ASSERT_FALSE(undeletable.has_value());
  EXPECT_EQ(undeletable.error().debug_string(), "UserCannotBeDeleted");

  // Noah exists on HSM 0 alone, so arming the refusal there is enough.
  users::refuse_next(hsm(0), users::kDeleteUserOpcode, 199);
  auto mapped_keys = remove("noah");
  ASSERT_FALSE(mapped_keys.has_value());
  EXPECT_EQ(mapped_keys.error().debug_string(), "UserHasMappedKeys");
  // The logged-in officer cannot be deleted while logged in.
  auto logged_in = remove("admin", core::Role::Admin());
  ASSERT_FALSE(logged_in.has_value());
  EXPECT_EQ(logged_in.error().debug_string(), "UserLoggedIn");
}

// The codes that creation and deletion read apart from the rest of their
// kind, beside a code of the same kind that they do not; every HSM answers
// with the code.
TEST_F(UserManagementTest, HsmCodesOfACreationOrDeletionReadAsTheirOwnErrors) {
  struct Row {
    std::uint16_t opcode;
    std::uint32_t code;
    // Read for deletions only; the creation rows leave it at 0.
    std::uint32_t user_type;  // of the user deleted
    std::string error;
  };
  // The same code can read differently by role: 199 means mapped keys for a crypto user but stays
  // a plain BadArguments for an officer.
  const std::vector<Row> rows{
      {users::kCreateUserOpcode, 166, 0, "DuplicateUser"},
      {users::kCreateUserOpcode, 255, 0, "Credentials(InvalidPasswordLength)"},
      {users::kCreateUserOpcode, 129, 0, "Credentials(InvalidPasswordLength)"},
      {users::kCreateUserOpcode, 130, 0, "Provider(InternalError(BadArguments(130)))"},
      {users::kDeleteUserOpcode, 200, users::kCryptoUser, "UserLoggedIn"},
      {users::kDeleteUserOpcode, 199, users::kCryptoUser, "UserHasMappedKeys"},
      {users::kDeleteUserOpcode, 199, users::kCryptoOfficer, "Provider(InternalError(BadArguments(199)))"},
      {users::kDeleteUserOpcode, 130, users::kCryptoUser, "Provider(InternalError(BadArguments(130)))"},
      {users::kDeleteUserOpcode, 206, users::kCryptoUser, "UserDoesNotExist"},
      {users::kDeleteUserOpcode, 150, users::kCryptoUser, "Provider(InternalError(LoginFailure(150)))"},
  };
  // Gives each row a fresh name (coded0, coded1 and so on), as a refused deletion leaves its user
  // behind.
  int made = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE("opcode " + std::to_string(row.opcode) + ", code " + std::to_string(row.code));
    const std::string name = "coded" + std::to_string(made++);
    for (std::size_t i = 0; i < 3; ++i) {
      // A deletion is sent only to HSMs that have the user, so the user must exist on each for the
      // armed code to be answered.
      if (row.opcode == users::kDeleteUserOpcode) users::add_user(hsm(i), name, row.user_type, "coded-pass");
      users::refuse_next(hsm(i), row.opcode, row.code);
    }
    if (row.opcode == users::kCreateUserOpcode) {
      auto created = create(name);
      ASSERT_FALSE(created);
      EXPECT_EQ(created.error().debug_string(), row.error);
    } else {
      // The role passed must match the type added above, or the result would be RoleMismatch
      // instead of the code under test.
      const bool officer = row.user_type == users::kCryptoOfficer;
      auto removed = remove(name, officer ? core::Role::Admin() : core::Role::CryptoUser());
      ASSERT_FALSE(removed);
      EXPECT_EQ(removed.error().debug_string(), row.error);
    }
  }
}

}  // namespace
}  // namespace quillon::provider::testing
