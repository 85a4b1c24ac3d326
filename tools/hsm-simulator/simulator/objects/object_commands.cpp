// Commands on existing objects: search, attributes, key information,
// deletion, tombstones, sharing, key hashes, public-key export, masked-object
// export and import; and the key-cache and mitigation messages.

#include "log/log.hpp"
#include "simulator/base/byte_order.hpp"
#include "simulator/base/device_state.hpp"
#include "simulator/base/out_of_band.hpp"
#include "simulator/base/user_store.hpp"
#include "simulator/objects/crypto.hpp"
#include "simulator/objects/handlers.hpp"
#include "simulator/objects/objects.hpp"
#include "simulator/objects/status.hpp"

#include <algorithm>
#include <utility>

namespace quillon::simulator::objects {
namespace {

constexpr std::string_view kObjectCommandsTarget = "quillon_hsm_simulator::objects";

namespace op {
constexpr std::uint16_t kKeyInfo = 16;
constexpr std::uint16_t kDelete = 17;
constexpr std::uint16_t kShare = 18;
constexpr std::uint16_t kGetAttribute = 19;
constexpr std::uint16_t kGetAttributeSize = 20;
constexpr std::uint16_t kSetAttribute = 21;
constexpr std::uint16_t kExportPublicKey = 31;
constexpr std::uint16_t kGetAllAttributesSize = 33;
constexpr std::uint16_t kGetAllAttributes = 34;
constexpr std::uint16_t kTombstone = 45;
constexpr std::uint16_t kKeyHash = 52;
constexpr std::uint16_t kExtractUser = 129;
constexpr std::uint16_t kInsertForced = 130;
constexpr std::uint16_t kFindByHandle = 191;
constexpr std::uint16_t kFindByTemplate = 205;
constexpr std::uint16_t kFindAll = 206;
constexpr std::uint16_t kExtractKey = 240;
constexpr std::uint16_t kInsert = 241;
}  // namespace op

namespace msg {
constexpr std::uint8_t kKeyCacheAdd = 4;
constexpr std::uint8_t kKeyCacheTombstone = 7;
constexpr std::uint8_t kKeyOperationDone = 19;
constexpr std::uint8_t kPersistentKeyMitigation = 20;
}  // namespace msg

constexpr std::size_t kFindAllEntries = 980;
constexpr std::size_t kMaxMaskedObject = 5120;
constexpr std::size_t kKeyCacheRecord = 152;
constexpr std::size_t kMitigationRecord = 24;

[[noreturn]] void refuse_object_command(std::uint32_t status, std::string why) {
  throw CommandRefused{status, std::move(why)};
}

Answer ok_sub_header() {
  return {code::kOk, sub_header(code::kOk)};
}

Answer found(std::uint32_t count, const std::vector<std::uint64_t>& handles) {
  Bytes payload = sub_header(code::kOk);
  put_be32(payload, count);
  put_be32(payload, 0);
  for (auto handle : handles) put_be64(payload, handle);
  return {code::kOk, std::move(payload)};
}

// --- search ----------------------------------------------------------------------

Answer find_by_handle(DeviceState&, ObjectStore& store, const VendorBody& body, const Packet&) {
  const std::uint64_t handle = be64(body.input(0), 0);
  const KeyObject* object = std::as_const(store).find(handle);
  if (object == nullptr || object->tombstoned) return found(0, {});
  return found(1, {handle});
}

bool matches(const KeyObject& object, const ParsedTemplate& wanted) {
  return std::all_of(wanted.attributes.begin(), wanted.attributes.end(), [&](const auto& entry) {
    auto have = object.attributes.find(entry.first);
    return have != object.attributes.end() && have->second == entry.second;
  });
}

// Beyond this many cursors (of sessions that stopped listing midway, or
// ended), those of the lowest session handle are dropped first.
constexpr std::size_t kMaxListings = 64;

struct Page {
  std::vector<std::uint64_t> handles;
  // The hits from the page's index on, counted only when asked for.
  std::uint32_t remaining = 0;
};

// One page of a search: the hits (live objects the session sees that
// `match`) in handle order from the `index`-th on, at most `room` of them.
// A page that follows on the session's previous one resumes after its last
// handle; any other walks from the first handle. `count_all` counts every
// hit from `index` on (a fresh walk visits them all; a resumed one knows).
template <class Match>
Page search_page(DeviceState& state, ObjectStore& store, const VendorBody& body, std::uint16_t opcode, View search,
                 std::uint32_t index, std::size_t room, bool count_all, Match&& match) {
  const Requester who = requester(state, body);
  const std::uint16_t stand_in = stand_in_owner(state);
  const std::uint16_t viewer = who.crypto_user ? who.user : kNoOwner;
  const auto key = std::pair{body.session, opcode};
  auto cursor = store.listings.find(key);
  const bool resumes =
      cursor != store.listings.end() && cursor->second.generation == store.generation() &&
      cursor->second.viewer == viewer && cursor->second.stand_in == stand_in && cursor->second.next_index == index &&
      std::equal(search.begin(), search.end(), cursor->second.search.begin(), cursor->second.search.end());
  Page page;
  std::uint64_t skip = resumes ? 0 : index;
  std::uint32_t hits = 0;  // from `index` on
  store.walk(resumes ? cursor->second.next_handle : 0, [&](std::uint64_t handle, const KeyObject& object) {
    if (object.tombstoned || !visible_to(who, object, stand_in) || !match(object)) return true;
    if (skip > 0) {
      --skip;
      return true;
    }
    ++hits;
    if (page.handles.size() < room) page.handles.push_back(handle);
    return page.handles.size() < room || (count_all && !resumes);
  });
  page.remaining = resumes ? cursor->second.remaining : hits;

  const bool more = page.handles.size() == room && room > 0 && (!count_all || page.remaining > room);
  if (!more) {
    if (cursor != store.listings.end()) store.listings.erase(cursor);
    return page;
  }
  if (cursor == store.listings.end()) {
    if (store.listings.size() >= kMaxListings) store.listings.erase(store.listings.begin());
    cursor = store.listings.emplace(key, ListingCursor{}).first;
  }
  cursor->second = ListingCursor{store.generation(),
                                 viewer,
                                 stand_in,
                                 Bytes(search.begin(), search.end()),
                                 static_cast<std::uint32_t>(index + page.handles.size()),
                                 page.handles.back() + 1,
                                 static_cast<std::uint32_t>(page.remaining - page.handles.size())};
  return page;
}

Answer find_by_template(DeviceState& state, ObjectStore& store, const VendorBody& body, const Packet&) {
  const std::uint32_t index = be32(body.input(0), 0);
  const ParsedTemplate wanted = parse_template(body.input(2));
  const std::size_t room = body.output_sizes.size() > 1 ? body.output(1) / 8 : 0;
  const Page page = search_page(state, store, body, op::kFindByTemplate, body.input(2), index, room, true,
                                [&](const KeyObject& object) { return matches(object, wanted); });
  return found(page.remaining, page.handles);
}

Answer find_all(DeviceState& state, ObjectStore& store, const VendorBody& body, const Packet&) {
  const std::uint32_t index = be32(body.input(0), 0);
  const Page page = search_page(state, store, body, op::kFindAll, View(), index, kFindAllEntries, false,
                                [](const KeyObject&) { return true; });
  Answer answer = found(static_cast<std::uint32_t>(page.handles.size()), {});
  for (std::size_t i = 0; i < kFindAllEntries; ++i) {
    put_be64(answer.payload, i < page.handles.size() ? page.handles[i] : 0);
    answer.payload.push_back(0);
  }
  return answer;
}

// --- attributes ------------------------------------------------------------------

// The value one attribute read returns, or a refusal.
Bytes readable_value(const KeyObject& object, std::uint32_t type) {
  if (type == type::kTagged)
    type = object.attributes.contains(type::kManageQuorum) ? type::kManageQuorum : type::kUseQuorum;
  if (is_sensitive(type)) refuse_object_command(code::kAttributeTypeInvalid, "a sensitive value is never read");
  auto value = object.attributes.find(type);
  if (value == object.attributes.end())
    refuse_object_command(code::kAttributeTypeInvalid, "the object has no such attribute");
  return render_text(value->second);
}

Answer get_attribute(DeviceState&, ObjectStore& store, const VendorBody& body, const Packet& request) {
  const View block = body.input(0);
  const KeyObject& object = existing(store, be64(block, 24));
  const Bytes value = readable_value(object, be32(block, 32));
  if (request.header.opcode == op::kGetAttribute && value.size() > body.output(1)) {
    refuse_object_command(code::kResultSize, "the value exceeds the reply area");
  }
  Bytes payload = sub_header(code::kOk);
  put_be32(payload, static_cast<std::uint32_t>(value.size()));
  if (request.header.opcode == op::kGetAttribute) append(payload, value);
  return {code::kOk, std::move(payload)};
}

Answer get_all_attributes(DeviceState&, ObjectStore& store, const VendorBody& body, const Packet& request) {
  const KeyObject& object = existing(store, be64(body.input(0), 24));
  Bytes entries;
  std::uint32_t count = 0;
  for (const auto& [type, value] : object.attributes) {
    // The point and the curve come back in the modulus slots only.
    if (is_sensitive(type) || type == type::kEcPoint || type == type::kEcParams) continue;
    append(entries, render_reply_entry(type, value));
    ++count;
  }
  const auto needed = static_cast<std::uint32_t>(16 + entries.size());
  const std::size_t room =
      body.output_sizes.size() > 1 ? body.output(1) - std::min<std::size_t>(12, body.output(1)) : 0;
  if (request.header.opcode == op::kGetAllAttributesSize || needed > room) {
    Bytes payload = sub_header(code::kResultSize);
    put_be32(payload, needed);
    return {code::kResultSize, std::move(payload)};
  }
  Bytes payload = sub_header(code::kOk);
  put_be32(payload, 0);
  put_be32(payload, 0);
  put_be32(payload, count);
  put_be32(payload, 0);
  append(payload, entries);
  return {code::kOk, std::move(payload)};
}

bool read_only(std::uint32_t type) {
  static constexpr auto kReadOnly = std::to_array<std::uint32_t>(
      {0x0, 0x100, 0x11, 0x120, 0x121, 0x122, 0x123, 0x124, 0x125, 0x126, 0x127, 0x128, 0x161, 0x163, 0x164, 0x180});
  return std::find(kReadOnly.begin(), kReadOnly.end(), type) != kReadOnly.end() || type == 0x165 || type == 0x181;
}

// The quorum service that changing a key asks approval of, and the code of
// a change the key's manage quorum has not approved.
constexpr std::uint8_t kManageKeyService = 6;
constexpr std::uint32_t kQuorumNotApproved = 213;
constexpr std::size_t kQuorumTokenSize = 80;

// Whether an approval this HSM accepted holds a manage-key token (each
// token names its service in its fourth byte).
bool manage_key_approved(const DeviceState& state) {
  if (!state.users) return false;
  for (const auto& tokens : state.users->approved_tokens) {
    for (std::size_t at = 0; at + kQuorumTokenSize <= tokens.size(); at += kQuorumTokenSize) {
      if (tokens[at + 3] == kManageKeyService) return true;
    }
  }
  return false;
}

Answer set_attribute(DeviceState& state, ObjectStore& store, const VendorBody& body, const Packet&) {
  const std::uint64_t handle = be64(body.input(0), 24);
  KeyObject& object = changeable(store, handle);
  // A key whose manage quorum needs more than one approver changes only
  // under an approved token.
  if (auto quorum = object.number(type::kManageQuorum); quorum && *quorum > 1 && !manage_key_approved(state)) {
    refuse_object_command(kQuorumNotApproved, "the key's manage quorum has not approved the change");
  }
  const std::uint32_t type = be32(body.input(1), 0);
  const std::uint32_t length = be32(body.input(1), 4);
  const View value = length != 0 ? body.input(2) : View();
  if (read_only(type) || !object.flag(type::kModifiable, true))
    refuse_object_command(code::kAttributeReadOnly, "read-only");
  if (form_of(type) == Form::Unknown) refuse_object_command(code::kAttributeTypeInvalid, "unknown attribute type");
  Value parsed = parse_set_value(type, value);
  // A session object made a token object moves to the handle without the
  // session bit, as the client expects it there.
  const bool becomes_token =
      type == type::kToken && parsed == Value::of_flag(true) && (handle & kSessionHandleBit) != 0;
  if (!becomes_token) {
    object.attributes[type] = std::move(parsed);
    return ok_sub_header();
  }
  const std::uint64_t token_handle = handle & ~kSessionHandleBit;
  if (store.find(token_handle) != nullptr) refuse_object_command(code::kFunctionFailed, "the token handle is taken");
  KeyObject moved = object;
  moved.attributes[type] = std::move(parsed);
  if (!store.insert(std::move(moved), token_handle, false))
    refuse_object_command(code::kFunctionFailed, "no token handle");
  store.erase(handle);
  return ok_sub_header();
}

// --- key information and life ------------------------------------------------------

// The object a delete, tombstone, share or key-information request names:
// the full handle when the body carries it, else the short one. Through a
// const store, only to read it.
template <class Store>
auto named_object(Store& store, const VendorBody& body) {
  if (body.key_handle != 0) {
    if (auto* object = store.find(body.key_handle)) return std::pair{body.key_handle, object};
  }
  auto hit = store.find_short(be64(body.input(0), 24));
  if (hit.second == nullptr) refuse_object_command(code::kInvalidObject, "no object with that handle");
  return hit;
}

Answer key_info(DeviceState& state, ObjectStore& store, const VendorBody& body, const Packet&) {
  const KeyObject& object = *named_object(std::as_const(store), body).second;
  const std::uint16_t owner = owner_of(object, stand_in_owner(state));
  const std::size_t users = std::min<std::size_t>(1 + object.shared_users.size(), 8);
  Bytes payload = sub_header(code::kOk);
  payload.push_back(2);
  payload.push_back(static_cast<std::uint8_t>(users << 4 | (object.manage_key_quorum & 0x0F)));
  payload.resize(payload.size() + 2, 0);
  // Values of the key itself: one key reads the same on every HSM that holds
  // it, as the client's check of a key's coverage expects.
  put_be32(payload, object.object_class);
  put_be32(payload, object.key_type);
  for (int i = 2; i < 8; ++i) put_be32(payload, 0);
  payload.push_back(static_cast<std::uint8_t>(owner >> 8));
  payload.push_back(static_cast<std::uint8_t>(owner));
  for (std::size_t i = 0; i < 7; ++i) {
    const std::uint16_t id = i < object.shared_users.size() ? object.shared_users[i] : 0;
    payload.push_back(static_cast<std::uint8_t>(id >> 8));
    payload.push_back(static_cast<std::uint8_t>(id));
  }
  payload.push_back(object.use_key_quorum);
  return {code::kOk, std::move(payload)};
}

Answer delete_object(DeviceState&, ObjectStore& store, const VendorBody& body, const Packet&) {
  store.erase(named_object(store, body).first);
  return ok_sub_header();
}

Answer tombstone(DeviceState&, ObjectStore& store, const VendorBody& body, const Packet&) {
  named_object(store, body).second->tombstoned = true;
  return ok_sub_header();
}

Answer share(DeviceState&, ObjectStore& store, const VendorBody& body, const Packet&) {
  KeyObject& object = *named_object(store, body).second;
  const bool sharing = be32(body.input(0), 16) != 0;
  const View section = body.input(1);
  if (section.size() < 9 || !std::equal(section.begin(), section.begin() + 6, "users:")) {
    refuse_object_command(code::kBadInput, "no user list");
  }
  const std::size_t count = section[8];
  if (section.size() < 9 + 2 * count) refuse_object_command(code::kBadInput, "user list cut short");
  auto& users = object.shared_users;
  for (std::size_t i = 0; i < count; ++i) {
    const auto id = static_cast<std::uint16_t>(section[9 + 2 * i] << 8 | section[10 + 2 * i]);
    // Sharing twice, or taking back a share the user does not have, is
    // refused as invalid input.
    auto at = std::lower_bound(users.begin(), users.end(), id);
    const bool present = at != users.end() && *at == id;
    if (sharing == present) refuse_object_command(code::kBadInput, sharing ? "already shared" : "not shared");
    if (sharing) users.insert(at, id);
    if (!sharing) users.erase(at);
  }
  return ok_sub_header();
}

Answer key_hash(DeviceState&, ObjectStore& store, const VendorBody& body, const Packet&) {
  const View block = body.input(0);
  const KeyObject& object = existing(store, be64(block, 24));
  if (block[32] != 3) refuse_object_command(code::kBadInput, "only SHA-256 key hashes are simulated");
  Answer answer = ok_sub_header();
  append(answer.payload, store.key_hash(object));
  return answer;
}

Answer export_public_key(DeviceState&, ObjectStore& store, const VendorBody& body, const Packet&) {
  const KeyObject& object = existing(store, be64(body.input(0), 24));
  Bytes key;
  if (object.object_class == kPublicKey) {
    key = object.material;
  } else if (object.object_class == kPrivateKey) {
    key = crypto::public_of(object.material);
  } else {
    refuse_object_command(code::kKeyTypeInconsistent, "a secret key has no public part");
  }
  if (body.output_sizes.size() > 1 && key.size() > body.output(1))
    refuse_object_command(code::kResultSize, "key exceeds the area");
  Bytes payload = sub_header(code::kOk, static_cast<std::uint32_t>(key.size()));
  append(payload, key);
  return {code::kOk, std::move(payload)};
}

// --- masked objects ----------------------------------------------------------------

// A crypto user copies out only the keys it owns: to it, another user's key
// is no object at all, shared with it or not.
Answer extract_masked(DeviceState& state, ObjectStore& store, const VendorBody& body, const Packet& request) {
  if (request.header.opcode == op::kExtractUser)
    refuse_object_command(code::kInvalidObject, "the simulator keeps no users");
  const KeyObject& object = existing(store, be64(body.input(0), 24));
  if (const Requester who = requester(state, body);
      who.crypto_user && owner_of(object, stand_in_owner(state)) != who.user) {
    refuse_object_command(code::kInvalidObject, "the key belongs to another user");
  }
  const Bytes masked = store.mask(object);
  if (masked.size() > kMaxMaskedObject) refuse_object_command(code::kFunctionFailed, "object too large to mask");
  Bytes payload = sub_header(code::kOk);
  put_be32(payload, static_cast<std::uint32_t>(masked.size()));
  append(payload, masked);
  return {code::kOk, std::move(payload)};
}

Answer insert_masked(DeviceState&, ObjectStore& store, const VendorBody& body, const Packet& request) {
  const View block = body.input(0);
  const bool replace = request.header.opcode == op::kInsertForced && be32(block, 16) != 0;
  auto object = store.unmask(body.input(2));
  if (!object) refuse_object_command(code::kBadInput, "not a masked object of this cluster");
  auto handle = store.insert(std::move(*object), be64(block, 24), replace);
  if (!handle) refuse_object_command(code::kBadInput, "the target handle is taken or out of range");
  return handle_answer(*handle);
}

// --- messages without a vendor body -----------------------------------------------

std::optional<Packet> key_cache(DeviceState& state, const Packet& request) {
  const View record = request.payload;
  if (record.size() == kKeyCacheRecord) {
    KeyCacheEntry entry{
        request.header.msg_type, request.header.opcode, load_le<std::uint64_t>(record, 0), {}, record[144]};
    for (std::uint32_t slot = 0; slot < 32; ++slot) {
      if (load_le<std::uint32_t>(record, 16 + 4 * slot) == slot) entry.nodes.push_back(slot);
    }
    store_of(state).key_cache.push_back(std::move(entry));
  }
  // The client waits for the HSM to take the record; what the reply says is
  // not read.
  return make_reply(request, code::kOk);
}

std::optional<Packet> key_operation_done(DeviceState& state, const Packet&) {
  ++store_of(state).key_operations_done;
  return std::nullopt;
}

// The answer travels out of band, as a message of its own type that names
// the key of the request's record; a request without one names no key and
// gets no answer.
std::optional<Packet> mitigation(DeviceState& state, const Packet& request) {
  if (request.payload.size() != kMitigationRecord) {
    log::warn(kObjectCommandsTarget, "HSM {}: persistent-key mitigation with {} payload bytes ignored",
              state.identity.index, request.payload.size());
    return std::nullopt;
  }
  return key_mitigation_answer(load_le<std::uint64_t>(request.payload, 0));
}

}  // namespace

void register_object_commands(Device& device) {
  device.on_opcode(op::kFindByHandle, command(find_by_handle));
  device.on_opcode(op::kFindByTemplate, command(find_by_template));
  device.on_opcode(op::kFindAll, command(find_all));
  device.on_opcode(op::kGetAttribute, command(get_attribute));
  device.on_opcode(op::kGetAttributeSize, command(get_attribute));
  device.on_opcode(op::kGetAllAttributes, command(get_all_attributes));
  device.on_opcode(op::kGetAllAttributesSize, command(get_all_attributes));
  device.on_opcode(op::kSetAttribute, command(set_attribute));
  device.on_opcode(op::kKeyInfo, command(key_info));
  device.on_opcode(op::kDelete, command(delete_object));
  device.on_opcode(op::kTombstone, command(tombstone));
  device.on_opcode(op::kShare, command(share));
  device.on_opcode(op::kKeyHash, command(key_hash));
  device.on_opcode(op::kExportPublicKey, command(export_public_key));
  device.on_opcode(op::kExtractKey, command(extract_masked));
  device.on_opcode(op::kExtractUser, command(extract_masked));
  device.on_opcode(op::kInsert, command(insert_masked));
  device.on_opcode(op::kInsertForced, command(insert_masked));
  device.on_message(msg::kKeyCacheAdd, key_cache);
  device.on_message(msg::kKeyCacheTombstone, key_cache);
  device.on_message(msg::kKeyOperationDone, key_operation_done);
  device.on_message(msg::kPersistentKeyMitigation, mitigation);
}

}  // namespace quillon::simulator::objects
