/*
 * Classifies unrouted bytes by the header of the first packet alone.
 */
#include "link/framing.hpp"

#include "wire/packet_header.hpp"
#include "wire/response.hpp"

namespace quillon::link {

Framed framed(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return Framed::Nothing;
  if (bytes.size() < wire::korv_msg_fixed::kSize) return Framed::PartOfHeader;
  const auto length = wire::HsmResponse::payload_len(bytes.first(wire::korv_msg_fixed::kSize));
  if (!length) return Framed::BadHeader;
  // The size check above keeps this subtraction from wrapping; a header announcing 0 bytes is
  // Whole by itself.
  return bytes.size() - wire::korv_msg_fixed::kSize >= *length ? Framed::Whole : Framed::PartOfPayload;
}

}  // namespace quillon::link
