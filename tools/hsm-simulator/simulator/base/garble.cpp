/*
 * Turns one encoded reply into damaged bytes, chosen by kind: the whole reply overwritten, cut in
 * half, or left intact but for the length its header claims. The two length cases share
 * `claim_length`, which needs a full header; a reply shorter than that skips it and passes through
 * unchanged.
 */
#include "simulator/base/garble.hpp"

#include "simulator/base/packet.hpp"

#include <algorithm>
#include <random>

namespace quillon::simulator {
namespace {

// The payload length stands twice in a reply header (in_len, out_len), both
// little-endian at these offsets; a client may read either.
constexpr std::size_t kLengthOffsets[] = {16, 18};

void claim_length(std::vector<std::uint8_t>& reply, std::size_t length) {
  const auto value = static_cast<std::uint16_t>(std::min(length, kMaxPayload));
  for (const std::size_t at : kLengthOffsets) {
    reply[at] = static_cast<std::uint8_t>(value & 0xFF);
    reply[at + 1] = static_cast<std::uint8_t>(value >> 8);
  }
}

}  // namespace

Garbled garble(std::vector<std::uint8_t> reply, GarbleKind kind, std::uint64_t seed) {
  Garbled out;
  const std::size_t payload = reply.size() >= kHeaderSize ? reply.size() - kHeaderSize : 0;
  switch (kind) {
    case GarbleKind::RandomBytes: {
      // Seeded by the caller, so the same seed and reply size give the same bytes.
      std::mt19937_64 random(seed);
      for (auto& byte : reply) byte = static_cast<std::uint8_t>(random());
      out.bytes = std::move(reply);
      break;
    }
    case GarbleKind::Truncated:
      reply.resize(reply.size() / 2);
      out.bytes = std::move(reply);
      out.close_after = true;
      break;
    case GarbleKind::LengthTooLong:
      // A 100-byte payload is claimed as 164 in both length fields, while 100 bytes follow.
      if (reply.size() >= kHeaderSize) claim_length(reply, payload + 64);
      out.bytes = std::move(reply);
      break;
    case GarbleKind::LengthTooShort:
      if (reply.size() >= kHeaderSize) claim_length(reply, payload / 2);
      out.bytes = std::move(reply);
      break;
  }
  return out;
}

}  // namespace quillon::simulator
