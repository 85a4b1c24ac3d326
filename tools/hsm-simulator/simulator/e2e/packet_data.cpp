/*
 * Translates between the plaintext of a record and the fields and data of a command. Reading
 * checks each length against the bytes present before it copies, and joins the two fragments into
 * one input; writing splits the data the same way. Neither side keeps state.
 */
#include "simulator/e2e/packet_data.hpp"

#include "simulator/base/byte_order.hpp"

#include <algorithm>

namespace quillon::simulator::e2e {

namespace {
// Offsets within a fragment header; the data length sits at the same place in both fragments.
constexpr std::size_t kDataLengthOffset = 22;
constexpr std::size_t kStatusOffset = 24;
}  // namespace

std::optional<InnerRequest> read_request_packet_data(std::span<const std::uint8_t> plaintext) {
  if (plaintext.size() < kFragmentHeaderSize) return std::nullopt;
  InnerRequest request;
  request.flags = plaintext[31];
  request.session_handle = load_be<std::uint32_t>(plaintext, 32);
  request.sub_type = load_be<std::uint16_t>(plaintext, 36);
  request.output_length = load_be<std::uint16_t>(plaintext, 38);
  request.opcode = load_be<std::uint16_t>(plaintext, 40);
  request.param1 = load_be<std::uint16_t>(plaintext, 42);
  request.param2 = load_be<std::uint16_t>(plaintext, 44);
  // The length of the whole input over both fragments, against which the fragments' own lengths
  // are checked.
  const std::size_t input_length = load_be<std::uint16_t>(plaintext, 46);
  request.context_handle = load_be<std::uint64_t>(plaintext, 48);

  const std::size_t first = load_be<std::uint16_t>(plaintext, kDataLengthOffset);
  if (first > kFirstFragmentCapacity || first > input_length || kFragmentHeaderSize + first > plaintext.size()) {
    return std::nullopt;
  }
  auto data = plaintext.subspan(kFragmentHeaderSize, first);
  request.input.assign(data.begin(), data.end());
  // One fragment held everything. Bytes after it are ignored.
  if (first == input_length) return request;

  // The rest follows in the second fragment, right after a full first one.
  const std::size_t second_header = kFragmentHeaderSize + first;
  // A second fragment is accepted only behind a full first one, so its header is at 8928.
  if (first != kFirstFragmentCapacity || second_header + kSecondFragmentHeaderSize > plaintext.size()) {
    return std::nullopt;
  }
  const std::size_t second = load_be<std::uint16_t>(plaintext, second_header + kDataLengthOffset);
  const std::size_t second_data = second_header + kSecondFragmentHeaderSize;
  // The parts must add up exactly. An input of 10000 bytes is 8872 in the first fragment and 1128
  // in the second, whose data starts at 8960, so the plaintext needs at least 10088 bytes.
  if (first + second != input_length || second_data + second > plaintext.size()) return std::nullopt;
  auto rest = plaintext.subspan(second_data, second);
  request.input.insert(request.input.end(), rest.begin(), rest.end());
  return request;
}

// Fields not written here stay zero, including the fragment index of the first fragment. The data
// limit of 16296 makes the result 56 + 8872 + 32 + 7424 = 16384 bytes, the most a TLS record may
// carry, and keeps both lengths within 16 bits.
std::vector<std::uint8_t> write_reply_packet_data(std::uint32_t status, std::span<const std::uint8_t> data) {
  const std::size_t first = std::min(data.size(), kFirstFragmentCapacity);
  const std::size_t second = data.size() - first;
  std::vector<std::uint8_t> out(kFragmentHeaderSize + first +
                                (second > 0 ? kSecondFragmentHeaderSize + second : std::size_t{0}));
  std::span<std::uint8_t> bytes(out);
  store_be<std::uint16_t>(bytes, kDataLengthOffset, static_cast<std::uint16_t>(first));
  store_be<std::uint32_t>(bytes, kStatusOffset, status);
  std::copy_n(data.begin(), first, out.begin() + kFragmentHeaderSize);
  if (second > 0) {
    store_be<std::uint16_t>(bytes, kSecondFragmentOffset + 20, 1);  // fragment index
    store_be<std::uint16_t>(bytes, kSecondFragmentOffset + kDataLengthOffset, static_cast<std::uint16_t>(second));
    std::copy_n(data.begin() + first, second, out.begin() + kSecondFragmentOffset + kSecondFragmentHeaderSize);
  }
  return out;
}

}  // namespace quillon::simulator::e2e
