#pragma once
// A C record whose last member is a variable-length array: the fixed part
// (zero-filled on the heap, padding included) and the trailing bytes, turned
// into one byte vector in the C layout.

#include "support/zeroed_on_create.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

namespace quillon::support {

template <ZeroedOnCreate T>
class WrapperForStructWithIncompleteArrayField {
 public:
  // A zero-filled fixed part; the caller fills its fields through fixed().
  explicit WrapperForStructWithIncompleteArrayField(std::span<const std::uint8_t> trailing)
      : fixed_(zeroed_on_create<T>()), trailing_(trailing.begin(), trailing.end()) {}
  WrapperForStructWithIncompleteArrayField(const T& fixed, std::span<const std::uint8_t> trailing)
      : WrapperForStructWithIncompleteArrayField(trailing) {
    std::memcpy(fixed_.get(), &fixed, sizeof(T));
  }

  T& fixed() noexcept { return *fixed_; }
  const T& fixed() const noexcept { return *fixed_; }
  std::span<const std::uint8_t> trailing() const noexcept { return trailing_; }

  // The fixed part's bytes followed by the trailing bytes; size and capacity
  // are exactly sizeof(T) + trailing length. Consumes the wrapper.
  std::vector<std::uint8_t> to_vec() && {
    std::vector<std::uint8_t> out;
    out.reserve(sizeof(T) + trailing_.size());
    auto* fixed_bytes = reinterpret_cast<const std::uint8_t*>(fixed_.get());
    out.insert(out.end(), fixed_bytes, fixed_bytes + sizeof(T));
    out.insert(out.end(), trailing_.begin(), trailing_.end());
    fixed_.reset();
    trailing_.clear();
    return out;
  }

 private:
  ZeroedOnCreateWrapper<T> fixed_;
  std::vector<std::uint8_t> trailing_;
};

}  // namespace quillon::support
