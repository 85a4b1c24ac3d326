#pragma once
// Notices the client sends without waiting for a reply: accepted silently.

namespace quillon::simulator {
class Device;
namespace handlers {
void register_one_way(Device& device);
}  // namespace handlers
}  // namespace quillon::simulator
