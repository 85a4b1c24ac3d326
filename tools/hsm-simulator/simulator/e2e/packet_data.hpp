#pragma once
// The plaintext one end-to-end record carries, as the simulated HSM reads a
// request from it and writes a reply into it ("packet data"): a 56-byte
// big-endian fragment header and up to 8872 data bytes, and when the data
// does not fit, a second fragment at offset 8928 with a 32-byte header.
//
// The device core receives the decrypted packet data as the payload of a
// request packet (under the outer request's header); a command handler reads
// it with `read_request_packet_data` and answers with a reply packet whose
// status and payload the channel frames with `write_reply_packet_data`.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quillon::simulator::e2e {

inline constexpr std::size_t kFragmentHeaderSize = 56;
inline constexpr std::size_t kSecondFragmentHeaderSize = 32;
inline constexpr std::size_t kFirstFragmentCapacity = 8872;
inline constexpr std::size_t kSecondFragmentOffset = kFragmentHeaderSize + kFirstFragmentCapacity;
// The most reply data two fragments carry within one record.
inline constexpr std::size_t kMaxReplyData = 16296;

struct InnerRequest {
  std::uint16_t opcode = 0;
  std::uint16_t sub_type = 0;
  std::uint16_t param1 = 0;
  std::uint16_t param2 = 0;
  std::uint16_t output_length = 0;  // the most reply data the client expects
  std::uint32_t session_handle = 0;
  std::uint64_t context_handle = 0;
  std::uint8_t flags = 0;
  std::vector<std::uint8_t> input;
};

// Nothing when the fragments do not hold what their headers say.
std::optional<InnerRequest> read_request_packet_data(std::span<const std::uint8_t> plaintext);

// A reply's packet data; `data` must not exceed kMaxReplyData bytes.
std::vector<std::uint8_t> write_reply_packet_data(std::uint32_t status, std::span<const std::uint8_t> data);

}  // namespace quillon::simulator::e2e
