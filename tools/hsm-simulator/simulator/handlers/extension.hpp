#pragma once
// The extension channel (message type 171, opcode 1): a 4-byte little-endian
// API version 1, then one JSON request; the answer's payload is one JSON
// response. The simulator answers GetClientData as its `ExtensionState` says,
// the certificate store's operations from its store, and refuses other
// operations with an Error answer.

namespace quillon::simulator {
class Device;
namespace handlers {
void register_extension(Device& device);
}  // namespace handlers
}  // namespace quillon::simulator
