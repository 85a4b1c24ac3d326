#pragma once
// Wiping of secret bytes that the optimiser may not drop, and the read-back
// check every secret buffer runs before it gives its memory back.

#include <cstddef>

namespace quillon::support {

// Sets `len` bytes at `data` to zero through volatile stores, followed by a
// compiler fence so later code cannot be reordered before the stores.
void secure_wipe(void* data, std::size_t len) noexcept;

// True when every byte reads zero; the reads are volatile so the check looks
// at memory, not at what the compiler believes it wrote.
bool reads_all_zero(const void* data, std::size_t len) noexcept;

// Wipes, checks, and logs at error level when the check fails. Used from
// destructors, which cannot report an error: the memory is released anyway.
void wipe_and_verify(void* data, std::size_t len) noexcept;

}  // namespace quillon::support
