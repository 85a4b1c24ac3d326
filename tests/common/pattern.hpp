#pragma once
// Test data that shows a shifted, dropped or repeated byte: byte i of
// `pattern(n, seed, step, wrap)` is seed + step * i, plus i / wrap when `wrap`
// is set, so that a long run does not repeat itself every 256 bytes (the
// block-cipher tests, whose equal blocks would hide a wrong chaining).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillon::testing {

inline std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t seed = 1, std::size_t step = 7,
                                         std::size_t wrap = 0) {
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(seed + step * i + (wrap ? i / wrap : 0));
  return out;
}

}  // namespace quillon::testing
