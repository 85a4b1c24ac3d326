#pragma once
// Server handshake: daemon version, server details of the management and
// cryptographic links, and the one-way client version report.

namespace quillon::simulator {
class Device;
namespace handlers {
void register_handshake(Device& device);
}  // namespace handlers
}  // namespace quillon::simulator
