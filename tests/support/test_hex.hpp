#pragma once
// Hex text to bytes for test vectors, and joining them.

#include "tests/common/hex.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::testing {

using quillon::testing::hex;

inline std::vector<std::uint8_t> concat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace quillon::testing
