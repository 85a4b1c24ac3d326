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
// The object, or a refusal when the handle names none or a tombstoned one.
KeyObject& existing(ObjectStore& store, std::uint64_t handle);

// A key object from a creation template: class and key type from the
// template (or the given ones), the usual defaults for every flag the
// template leaves out.
KeyObject object_from_template(ParsedTemplate parsed, std::uint32_t object_class, std::uint32_t key_type);

void register_key_commands(Device& device);
void register_object_commands(Device& device);
void register_crypto_commands(Device& device);

}  // namespace quillon::simulator::objects
