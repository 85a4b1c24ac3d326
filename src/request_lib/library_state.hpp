#pragma once
// The process-wide state of the request library: the per-device driver
// states, the initialising process, the application handles kept for the
// entries that return none, and the login nonce slots. Every access goes
// through one lock.

#include "request_lib/wire_names.hpp"

#include <array>
#include <cstdint>
#include <mutex>

namespace quillon::request_lib {

struct NonceSlot {
  std::uint16_t length = 0;
  std::array<std::uint8_t, 128> bytes{};
};

struct LibraryState {
  // Per device index 0-3: 0 once initialised, -1 otherwise.
  std::array<std::int32_t, 4> driver_handle{-1, -1, -1, -1};
  // The process that initialised the library; -1 when none.
  std::int32_t process_id = -1;
  std::array<std::uint32_t, 4> application_id{0xFFFFFFFF, 0, 0, 0};
  // Bank = handle bits 30-31, slot = handle bits 14-23.
  std::array<std::array<NonceSlot, 1024>, 4> login_nonce{};

  NonceSlot& nonce_slot(std::uint32_t handle) { return login_nonce[handle >> 30][(handle >> 14) & 0x3FF]; }
};

// The state under its lock for the lifetime of the object.
class LockedLibraryState {
 public:
  LockedLibraryState();
  LibraryState* operator->() { return state_; }
  LibraryState& operator*() { return *state_; }

 private:
  std::unique_lock<std::mutex> lock_;
  LibraryState* state_;
};

inline LockedLibraryState library_state() {
  return {};
}

}  // namespace quillon::request_lib
