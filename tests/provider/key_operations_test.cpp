// The per-HSM steps of key operations against three simulated HSMs: every
// attribute of a key read and folded, an attribute written, key information
// folded across the HSMs, the paged key search and the key hash, with the
// HSMs' refusals mapped.

#include "provider/join_all.hpp"
#include "provider/key_attributes.hpp"
#include "provider/key_information.hpp"
#include "provider/key_search.hpp"
#include "tests/provider/key_store_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quillon::provider::testing {
namespace {

using core::Attribute;
using core::AttributeKind;
namespace code = simulator::objects::code;

constexpr std::uint16_t kKeyOperationsGetAllAttributes = 34;
constexpr std::uint16_t kKeyOperationsSetAttribute = 21;
constexpr std::uint16_t kKeyOperationsFindByTemplate = 205;
constexpr std::uint16_t kKeyInfo = 16;
constexpr std::uint64_t kKeyOperationsHandle = 0x101;

class KeyOperationsTest : public KeyStoreTest {
 protected:
  // The base SetUp has to run first, since it prepares what connection_of draws on. Connections
  // are stored by HSM number, so connections[i] talks to hsm(i), and the tests rely on this when
  // they pair the two.
  void SetUp() override {
    KeyStoreTest::SetUp();
    connections = {connection_of(0), connection_of(1), connection_of(2)};
  }

  // Builds one read for each HSM and runs them together through join_all. A failure stays in its
  // own slot of the result, so the caller has to check each answer before it is merged.
  std::vector<std::expected<std::vector<core::ReadAttribute>, core::GetObjectAttributesError>> read_all(
      std::uint64_t handle) {
    std::vector<asio::awaitable<std::expected<std::vector<core::ReadAttribute>, core::GetObjectAttributesError>>> reads;
    for (const auto& connection : connections)
      reads.push_back(get_all_key_attributes_for_connection(connection, handle));
    return runtime.run(join_all(std::move(reads)));
  }

  // Takes the same path as a cluster-wide request: each HSM is asked for all the keys, then the
  // answers are folded by position. Each HSM's list has one slot for each requested key, empty
  // where that HSM lacks it, which is why the fold is told the number of requests.
  std::expected<std::vector<core::ClusterKeyInfo>, core::GetKeyInfoError> keys_info(
      std::vector<KeyInfoRequest> requested) {
    std::vector<asio::awaitable<std::expected<std::vector<std::optional<KeyOnCluster>>, core::GetKeyInfoError>>> asks;
    for (const auto& connection : connections) asks.push_back(get_keys_info_for_connection(connection, requested));
    auto answers = runtime.run(join_all(std::move(asks)));
    std::vector<std::vector<std::optional<KeyOnCluster>>> per_hsm;
    for (auto& answer : answers) {
      // A failed HSM ends the whole request with its error, the first in connection order. A key
      // that is merely absent does not come this way; it is an empty slot in a good answer.
      if (!answer) return std::unexpected(std::move(answer).error());
      per_hsm.push_back(std::move(*answer));
    }
    return fold_keys_info(std::move(per_hsm), requested.size());
  }

  std::vector<std::shared_ptr<HsmConnection>> connections;
};

// Gives a pointer into the caller's vector, valid only while that vector lives unchanged, or null
// when the kind is absent. Tests check for null before reading through it.
const core::ClusterAttribute* entry(const std::vector<core::ClusterAttribute>& merged, AttributeKind kind) {
  auto it = std::ranges::find(merged, kind, [](const core::ClusterAttribute& a) { return a.attribute.kind(); });
  return it == merged.end() ? nullptr : &*it;
}

TEST_F(KeyOperationsTest, AllAttributesAreFoldedAndDisagreementsMarked) {
  put_key(0, kKeyOperationsHandle, aes_key("shared"));
  auto second = aes_key("shared");
  // The second HSM's key has no Encrypt attribute at all, while the third differs in its label's
  // value: two ways for HSMs to disagree.
  second.attributes.erase(objects::type::kEncrypt);
  put_key(1, kKeyOperationsHandle, std::move(second));
  put_key(2, kKeyOperationsHandle, aes_key("renamed"));

  std::vector<std::vector<core::ReadAttribute>> answers;
  for (auto& read : read_all(kKeyOperationsHandle)) {
    ASSERT_TRUE(read) << read.error().to_string();
    answers.push_back(std::move(*read));
  }
  auto merged = merge_key_attributes(std::move(answers));

  const auto* label = entry(merged, AttributeKind::Label);
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->attribute, core::ReadAttribute::Label("shared"));
  EXPECT_TRUE(label->is_inconsistent);
  // An attribute one HSM does not report stays in the merged list and is marked, as a differing
  // value is. KeyType, the same on all three, shows that the mark is not set on everything.
  ASSERT_NE(entry(merged, AttributeKind::Encrypt), nullptr);
  EXPECT_TRUE(entry(merged, AttributeKind::Encrypt)->is_inconsistent);
  ASSERT_NE(entry(merged, AttributeKind::KeyType), nullptr);
  EXPECT_FALSE(entry(merged, AttributeKind::KeyType)->is_inconsistent);
  EXPECT_EQ(requests(0, kKeyOperationsGetAllAttributes), 1u);
}

TEST_F(KeyOperationsTest, AListLargerThanTheDefaultBufferIsAskedForOnceMoreAtTheNamedSize) {
  auto key = aes_key("big");
  // An id of 6000 bytes is enough to make the attribute list outgrow the default reply buffer.
  key.attributes[objects::type::kId] = objects::Value::of_bytes(objects::Bytes(6000, 0x11));
  put_key(0, kKeyOperationsHandle, std::move(key));
  auto read = runtime.run(get_all_key_attributes_for_connection(connections[0], kKeyOperationsHandle));
  ASSERT_TRUE(read) << read.error().to_string();
  // The first request learns the size needed and the second fetches the list. For a key of
  // ordinary size the test above counts one.
  EXPECT_EQ(requests(0, kKeyOperationsGetAllAttributes), 2u);
  auto id = std::ranges::find(*read, AttributeKind::Id, &core::ReadAttribute::kind);
  ASSERT_NE(id, read->end());
  EXPECT_EQ(id->get<AttributeKind::Id>()->size(), 6000u);
}

TEST_F(KeyOperationsTest, RefusedAttributeReadsAreMapped) {
  struct Row {
    std::uint32_t status;
    std::string text;
  };
  // The key exists and is readable, so each text below comes from the mapping of the forced status
  // alone.
  const std::vector<Row> rows{
      {code::kInvalidObject, "The specified key handle is not valid."},
      {code::kFunctionFailed, "The requested function could not be performed."},
      {code::kResultSize,
       "Unexpected error has caused failure to retrieve all attributes. Reason: Invalid response "
       "buffer length"},
  };
  put_key(0, kKeyOperationsHandle, aes_key("k"));
  for (const auto& row : rows) {
    // One refusal is queued for each read, and the same connection serves all the rows, so a
    // refusal must not leave it unusable.
    refuse_next(0, kKeyOperationsGetAllAttributes, row.status);
    auto read = runtime.run(get_all_key_attributes_for_connection(connections[0], kKeyOperationsHandle));
    ASSERT_FALSE(read) << row.status;
    EXPECT_EQ(read.error().to_string(), row.text);
  }
  EXPECT_TRUE(capture.contains(log::Level::Error, "Received error on connection " + connections[0]->debug_string() +
                                                      ":The specified key handle is not valid."));
}

TEST_F(KeyOperationsTest, AnAttributeWriteLandsOrIsMappedPerHsm) {
  for (std::size_t i = 0; i < 3; ++i) put_key(i, kKeyOperationsHandle, aes_key("old"));
  // Two HSMs refuse for different reasons while the first accepts, so the results show that one
  // HSM's failure neither stops nor changes another's write.
  refuse_next(1, kKeyOperationsSetAttribute, code::kAttributeReadOnly);
  refuse_next(2, kKeyOperationsSetAttribute, code::kInvalidObject);
  std::vector<asio::awaitable<std::expected<void, core::SetKeyAttributesError>>> writes;
  for (const auto& connection : connections) {
    writes.push_back(set_attribute_for_connection(connection, kKeyOperationsHandle, Attribute::Label("new")));
  }
  auto results = runtime.run(join_all(std::move(writes)));
  // Results come back in the order the writes were added, so results[i] belongs to HSM i.
  EXPECT_TRUE(results[0]);
  ASSERT_FALSE(results[1]);
  EXPECT_EQ(results[1].error().to_string(), "Read only attribute (Label) cannot be set");
  ASSERT_FALSE(results[2]);
  EXPECT_EQ(results[2].error().to_string(), "The specified key handle is not valid.");
  // The stored keys are read from the HSMs themselves: a refused write leaves the old label, and
  // the successful one is not undone because others failed.
  EXPECT_EQ(stored_key(0, kKeyOperationsHandle).attributes.at(objects::type::kLabel), label_value("new"));
  EXPECT_EQ(stored_key(1, kKeyOperationsHandle).attributes.at(objects::type::kLabel), label_value("old"));

  // A value the request cannot carry never reaches the HSM.
  const auto before = requests(0, kKeyOperationsSetAttribute);
  // The explicit length 3 keeps the zero byte inside the string; without it the label would end
  // after "a" and be accepted.
  auto refused = runtime.run(
      set_attribute_for_connection(connections[0], kKeyOperationsHandle, Attribute::Label(std::string("a\0b", 3))));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "Attribute Value for (Label) is invalid");
  EXPECT_EQ(requests(0, kKeyOperationsSetAttribute), before);
}

TEST_F(KeyOperationsTest, KeyInformationIsFoldedAcrossTheHsms) {
  // A persistent key on two of the three HSMs.
  put_key(0, kKeyOperationsHandle, aes_key("p"));
  put_key(1, kKeyOperationsHandle, aes_key("p"));
  // A session key on one HSM.
  constexpr std::uint64_t kSessionKey = 0x20101;
  // The false makes it a session key, which is not expected on the other HSMs.
  put_key(2, kSessionKey, aes_key("s", false));

  // The flag beside each handle says whether the key is persistent, and decides whether absence
  // from an HSM counts against it.
  auto infos = keys_info({{kKeyOperationsHandle, true}, {kSessionKey, false}});
  ASSERT_TRUE(infos) << infos.error().to_string();
  ASSERT_EQ(infos->size(), 2u);
  const auto& persistent = (*infos)[0];
  EXPECT_EQ(persistent.on_every_hsm, false);
  ASSERT_EQ(persistent.owners.size(), 1u);
  // The true marks the owner as partial: two HSMs name admin and the third, without the key, names
  // nobody.
  EXPECT_EQ(persistent.owners[0], (core::KeyUser{"admin", true}));
  ASSERT_TRUE(persistent.manage_key_quorum_value);
  // Agreement is judged among the HSMs that hold the key, so the third one's silence does not
  // spoil it.
  EXPECT_TRUE(persistent.manage_key_quorum_value->agreed);
  EXPECT_FALSE(persistent.entries.empty());
  for (const auto& [value, partial] : persistent.entries) EXPECT_TRUE(partial) << value;

  const auto& session_key = (*infos)[1];
  // Whether a session key is on every HSM is not a question that applies, so there is no value
  // here instead of false. For the same reason its owner is not partial, though one HSM of three
  // names it.
  EXPECT_EQ(session_key.on_every_hsm, std::nullopt);
  ASSERT_EQ(session_key.owners.size(), 1u);
  EXPECT_FALSE(session_key.owners[0].partial);
  // Each HSM without a key says so once and counts it.
  EXPECT_EQ(requests(2, kKeyInfo), 2u);
  EXPECT_TRUE(capture.contains(
      log::Level::Error, "Received error on connection " + connections[2]->debug_string() + ":No matching key found."));

  auto nowhere = keys_info({{kKeyOperationsHandle, true}, {0x999, true}});
  // A key that no HSM holds fails the whole request, even though the other key in it was found.
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().to_string(), "No matching key found.");
}

TEST_F(KeyOperationsTest, KeyInformationNeedsEveryUserTheHsmNames) {
  auto shared = aes_key("p");
  // The HSM reports the key as shared with user id 77, which cannot be resolved to a name. The
  // request then fails instead of leaving that user out.
  shared.shared_users = {77};
  put_key(0, kKeyOperationsHandle, std::move(shared));
  auto infos = keys_info({{kKeyOperationsHandle, true}});
  ASSERT_FALSE(infos);
  EXPECT_EQ(infos.error().to_string(), "Key shared with unknown user.");
}

TEST(KeyInformationFold, DisagreeingQuorumValuesKeepTheHighestUnmarked) {
  LogCapture capture;
  KeyOnCluster first;
  // The number beside a name counts the HSMs that report this user; merging adds the counts up.
  first.owners = {{"alice", 1}};
  first.manage_key_quorum = QuorumOnCluster{2, true};
  first.use_key_quorum = QuorumOnCluster{1, true};
  first.persistent = true;
  KeyOnCluster second = first;
  second.manage_key_quorum = QuorumOnCluster{3, true};
  second.owners = {{"alice", 1}, {"bob", 1}};
  // The fold starts from no key at all, so the first merge just takes over the first HSM's answer.
  auto folded = merge_keys(merge_keys(std::nullopt, first), second);
  auto info = to_cluster_key_info(std::move(folded), 2);
  ASSERT_TRUE(info);
  // Of 2 and 3 the higher is kept, and false records that the HSMs did not agree.
  EXPECT_EQ(info->manage_key_quorum_value, (core::KeyQuorumValue{3, false}));
  EXPECT_EQ(info->use_key_quorum_value, (core::KeyQuorumValue{1, true}));
  // After the merge alice has a count of 2 and bob of 1. Against the 2 HSMs passed above, alice is
  // complete and bob is partial.
  EXPECT_EQ(info->owners, (std::vector<core::KeyUser>{{"alice", false}, {"bob", true}}));
  EXPECT_EQ(info->on_every_hsm, true);
  EXPECT_TRUE(capture.contains(log::Level::Warn, "Manage key quorum value is inconsistent. Maximum value found: 3"));
  // A value only one side reports is not agreed either.
  KeyOnCluster silent = first;
  silent.use_key_quorum.reset();
  // The value 1 from the side that reports it is kept, but marked as not agreed.
  auto one_sided = to_cluster_key_info(merge_keys(first, silent), 2);
  ASSERT_TRUE(one_sided);
  EXPECT_EQ(one_sided->use_key_quorum_value, (core::KeyQuorumValue{1, false}));
}

TEST_F(KeyOperationsTest, KeySearchPagesUntilAPageIsNotFull) {
  auto add_keys = [&](std::size_t count, const std::string& label) {
    hsm(0).with_state([&](simulator::DeviceState& state) {
      for (std::size_t i = 0; i < count; ++i) objects::store_of(state).add(aes_key(label));
    });
  };
  // A full page is 1100 handles, so the two labels have exactly one page and one key less than a
  // page. Both sets sit in the same store, so the sizes found also show that the label filters.
  add_keys(1100, "full");
  add_keys(1099, "short");
  auto search = [&](const std::string& label) {
    return runtime.run(find_key_handles_for_connection(connections[0], {Attribute::Label(label)}, {}));
  };
  auto full = search("full");
  ASSERT_TRUE(full) << full.error().to_string();
  EXPECT_EQ(full->size(), 1100u);
  // The first page is full and may have a successor, so a second request is sent and brings
  // nothing more.
  EXPECT_EQ(requests(0, kKeyOperationsFindByTemplate), 2u);
  auto shorter = search("short");
  ASSERT_TRUE(shorter);
  EXPECT_EQ(shorter->size(), 1099u);
  // The count goes on from 2: the short page of 1099 ends the search after a single request.
  EXPECT_EQ(requests(0, kKeyOperationsFindByTemplate), 3u);

  refuse_next(0, kKeyOperationsFindByTemplate, code::kAttributeValueInvalid);
  auto refused = search("full");
  ASSERT_FALSE(refused);
  // The status does not say which attribute of the template was at fault, hence Unknown, even
  // though only a label was sent.
  EXPECT_EQ(refused.error().to_string(), "Attribute Value for (Unknown) is invalid");
}

TEST(KeySearchScreen, TemplatesOnlyCertificatesMatchAreAnsweredLocally) {
  struct Row {
    std::vector<Attribute> attributes;
    bool matches_no_key;
  };
  // One attribute that only certificates have is enough to rule out all keys, whatever stands
  // beside it, as Label with Subject shows. An empty template restricts nothing and so has to go
  // to the HSM.
  const std::vector<Row> rows{
      {{}, false},
      {{Attribute::ObjectClass(core::ObjectClass::Certificate)}, true},
      {{Attribute::ObjectClass(core::ObjectClass::SecretKey), Attribute::Label("x")}, false},
      {{Attribute::Label("x"), Attribute::Subject({1})}, true},
      {{Attribute::Value({1})}, true},
      {{Attribute::KeyType(core::KeyType::Aes), Attribute::Token(true)}, false},
  };
  for (const auto& row : rows) {
    AttributeStore store;
    for (const auto& a : row.attributes) store.insert(a);
    EXPECT_EQ(template_matches_no_key(store), row.matches_no_key) << row.attributes.size();
  }
}

TEST_F(KeyOperationsTest, TheSameKeyHasTheSameHashOnEveryHsm) {
  put_key(0, kKeyOperationsHandle, aes_key("h"));
  put_key(1, kKeyOperationsHandle, aes_key("h"));
  auto other = aes_key("h");
  // Only the key material differs; label and attributes are the same as on the other two HSMs, so
  // a different hash must come from the material.
  other.material = objects::Bytes(32, 0x77);
  put_key(2, kKeyOperationsHandle, std::move(other));
  std::vector<KeyHash> hashes;
  for (const auto& connection : connections) {
    // The hash command runs in a session of its own connection, so the handle is fetched from the
    // connection that is then asked.
    auto handle = runtime.run(connection->get_hsm_cryptographic_session_handle());
    ASSERT_TRUE(handle);
    auto hash = runtime.run(get_single_key_hash_for_handle(kKeyOperationsHandle, connection, *handle));
    ASSERT_TRUE(hash) << hash.error().to_string();
    EXPECT_EQ(hash->size(), 32u);
    hashes.push_back(*hash);
  }
  EXPECT_EQ(hashes[0], hashes[1]);
  EXPECT_NE(hashes[0], hashes[2]);

  auto handle = runtime.run(connections[0]->get_hsm_cryptographic_session_handle());
  ASSERT_TRUE(handle);
  // The session is valid and only the key is absent, so the error speaks of the key.
  auto missing = runtime.run(get_single_key_hash_for_handle(0x999, connections[0], *handle));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "Key with matching criteria not found");
}

}  // namespace
}  // namespace quillon::provider::testing
