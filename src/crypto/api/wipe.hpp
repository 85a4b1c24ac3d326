#pragma once
// Wiping that the optimiser cannot remove, and the byte containers of the
// layer that wipe themselves when destroyed.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace quillon::crypto {

// Overwrites every byte with zero through the library's cleansing routine.
void wipe(void* data, std::size_t size) noexcept;
inline void wipe(std::span<std::uint8_t> bytes) noexcept {
  wipe(bytes.data(), bytes.size());
}

// An allocator whose deallocation wipes the block first, so every buffer a
// vector drops on growth is wiped as well.
template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <class U>
  constexpr WipingAllocator(const WipingAllocator<U>& /*other*/) noexcept {}
  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    wipe(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  friend bool operator==(const WipingAllocator&, const WipingAllocator<U>&) {
    return true;
  }
};

// A byte vector for secrets: every allocation it held is wiped when released.
using SecretBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

// A fixed secret buffer, wiped when destroyed.
template <std::size_t N>
class SecretArray {
 public:
  SecretArray() = default;
  SecretArray(const SecretArray& other) = default;
  SecretArray& operator=(const SecretArray& other) = default;
  ~SecretArray() { wipe(bytes_.data(), N); }
  [[nodiscard]] std::uint8_t* data() { return bytes_.data(); }
  [[nodiscard]] const std::uint8_t* data() const { return bytes_.data(); }
  [[nodiscard]] static constexpr std::size_t size() { return N; }
  [[nodiscard]] std::span<std::uint8_t, N> span() { return bytes_; }
  [[nodiscard]] std::span<const std::uint8_t, N> span() const { return bytes_; }

 private:
  alignas(16) std::array<std::uint8_t, N> bytes_{};
};

}  // namespace quillon::crypto
