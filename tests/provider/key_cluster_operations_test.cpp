// Key operations across the three simulated HSMs of a session: keys found
// by a template on every HSM and merged, every attribute read and one
// attribute written cluster-wide, writes by reference, key information, and
// the checks that refuse before any HSM is asked.

#include "provider/keys/key_cluster_operations.hpp"

#include "tests/provider/key_store_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace quillon::provider::testing {
namespace {

using core::Attribute;
using core::AttributeKind;
namespace code = simulator::objects::code;

constexpr std::uint16_t kSetAttribute = 21;
constexpr std::uint16_t kFindByTemplate = 205;
constexpr std::uint16_t kGetAllAttributes = 34;
// Written as eight big-endian bytes this is 0, 0, 0, 0, 0, 0, 1, 1, the form the by-reference
// tests pass. It equals 257 in decimal.
constexpr std::uint64_t kHandle = 0x101;
// A persistent key that only one HSM holds.
constexpr std::uint64_t kLonelyHandle = 0x103;
// An HSM code the client reads as a device failure.
constexpr std::uint32_t kKeyClusterOperationsDeviceFailure = 181;
// The bytes end in 2, 1, 1: 2 * 65536 + 1 * 256 + 1. The low two bytes equal those of kHandle, so
// code that dropped the higher byte would confuse the two keys.
constexpr std::uint64_t kSessionHandle = 0x20101;

// Keeps two things apart that the tests vary independently: what the simulated HSMs store, set
// through put_key, and what the client's key record claims, set through persistent_key.
class KeyClusterTest : public KeyStoreTest {
 protected:
  // Builds only the client-side record and stores nothing. The node set may therefore name fewer
  // HSMs than really hold the key, which the write test relies on.
  HsmKey persistent_key(std::uint64_t handle, std::set<std::uint32_t> nodes) {
    return HsmKey(std::make_shared<PersistentHsmKey>(handle, std::move(nodes), std::nullopt));
  }
  // The same persistent key on every HSM.
  HsmKey key_on_every_hsm(std::string label = "k") {
    for (std::size_t i = 0; i < 3; ++i) put_key(i, kHandle, aes_key(label));
    return persistent_key(kHandle, {node_of(0), node_of(1), node_of(2)});
  }
  // The counts accumulate over a test, so a test that has already sent such requests must take a
  // snapshot first and compare against it.
  std::size_t total_requests(std::uint16_t opcode) {
    std::size_t total = 0;
    for (std::size_t i = 0; i < 3; ++i) total += requests(i, opcode);
    return total;
  }
  std::expected<std::vector<HsmKey>, core::FindKeysError> find(std::optional<wire::UserType> user,
                                                               std::vector<Attribute> attributes) {
    ProviderKeyBuilder builder({}, OperationMode::QueryObject);
    // A refused attribute is reported as a test failure but does not stop the search. The vector
    // is a by-value parameter, so moving out of it leaves the caller's row intact.
    for (auto& attribute : attributes) EXPECT_TRUE(builder.add_attribute(std::move(attribute)));
    return runtime.run(find_keys_by_attributes(keys, user, std::move(builder)));
  }
};

// Five stored keys give two results: the three copies under kHandle collapse into one, the session
// key stands alone, and the key labelled "other" does not match.
TEST_F(KeyClusterTest, KeysFoundOnEveryHsmAreMergedByHandle) {
  key_on_every_hsm("wanted");
  put_key(0, kSessionHandle, aes_key("wanted", false));
  put_key(1, 0x102, aes_key("other"));

  auto found = find(wire::UserType::KV_CRYPTO_USER, {Attribute::Label("wanted")});
  ASSERT_TRUE(found) << found.error().to_string();
  ASSERT_EQ(found->size(), 2u);
  // Looked up by handle because the order of the merged results is not part of what is tested.
  auto persistent = std::ranges::find(*found, kHandle, &HsmKey::handle);
  ASSERT_NE(persistent, found->end());
  ASSERT_TRUE(persistent->is_persistent());
  // The comparison is order sensitive: the nodes must come back in the order of the HSM indexes.
  EXPECT_EQ((*persistent->persistent())->available_nodes(),
            (std::vector<std::uint32_t>{node_of(0), node_of(1), node_of(2)}));
  auto session_key = std::ranges::find(*found, kSessionHandle, &HsmKey::handle);
  ASSERT_NE(session_key, found->end());
  EXPECT_TRUE(session_key->is_ephemeral());

  // One HSM failing does not fail the search; its failure is logged.
  refuse_next(1, kFindByTemplate, code::kFunctionFailed);
  auto partial = find(std::nullopt, {Attribute::Label("wanted")});
  ASSERT_TRUE(partial) << partial.error().to_string();
  // Still two, because HSMs 0 and 2 hold the persistent key and the session key lives on HSM 0.
  // Refusing HSM 0 instead would have lost the session key, which has no other copy.
  EXPECT_EQ(partial->size(), 2u);
  EXPECT_TRUE(capture.contains(log::Level::Warn,
                               "Client does not have last_logged_in_user_type, defaulting to KV_CRYPTO_USER"));
  // The HSM's refusal is carried as it is, with its code.
  EXPECT_TRUE(capture.contains(log::Level::Warn,
                               "Find keys partial failure 1 of 1: An expected error has occurred while processing the "
                               "request. Internal error code: 0x000000C0"));

  // Every HSM failing returns the first failure after logging each.
  for (std::size_t i = 0; i < 3; ++i) refuse_next(i, kFindByTemplate, code::kAttributeValueInvalid);
  auto failed = find(wire::UserType::KV_CRYPTO_USER, {Attribute::Label("wanted")});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "Attribute Value for (Unknown) is invalid");
  // With three refusals queued, the entry numbered 3 of 3 shows that logging went through to the
  // last one although the first is what gets returned.
  EXPECT_TRUE(capture.contains(log::Level::Error, "Find keys error 3 of 3: Attribute Value for (Unknown) is invalid"));
}

TEST_F(KeyClusterTest, SearchesThatNeedNoHsmAskNone) {
  key_on_every_hsm();
  struct Row {
    std::optional<wire::UserType> user;
    std::vector<Attribute> attributes;
    std::string expected;  // empty: an empty list
  };
  // The first two rows succeed with nothing found: one asks for certificates, the other adds a
  // certificate attribute to a label that would match by itself. The last two fail on the user
  // type, the officer because the template is not empty, the appliance user even with an empty
  // one.
  const std::vector<Row> rows{
      {wire::UserType::KV_CRYPTO_USER, {Attribute::ObjectClass(core::ObjectClass::Certificate)}, ""},
      {wire::UserType::KV_CRYPTO_USER, {Attribute::Label("k"), Attribute::Subject({1})}, ""},
      {wire::UserType::KV_CRYPTO_OFFICER,
       {Attribute::Label("k")},
       "The Admin role cannot perform the following action: find key with attributes. Allowed user roles: "
       "[CryptoUser]"},
      {wire::UserType::KV_APPLIANCE_USER,
       {},
       "The desired action cannot be performed because an appropriate user is not logged in."},
  };
  for (const auto& row : rows) {
    auto found = find(row.user, row.attributes);
    if (row.expected.empty()) {
      ASSERT_TRUE(found);
      EXPECT_TRUE(found->empty());
    } else {
      ASSERT_FALSE(found);
      EXPECT_EQ(found.error().to_string(), row.expected);
    }
  }
  // Taken before the listing below, so that it covers the four rows alone.
  EXPECT_EQ(total_requests(kFindByTemplate), 0u);

  // An officer with an empty template lists every key of every HSM.
  auto listed = find(wire::UserType::KV_CRYPTO_OFFICER, {});
  ASSERT_TRUE(listed) << listed.error().to_string();
  // Three stored copies of one handle are listed as a single key.
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].handle(), kHandle);
}

TEST_F(KeyClusterTest, AttributesAreReadFromEveryHsmAndDisagreementsMarked) {
  auto key = key_on_every_hsm("same");
  // The HSM last in connection order: the value first seen is "same".
  put_key(order[2], kHandle, aes_key("changed"));
  auto all = runtime.run(get_all_key_attributes(keys, key));
  ASSERT_TRUE(all) << all.error().to_string();
  // The projection reduces each entry to its attribute kind, so the label is found whatever value
  // was merged into it.
  auto label = std::ranges::find(*all, AttributeKind::Label, [](const auto& a) { return a.attribute.kind(); });
  ASSERT_NE(label, all->end());
  // On a disagreement the merged entry keeps the value seen first and raises its flag; it does not
  // drop the attribute or fail the read.
  EXPECT_EQ(label->attribute, core::ReadAttribute::Label("same"));
  EXPECT_TRUE(label->is_inconsistent);

  // One HSM failing leaves the others' answers, now in agreement.
  refuse_next(order[2], kGetAllAttributes, code::kFunctionFailed);
  auto two = runtime.run(get_all_key_attributes(keys, key));
  ASSERT_TRUE(two);
  // The refused HSM was the one storing "changed", so the two answers left both say "same" and no
  // flag is raised.
  EXPECT_TRUE(std::ranges::none_of(*two, &core::ClusterAttribute::is_inconsistent));

  // The single refusal is used up by now, so the HSMs disagree again. The weak form returns plain
  // values without a flag, and the first value seen is still the one present.
  auto weak = runtime.run(get_all_key_attributes_weak(keys, key));
  ASSERT_TRUE(weak) << weak.error().to_string();
  EXPECT_NE(std::ranges::find(*weak, core::AttributeValue(core::AttributeValue::Present{Attribute::Label("same")})),
            weak->end());

  // On one HSM only, the key may not be used: its availability is looked
  // up, but no attribute is asked for.
  put_key(0, kLonelyHandle, aes_key("lonely"));
  // Earlier reads in this test have already raised the count, so the check below compares with
  // this snapshot and not with zero.
  const auto before = total_requests(kGetAllAttributes);
  auto lonely = runtime.run(get_all_key_attributes(keys, persistent_key(kLonelyHandle, {node_of(0)})));
  ASSERT_FALSE(lonely);
  EXPECT_EQ(lonely.error().to_string(),
            "Key 259 does not meet the availability requirements - The key must be available on at least 2 HSMs "
            "before being used.");
  EXPECT_EQ(total_requests(kGetAllAttributes), before);
}

TEST_F(KeyClusterTest, AWriteReachesEveryHsmAndReportsTheFirstRefusal) {
  auto key = key_on_every_hsm("old");
  // Refusing the last index leaves two HSMs that accept the write, which makes a partly applied
  // change visible.
  refuse_next(2, kSetAttribute, code::kAttributeReadOnly);
  auto written = runtime.run(set_attribute(keys, core::Role::CryptoUser(), key, Attribute::Label("new")));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().to_string(), "Read only attribute (Label) cannot be set");
  // A failed write is not undone. HSMs 0 and 1 keep "new" while HSM 2 still has "old", so an error
  // from set_attribute does not mean that nothing changed.
  EXPECT_EQ(stored_key(0, kHandle).attributes.at(objects::type::kLabel), label_value("new"));
  EXPECT_EQ(stored_key(1, kHandle).attributes.at(objects::type::kLabel), label_value("new"));
  EXPECT_EQ(stored_key(2, kHandle).attributes.at(objects::type::kLabel), label_value("old"));

  // A holder the record missed is written too.
  auto again = runtime.run(set_attribute(keys, core::Role::Admin(), persistent_key(kHandle, {node_of(0), node_of(1)}),
                                         Attribute::Label("newer")));
  ASSERT_TRUE(again) << again.error().to_string();
  // The record named only nodes 0 and 1, yet the third HSM has the new label, so the targets do
  // not come from the record alone. The call also shows that an Admin role may write.
  EXPECT_EQ(stored_key(2, kHandle).attributes.at(objects::type::kLabel), label_value("newer"));

  // A session key is written on its own HSM alone.
  put_key(1, kSessionHandle, aes_key("mine", false));
  // The connection given here ties the session key to HSM 1, the one that stores it.
  HsmKey session_key(create_ephemeral_hsm_key(kSessionHandle, connection_of(1), std::nullopt));
  const auto before = total_requests(kSetAttribute);
  auto own = runtime.run(set_attribute(keys, core::Role::CryptoUser(), session_key, Attribute::Label("s")));
  ASSERT_TRUE(own) << own.error().to_string();
  // Exactly one more request than before: the other two HSMs are not tried, unlike for a
  // persistent key.
  EXPECT_EQ(total_requests(kSetAttribute), before + 1);
  EXPECT_EQ(stored_key(1, kSessionHandle).attributes.at(objects::type::kLabel), label_value("s"));
}

TEST_F(KeyClusterTest, WritesAreRefusedBeforeAnyHsmIsAsked) {
  auto key = key_on_every_hsm();
  // The key really exists on HSM 1, so its row is refused for having one holder where two are
  // required, not for being unknown.
  put_key(1, kLonelyHandle, aes_key("lonely"));
  auto read_only = KeySession::create(key_host, ProviderSessionId{2}, core::SessionType::ReadOnly);
  struct Row {
    // Each call is deferred so that the rows can be listed first and run in the loop. The lambdas
    // capture the test's locals by reference and must not outlive it.
    std::function<std::expected<void, core::SetKeyAttributesError>()> run;
    std::string expected;
  };
  const std::vector<Row> rows{
      {[&] { return runtime.run(set_attribute(keys, std::nullopt, key, Attribute::Label("x"))); },
       "The desired action cannot be performed because an appropriate user is not logged in."},
      {[&] { return runtime.run(set_attribute(keys, core::Role::UnactivatedAdmin(), key, Attribute::Label("x"))); },
       "The desired action cannot be performed because an appropriate user is not logged in."},
      {[&] { return runtime.run(set_attribute(read_only, core::Role::CryptoUser(), key, Attribute::Label("x"))); },
       "A write operation was attempted on a read-only session"},
      {[&] {
         return runtime.run(set_attribute(keys, core::Role::CryptoUser(), persistent_key(kLonelyHandle, {node_of(1)}),
                                          Attribute::Label("x")));
       },
       "Key 259 does not meet the availability requirements - The key must be available on at least 2 HSMs before "
       "being used."},
      {[&] {
         // Seven bytes that would still read as 0x101, so the length alone is what gets this
         // reference refused.
         return runtime.run(set_attribute_by_reference(keys, {0, 0, 0, 0, 0, 1, 1}, Attribute::Label("x")));
       },
       "The specified key handle is not valid."},
      {[&] {
         // Nine bytes whose first eight are a valid 0x101. Cutting off the excess would hit a
         // stored key, so the reference has to be refused whole.
         return runtime.run(set_attribute_by_reference(keys, {0, 0, 0, 0, 0, 0, 1, 1, 0}, Attribute::Label("x")));
       },
       "The specified key handle is not valid."},
  };
  for (const auto& row : rows) {
    auto result = row.run();
    ASSERT_FALSE(result) << row.expected;
    EXPECT_EQ(result.error().to_string(), row.expected);
  }
  EXPECT_EQ(total_requests(kSetAttribute), 0u);
}

// A reference carries no record of which HSMs hold the key, so the outcome has to be judged from
// the HSMs' answers, and the rule differs between session and persistent handles.
TEST_F(KeyClusterTest, ByReferenceASessionObjectNeedsOneHsmThatKnowsIt) {
  const std::vector<std::uint8_t> session_reference{0, 0, 0, 0, 0, 2, 1, 1};
  const std::vector<std::uint8_t> persistent_reference{0, 0, 0, 0, 0, 0, 1, 1};
  auto by_reference = [&](const std::vector<std::uint8_t>& reference) {
    return runtime.run(set_attribute_by_reference(keys, reference, Attribute::Label("r")));
  };

  // Nobody knows it yet.
  auto nowhere = by_reference(session_reference);
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().to_string(), "The specified key handle is not valid.");

  put_key(0, kSessionHandle, aes_key("s", false));
  // HSM 0 accepts while the other two do not know the handle; for a session object those two
  // answers are ignored.
  EXPECT_TRUE(by_reference(session_reference));
  EXPECT_EQ(stored_key(0, kSessionHandle).attributes.at(objects::type::kLabel), label_value("r"));

  // A failure other than the unknown handle counts.
  refuse_next(1, kSetAttribute, kKeyClusterOperationsDeviceFailure);
  auto device = by_reference(session_reference);
  // HSM 0 still holds the key and could accept the write, but the device failure from HSM 1
  // outweighs that success.
  ASSERT_FALSE(device);
  EXPECT_EQ(device.error().to_string(), "A problem has occurred with the device.");

  // A persistent handle must be known everywhere.
  put_key(0, kHandle, aes_key("p"));
  put_key(1, kHandle, aes_key("p"));
  auto partial = by_reference(persistent_reference);
  // Two holders out of three are not enough here, although two meet the availability requirement
  // when a key record is used. The one unknown-handle answer from HSM 2 decides the result.
  ASSERT_FALSE(partial);
  EXPECT_EQ(partial.error().to_string(), "The specified key handle is not valid.");
}

TEST_F(KeyClusterTest, KeyInformationIsForLoggedInCryptoUsers) {
  auto key = key_on_every_hsm();
  // A missing login and a login with the wrong role give different errors, so both are checked.
  auto anonymous = runtime.run(get_keys_info(keys, std::nullopt, {key}));
  ASSERT_FALSE(anonymous);
  EXPECT_EQ(anonymous.error().to_string(), "User is not logged in");
  auto admin = runtime.run(get_keys_info(keys, core::Role::Admin(), {key}));
  ASSERT_FALSE(admin);
  EXPECT_EQ(admin.error().to_string(), "A Crypto User must be logged in to get key information.");

  auto infos = runtime.run(get_keys_info(keys, core::Role::CryptoUser(), {key}));
  ASSERT_TRUE(infos) << infos.error().to_string();
  ASSERT_EQ(infos->size(), 1u);
  EXPECT_EQ((*infos)[0].on_every_hsm, true);
  // The three copies yield one owner entry, not one for each HSM.
  ASSERT_EQ((*infos)[0].owners.size(), 1u);
  EXPECT_EQ((*infos)[0].owners[0], (core::KeyUser{"admin", false}));

  // An empty key list is a success with an empty result, not an error.
  auto none = runtime.run(get_keys_info(keys, core::Role::CryptoUser(), {}));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace quillon::provider::testing
