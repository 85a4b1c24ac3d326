#pragma once
// Shows that a secret is wiped from the stack: the freed-block scan sees the
// heap only. The stack below a caller's frame, which the calls it made have
// left behind, is cleared first, then the call runs, then that stack is
// searched for the secret's marker. `call_deep` makes its call 16 KiB below
// its own frame and hands the result straight back (no copy), so that what
// the caller does once the call is back cannot overwrite what the call left.
//
//   ::quillon::testing::clear_dead_stack();
//   auto result = ::quillon::testing::call_deep([&] { return parse(reply); });
//   EXPECT_FALSE(::quillon::testing::dead_stack_holds(kMarker));
//
// Call `dead_stack_holds` straight after the call, before anything else, and
// check the scan itself with `dead_stack_scan_sees_a_copy_of(kMarker)`.

#include "support/secure_wipe.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace quillon::testing {

inline constexpr std::size_t kDeadStackDepth = 64 * 1024;

[[gnu::noinline]] inline void clear_dead_stack() {
  std::array<unsigned char, kDeadStackDepth> area;
  support::secure_wipe(area.data(), area.size());
}

template <typename Call>
[[gnu::noinline]] auto call_deep(Call call) {
  std::array<unsigned char, 16 * 1024> pad;
  support::secure_wipe(pad.data(), pad.size());
  return call();
}

[[gnu::noinline]] inline bool dead_stack_holds(std::string_view marker) {
  std::array<unsigned char, kDeadStackDepth> area;  // left uninitialised: what the earlier calls left
  asm volatile("" : : "r"(area.data()) : "memory");
  return std::search(area.begin(), area.end(), marker.begin(), marker.end()) != area.end();
}

// The scan's control: a copy of `marker` that a call leaves on the stack
// unwiped is found. Where it is not (a build that keeps stack arrays
// elsewhere), a scan that finds nothing shows nothing.
[[gnu::noinline]] inline bool dead_stack_scan_sees_a_copy_of(std::string_view marker) {
  clear_dead_stack();
  call_deep([marker] {
    std::array<char, 256> copy{};
    std::copy_n(marker.begin(), std::min(marker.size(), copy.size()), copy.begin());
    asm volatile("" : : "r"(copy.data()) : "memory");
  });
  return dead_stack_holds(marker.substr(0, std::min<std::size_t>(marker.size(), 256)));
}

}  // namespace quillon::testing
