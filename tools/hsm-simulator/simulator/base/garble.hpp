#pragma once
// Hostile replies: the bytes a broken or malicious HSM might send in place of
// a well-formed reply packet. Used by the Garble fault.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillon::simulator {

enum class GarbleKind {
  RandomBytes,     // as many random bytes as the reply had, header included
  Truncated,       // the first half of the reply, then the link closes
  LengthTooLong,   // the header claims more payload than follows
  LengthTooShort,  // the header claims less: the rest reads as the next packet
};

struct Garbled {
  std::vector<std::uint8_t> bytes;
  bool close_after = false;  // the link ends once these bytes are written
};

// `reply` is one encoded reply packet (header and payload).
Garbled garble(std::vector<std::uint8_t> reply, GarbleKind kind, std::uint64_t seed);

}  // namespace quillon::simulator
