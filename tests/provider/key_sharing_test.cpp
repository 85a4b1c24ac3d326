// Sharing a persistent key with another user, and taking the share back, on
// every HSM of a simulated three-HSM cluster: the user found on each HSM by
// name and type, answers that show the work done already, and the quorum
// approval presented before and deleted after.

#include "simulator/quorum/quorum.hpp"
#include "tests/provider/key_store_fixture.hpp"
#include "tests/provider/session_key_host.hpp"

#include <openssl/sha.h>

namespace quillon::provider::testing {
namespace {

using core::ShareKeyError;
using core::ShareOperation;
namespace quorum = simulator::quorum;

constexpr std::uint16_t kShareOpcode = 18;
constexpr std::uint16_t kKeyInfoOpcode = 16;
constexpr std::uint64_t kSharedKeyHandle = 0x101;
// The same number serves as the key under which the session stores an approval and as the byte
// that marks the tokens built in `approval`. The two have to agree.
constexpr std::uint8_t kManageKey = 6;

// Fixture with one key stored on three HSMs and alice logged in through `user_session`. The tests
// act through `share` and then look into the simulated HSMs for what really changed. Ids are kept
// per HSM, since one user has different numbers on them.
class KeySharingTest : public KeyStoreTest {
 protected:
  void SetUp() override {
    KeyStoreTest::SetUp();
    for (std::size_t i = 0; i < 3; ++i) {
      // HSM 1 numbers its users differently from the others.
      if (i == 1) users::add_user(hsm(i), "filler", users::kCryptoUser, "filler-pass");
      users::add_user(hsm(i), "alice", users::kCryptoUser, "alice-pass");
      bob_ids.push_back(static_cast<std::uint16_t>(users::add_user(hsm(i), "bob", users::kCryptoUser, "bob-pass")));
      // The officer is created with user type 3, which a share finds under the Admin role and not
      // under the crypto user role.
      pco_ids.push_back(static_cast<std::uint16_t>(users::add_user(hsm(i), "pco", 3, "pco-pass")));
      put_key(i, kSharedKeyHandle, aes_key("shared"));
    }
    cluster = std::make_shared<SessionKeyHost>(pool, replaying, key_settings, tracker);
    user_session = TavrinSession::create(cluster, ProviderSessionId{7}, core::SessionType::ReadWrite);
    // The login comes last, as alice must exist on the HSMs by then. Tests that need another login
    // first log out.
    log_in("alice", "alice-pass", core::Role::CryptoUser());
  }

  void log_in(std::string name, std::string password, core::Role role) {
    PasswordStrategy strategy(std::move(role), std::move(name), std::move(password));
    auto logged_in = runtime.run(user_session->login(strategy));
    ASSERT_TRUE(logged_in) << logged_in.error().to_string();
  }
  // By default this shares without an approval. Tests that take the share back or present tokens
  // name the last arguments.
  std::expected<void, ShareKeyError> share(const core::Key& shared_key, std::string user, core::Role role,
                                           ShareOperation operation = ShareOperation::Share,
                                           core::OptionalApproval approval = std::nullopt) {
    return runtime.run(
        user_session->share_key(shared_key, std::move(user), std::move(role), operation, std::move(approval)));
  }
  // This looks at the list stored in the simulated HSM, so a test can tell a share that took
  // effect from one that was merely reported.
  std::vector<std::uint16_t> shared_with(std::size_t i) { return stored_key(i, kSharedKeyHandle).shared_users; }
  // The total grows over the whole test, so a test that has already shared must compare with an
  // earlier value and not with 0.
  std::size_t sent(std::uint16_t opcode) { return requests(0, opcode) + requests(1, opcode) + requests(2, opcode); }
  // The quorum values are written straight into the stored objects on all three HSMs, past the
  // provider. The shared key must already be stored, because the object found is used at once.
  void set_key_quorums(std::uint8_t manage, std::uint8_t use) {
    for (std::size_t i = 0; i < 3; ++i) {
      hsm(i).with_state([&](simulator::DeviceState& state) {
        auto* object = objects::store_of(state).find(kSharedKeyHandle);
        object->manage_key_quorum = manage;
        object->use_key_quorum = use;
      });
    }
  }
  // The HSM itself refuses the next request of `opcode`.
  void refuse_in_store(std::size_t i, std::uint16_t opcode, std::uint32_t code) {
    hsm(i).with_state([&](simulator::DeviceState& state) { objects::store_of(state).refusals[opcode] = code; });
  }
  // Empties the list on one HSM without an unshare request, so the request counts stay as they
  // are.
  void clear_shares(std::size_t i) {
    hsm(i).with_state(
        [&](simulator::DeviceState& state) { objects::store_of(state).find(kSharedKeyHandle)->shared_users.clear(); });
  }
  // Replaces the whole list with one user, as if that HSM had done the work earlier. The id must
  // be the one valid on the same HSM, for example `bob_ids[i]` for HSM `i`.
  void pre_share(std::size_t i, std::uint16_t id) {
    hsm(i).with_state(
        [&](simulator::DeviceState& state) { objects::store_of(state).find(kSharedKeyHandle)->shared_users = {id}; });
  }

  // Recorded on every HSM, so no availability search runs first.
  HsmKey key{std::make_shared<PersistentHsmKey>(kSharedKeyHandle, std::set<std::uint32_t>{1, 2, 3}, std::nullopt)};
  // Indexed by HSM. The entry for HSM 1 differs because of the extra user added there.
  std::vector<std::uint16_t> bob_ids;
  std::vector<std::uint16_t> pco_ids;
  std::shared_ptr<SessionKeyHost> cluster;
  std::shared_ptr<TavrinSession> user_session;
};

TEST_F(KeySharingTest, EachHsmSharesWithItsOwnIdOfTheUserAndTheShareIsTakenBack) {
  // Without this difference the test would also pass if one HSM's id were sent to all of them.
  ASSERT_NE(bob_ids[0], bob_ids[1]);
  user_session->set_last_approved_token(kManageKey, core::QuorumApproval{core::Bytes(80, 1), {}});
  auto shared = share(key, "bob", core::Role::CryptoUser());
  ASSERT_TRUE(shared) << shared.error().to_string();
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(shared_with(i), std::vector<std::uint16_t>{bob_ids[i]}) << i;
    EXPECT_EQ(requests(i, kShareOpcode), 1u) << i;
  }
  // The stored approval is gone after a successful share, even though the call itself was given no
  // approval.
  EXPECT_FALSE(user_session->get_last_approved_token(kManageKey));

  // Every HSM has it done already: invalid input from all, no quorum on the key.
  auto again = share(key, "bob", core::Role::CryptoUser());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_string(), "Key already shared with the specified user");

  // The failed repeat changed nothing, so bob is still on the three lists and the unshare has
  // something to remove on each.
  auto unshared = share(key, "bob", core::Role::CryptoUser(), ShareOperation::Unshare);
  ASSERT_TRUE(unshared) << unshared.error().to_string();
  for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(shared_with(i).empty()) << i;
  auto unshared_again = share(key, "bob", core::Role::CryptoUser(), ShareOperation::Unshare);
  ASSERT_FALSE(unshared_again);
  EXPECT_EQ(unshared_again.error().to_string(), "Key already unshared with the specified user");
}

TEST_F(KeySharingTest, TheUserIsFoundByNameAndType) {
  // Either officer type answers to an Admin.
  auto officer = share(key, "pco", core::Role::Admin());
  ASSERT_TRUE(officer) << officer.error().to_string();
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(shared_with(i), std::vector<std::uint16_t>{pco_ids[i]}) << i;

  struct Row {
    const char* name;
    std::string user;
    core::Role role;
    std::string error;
  };
  const std::vector<Row> rows{
      {"an officer asked for as a crypto user", "pco", core::Role::CryptoUser(), "Specified user does not exist"},
      {"a crypto user asked for as an Admin", "bob", core::Role::Admin(), "Specified user does not exist"},
      {"a name no HSM knows", "nobody", core::Role::CryptoUser(), "Specified user does not exist"},
      {"an internal role", "bob", core::Role::Internal("x"), "Invalid Role: Internal(x)"},
  };
  // The officer's share above has already sent requests, so the check is that the count does not
  // move. The rows must fail while the user is looked up, before a share request goes out.
  const std::size_t before = sent(kShareOpcode);
  for (const auto& row : rows) {
    auto result = share(key, row.user, row.role);
    ASSERT_FALSE(result) << row.name;
    EXPECT_EQ(result.error().to_string(), row.error) << row.name;
  }
  EXPECT_EQ(sent(kShareOpcode), before);
}

TEST_F(KeySharingTest, AUserMissingOnOneHsmFailsTheShareThereOnly) {
  users::add_user(hsm(0), "carl", users::kCryptoUser, "carl-pass");
  // Carl exists on HSMs 0 and 2 but not on 1. His share goes through on those two and is not
  // rolled back, although the call as a whole reports that the user does not exist.
  const auto carl_on_2 = static_cast<std::uint16_t>(users::add_user(hsm(2), "carl", users::kCryptoUser, "carl-pass"));
  auto result = share(key, "carl", core::Role::CryptoUser());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "Specified user does not exist");
  EXPECT_EQ(requests(1, kShareOpcode), 0u);
  EXPECT_EQ(shared_with(2), std::vector<std::uint16_t>{carl_on_2});
  EXPECT_EQ(shared_with(0).size(), 1u);
}

TEST_F(KeySharingTest, AnInvalidInputAnswerCountsOnlyForAKeyUnderQuorum) {
  // One HSM had it shared already; the others share it.
  pre_share(order[0], bob_ids[order[0]]);
  auto result = share(key, "bob", core::Role::CryptoUser());
  ASSERT_TRUE(result) << result.error().to_string();
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(shared_with(i), std::vector<std::uint16_t>{bob_ids[i]}) << i;

  // Under a manage-key or use-key quorum of 2 the same answer is an error;
  // a quorum of 1 leaves it taken as done.
  struct Row {
    const char* name;
    std::uint8_t manage, use;
    const char* error;
  };
  const std::vector<Row> rows{
      {"manage-key quorum 2", 2, 0, "Invalid Input provided for the operation"},
      {"use-key quorum 2", 0, 2, "Invalid Input provided for the operation"},
      {"both quorums 1", 1, 1, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each round starts with bob on all three lists, since even a round that reports an error
    // leaves him there: one HSM was set up so and the other two carried out the share. Removing
    // him first gives the next round a clean start.
    ASSERT_TRUE(share(key, "bob", core::Role::CryptoUser(), ShareOperation::Unshare));
    // The quorums are set after the unshare and put back to 0 at the end of a failing row, so they
    // bear on the share under test and not on the preparation.
    set_key_quorums(row.manage, row.use);
    pre_share(order[1], bob_ids[order[1]]);
    result = share(key, "bob", core::Role::CryptoUser());
    if (row.error == nullptr) {
      ASSERT_TRUE(result) << result.error().to_string();
      continue;
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), row.error);
    // Without this reset the next row's unshare would run on a key that is under a quorum of 2.
    set_key_quorums(0, 0);
  }
}

TEST_F(KeySharingTest, HsmRefusalsKeepTheirMeaning) {
  struct Row {
    std::uint32_t code;
    std::string error;
  };
  // Some codes have a meaning of their own, and 208 and 168 share one. Code 172 falls through to
  // the general message, which prints it as eight hexadecimal digits: 172 is 0x000000AC.
  const std::vector<Row> rows{
      {192, "Key shared with the maximum number of Crypto Users"},
      {198, "The current user does not have adequate key permissions to perform the key operation"},
      {208, "Key with matching criteria not found"},
      {168, "Key with matching criteria not found"},
      {172, "Input data or parameter is not valid for this operation. Internal error code: 0x000000AC"},
  };
  for (const auto& row : rows) {
    // One HSM refuses while the two others accept, and the refusal decides the result of the call.
    refuse_in_store(order[2], kShareOpcode, row.code);
    auto result = share(key, "bob", core::Role::CryptoUser());
    ASSERT_FALSE(result) << row.code;
    EXPECT_EQ(result.error().to_string(), row.error) << row.code;
    // The HSMs that took the request keep the share.
    EXPECT_EQ(shared_with(order[0]), std::vector<std::uint16_t>{bob_ids[order[0]]}) << row.code;
    EXPECT_TRUE(shared_with(order[2]).empty()) << row.code;
    // The lists are emptied so that the next row does not meet HSMs that already share the key.
    // Those would answer with invalid input, and the row would no longer test its own code alone.
    for (std::size_t i = 0; i < 3; ++i) clear_shares(i);
  }
}

TEST_F(KeySharingTest, TheKeyAndTheLoginAreCheckedBeforeAnythingIsSent) {
  // The handle has the session bit set and the key has no live connection. The refusal must
  // therefore come from the kind of key, without reaching for an HSM.
  auto session_key = HsmKey(
      std::make_shared<EphemeralHsmKey>(objects::kSessionHandleBit | 5, std::weak_ptr<HsmConnection>{}, std::nullopt));
  ForeignKey foreign;
  auto read_only = TavrinSession::create(cluster, ProviderSessionId{8}, core::SessionType::ReadOnly);

  auto foreign_key = share(foreign, "bob", core::Role::CryptoUser());
  ASSERT_FALSE(foreign_key.has_value());
  EXPECT_EQ(foreign_key.error().to_string(), "Key type is not supported by this provider");
  auto session_key_share = share(session_key, "bob", core::Role::CryptoUser());
  ASSERT_FALSE(session_key_share.has_value());
  EXPECT_EQ(session_key_share.error().to_string(), "Sharing a session key is not allowed");
  // Key, user and role are the ones that work in a read-write session, so the session type alone
  // brings about this refusal.
  auto on_read_only =
      runtime.run(read_only->share_key(key, "bob", core::Role::CryptoUser(), ShareOperation::Share, std::nullopt));
  ASSERT_FALSE(on_read_only);
  EXPECT_EQ(on_read_only.error().to_string(), "A write operation was attempted on a read-only session");

  ASSERT_TRUE(runtime.run(user_session->logout()));
  auto logged_out = share(key, "bob", core::Role::CryptoUser());
  ASSERT_FALSE(logged_out.has_value());
  EXPECT_EQ(logged_out.error().to_string(), "User is not logged in");
  // The session key is refused before the login is looked at.
  session_key_share = share(session_key, "bob", core::Role::CryptoUser());
  ASSERT_FALSE(session_key_share.has_value());
  EXPECT_EQ(session_key_share.error().to_string(), "Sharing a session key is not allowed");
  // Being logged in is not enough, as the role counts too. The message names the operation, so
  // share and unshare are both tried.
  log_in("admin", kAdminPassword, core::Role::Admin());
  auto admin_share = share(key, "bob", core::Role::CryptoUser());
  ASSERT_FALSE(admin_share.has_value());
  EXPECT_EQ(admin_share.error().to_string(), "A Crypto User must be logged in to share a key.");
  auto admin_unshare = share(key, "bob", core::Role::CryptoUser(), ShareOperation::Unshare);
  ASSERT_FALSE(admin_unshare.has_value());
  EXPECT_EQ(admin_unshare.error().to_string(), "A Crypto User must be logged in to unshare a key.");
  // The count covers the whole test, set-up included, so a single request from any of the refused
  // calls would show here.
  EXPECT_EQ(sent(kShareOpcode), 0u);
}

TEST_F(KeySharingTest, AKeyOnFewerThanTwoHsmsIsNotShared) {
  constexpr std::uint64_t kLonely = 0x202;
  put_key(order[0], kLonely, aes_key("lonely"));
  // The empty set records no holder, so the provider has to find out where the key is. It is on
  // one HSM where two are needed, and 514 in the message is 0x202 in decimal.
  const HsmKey lonely(std::make_shared<PersistentHsmKey>(kLonely, std::set<std::uint32_t>{}, std::nullopt));
  auto result = share(lonely, "bob", core::Role::CryptoUser());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(),
            "Key 514 does not meet the availability requirements - The key must be available on at least 2 HSMs "
            "before being used.");
  EXPECT_EQ(sent(kShareOpcode), 0u);
}

// Adds what an approval needs: a key pair whose public half is stored for bob on the three HSMs.
// The signer is a member and so exists before `SetUp` hands out its public key.
class ApprovedSharingTest : public KeySharingTest {
 protected:
  void SetUp() override {
    KeySharingTest::SetUp();
    for (std::size_t i = 0; i < 3; ++i) {
      hsm(i).with_state([&](simulator::DeviceState& state) {
        state.users->find("bob")->quorum_public_key = approver.public_key_der();
      });
    }
  }
  // A manage-key token of every HSM, signed by bob.
  core::QuorumApproval approval() {
    // Three tokens of 80 bytes lie one after another. For HSM 1 the loop writes 6 at offset 83 and
    // 2 at offset 87, so the tokens differ in the HSM number alone.
    core::Bytes tokens(240, 0);
    for (std::size_t i = 0; i < 3; ++i) {
      tokens[80 * i + 3] = kManageKey;
      tokens[80 * i + 7] = static_cast<std::uint8_t>(i + 1);
    }
    std::vector<std::uint8_t> digest(SHA256_DIGEST_LENGTH);
    // The digest is taken over all 240 bytes after the loop has filled them in, so one signature
    // covers the three tokens together. A later change to a token would make the signature
    // invalid.
    SHA256(tokens.data(), tokens.size(), digest.data());
    return core::QuorumApproval{tokens,
                                {core::QuorumSignature{"bob", core::Role::CryptoUser(), approver.sign(digest)}}};
  }
  // The count adds up over a test, so a second approved share must be compared with the count
  // before it.
  std::size_t deletions(std::size_t i) {
    return hsm(i).with_state([](simulator::DeviceState& state) { return state.users->deletions.size(); });
  }

  TestSigner approver;
};

TEST_F(ApprovedSharingTest, TheApprovalIsPresentedFirstAndItsTokensDeletedAfter) {
  auto result = share(key, "pco", core::Role::Admin(), ShareOperation::Share, approval());
  ASSERT_TRUE(result) << result.error().to_string();
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(requests(i, quorum::kApproveTokenOpcode), 1u) << i;
    EXPECT_EQ(deletions(i), 1u) << i;
  }
  EXPECT_FALSE(user_session->get_last_approved_token(kManageKey));

  // A failed deletion is the result, though the key is shared.
  users::refuse_next(hsm(order[1]), quorum::kDeleteTokenOpcode, 192);
  result = share(key, "bob", core::Role::CryptoUser(), ShareOperation::Share, approval());
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is<ShareKeyError::TokenDeletion>()) << result.error().debug_string();
  // Two users are on each list: pco from the first share and bob from the second. That includes
  // the HSM that refused the deletion, which shows that the deletion follows the share and does
  // not undo it.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(shared_with(i).size(), 2u) << i;
}

TEST_F(ApprovedSharingTest, ARefusedApprovalOrUnreadableKeyInformationLeavesTheApprovalInPlace) {
  auto forged = approval();
  // One bit of the signature is flipped while the tokens stay as they were, so the approval itself
  // is refused. No share request may have gone out by then.
  forged.signatures.front().signature.front() ^= 1;
  auto refused = share(key, "bob", core::Role::CryptoUser(), ShareOperation::Share, forged);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is<ShareKeyError::Approval>()) << refused.error().debug_string();
  EXPECT_EQ(sent(kShareOpcode), 0u);

  user_session->set_last_approved_token(kManageKey, approval());
  // The share still takes effect on the three HSMs, but the call fails because one could not tell
  // the key's information. The tokens are then not deleted and the session keeps its stored
  // approval, unlike after a success.
  refuse_in_store(order[0], kKeyInfoOpcode, 192);
  auto result = share(key, "bob", core::Role::CryptoUser(), ShareOperation::Share, approval());
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is<ShareKeyError::GetKeyInfo>()) << result.error().debug_string();
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(shared_with(i), std::vector<std::uint16_t>{bob_ids[i]}) << i;
    EXPECT_EQ(deletions(i), 0u) << i;
  }
  EXPECT_TRUE(user_session->get_last_approved_token(kManageKey));
}

}  // namespace
}  // namespace quillon::provider::testing
