#pragma once
// HSM information (opcode 148, on the management session): the HSM's texts
// and versions from its `HsmInfoRecord`.

namespace quillon::simulator {
class Device;
namespace handlers {
void register_hsm_info(Device& device);
}  // namespace handlers
}  // namespace quillon::simulator
