/*
 * Draws a 64-bit value with getrandom, trying again when a signal interrupts the call.
 */
#include "support/system_random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <chrono>

namespace quillon::support {

std::uint64_t system_random_u64() noexcept {
  std::uint64_t value = 0;
  ssize_t got = 0;
  while ((got = ::getrandom(&value, sizeof value, 0)) < 0 && errno == EINTR) {
  }
  // Both an error (-1) and a short count fall through to the substitute below.
  if (got == static_cast<ssize_t>(sizeof value)) return value;
  const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  return (now * 0x9E3779B97F4A7C15ULL) ^ reinterpret_cast<std::uintptr_t>(&value);
}

}  // namespace quillon::support
