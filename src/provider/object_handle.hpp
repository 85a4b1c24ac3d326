#pragma once
// What an object's handle says of the object.

#include <cstdint>

namespace quillon::provider {

// Set on the handles of session objects.
inline constexpr std::uint64_t kEphemeralHandleBit = 0x20000;
inline constexpr bool is_ephemeral_handle(std::uint64_t handle) {
  return (handle & kEphemeralHandleBit) != 0;
}

}  // namespace quillon::provider
