#pragma once
// Keep-alive probe: answered with an empty reply of the same type.

namespace quillon::simulator {
class Device;
namespace handlers {
void register_keep_alive(Device& device);
}  // namespace handlers
}  // namespace quillon::simulator
