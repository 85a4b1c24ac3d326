#include "wire/commands/e2e_packet_data.hpp"

#include "wire/byte_order.hpp"

#include <algorithm>
#include <cstring>

namespace quillon::wire::e2e_channel {
namespace {

// Vendor body sub-header offsets (little-endian fields).
constexpr std::size_t kBodyHeaderSize = 40;
constexpr std::size_t kBodyInputCount = 1;
constexpr std::size_t kBodyOutputCount = 2;
constexpr std::size_t kBodyRequestFlag = 3;
constexpr std::size_t kBodyParam1 = 4;
constexpr std::size_t kBodyParam2 = 6;
constexpr std::size_t kBodyInputLength = 8;
constexpr std::size_t kBodyOutputLength = 10;
constexpr std::size_t kBodySubType = 12;
constexpr std::size_t kBodyContextHandle = 24;
constexpr std::size_t kEntrySize = 6;
constexpr std::size_t kEntrySizeField = 4;

constexpr std::uint16_t kCappedOutputLength = 16296;
constexpr std::size_t kFragment1DataCapacity = kFrameBufferSize - kFragment1DataOffset;

}  // namespace

std::uint32_t prepare_packet_data(std::span<std::uint8_t> body, korv_msg_fixed& header,
                                  std::span<std::uint8_t, kFrameBufferSize> out, PacketDataLengths& lengths,
                                  std::uint32_t session_handle) {
  if (body.size() < kBodyHeaderSize) return kRcInvalidMessage;

  const std::size_t input_length = get_le16(body, kBodyInputLength);
  if (input_length > kMaxInputLength) return kRcMaxLengthReached;
  const bool two_fragments = input_length > kFragment0DataCapacity;
  const std::size_t data0 = two_fragments ? kFragment0DataCapacity : input_length;
  const std::size_t data1 = input_length - data0;

  std::uint32_t output_length = get_le16(body, kBodyOutputLength);
  std::uint32_t frag0_len = 0;
  std::uint32_t frag1_len = 0;
  if (output_length <= kFragment0DataCapacity) {
    frag0_len = output_length + kFragmentHeaderSize;
  } else if (output_length <= kMaxInputLength) {
    frag0_len = kFragment1Offset;
    frag1_len = output_length - (kFragment0DataCapacity - kFragment1HeaderSize);
  } else if (output_length <= kMaxOutputLengthCap) {
    return kRcMaxLengthReached;
  } else {
    // The HSM cannot answer with more than two fragments; ask for what fits.
    output_length = kCappedOutputLength;
    put_le16(body, kBodyOutputLength, kCappedOutputLength);
    frag0_len = kFragment1Offset;
    frag1_len = kCappedOutputLength - (kFragment0DataCapacity - kFragment1HeaderSize);
  }

  // Locate the input bytes through the entries, never past the body.
  const std::size_t input_count = body[kBodyInputCount];
  const std::size_t entry_count = input_count + body[kBodyOutputCount];
  const std::size_t inputs_offset = kBodyHeaderSize + kEntrySize * entry_count;
  if (inputs_offset > body.size()) return kRcInvalidMessage;
  std::size_t inputs_size = 0;
  for (std::size_t i = 0; i < input_count; ++i) {
    inputs_size += get_le16(body, kBodyHeaderSize + kEntrySize * i + kEntrySizeField);
  }
  if (inputs_size > body.size() - inputs_offset) return kRcInvalidMessage;
  if (inputs_size > kFragment0DataCapacity + kFragment1DataCapacity) return kRcMaxLengthReached;

  std::fill(out.begin(), out.end(), std::uint8_t{0});
  auto frag0 = out.first(kFragmentHeaderSize);
  put_be32(frag0, 16, 0xFFFFFFFFu);
  put_be16(frag0, 20, 0);
  put_be16(frag0, 22, static_cast<std::uint16_t>(data0));
  frag0[31] = body[kBodyRequestFlag] != 0 ? 0x02 : 0x00;
  put_be32(frag0, 32, session_handle);
  put_be16(frag0, 36, get_le16(body, kBodySubType));
  put_be16(frag0, 38, static_cast<std::uint16_t>(output_length));
  put_be16(frag0, 40, header.opcode);
  put_be16(frag0, 42, get_le16(body, kBodyParam1));
  put_be16(frag0, 44, get_le16(body, kBodyParam2));
  put_be16(frag0, 46, static_cast<std::uint16_t>(input_length));
  put_be64(frag0, 48, get_le64(body, kBodyContextHandle));

  // The inputs are contiguous in the body; fragment 0 takes what fits and the
  // rest continues in fragment 1.
  auto inputs = std::span<const std::uint8_t>(body).subspan(inputs_offset, inputs_size);
  const std::size_t first = std::min(inputs.size(), kFragment0DataCapacity);
  std::memcpy(out.data() + kFragmentHeaderSize, inputs.data(), first);
  if (inputs.size() > first) {
    std::memcpy(out.data() + kFragment1DataOffset, inputs.data() + first, inputs.size() - first);
  }

  header.req_type = 1;

  if (two_fragments) {
    auto frag1 = out.subspan(kFragment1Offset, kFragment1HeaderSize);
    std::memcpy(frag1.data(), frag0.data(), 20);
    frag1[20] = 0x01;
    frag1[21] = 0x00;
    put_be16(frag1, 22, static_cast<std::uint16_t>(data1));
    std::memcpy(frag1.data() + 24, frag0.data() + 24, 8);
    lengths.total_length = input_length + kFragmentHeaderSize + kFragment1HeaderSize;
  } else {
    lengths.total_length = input_length + kFragmentHeaderSize;
  }
  lengths.frag0_len = frag0_len;
  lengths.frag1_len = frag1_len;
  return kRcOk;
}

int get_response_buffer(std::span<const std::uint8_t> plaintext, std::optional<std::span<std::uint8_t>> out,
                        std::uint32_t& size, std::uint32_t& status) {
  if (plaintext.size() <= 55) return 1;
  const std::size_t length = plaintext.size();
  const std::size_t data0 = get_be16(plaintext, 22);
  status = get_be32(plaintext, 24);
  if (status != 0 && status != kStatusResultSize && length < data0) return 1;

  std::size_t computed = 0;
  if (length <= kFragment1Offset) {
    computed = std::min(std::min(data0, kFragment0DataCapacity), length - kFragmentHeaderSize);
  } else if (length < kFragment1DataOffset) {
    computed = kFragment0DataCapacity;
  } else {
    const std::size_t data1 = get_be16(plaintext, kFragment1Offset + 22);
    computed = std::min(data1 + kFragment0DataCapacity, length - kFragmentHeaderSize - kFragment1HeaderSize);
  }

  if (computed == 0) {
    size = 0;
    return 0;
  }
  if (!out) {
    size = static_cast<std::uint32_t>(computed);
    return 0;
  }
  if (out->size() != computed) return 1;
  const std::size_t first = std::min(computed, kFragment0DataCapacity);
  std::memcpy(out->data(), plaintext.data() + kFragmentHeaderSize, first);
  if (computed > first) {
    std::memcpy(out->data() + first, plaintext.data() + kFragment1DataOffset, computed - first);
  }
  size = static_cast<std::uint32_t>(computed);
  return 0;
}

}  // namespace quillon::wire::e2e_channel
