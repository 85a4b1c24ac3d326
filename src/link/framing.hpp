#pragma once
// How far the bytes a link has read and not yet routed go towards a packet.
// The reader frames them one packet at a time, and who reads next depends on
// it: a whole packet is routed by whoever holds the reading role, and a packet
// in pieces is the reader task's to finish, under the payload deadline once
// its header is whole (tests/link/reading_role_test.cpp runs the same call).

#include <cstdint>
#include <span>

namespace quillon::link {

enum class Framed : std::uint8_t {
  // No byte.
  Nothing,
  // Less than a header: the rest is waited for without limit, as the next
  // header is on an idle link.
  PartOfHeader,
  // A whole header and less of its payload than it announces: the rest is
  // due within the payload deadline, counted from the header's end.
  PartOfPayload,
  // At least one whole packet.
  Whole,
  // A header whose payload length cannot be read: the stream is out of frame.
  BadHeader,
};

Framed framed(std::span<const std::uint8_t> bytes);

// Whether the bytes hold part of a packet that the reader task must finish.
constexpr bool in_pieces(Framed f) {
  return f == Framed::PartOfHeader || f == Framed::PartOfPayload || f == Framed::BadHeader;
}

}  // namespace quillon::link
