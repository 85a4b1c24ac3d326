// Who owns a key and what a crypto user sees of the others': the searches
// (find objects 205, find all keys 206), key information (16) and the masked
// copy (extract 240, insert 241), driven on the device core in-process with
// hand-built packet data (offsets written out here, not taken from the
// simulator's codec); and that a search's pages cost what they hand out.

#include "simulator/base/device.hpp"
#include "simulator/base/user_store.hpp"
#include "simulator/objects/objects.hpp"
#include "simulator/users/users.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace quillon::simulator {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kKeyInfo = 16;
constexpr std::uint16_t kShare = 18;
constexpr std::uint16_t kGenerateKey = 23;
constexpr std::uint16_t kTombstone = 45;
constexpr std::uint16_t kFindObjects = 205;
constexpr std::uint16_t kFindAllKeys = 206;
constexpr std::uint16_t kExtractMasked = 240;
constexpr std::uint16_t kInsertMasked = 241;
constexpr std::uint32_t kInvalidObject = 168;
constexpr std::size_t kFindAllEntries = 980;

void put(Bytes& out, std::size_t at, std::uint64_t value, std::size_t width) {
  if (out.size() < at + width) out.resize(at + width);
  for (std::size_t i = 0; i < width; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
}

std::uint64_t get(const Bytes& in, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value = value << 8 | in.at(at + i);
  return value;
}

// A template entry: type, length, the value as decimal text and a line feed.
void add_entry(Bytes& out, std::uint32_t type, std::uint64_t number) {
  const std::string text = std::to_string(number) + "\n";
  const std::size_t at = out.size();
  put(out, at, type, 4);
  put(out, at + 4, text.size(), 4);
  out.insert(out.end(), text.begin(), text.end());
}

// The 12-byte template header (bytes 8..12: its length and the template's).
Bytes with_template_header(const Bytes& entries) {
  Bytes out(12, 0);
  put(out, 8, 12 + entries.size(), 4);
  out.insert(out.end(), entries.begin(), entries.end());
  return out;
}

struct Reply {
  std::uint32_t status = 0;
  Bytes payload;
};

class KeyOwnerTest : public ::testing::Test {
 protected:
  static constexpr std::uint32_t kOfficerSession = 0x11;
  static constexpr std::uint32_t kAliceSession = 0x22;
  static constexpr std::uint32_t kBobSession = 0x33;
  static constexpr std::uint32_t kNobodysSession = 0x44;

  void SetUp() override {
    officer = static_cast<std::uint16_t>(users::add_user(hsm, "officer", users::kCryptoOfficer, "officer-pass"));
    alice = static_cast<std::uint16_t>(users::add_user(hsm, "alice", users::kCryptoUser, "alice-pass"));
    bob = static_cast<std::uint16_t>(users::add_user(hsm, "bob", users::kCryptoUser, "bob-pass"));
    // Logged in directly: the login's password exchange has tests of its own.
    hsm.with_state([&](DeviceState& state) {
      state.users->sessions[kOfficerSession] = officer;
      state.users->sessions[kAliceSession] = alice;
      state.users->sessions[kBobSession] = bob;
    });
  }

  // The packet data of one request inside the end-to-end channel.
  static Reply send(Device& device, std::uint16_t opcode, std::uint32_t session, const Bytes& input,
                    std::uint16_t output_length, std::uint64_t context = 0) {
    Bytes data(56, 0);
    put(data, 22, input.size(), 2);
    put(data, 32, session, 4);
    put(data, 38, output_length, 2);
    put(data, 40, opcode, 2);
    put(data, 46, input.size(), 2);
    put(data, 48, context, 8);
    data.insert(data.end(), input.begin(), input.end());
    Packet request;
    request.header.msg_type = 0x60;
    request.header.opcode = opcode;
    request.payload = std::move(data);
    request.inner = true;
    auto reply = device.handle(request);
    if (!reply) return {};
    return {reply->header.status, reply->payload};
  }

  // A token AES-256 key generated on the session's behalf.
  std::uint64_t generate(std::uint32_t session) {
    Bytes block(24, 0);
    put(block, 20, 0x1080, 4);
    Bytes entries;
    add_entry(entries, objects::type::kClass, objects::kSecretKey);
    add_entry(entries, objects::type::kKeyType, objects::kAes);
    add_entry(entries, objects::type::kValueLength, 32);
    add_entry(entries, objects::type::kToken, 1);
    Bytes input = block;
    const Bytes tmpl = with_template_header(entries);
    input.insert(input.end(), tmpl.begin(), tmpl.end());
    const Reply reply = send(hsm, kGenerateKey, session, input, 24);
    EXPECT_EQ(reply.status, 0u);
    return get(reply.payload, 16, 8);
  }

  void share(std::uint32_t session, std::uint64_t handle, std::uint16_t with) {
    Bytes input(32, 0);
    put(input, 16, 1, 4);
    put(input, 24, handle & 0x07FFFFFF, 8);
    const std::string tag = "users:";
    input.insert(input.end(), tag.begin(), tag.end());
    input.resize(input.size() + 2, 0);
    input.push_back(1);
    put(input, input.size(), with, 2);
    ASSERT_EQ(send(hsm, kShare, session, input, 16, handle).status, 0u);
  }

  void tombstone(std::uint32_t session, std::uint64_t handle) {
    Bytes input(32, 0);
    put(input, 24, handle & 0x07FFFFFF, 8);
    ASSERT_EQ(send(hsm, kTombstone, session, input, 16, handle).status, 0u);
  }

  // One page: the handles and, for find objects, the count the reply gives.
  struct Page {
    std::vector<std::uint64_t> handles;
    std::uint32_t count = 0;
  };
  static Page page(Device& device, std::uint16_t opcode, std::uint32_t session, std::uint32_t index,
                   std::size_t room = 1100, const Bytes& entries = {}) {
    Bytes input(20, 0);
    put(input, 0, index, 4);
    Page out;
    if (opcode == kFindAllKeys) {
      const Reply reply = send(device, opcode, session, input, static_cast<std::uint16_t>(24 + 9 * kFindAllEntries));
      EXPECT_EQ(reply.status, 0u);
      out.count = static_cast<std::uint32_t>(get(reply.payload, 16, 4));
      for (std::size_t i = 0; i < kFindAllEntries; ++i) {
        if (const std::uint64_t handle = get(reply.payload, 24 + 9 * i, 8); handle != 0) out.handles.push_back(handle);
      }
      return out;
    }
    const Bytes tmpl = with_template_header(entries);
    input.insert(input.end(), tmpl.begin(), tmpl.end());
    const Reply reply = send(device, opcode, session, input, static_cast<std::uint16_t>(24 + 8 * room));
    EXPECT_EQ(reply.status, 0u);
    out.count = static_cast<std::uint32_t>(get(reply.payload, 16, 4));
    for (std::size_t at = 24; at + 8 <= reply.payload.size(); at += 8) out.handles.push_back(get(reply.payload, at, 8));
    return out;
  }

  // Every handle a session's search lists, page after page.
  static std::set<std::uint64_t> listed(Device& device, std::uint16_t opcode, std::uint32_t session) {
    std::set<std::uint64_t> all;
    for (std::uint32_t index = 0;;) {
      const Page next = page(device, opcode, session, index);
      all.insert(next.handles.begin(), next.handles.end());
      index += static_cast<std::uint32_t>(next.handles.size());
      if (next.handles.empty()) return all;
    }
  }

  // The owner key information names first, and the users it is shared with.
  static std::vector<std::uint16_t> key_users(Device& device, std::uint32_t session, std::uint64_t handle) {
    Bytes input(32, 0);
    put(input, 24, handle & 0x07FFFFFF, 8);
    const Reply reply = send(device, kKeyInfo, session, input, 70, handle);
    EXPECT_EQ(reply.status, 0u);
    if (reply.payload.size() < 54) return {};
    std::vector<std::uint16_t> ids;
    const std::size_t count = reply.payload[17] >> 4;
    for (std::size_t i = 0; i < count; ++i)
      ids.push_back(static_cast<std::uint16_t>(get(reply.payload, 52 + 2 * i, 2)));
    return ids;
  }

  static Reply extract(Device& device, std::uint32_t session, std::uint64_t handle) {
    Bytes input(40, 0);
    put(input, 24, handle, 8);
    return send(device, kExtractMasked, session, input, 20 + 5120);
  }

  // Puts a key straight into the store, as a test's set-up does.
  void put_key(std::uint64_t handle, std::uint16_t owner = objects::kNoOwner) {
    hsm.with_state([&](DeviceState& state) {
      objects::KeyObject key;
      key.object_class = objects::kSecretKey;
      key.key_type = objects::kAes;
      key.material = Bytes(32, 0x5A);
      key.attributes[objects::type::kToken] = objects::Value::of_flag(true);
      key.owner = owner;
      ASSERT_TRUE(objects::store_of(state).insert(std::move(key), handle, true));
    });
  }

  Device hsm{DeviceIdentity{}};
  std::uint16_t officer = 0;
  std::uint16_t alice = 0;
  std::uint16_t bob = 0;
};

TEST_F(KeyOwnerTest, ACryptoUserListsItsOwnKeysAndThoseSharedWithItAnOfficerEvery) {
  const std::uint64_t alices = generate(kAliceSession);
  const std::uint64_t alices_other = generate(kAliceSession);
  const std::uint64_t bobs = generate(kBobSession);
  const std::uint64_t bobs_shared = generate(kBobSession);
  share(kBobSession, bobs_shared, alice);
  // Made by no user: the HSM's first crypto user stands in as its owner.
  constexpr std::uint64_t kPlaced = 0x2000;
  put_key(kPlaced);

  const std::set<std::uint64_t> every{alices, alices_other, bobs, bobs_shared, kPlaced};
  const struct {
    const char* who;
    std::uint32_t session;
    std::set<std::uint64_t> sees;
  } rows[] = {
      {"alice", kAliceSession, {alices, alices_other, bobs_shared, kPlaced}},
      {"bob", kBobSession, {bobs, bobs_shared}},
      {"the officer", kOfficerSession, every},
      {"a session logged in as nobody", kNobodysSession, every},
  };
  for (const auto& row : rows) {
    for (std::uint16_t opcode : {kFindObjects, kFindAllKeys}) {
      EXPECT_EQ(listed(hsm, opcode, row.session), row.sees) << row.who << ", opcode " << opcode;
    }
  }

  // Key information names the owner first, then the users it is shared with.
  EXPECT_EQ(key_users(hsm, kOfficerSession, alices), std::vector<std::uint16_t>{alice});
  EXPECT_EQ(key_users(hsm, kOfficerSession, bobs_shared), (std::vector<std::uint16_t>{bob, alice}));
  EXPECT_EQ(key_users(hsm, kOfficerSession, kPlaced), std::vector<std::uint16_t>{alice});
  // A key made by an officer's session is the officer's.
  EXPECT_EQ(key_users(hsm, kOfficerSession, generate(kOfficerSession)), std::vector<std::uint16_t>{officer});
}

TEST_F(KeyOwnerTest, AMaskedExtractOfAKeyTheCryptoUserDoesNotOwnIsRefused) {
  const std::uint64_t alices = generate(kAliceSession);
  const std::uint64_t bobs = generate(kBobSession);
  const std::uint64_t bobs_shared = generate(kBobSession);
  share(kBobSession, bobs_shared, alice);
  constexpr std::uint64_t kPlaced = 0x2000;  // alice's, as the first crypto user
  put_key(kPlaced);

  const struct {
    const char* what;
    std::uint32_t session;
    std::uint64_t handle;
    std::uint32_t status;
  } rows[] = {
      {"alice her own key", kAliceSession, alices, 0},
      {"alice a key without a recorded owner", kAliceSession, kPlaced, 0},
      {"alice bob's key", kAliceSession, bobs, kInvalidObject},
      {"alice bob's key shared with her", kAliceSession, bobs_shared, kInvalidObject},
      {"bob a key without a recorded owner", kBobSession, kPlaced, kInvalidObject},
      {"bob his own key", kBobSession, bobs, 0},
      {"the officer bob's key", kOfficerSession, bobs, 0},
  };
  for (const auto& row : rows) {
    const Reply reply = extract(hsm, row.session, row.handle);
    EXPECT_EQ(reply.status, row.status) << row.what;
    EXPECT_EQ(reply.payload.size() > 20, row.status == 0) << row.what;
  }
}

TEST_F(KeyOwnerTest, AMaskedCopyInsertedOnAnotherHsmKeepsItsOwner) {
  // The second HSM knows the same users; alice, its first crypto user,
  // inserts bob's key: neither the stand-in owner nor the inserter is bob.
  Device other{DeviceIdentity{}};
  const auto masking_key = objects::new_masking_key();
  objects::set_masking_key(hsm, masking_key);
  objects::set_masking_key(other, masking_key);
  for (const auto& user : users::all_users(hsm)) users::add_user(other, user.name, user.type, user.password);
  other.with_state([&](DeviceState& state) {
    state.users->sessions[kAliceSession] = alice;
    state.users->sessions[kBobSession] = bob;
  });

  const std::uint64_t bobs = generate(kBobSession);
  const Reply extracted = extract(hsm, kBobSession, bobs);
  ASSERT_EQ(extracted.status, 0u);
  const std::size_t length = get(extracted.payload, 16, 4);
  ASSERT_EQ(extracted.payload.size(), 20 + length);
  Bytes input(32, 0);
  put(input, 32, length, 4);
  input.insert(input.end(), extracted.payload.begin() + 20, extracted.payload.end());
  const Reply inserted = send(other, kInsertMasked, kAliceSession, input, 24);
  ASSERT_EQ(inserted.status, 0u);
  const std::uint64_t copy = get(inserted.payload, 16, 8);

  EXPECT_EQ(key_users(other, kAliceSession, copy), std::vector<std::uint16_t>{bob});
  EXPECT_EQ(listed(other, kFindObjects, kAliceSession), std::set<std::uint64_t>{});
  EXPECT_EQ(listed(other, kFindObjects, kBobSession), std::set<std::uint64_t>{copy});
}

TEST(KeyObjectForms, AnObjectSerializedWithoutAnOwnerStillReads) {
  objects::KeyObject key;
  key.object_class = objects::kSecretKey;
  key.key_type = objects::kAes;
  key.material = Bytes(16, 0x33);
  key.shared_users = {7};
  key.owner = 5;
  const Bytes with_owner = objects::serialize(key);
  const auto read = objects::deserialize(with_owner);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->owner, 5u);

  // The older form: its own mark and no owner at the end.
  Bytes without_owner(with_owner.begin(), with_owner.end() - 4);
  without_owner[3] = '1';
  const auto old = objects::deserialize(without_owner);
  ASSERT_TRUE(old);
  EXPECT_EQ(old->owner, objects::kNoOwner);
  EXPECT_EQ(old->material, key.material);
  EXPECT_EQ(old->shared_users, key.shared_users);
  // An owner beyond 16 bits is no object of this HSM's.
  Bytes too_wide = with_owner;
  too_wide[too_wide.size() - 3] = 1;
  EXPECT_FALSE(objects::deserialize(too_wide));
}

// Keys of alice's with, in between, bob's (hidden from her) and tombstoned
// ones: the listing skips both, so a page's position in the list and its
// place among the handles differ.
class ListingPagesTest : public KeyOwnerTest {
 protected:
  void fill(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint64_t handle = 0x100 + i;
      put_key(handle, i % 5 == 3 ? bob : alice);
      hsm.with_state([&](DeviceState& state) {
        objects::store_of(state).find(handle)->attributes[objects::type::kEncrypt] =
            objects::Value::of_flag(i % 2 == 0);
      });
      if (i % 7 == 6) {
        hsm.with_state([&](DeviceState& state) { objects::store_of(state).find(handle)->tombstoned = true; });
      }
    }
  }

  // What a walk from the first handle gives `user` at `index` (the
  // listing's meaning of an index): the user's live keys from the index-th
  // on.
  std::vector<std::uint64_t> keys_from(std::uint16_t user, std::size_t index, std::size_t room,
                                       bool encrypting = false) {
    std::vector<std::uint64_t> keys;
    hsm.with_state([&](DeviceState& state) {
      auto& store = objects::store_of(state);
      for (std::uint64_t handle : store.handles()) {
        const objects::KeyObject* key = std::as_const(store).find(handle);
        if (!key->tombstoned && key->owner == user && (!encrypting || key->flag(objects::type::kEncrypt))) {
          keys.push_back(handle);
        }
      }
    });
    keys.erase(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(std::min(index, keys.size())));
    keys.resize(std::min(room, keys.size()));
    return keys;
  }
  std::size_t keys_of(std::uint16_t user, bool encrypting = false) {
    return keys_from(user, 0, SIZE_MAX, encrypting).size();
  }

  void log_in(std::uint32_t session, std::uint16_t user) {
    hsm.with_state([&](DeviceState& state) { state.users->sessions[session] = user; });
  }

  std::size_t walked() {
    return hsm.with_state([](DeviceState& state) { return objects::store_of(state).objects_walked; });
  }
};

TEST_F(ListingPagesTest, PagesThatFollowOnGiveWhatAWalkFromTheStartGivesAtEveryIndex) {
  const struct {
    std::uint16_t opcode;
    std::size_t keys;
    std::size_t room;
  } searches[] = {{kFindAllKeys, 3000, kFindAllEntries}, {kFindObjects, 120, 9}};
  for (const auto& search : searches) {
    SCOPED_TRACE(search.opcode);
    fill(search.keys);
    const std::size_t total = keys_of(alice);
    ASSERT_GT(total, 2 * search.room);
    // Alice's session's page at `index`, checked against `user`'s keys (of
    // those that may encrypt when `encrypting`: a search for them).
    auto check = [&](std::uint32_t index, std::uint16_t user = 0, bool encrypting = false) {
      if (user == 0) user = alice;
      SCOPED_TRACE(index);
      Bytes entries;
      if (encrypting) add_entry(entries, objects::type::kEncrypt, 1);
      const Page got = page(hsm, search.opcode, kAliceSession, index, search.room, entries);
      const auto expected = keys_from(user, index, search.room, encrypting);
      EXPECT_EQ(got.handles, expected);
      const std::size_t now = keys_of(user, encrypting);
      const std::size_t count =
          search.opcode == kFindObjects ? now - std::min<std::size_t>(index, now) : expected.size();
      EXPECT_EQ(got.count, count);
    };
    const auto room = static_cast<std::uint32_t>(search.room);
    // Three pages that follow on; a step back to an index inside the last
    // page, and the page that follows on from that one.
    for (std::uint32_t index : {0u, room, 2 * room, room + 3, 2 * room + 3}) check(index);
    // Another session's listing in between leaves alice's where it was.
    check(0);
    check(room);
    page(hsm, search.opcode, kBobSession, 0, search.room);
    check(2 * room);
    // A change between two pages: the next page is the walk's over the
    // changed store, with a key added before the page's handles.
    check(room);
    put_key(0xFF, alice);
    check(2 * room);
    hsm.with_state([](DeviceState& state) { objects::store_of(state).erase(0xFF); });
    // Or with one of the keys before the page's tombstoned.
    check(room);
    tombstone(kAliceSession, keys_from(alice, 1, 1).front());
    check(2 * room);
    // The session logged in anew as bob between two pages: the next is bob's.
    check(room);
    log_in(kAliceSession, bob);
    check(2 * room, bob);
    log_in(kAliceSession, alice);
    if (search.opcode == kFindObjects) {
      // Another search at the index that follows on from the last page.
      check(room);
      check(2 * room, alice, true);
      check(3 * room, alice, true);
    }
    // A jump ahead, and past the end.
    check(room);
    check(2 * room + 1);
    check(static_cast<std::uint32_t>(total));
    check(static_cast<std::uint32_t>(total + 5));
    hsm.with_state([](DeviceState& state) {
      auto& store = objects::store_of(state);
      for (std::uint64_t handle : store.handles()) store.erase(handle);
    });
  }
}

TEST_F(ListingPagesTest, AListingVisitsEachObjectOnceAndFindObjectsTwiceAlsoBesideAnother) {
  const struct {
    std::uint16_t opcode;
    std::size_t keys;
    std::size_t room;
    std::size_t visits_per_key;  // at most
  } searches[] = {{kFindAllKeys, 5000, kFindAllEntries, 1}, {kFindObjects, 5000, 100, 2}};
  for (const auto& search : searches) {
    SCOPED_TRACE(search.opcode);
    fill(search.keys);
    // Two sessions of alice's list side by side, a page each in turn.
    constexpr std::uint32_t kAlicesOtherSession = 0x55;
    log_in(kAlicesOtherSession, alice);
    const std::size_t before = walked();
    std::size_t pages = 0;
    std::array<std::size_t, 2> handed_out{};
    std::array<bool, 2> done{};
    while (!done[0] || !done[1]) {
      for (std::size_t i = 0; i < 2; ++i) {
        if (done[i]) continue;
        const Page next = page(hsm, search.opcode, i == 0 ? kAliceSession : kAlicesOtherSession,
                               static_cast<std::uint32_t>(handed_out[i]), search.room);
        ++pages;
        handed_out[i] += next.handles.size();
        done[i] = next.handles.size() < search.room;
      }
    }
    EXPECT_EQ(handed_out[0], keys_of(alice));
    EXPECT_EQ(handed_out[1], keys_of(alice));
    EXPECT_GT(pages, 6u);
    // A walk from the start for each page would visit about half the
    // store per page.
    EXPECT_LE(walked() - before, 2 * search.visits_per_key * search.keys);
    hsm.with_state([](DeviceState& state) {
      auto& store = objects::store_of(state);
      for (std::uint64_t handle : store.handles()) store.erase(handle);
    });
  }
}

}  // namespace
}  // namespace quillon::simulator
