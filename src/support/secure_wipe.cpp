#include "support/secure_wipe.hpp"

#include "log/log.hpp"

#include <cstdint>
#include <cstring>

namespace quillon::support {

namespace {
constexpr std::string_view kSecureWipeTarget = "quillon_secret_alloc::maybe_mlock_buffer::memlocked_data_buffer";
}

void secure_wipe(void* data, std::size_t len) noexcept {
  if (data == nullptr || len == 0) return;
  // The C library's memset stores a vector at a time where a volatile loop
  // stores a byte; the empty asm that may read all memory through `data`
  // keeps the compiler from dropping the stores as dead before a free.
  std::memset(data, 0, len);
  __asm__ __volatile__("" : : "r"(data) : "memory");
}

bool reads_all_zero(const void* data, std::size_t len) noexcept {
  if (data == nullptr) return true;
  auto* bytes = static_cast<const volatile std::uint8_t*>(data);
  std::uint8_t acc = 0;
  for (std::size_t i = 0; i < len; ++i) acc = static_cast<std::uint8_t>(acc | bytes[i]);
  return acc == 0;
}

void wipe_and_verify(void* data, std::size_t len) noexcept {
  secure_wipe(data, len);
  if (!reads_all_zero(data, len)) {
    // A destructor has no way to report this; abort would take the host down
    // with us, so the failure is logged and the memory released regardless.
    try {
      log::error(kSecureWipeTarget, "ZeroizeOnDropBox box failed to zeroize on drop");
    } catch (...) {
    }
  }
}

}  // namespace quillon::support
