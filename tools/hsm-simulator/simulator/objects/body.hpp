#pragma once
// The simulator's reading of a vendor command body: a 40-byte little-endian
// sub-header (counts of input and output buffers, two parameter words, the
// key handle at 32), one 6-byte entry per buffer (direction, 0, valid size,
// size), then the input bytes back to back. Parameters inside the inputs
// are big-endian. Written from the wire layout, not from the client's code.
//
// Readers throw `std::out_of_range` on a body too short for what they ask;
// the device answers such a request as bad input.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quillon::simulator::objects {

using Bytes = std::vector<std::uint8_t>;
using View = std::span<const std::uint8_t>;

struct VendorBody {
  std::uint16_t param1 = 0;
  std::uint16_t param2 = 0;
  std::uint64_t key_handle = 0;
  // The session the request came on (from the packet, not the body).
  std::uint32_t session = 0;
  std::vector<View> inputs;
  std::vector<std::uint16_t> output_sizes;

  // Throws on a body whose entries or inputs run past its end.
  static VendorBody decode(View body);

  View input(std::size_t i) const;
  std::uint16_t output(std::size_t i) const;
};

std::uint32_t be32(View bytes, std::size_t offset);
std::uint64_t be64(View bytes, std::size_t offset);
void put_be32(Bytes& out, std::uint32_t value);
void put_be64(Bytes& out, std::uint64_t value);
void append(Bytes& out, View more);

// The 16-byte response sub-header (response code, flags, total size, buffer
// size; big-endian) that begins most replies.
Bytes sub_header(std::uint32_t code, std::uint32_t buffer_size = 0);

// Thrown by a handler to answer with a status code instead of a payload.
struct CommandRefused {
  std::uint32_t status;
  std::string why;
};

}  // namespace quillon::simulator::objects
