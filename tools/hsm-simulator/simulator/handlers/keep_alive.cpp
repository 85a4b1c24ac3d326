#include "simulator/handlers/keep_alive.hpp"

#include "simulator/base/device.hpp"
#include "simulator/base/message_types.hpp"

namespace quillon::simulator::handlers {

void register_keep_alive(Device& device) {
  device.on_message(msg::kKeepAlive, [](DeviceState&, const Packet& request) -> std::optional<Packet> {
    return make_reply(request, status::kOk);
  });
}

}  // namespace quillon::simulator::handlers
