// Moving keys through a session on three simulated HSMs: a session key made
// persistent and replicated, masked objects taken out of and put into the
// cluster, the key reference a host key carries, and the crypto users a new
// key may be shared with.

#include "core/key_lifecycle_errors.hpp"
#include "core/session/provider_records.hpp"
#include "provider/keys/key_persist.hpp"
#include "provider/keys/key_reference_file.hpp"
#include "provider/keys/key_share_users.hpp"
#include "provider/keys/masked_key_session.hpp"
#include "provider/user_support.hpp"
#include "simulator/users/users.hpp"
#include "tests/provider/session_key_host.hpp"

#include <gtest/gtest.h>

namespace quillon::provider::testing {
namespace {

using simulator::Match;
// Command codes by which the simulator's counters and refusals pick out a command. The
// set-attribute code is also the opcode of the key-cache entries, so a count of it takes in those
// messages.
constexpr std::uint16_t kKeyTransferSetAttribute = 21;
constexpr std::uint16_t kKeyHash = 52;
constexpr std::uint16_t kKeyTransferKeyInfo = 16;
constexpr std::uint16_t kKeyTransferGetAllAttributes = 34;
constexpr std::uint16_t kKeyTransferExtractKey = 240;
constexpr std::uint16_t kKeyTransferInsert = 241;
// Statuses handed to the simulated HSMs as refusals; the tests then check the error text that the
// caller gets for them.
constexpr std::uint32_t kKeyTransferHsmInErrorState = 188;
constexpr std::uint32_t kUserNotLoggedIn = 160;
// 0x100 is 256, and both forms appear in the log lines expected below.
constexpr std::uint64_t kKey = 0x100;

class KeyTransfer : public KeyStoreTest {
 protected:
  // The base class goes first, then the cluster, then the session that is created on it; pool and
  // replaying are inherited.
  void SetUp() override {
    KeyStoreTest::SetUp();
    cluster = std::make_shared<SessionKeyHost>(pool, replaying, KeySettings{});
    tavrin = TavrinSession::create(cluster, ProviderSessionId{7}, core::SessionType::ReadWrite);
  }

  // Returned by reference, so a test can change the settings after the session has been created on
  // the cluster.
  KeySettings& settings() { return cluster->key_registry().settings; }

  // A session key made on HSM `index`, as the client knows it.
  HsmKey session_key(std::size_t index) {
    // The handle comes from generating the key, so tests using this key ask it for its handle and
    // do not expect a fixed number.
    const auto handle = generate_aes(index, false);
    return HsmKey(create_ephemeral_hsm_key(handle, connection_of(index), std::nullopt));
  }

  // A session key under the handle the persisting test's log lines name.
  HsmKey session_key_at_known_handle(std::size_t index) {
    // The session bit is 0x20000, so the handle is 0x20100. Persisting clears that bit and leaves
    // kKey, which makes both numbers predictable.
    const std::uint64_t handle = simulator::objects::kSessionHandleBit | kKey;
    hsm(index).with_state([&](simulator::DeviceState& state) {
      simulator::objects::KeyObject object;
      object.object_class = simulator::objects::kSecretKey;
      object.key_type = simulator::objects::kAes;
      object.material = std::vector<std::uint8_t>(32, 0x5A);
      // The token flag has to start as false; the persisting test expects it to be true
      // afterwards.
      object.attributes[simulator::objects::type::kToken] = simulator::objects::Value::of_flag(false);
      ASSERT_TRUE(simulator::objects::store_of(state).insert(std::move(object), handle, false));
    });
    return HsmKey(create_ephemeral_hsm_key(handle, connection_of(index), std::nullopt));
  }

  // The same key on every HSM under one handle, as replication leaves it.
  HsmKey key_on_every_hsm() {
    // Handle, label and material are the same on each HSM, so the checks made before an extraction
    // find no difference until a test changes one copy.
    for (std::size_t i = 0; i < 3; ++i) put_key(i, kKey, aes_key("k"));
    // Node ids run from 1 to 3, while the HSM indexes used by the fixture run from 0 to 2.
    return HsmKey(std::make_shared<PersistentHsmKey>(kKey, std::set<std::uint32_t>{1, 2, 3}, std::nullopt));
  }

  // The count runs on through the whole test, so a second operation adds to the first. Tests
  // therefore compare totals or take a snapshot beforehand.
  std::size_t seen(std::size_t index, std::uint16_t opcode) {
    return hsm(index).refusals().seen(Match::command(opcode));
  }
  std::size_t seen_everywhere(std::uint16_t opcode) { return seen(0, opcode) + seen(1, opcode) + seen(2, opcode); }
  // Compares only the start of each captured message, for log lines whose tail depends on the
  // cause.
  std::size_t count_prefix(std::string_view prefix) {
    auto events = capture.events();
    return static_cast<std::size_t>(
        std::count_if(events.begin(), events.end(), [&](const auto& e) { return e.message.starts_with(prefix); }));
  }
  // The user is created on each HSM separately, so the records and their ids belong to the single
  // HSM.
  void add_everywhere(const std::string& name, std::uint32_t type) {
    for (std::size_t i = 0; i < 3; ++i) users::add_user(hsm(i), name, type, "user-pass");
  }

  std::shared_ptr<SessionKeyHost> cluster;
  std::shared_ptr<TavrinSession> tavrin;
};

// --- persisting a session key ------------------------------------------------------

TEST_F(KeyTransfer, ASessionKeyBecomesAPersistentKeyOnEveryHsm) {
  // Made on order[1] alone, so the copies found on the other two HSMs below can only come from
  // persisting.
  HsmKey key = session_key_at_known_handle(order[1]);
  ASSERT_EQ(key.handle(), 0x20000 | kKey);
  // persist_key takes the abstract key. Because this is a reference to the same object, the change
  // made through it is visible in key.
  core::Key& object = key;
  auto persisted = runtime.run(tavrin->persist_key(object));
  ASSERT_TRUE(persisted) << persisted.error().to_string();

  // The caller's object is now the persistent key, bit 17 cleared.
  ASSERT_TRUE(key.is_persistent());
  EXPECT_EQ(key.handle(), kKey);
  EXPECT_TRUE((*key.persistent())->cloning_object());
  EXPECT_EQ((*key.persistent())->available_nodes(), (std::vector<std::uint32_t>{1, 2, 3}));
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(holds(i, kKey)) << i;
    // The session handle must be gone as well, or the key would live on under two handles.
    EXPECT_FALSE(holds(i, 0x20000 | kKey)) << i;
    auto stored = stored_key(i, kKey);
    EXPECT_TRUE(stored.flag(objects::type::kToken)) << i;
    // Every holder's key cache hears of it as a set-attribute operation.
    auto cache = key_cache(i);
    ASSERT_EQ(cache.size(), 1u) << i;
    EXPECT_EQ(cache[0].opcode, 21);
    EXPECT_EQ(cache[0].key_handle, kKey);
    EXPECT_EQ(cache[0].nodes, (std::vector<std::uint32_t>{1, 2, 3}));
  }
  EXPECT_TRUE(capture.contains(log::Level::Info, "Key is persistent on the HSM with handle: 256(0x00000100)"));
  // 0x20100 is 131072 + 256, the handle as it was before the bit was cleared.
  EXPECT_TRUE(capture.contains(log::Level::Debug, "Key handle on HSM is 131328(0x00020100)"));

  // Once persistent, it is refused before any HSM is asked (the count takes
  // in the key-cache messages, which carry the operation's code).
  const auto asked = seen_everywhere(kKeyTransferSetAttribute);
  auto again = runtime.run(tavrin->persist_key(object));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_string(), "Key " + key.debug_string() + " is already a persistent key on the HSM");
  EXPECT_EQ(seen_everywhere(kKeyTransferSetAttribute), asked);
}

TEST_F(KeyTransfer, PersistingRefusesBeforeAskingAnHsm) {
  HsmKey key = session_key(order[0]);
  ForeignKey foreign;
  auto read_only = TavrinSession::create(cluster, ProviderSessionId{8}, core::SessionType::ReadOnly);
  struct Case {
    std::shared_ptr<TavrinSession> session;
    core::Key* key;
    std::string_view text;
  };
  // In the second row both grounds apply and the read-only session is the one reported, so the
  // session is checked before the key.
  const Case cases[] = {
      {read_only, &key, "A write operation was attempted on a read-only session"},
      {read_only, &foreign, "A write operation was attempted on a read-only session"},
      {tavrin, &foreign, "Key type is not supported by this provider"},
  };
  for (const auto& c : cases) {
    auto refused = runtime.run(c.session->persist_key(*c.key));
    ASSERT_FALSE(refused) << c.text;
    EXPECT_EQ(refused.error().to_string(), c.text);
  }
  EXPECT_EQ(seen_everywhere(kKeyTransferSetAttribute), 0u);
  // The refused calls must not have altered the caller's object.
  EXPECT_TRUE(key.is_ephemeral());
}

TEST_F(KeyTransfer, AnHsmThatRefusesTheChangeLeavesTheSessionKeyAsItWas) {
  HsmKey key = session_key(order[0]);
  const auto handle = key.handle();
  // Only the HSM that holds the session key refuses, and it refuses the change itself, the step on
  // which everything later depends.
  hsm(order[0]).refusals().refuse(Match::command(kKeyTransferSetAttribute), kUserNotLoggedIn);
  auto refused = runtime.run(tavrin->persist_key(key));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "The desired action cannot be performed because an appropriate user is not logged in.");
  ASSERT_TRUE(key.is_ephemeral());
  EXPECT_EQ(key.handle(), handle);
  EXPECT_TRUE(holds(order[0], handle));
  // No masked copy was read or sent: replication is not attempted when the change has failed.
  EXPECT_EQ(seen_everywhere(kKeyTransferInsert) + seen_everywhere(kKeyTransferExtractKey), 0u);
}

TEST(PersistKeyErrors, EveryRefusalOfTheChangeFailsTheCall) {
  using Kind = wire::FirmwareErrorKind;
  // Three kinds of error about the key end in one text, so a caller cannot tell them apart by the
  // message.
  const std::pair<Kind, std::string_view> cases[] = {
      {Kind::FunctionFailed, "The requested function could not be performed."},
      {Kind::DeviceFailure, "A problem has occurred with the device."},
      {Kind::UserNotLoggedIn, "The desired action cannot be performed because an appropriate user is not logged in."},
      {Kind::InvalidObject, "The specified key handle is not valid."},
      {Kind::InvalidKey, "The specified key handle is not valid."},
      {Kind::KeyNotFound, "The specified key handle is not valid."},
  };
  for (const auto& [kind, text] : cases) {
    // The numeric status is the same in all rows, so the kind alone decides the text.
    EXPECT_EQ(from_firmware_error_to_persist_key_error(wire::FirmwareError(kind, 208)).to_string(), text);
  }
  EXPECT_TRUE(from_firmware_error_to_persist_key_error(wire::FirmwareError(Kind::KeyNotPermitted))
                  .is<core::PersistKeyError::KeyUsage>());
  // Anything else is the provider's internal error, carrying the HSM's words.
  const wire::FirmwareError other(Kind::AttributeReadOnly, 174);
  auto mapped = from_firmware_error_to_persist_key_error(other);
  EXPECT_TRUE(mapped.is<core::PersistKeyError::Provider>());
  EXPECT_EQ(mapped.to_string(), other.to_string());
}

// A persisted key that reaches one HSM stays persistent there (nothing is
// undone) and the caller has it; the call fails when the cluster checks at
// creation, and when two HSMs could be reached while the rule holds on use,
// since such a key would never be used. With the rule off on use it succeeds.
TEST_F(KeyTransfer, AKeyThatReachesOneHsmStaysPersistentAndFailsWhenItCouldNotBeUsed) {
  struct Case {
    const char* name;
    bool check_at_creation;
    bool rule_off_on_use;
    bool copies_refused;  // else no masked copy is read
    bool fails;
  };
  // In the first row the masked copy is read, but order[1] and order[2] refuse to insert it. The
  // other two stop earlier, with order[0] refusing to give out a copy. Either way one HSM ends up
  // with the key, and the last two rows differ only in the rule on use, which turns the failure
  // into a success.
  const Case cases[] = {
      {"checked at creation", true, false, true, true},
      {"unchecked, the rule on use", false, false, false, true},
      {"unchecked, the rule off on use", false, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both settings are written on each turn because they would otherwise carry over from the row
    // before.
    settings().check_key_availability_at_creation = c.check_at_creation;
    settings().disable_key_availability_check = c.rule_off_on_use;
    if (c.copies_refused) {
      for (std::size_t at : {1, 2}) {
        hsm(order[at]).refusals().refuse(Match::command(kKeyTransferInsert), kKeyTransferHsmInErrorState, {});
      }
    } else {
      hsm(order[0]).refusals().refuse(Match::command(kKeyTransferExtractKey), kKeyTransferHsmInErrorState);
    }
    HsmKey key = session_key(order[0]);
    auto persisted = runtime.run(tavrin->persist_key(key));
    // Only order[1] and order[2] are cleared. The loop does not clear what it sets on order[0], so
    // keep a row that needs extraction to work ahead of those that refuse it.
    for (std::size_t at : {1, 2}) hsm(order[at]).refusals().clear();
    // This holds for the failing rows too: the key object has changed even when the call reports
    // an error, so a caller must go by the object and not take the failure as a rollback.
    ASSERT_TRUE(key.is_persistent());
    EXPECT_EQ((*key.persistent())->node_count(), 1u);
    EXPECT_TRUE(holds(order[0], key.handle()));
    if (!c.fails) {
      EXPECT_TRUE(persisted) << persisted.error().to_string();
    } else {
      ASSERT_FALSE(persisted.has_value());
      // The caller gets a general text; the reason, too few HSMs holding the key, is in the log.
      EXPECT_EQ(persisted.error().to_string(), "The requested function could not be performed.");
      EXPECT_TRUE(capture.contains(log::Level::Error, "KS000: Key(" + key.debug_string() +
                                                          ") is not synchronized to enough HSMs in the cluster."));
    }
    if (!c.copies_refused) {
      EXPECT_FALSE((*key.persistent())->cloning_object());
      // The handle is part of the prefix, so a line logged for an earlier row is not counted here.
      EXPECT_EQ(
          count_prefix(fmt::format("CC000: Cannot retrieve cloning object for new key {} due to: ", key.handle())), 1u);
    }
  }
}

// --- masked keys through the session -------------------------------------------------

TEST_F(KeyTransfer, AnOfficerExtractsAKeyCheckedByItsHashAndInsertsItBack) {
  // Without arguments the login is the officer's, which is why the check below goes by the hash; a
  // crypto user is checked in another way.
  ASSERT_TRUE(login());
  HsmKey key = key_on_every_hsm();
  // The false asks for the check that the HSMs hold the same key; the true further down skips it.
  auto masked = runtime.run(tavrin->extract_masked_key(key, false));
  ASSERT_TRUE(masked) << masked.error().to_string();
  EXPECT_FALSE(masked->empty());
  // The hash is read on each of the three HSMs, but the key is extracted from just one.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(seen(i, kKeyHash), 1u) << i;
  EXPECT_EQ(seen_everywhere(kKeyTransferExtractKey), 1u);

  // Into two HSMs that lost it; the one that still holds it refuses.
  for (std::size_t i : {order[0], order[2]}) {
    hsm(i).with_state([&](simulator::DeviceState& state) { objects::store_of(state).erase(kKey); });
  }
  // All three connections are tried. Two take the key and one refuses, which fails the call as a
  // whole although the two insertions stand.
  auto inserted = runtime.run(tavrin->insert_masked_key(ref(kKey), *masked));
  ASSERT_FALSE(inserted);
  EXPECT_EQ(inserted.error().to_string(), "Insert masked object failed on 1 of 3 connections");
  for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(holds(i, kKey)) << i;
  EXPECT_EQ(count_prefix("Insert Masked Object failure: "), 1u);

  // Skipping the check reads no hash.
  auto skipped = runtime.run(tavrin->extract_masked_key(key, true));
  ASSERT_TRUE(skipped) << skipped.error().to_string();
  // Still 1 from the first extraction, because the counts run on.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(seen(i, kKeyHash), 1u) << i;

  // Taken from every HSM, it goes back into all of them.
  for (std::size_t i = 0; i < 3; ++i) {
    // With no copy left under this handle, no HSM has the ground for refusal that the earlier
    // insertion met.
    hsm(i).with_state([&](simulator::DeviceState& state) { objects::store_of(state).erase(kKey); });
  }
  auto everywhere = runtime.run(tavrin->insert_masked_key(ref(kKey), *skipped));
  ASSERT_TRUE(everywhere) << everywhere.error().to_string();
  for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(holds(i, kKey)) << i;
}

TEST_F(KeyTransfer, AKeyThatDiffersBetweenHsmsIsNotExtracted) {
  ASSERT_TRUE(login());
  HsmKey key = key_on_every_hsm();
  auto other = aes_key("k");
  // The label stays the same and only the material differs, which the hash brings to light.
  other.material = objects::Bytes(32, 0x33);
  // Put under the same handle, this key takes the place of the copy already on order[1].
  put_key(order[1], kKey, other);
  auto refused = runtime.run(tavrin->extract_masked_key(key, false));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "The selected key is not synchronized throughout the cluster");
  // The walk stops at the first difference, before the third HSM.
  EXPECT_EQ(seen(order[2], kKeyHash), 0u);
  EXPECT_EQ(seen_everywhere(kKeyTransferExtractKey), 0u);
}

TEST_F(KeyTransfer, ACryptoUserExtractsAKeyCheckedByItsInformationAndAttributes) {
  // The user has to exist on the HSMs before the login that follows.
  add_everywhere("alice", users::kCryptoUser);
  ASSERT_TRUE(login("alice", "user-pass", core::Role::CryptoUser()));
  HsmKey key = key_on_every_hsm();
  auto masked = runtime.run(tavrin->extract_masked_key(key, false));
  ASSERT_TRUE(masked) << masked.error().to_string();
  // The check for a crypto user does without the hash command. It reads the key's information and
  // its attributes, once each on every HSM.
  EXPECT_EQ(seen_everywhere(kKeyHash), 0u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(seen(i, kKeyTransferKeyInfo), 1u) << i;
    EXPECT_EQ(seen(i, kKeyTransferGetAllAttributes), 1u) << i;
  }

  // One label differs: the first inconsistent attribute is named.
  put_key(order[2], kKey, aes_key("other"));
  auto refused = runtime.run(tavrin->extract_masked_key(key, false));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "The selected key is not synchronized throughout the cluster");
  EXPECT_TRUE(capture.contains(log::Level::Info, "The following attribute is inconsistent: Label"));
  // The one extraction counted is the successful one above.
  EXPECT_EQ(seen_everywhere(kKeyTransferExtractKey), 1u);
}

TEST_F(KeyTransfer, ExtractionRefusesWhoAndWhatItMustBeforeExtracting) {
  HsmKey persistent = key_on_every_hsm();
  HsmKey ephemeral = session_key(order[0]);
  ForeignKey foreign;

  // Tried before any login, with a key that would otherwise qualify.
  auto nobody = runtime.run(tavrin->extract_masked_key(persistent, false));
  ASSERT_FALSE(nobody);
  EXPECT_TRUE(nobody.error().is<core::ExtractMaskedKeyError::NotLoggedIn>()) << nobody.error().to_string();

  ASSERT_TRUE(login());
  struct Case {
    const core::Key* key;
    std::string_view text;
  };
  const Case cases[] = {
      {&ephemeral, "An ephemeral key cannot be masked"},
      {&foreign, "Key type is not supported by this provider"},
  };
  for (const auto& c : cases) {
    // The check across the cluster is skipped, so these refusals rest on the kind of key and not
    // on how widely it is held.
    auto refused = runtime.run(tavrin->extract_masked_key(*c.key, true));
    ASSERT_FALSE(refused) << c.text;
    EXPECT_EQ(refused.error().to_string(), c.text);
  }

  // A user kind without a coverage check of its own, as an HSM may report
  // it, is refused outright.
  cluster->last_login_record()->credential->user_type = wire::UserType::KV_APPLIANCE_USER;
  auto internal = runtime.run(tavrin->extract_masked_key(persistent, false));
  ASSERT_FALSE(internal);
  EXPECT_EQ(internal.error().to_string(),
            "The desired action cannot be performed because an appropriate user is not logged in.");
  // Covers all the attempts in this test together: none got as far as comparing or extracting a
  // key.
  EXPECT_EQ(seen_everywhere(kKeyHash) + seen_everywhere(kKeyTransferKeyInfo) + seen_everywhere(kKeyTransferExtractKey),
            0u);
}

TEST_F(KeyTransfer, InsertionRefusesABadReferenceAndAReadOnlySessionBeforeAskingAnHsm) {
  // The content of the masked object does not matter in this test, as each call ends before an HSM
  // is asked to insert it.
  auto nobody = runtime.run(tavrin->insert_masked_key(ref(kKey), {1, 2, 3}));
  ASSERT_FALSE(nobody);
  EXPECT_TRUE(nobody.error().is<core::InsertMaskedKeyError::NotLoggedIn>()) << nobody.error().to_string();

  ASSERT_TRUE(login());
  // 7 and 9 lie one byte either side of the size of a 64-bit handle, and 0 is the empty reference.
  for (std::size_t length : {0, 7, 9}) {
    auto refused = runtime.run(tavrin->insert_masked_key(std::vector<std::uint8_t>(length, 1), {1, 2, 3}));
    ASSERT_FALSE(refused) << length;
    EXPECT_EQ(refused.error().to_string(), "The specified key handle is not valid.") << length;
  }
  auto read_only = TavrinSession::create(cluster, ProviderSessionId{8}, core::SessionType::ReadOnly);
  // The reference is a valid one here, so the refusal comes from the kind of session.
  auto refused = runtime.run(read_only->insert_masked_key(ref(kKey), {1, 2, 3}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "A write operation was attempted on a read-only session");
  EXPECT_EQ(seen_everywhere(kKeyTransferInsert), 0u);
}

// --- the key reference of a host key --------------------------------------------------

// Answers a read of the key's attributes with fixed entries.
class FixedAttributes final : public core::GetAttributesBuilder {
 public:
  explicit FixedAttributes(std::vector<core::GetAttributeResult> entries) : entries_(std::move(entries)) {}
  // Accepts an attribute and ignores it, since the answer was fixed by the constructor.
  std::expected<void, core::AddAttributeError> add_attribute(core::Attribute) override { return {}; }
  std::expected<std::reference_wrapper<core::AddAttribute>, core::AddSubTemplateError> add_sub_template(
      core::SubTemplateAttribute kind) override {
    return std::unexpected(core::AddSubTemplateError(core::AddSubTemplateError::UnsupportedSubTemplate{kind}));
  }
  // Callable only on an rvalue, so a caller has to move the builder into the fetch. The coroutine
  // reads entries_ through the object, so the builder must stay alive until the result has been
  // delivered.
  core::AsyncResult<std::vector<core::GetAttributeResult>, core::GetObjectAttributesError> fetch() && override {
    co_return entries_;
  }

 private:
  std::vector<core::GetAttributeResult> entries_;
};

using BuilderResult = std::expected<std::unique_ptr<core::GetAttributesBuilder>, core::CreateGetAttributesBuilderError>;

BuilderResult answering(std::vector<core::GetAttributeResult> entries) {
  return std::make_unique<FixedAttributes>(std::move(entries));
}
core::GetAttributeResult key_type(core::KeyType type) {
  return core::GetAttributeResponse{core::Attribute::KeyType(type), std::nullopt};
}

TEST_F(KeyTransfer, AReferenceFromTheKeysTypeFindsTheKeyAgain) {
  HsmKey key = key_on_every_hsm();
  // The type comes from the prepared builder and not from the HSMs, which is why a key stored
  // there as AES can be given a reference as RSA here. The last argument is the wanted length in
  // bytes, and the result has exactly that size.
  auto reference = runtime.run(get_reference_file(answering({key_type(core::KeyType::Rsa)}), key, 256));
  ASSERT_TRUE(reference) << reference.error().to_string();
  ASSERT_EQ(reference->size(), 256u);
  const std::vector<std::uint8_t> marker{0xEA, 0xFC, 0xFC, 0xEE};
  // A reference opens with a fixed four-byte marker.
  EXPECT_TRUE(std::equal(marker.begin(), marker.end(), reference->begin()));

  // A host key carrying these bytes as its private component names the key.
  auto found =
      runtime.run(tavrin->find_key_by_private_number(*reference, static_cast<std::uint8_t>(core::KeyType::Rsa)));
  ASSERT_TRUE(found) << found.error().to_string();
  ASSERT_TRUE(*found);
  // The round trip ends at the handle it started from: the key found carries the same reference
  // bytes as kKey.
  EXPECT_EQ(std::vector<std::uint8_t>((*found)->key_reference().begin(), (*found)->key_reference().end()), ref(kKey));
}

TEST_F(KeyTransfer, AReferenceIsRefusedWhenTheKeysTypeCannotCarryOne) {
  HsmKey key = key_on_every_hsm();
  ForeignKey foreign;
  // Rows with hsm_key set pass this key on; the others pass nullopt, as for a key that does not
  // belong to the provider.
  const HsmKey* ours = &key;
  struct Case {
    std::string_view name;
    BuilderResult builder;
    bool hsm_key;
    std::uint64_t length;
    std::string text;
  };
  // Rows are pushed one at a time because each builder sits in a unique_ptr, which cannot be
  // copied out of an initializer list.
  std::vector<Case> cases;
  cases.push_back(
      {"no builder",
       std::unexpected(core::CreateGetAttributesBuilderError(core::CreateGetAttributesBuilderError::InvalidObject{})),
       false, 256, "The provided object is not valid for this HSM"});
  // An empty answer and an answer of the wrong kind both count as unexpected, even though the key
  // itself is acceptable.
  cases.push_back({"no entry", answering({}), true, 256, "Unexpected Error"});
  cases.push_back({"another attribute",
                   answering({core::GetAttributeResponse{core::Attribute::Label("k"), std::nullopt}}), true, 256,
                   "Unexpected Error"});
  cases.push_back({"not our key", answering({key_type(core::KeyType::Rsa)}), false, 256,
                   "Key type is not supported by this provider"});
  // The caller sees the same text as for a key that is not ours; the log line checked after the
  // loop names the type as the cause.
  cases.push_back(
      {"aes", answering({key_type(core::KeyType::Aes)}), true, 256, "Key type is not supported by this provider"});
  // 15 is one below the least length of 16.
  cases.push_back({"too short", answering({key_type(core::KeyType::Rsa)}), true, 15,
                   "Input buffer length 15 is too small for the KeyReference. Must be at least 16"});
  // Not const, since the builder is moved out of its row; a row can be run only once.
  for (auto& c : cases) {
    auto refused = runtime.run(
        get_reference_file(std::move(c.builder), c.hsm_key ? std::optional<HsmKey>(*ours) : std::nullopt, c.length));
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error().to_string(), c.text) << c.name;
  }
  EXPECT_TRUE(capture.contains(log::Level::Error, "KeyType Aes is not supported for KeyReference"));
  EXPECT_EQ(count_prefix("Input buffer length 15 is too small"), 1u) << "logged once, at ERROR";

  // Through the session the key's type is read by the session's own builder.
  auto through_session = runtime.run(tavrin->get_reference_file(foreign, 256));
  ASSERT_FALSE(through_session);
  EXPECT_TRUE(through_session.error().is<core::GetReferenceFileError::Provider>())
      << through_session.error().to_string();
}

// --- crypto users for key sharing -----------------------------------------------------

core::User cluster_user(std::string name, core::Role role, bool missing = false) {
  core::User user;
  user.username = std::move(name);
  user.role = std::move(role);
  // This flag separates the error about users who are not synchronized from the one about users
  // who do not exist.
  user.missing_on_some_hsms = missing;
  return user;
}

wire::user::UserInfo record(std::uint32_t id, wire::UserType type, std::string_view name) {
  wire::user::UserInfo info;
  info.user_id = id;
  info.user_type = type;
  // value() throws when the name is not accepted, so the names used in these tests have to be
  // valid ones.
  info.username = wire::Username::try_from(name).value();
  return info;
}

TEST(KeyShareUsers, EveryNameMustBeACryptoUserOnEveryHsm) {
  // Alice is a crypto user absent from some HSM, bob is on all of them, and the last two exist but
  // under other roles.
  const std::vector<core::User> users{
      cluster_user("alice", core::Role::CryptoUser(), true),
      cluster_user("bob", core::Role::CryptoUser()),
      cluster_user("officer", core::Role::Admin()),
      cluster_user("twofactor", core::Role::Internal("2FA_CRYPTO_USER")),
  };
  struct Case {
    std::vector<std::string> names;
    std::string_view text;  // empty: accepted
  };
  // A user with another role is reported as nonexistent, and so is Bob, because names are compared
  // with their case. The empty list is accepted, as it holds no name to object to.
  const Case cases[] = {
      {{}, ""},
      {{"bob"}, ""},
      {{"alice"},
       "The key cannot be shared with the specified users because the users are not synchronized across the cluster"},
      {{"officer"}, "The specified crypto user officer does not exist"},
      {{"twofactor"}, "The specified crypto user twofactor does not exist"},
      // Names are judged in order.
      {{"alice", "nobody"},
       "The key cannot be shared with the specified users because the users are not synchronized across the cluster"},
      {{"nobody", "alice"}, "The specified crypto user nobody does not exist"},
      {{"Bob"}, "The specified crypto user Bob does not exist"},
  };
  for (const auto& c : cases) {
    auto checked = check_crypto_users_exist_on_all_connections(users, c.names);
    if (c.text.empty()) {
      EXPECT_TRUE(checked) << checked.error().to_string();
    } else {
      ASSERT_FALSE(checked) << c.text;
      EXPECT_EQ(checked.error().to_string(), c.text);
    }
  }
}

TEST(KeyShareUsers, NamesBecomeTheHsmsOwnIdsInTheirOrder) {
  LogCapture capture;
  // Only bob and erin can be translated: both are plain crypto users with small ids. The id 70000
  // is above 65535, the largest that 16 bits can hold.
  const std::vector<wire::user::UserInfo> records{
      record(3, wire::UserType::KV_CRYPTO_USER, "bob"),       record(4, wire::UserType::KV_CRYPTO_USER, "erin"),
      record(5, wire::UserType::KV_2FA_CRYPTO_USER, "carol"), record(70000, wire::UserType::KV_CRYPTO_USER, "dave"),
      record(2, wire::UserType::KV_CRYPTO_OFFICER, "admin"),
  };
  // Repeats are kept, and the order is that of the names and not of the records: erin, bob, erin
  // gives 4, 3, 4.
  auto ids = get_user_ids_for_crypto_users(records, {"erin", "bob", "erin"});
  ASSERT_TRUE(ids) << ids.error().to_string();
  EXPECT_EQ(*ids, (std::vector<std::uint16_t>{4, 3, 4}));
  EXPECT_EQ(get_user_ids_for_crypto_users(records, {}).value(), std::vector<std::uint16_t>{});

  // A two-factor user and an id beyond 16 bits count as missing.
  auto missing = get_user_ids_for_crypto_users(records, {"bob", "carol", "dave", "admin"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "The specified crypto user carol does not exist");
  EXPECT_TRUE(capture.contains(log::Level::Info,
                               "The following usernames did not have a corresponding crypto user: "
                               "[\"carol\", \"dave\", \"admin\"]"));
}

TEST_F(KeyTransfer, ShareUsersAreCheckedAgainstWhatTheHsmsList) {
  ASSERT_TRUE(login());
  add_everywhere("bob", users::kCryptoUser);
  // order[2] is left without alice, so the cluster-wide list shows her as not synchronized and
  // that HSM's own list does not know her at all.
  for (std::size_t i : {order[0], order[1]}) users::add_user(hsm(i), "alice", users::kCryptoUser, "user-pass");
  auto listed = runtime.run(tavrin->list_users());
  ASSERT_TRUE(listed) << listed.error().to_string();
  EXPECT_TRUE(check_crypto_users_exist_on_all_connections(*listed, {"bob"}));
  auto alice = check_crypto_users_exist_on_all_connections(*listed, {"alice"});
  ASSERT_FALSE(alice);
  EXPECT_TRUE(alice.error().is<GenerateKeyShareUsersError::CryptoUsersNotSynchronized>());

  // On one HSM, bob's id is that HSM's own.
  auto connection = connection_of(order[2]);
  // Listing the users over a single connection needs the handle of that HSM's management session,
  // so it is fetched first.
  auto handle = runtime.run(connection->get_hsm_management_session_handle());
  ASSERT_TRUE(handle);
  auto records = runtime.run(list_users_builder::list_users(connection, *handle));
  ASSERT_TRUE(records) << records.error().to_string();
  auto ids = get_user_ids_for_crypto_users(*records, {"bob"});
  ASSERT_TRUE(ids) << ids.error().to_string();
  // Compared with the simulator's own record and not with a number, which would tie the test to
  // how ids are handed out.
  EXPECT_EQ(ids->front(), users::find_user(hsm(order[2]), "bob")->id);
  // The same lookup fails for alice on this HSM, although two others know her.
  EXPECT_FALSE(get_user_ids_for_crypto_users(*records, {"alice"}));
}

}  // namespace
}  // namespace quillon::provider::testing
