#pragma once

namespace quillon::simulator {
class Device;
}

namespace quillon::simulator::handlers {
// Application initialisation, session authorisation and partition information.
void register_session_setup(Device& device);
}  // namespace quillon::simulator::handlers
