#pragma once
// Shared by the object command handlers. Internal to the simulator.

#include "simulator/base/device.hpp"
#include "simulator/objects/attributes.hpp"
#include "simulator/objects/body.hpp"
#include "simulator/objects/object_store.hpp"
#include "simulator/objects/objects.hpp"

#include <cstdint>
#include <functional>

namespace quillon::simulator::objects {

struct Answer {
  std::uint32_t status = 0;
  Bytes payload;
};

// A vendor command handler: the decoded body in, the answer out. A thrown
// `CommandRefused` becomes a reply with its status and no payload.
using Command = std::function<Answer(DeviceState&, ObjectStore&, const VendorBody&, const Packet&)>;
Handler command(Command fn);

// The 24-byte reply naming one object.
Answer handle_answer(std::uint64_t handle);
// The object, or a refusal when the handle names none or a tombstoned one;
// `changeable` hands it out for a change.
const KeyObject& existing(const ObjectStore& store, std::uint64_t handle);
KeyObject& changeable(ObjectStore& store, std::uint64_t handle);

// Who the request's session is logged in as, as the key commands see it: a
// crypto user sees, and copies out, only its own keys (and lists those
// shared with it); an officer, and a session logged in as nobody, every key.
struct Requester {
  std::uint16_t user = kNoOwner;
  bool crypto_user = false;
};
Requester requester(const DeviceState& state, const VendorBody& body);
// The owner that stands in for objects without one: the HSM's first crypto
// user (the lowest id), or user 1 on an HSM without crypto users.
std::uint16_t stand_in_owner(const DeviceState& state);
std::uint16_t owner_of(const KeyObject& object, std::uint16_t stand_in);
// Whether a search of `who` lists the object (tombstones aside).
bool visible_to(const Requester& who, const KeyObject& object, std::uint16_t stand_in);

// A key object from a creation template: class and key type from the
// template (or the given ones), the usual defaults for every flag the
// template leaves out.
KeyObject object_from_template(ParsedTemplate parsed, std::uint32_t object_class, std::uint32_t key_type);

void register_key_commands(Device& device);
void register_object_commands(Device& device);
void register_crypto_commands(Device& device);

}  // namespace quillon::simulator::objects
