// Finding keys on three simulated HSMs: by short reference, by a host key's
// private bytes and by handle, with the HSMs that fail or lack the key.

#include "provider/keys/key_lookup.hpp"

#include "tests/provider/key_fixture.hpp"

#include <gtest/gtest.h>

namespace quillon::provider::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint16_t kKeyLookupFindByHandle = 191;
constexpr std::uint16_t kFindAll = 206;
constexpr std::uint32_t kKeyDoesNotExist = 208;

class KeyLookup : public KeyTest {
 protected:
  // Puts the key HSM `from` holds under `handle` on HSM `to` as well.
  void copy_key(std::size_t from, std::size_t to, std::uint64_t handle) {
    // The key is copied out in one with_state call and inserted in another, so neither HSM's state
    // is used outside its own callback. A failed ASSERT here ends only this helper or its
    // callback, so the calling test goes on without the copy and fails later.
    std::optional<simulator::objects::KeyObject> object;
    hsm(from).with_state([&](simulator::DeviceState& state) {
      if (auto* found = simulator::objects::store_of(state).find(handle)) object = *found;
    });
    ASSERT_TRUE(object);
    hsm(to).with_state([&](simulator::DeviceState& state) {
      ASSERT_TRUE(simulator::objects::store_of(state).insert(*object, handle, false));
    });
  }

  // Runs the lookup to its end and gives back two levels: the outer expected holds a failure, the
  // inner optional is empty when no key was found. Tests have to check both before they use the
  // key.
  std::expected<std::optional<HsmKey>, core::FindKeysError> by_reference(Bytes reference,
                                                                         std::optional<wire::UserType> user) {
    return runtime.run(find_key_by_reference(keys, std::move(reference), user));
  }

  // The index is the HSM's own number, not its place in connection order; the count runs from the
  // start of the test.
  std::size_t finds(std::size_t index) {
    return hsm(index).refusals().seen(simulator::Match::command(kKeyLookupFindByHandle));
  }
};

TEST_F(KeyLookup, AKeyOnTwoHsmsIsFoundOnceFromTheFirstInConnectionOrder) {
  // The key is made on the last HSM in connection order and copied to the middle one. The first
  // HSM lacks it, so the expected answer comes from order[1], not from the HSM that created the
  // key.
  const auto handle = generate_aes(order[2]);
  copy_key(order[2], order[1], handle);
  auto found = by_reference(ref(handle), wire::UserType::KV_CRYPTO_USER);
  ASSERT_TRUE(found) << found.error().to_string();
  ASSERT_TRUE(*found);
  ASSERT_TRUE((*found)->is_persistent());
  EXPECT_EQ((*found)->handle(), handle);
  // Built from the first HSM that reported it; the others are learnt on use.
  EXPECT_EQ((*(*found)->persistent())->available_nodes(), std::vector<std::uint32_t>{node_of(order[1])});
  // An early hit does not spare the other HSMs: each of the three gets exactly one find command.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(finds(i), 1u);
  EXPECT_EQ(
      capture.count(fmt::format("Key with handle {} not found on {}", handle, connection_of(order[0])->to_string())),
      1u);

  // An officer finds it by listing every key.
  auto listed = by_reference(ref(handle), wire::UserType::KV_CRYPTO_OFFICER);
  ASSERT_TRUE(listed && *listed);
  EXPECT_EQ((*listed)->handle(), handle);
}

TEST_F(KeyLookup, AKeyNoHsmHoldsIsNoneAndAPrivateNumberNamesItsKey) {
  auto missing = by_reference(ref(0x777), wire::UserType::KV_CRYPTO_USER);
  ASSERT_TRUE(missing) << missing.error().to_string();
  EXPECT_FALSE(*missing);

  const auto handle = generate_aes(order[0]);
  // The key is an AES one while its reference is built and read as RSA. It is found all the same,
  // because the type given here governs how the reference is parsed and the handle alone picks the
  // key.
  auto reference = construct_key_reference(256, handle, core::KeyType::Rsa);
  ASSERT_TRUE(reference.has_value());
  auto found = runtime.run(find_key_by_private_number(keys, *reference, core::KeyType::Rsa));
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->handle(), handle);

  auto damaged = *reference;
  // The first byte belongs to the leading markers, so changing it alone makes the parse fail
  // before a handle is read.
  damaged[0] = 0;
  auto refused = runtime.run(find_key_by_private_number(keys, damaged, core::KeyType::Rsa));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "Unable to parse key reference Attribute. Reason: Key reference does not begin with expected pattern. "
            "This key is not created in HSM");
}

TEST_F(KeyLookup, ShortReferencesAndMissingLoginsAreRefusedByWho) {
  struct Case {
    Bytes reference;
    std::optional<wire::UserType> user;
    std::optional<std::string> error;  // none: found nothing
  };
  // Eight bytes is the one valid length, so 7 and 9 fall on either side of it, each with its own
  // text. An officer's 7 bytes are no error, they just match no listed key. The last two
  // references have the right length, so the refusal there comes from the user alone.
  const Case cases[] = {
      {Bytes(7, 1), wire::UserType::KV_CRYPTO_USER,
       "Unable to parse key reference Attribute. Reason: Invalid key handle"},
      {Bytes(9, 1), wire::UserType::KV_CRYPTO_USER,
       "Unable to parse key reference Attribute. Reason: Key handle is of invalid length"},
      {Bytes(7, 1), wire::UserType::KV_CRYPTO_OFFICER, std::nullopt},
      {Bytes(8, 1), std::nullopt,
       "The desired action cannot be performed because an appropriate user is not logged in."},
      {Bytes(8, 1), wire::UserType::KV_APPLIANCE_USER,
       "The desired action cannot be performed because an appropriate user is not logged in."},
  };
  for (const auto& c : cases) {
    auto result = by_reference(c.reference, c.user);
    if (c.error) {
      ASSERT_FALSE(result) << *c.error;
      EXPECT_EQ(result.error().to_string(), *c.error);
    } else {
      ASSERT_TRUE(result) << result.error().to_string();
      EXPECT_FALSE(*result);
    }
  }
  // Parse errors fail on every HSM: one ERROR line each.
  EXPECT_EQ(
      capture.count("Find keys error 1 of 3: Unable to parse key reference Attribute. Reason: Invalid key handle"), 1u);
}

TEST_F(KeyLookup, OneFailingHsmIsAPartialFailureAndAllFailingGiveTheFirstError) {
  const auto handle = generate_aes(order[1]);
  const Bytes reference = ref(handle);
  // The HSM asked first refuses, so the key can only come from order[1], its sole holder.
  hsm(order[0]).refusals().refuse(simulator::Match::command(kKeyLookupFindByHandle), kKeyDoesNotExist);
  auto found = by_reference(reference, wire::UserType::KV_CRYPTO_USER);
  ASSERT_TRUE(found && *found);
  // Both numbers count failures, not HSMs: one HSM refused, so it is 1 of 1. The third HSM, which
  // merely lacks the key, is not counted.
  EXPECT_EQ(capture.count("Find keys partial failure 1 of 1: Key not found"), 1u);

  for (std::size_t i = 0; i < 3; ++i) {
    hsm(i).refusals().refuse(simulator::Match::command(kKeyLookupFindByHandle), kKeyDoesNotExist);
  }
  auto failed = by_reference(reference, wire::UserType::KV_CRYPTO_USER);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "Key not found");
  // An HSM that says the key is missing may have it a moment later.
  EXPECT_TRUE(failed.error().retryable());
  EXPECT_EQ(capture.count("Find keys error 3 of 3: Key not found"), 1u);
}

TEST_F(KeyLookup, AnOfficersListingPagesAt980Keys) {
  // The counts must rise, since the same store is topped up and never emptied: the second round
  // adds one key to the 979 already there.
  for (std::size_t count : {979u, 980u}) {
    hsm(order[0]).with_state([&](simulator::DeviceState& state) {
      auto& store = simulator::objects::store_of(state);
      simulator::objects::KeyObject object;
      object.object_class = simulator::objects::kSecretKey;
      while (store.size() < count) store.add(object);
    });
    const auto before = hsm(order[0]).refusals().seen(simulator::Match::command(kFindAll));
    auto listed = runtime.run(get_keys_for_hsm_connection_as_admin(connection_of(order[0])));
    ASSERT_TRUE(listed) << listed.error().to_string();
    EXPECT_EQ(listed->size(), count);
    // A page of 979 is short and ends the listing. A page of 980 is full and cannot show that
    // nothing follows, so a second request is needed. The counter is cumulative, hence the
    // difference.
    EXPECT_EQ(hsm(order[0]).refusals().seen(simulator::Match::command(kFindAll)) - before, count == 979 ? 1u : 2u);
  }
}

}  // namespace
}  // namespace quillon::provider::testing
