#pragma once
// The plaintext format that one record of the end-to-end channel carries:
// a vendor request body turned into one or two fragments ("packet data"), and
// the way back from decrypted reply packet data to a reply payload.
//
// Fragment 0 is a 56-byte big-endian header followed by up to 8872 data
// bytes; a second fragment, when the input does not fit, starts at 8928 with
// a 32-byte header. Packet data never exceeds 16384 bytes, the plaintext
// limit of one TLS record.

#include "wire/packet_header.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace quillon::wire::e2e_channel {

inline constexpr std::size_t kFragmentHeaderSize = 56;
inline constexpr std::size_t kFragment1HeaderSize = 32;
inline constexpr std::size_t kFragment0DataCapacity = 8872;
inline constexpr std::size_t kFragment1Offset = kFragmentHeaderSize + kFragment0DataCapacity;  // 8928
inline constexpr std::size_t kFragment1DataOffset = kFragment1Offset + kFragment1HeaderSize;   // 8960
inline constexpr std::size_t kMaxInputLength = 16296;
// The framing buffer: the largest fragment layout any vendor body can need.
inline constexpr std::size_t kFrameBufferSize = 17776;
inline constexpr std::size_t kMaxOutputLengthCap = 17776;

// Return codes of the framing routines (the vendor's own numbering).
inline constexpr std::uint32_t kRcOk = 0;
inline constexpr std::uint32_t kRcInvalidMessage = 0x4000004B;
inline constexpr std::uint32_t kRcMaxLengthReached = 0x40000117;
// A reply status that still carries data: the result did not fit.
inline constexpr std::uint32_t kStatusResultSize = 0xB7;

struct PacketDataLengths {
  std::size_t total_length = 0;
  std::uint32_t frag0_len = 0;
  std::uint32_t frag1_len = 0;
};

// The length of the packet data `body` frames into (fragment headers
// included), or the code `prepare_packet_data` would refuse it with.
std::uint32_t packet_data_length(std::span<const std::uint8_t> body, std::size_t& length);

// Frames a vendor body (sub-header, buffer entries, input bytes) into `out`.
// Sets the header copy's `req_type` to 1. An output length above 17776 goes
// out capped to 16296; `body` is only read. Only the packet data's own bytes of `out`
// are written (zeroed where the body leaves gaps); input bytes the packet data
// has no room for are not copied anywhere. Returns kRcOk, kRcMaxLengthReached
// for an input or output that cannot be framed or an `out` shorter than the
// packet data, or kRcInvalidMessage for a body whose entries do not match its
// bytes (nothing is read past the body).
std::uint32_t prepare_packet_data(std::span<const std::uint8_t> body, korv_msg_fixed& header,
                                  std::span<std::uint8_t> out, PacketDataLengths& lengths,
                                  std::uint32_t session_handle);

// De-frames decrypted reply packet data. Without `out` it stores the size the
// reply payload needs (a size query); with `out`, whose length must equal
// that size, it copies the payload. Always reports the command status found
// in fragment 0. Returns 0 on success and 1 on failure.
int get_response_buffer(std::span<const std::uint8_t> plaintext, std::optional<std::span<std::uint8_t>> out,
                        std::uint32_t& size, std::uint32_t& status);

}  // namespace quillon::wire::e2e_channel
