#pragma once
// Random bits from the kernel, for what needs no secrecy (a generator's seed,
// a wait's spread, a label): std::random_device is a 5000-byte object, too
// large for a frame on a host's thread, which may have a small stack.

#include <cstdint>

namespace quillon::support {

// Eight bytes of getrandom(2). Should the kernel refuse, the clock's and a
// stack address's bits stand in: none of the uses matches or secures anything.
std::uint64_t system_random_u64() noexcept;

}  // namespace quillon::support
