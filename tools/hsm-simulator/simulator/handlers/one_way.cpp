#include "simulator/handlers/one_way.hpp"

#include "log/log.hpp"
#include "simulator/base/device.hpp"
#include "simulator/base/message_types.hpp"

namespace quillon::simulator::handlers {
namespace {
constexpr std::string_view kOneWayTarget = "quillon_hsm_simulator::handlers::one_way";

std::optional<Packet> accept(DeviceState& state, const Packet& request) {
  log::debug(kOneWayTarget, "HSM {}: one-way message type {} with {} payload bytes accepted", state.identity.index,
             request.header.msg_type, request.payload.size());
  return std::nullopt;
}
}  // namespace

void register_one_way(Device& device) {
  device.on_message(msg::kKeyOperationDone, accept);
  device.on_message(msg::kPersistentKeyMitigation, accept);
}

}  // namespace quillon::simulator::handlers
