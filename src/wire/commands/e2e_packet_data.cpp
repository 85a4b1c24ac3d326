/*
 * Converts a vendor command body into packet data of one or two fragments, and extracts status and
 * payload from the packet data of a reply. Both request entry points compute sizes through the
 * same layout function, so a buffer sized by the first fits the second as long as the body is
 * unchanged. Replies are read in two calls, one for the size and one with a buffer of exactly that
 * size. Body fields are little-endian and packet fields big-endian, so values are converted rather
 * than copied. No state is kept between calls.
 */
#include "wire/commands/e2e_packet_data.hpp"

#include "wire/byte_order.hpp"

#include <algorithm>
#include <cstring>

namespace quillon::wire::e2e_channel {
namespace {

// Vendor body sub-header offsets (little-endian fields).
constexpr std::size_t kBodyHeaderSize = 40;
// Both counts are single bytes, so at most 510 entries can follow the header.
constexpr std::size_t kBodyInputCount = 1;
constexpr std::size_t kBodyOutputCount = 2;
constexpr std::size_t kBodyRequestFlag = 3;
constexpr std::size_t kBodyParam1 = 4;
constexpr std::size_t kBodyParam2 = 6;
constexpr std::size_t kBodyInputLength = 8;
constexpr std::size_t kBodyOutputLength = 10;
constexpr std::size_t kBodySubType = 12;
constexpr std::size_t kBodyContextHandle = 24;
// Entries follow the 40-byte header, inputs before outputs, and the input bytes come after them.
// With 2 inputs and 1 output the input bytes start at 40 + 3 * 6 = 58.
constexpr std::size_t kEntrySize = 6;
constexpr std::size_t kEntrySizeField = 4;

constexpr std::uint16_t kCappedOutputLength = 16296;
constexpr std::size_t kFragment1DataCapacity = kFrameBufferSize - kFragment1DataOffset;

}  // namespace

namespace {

// What a body frames into, read from it before a byte of the packet data is
// written.
struct Layout {
  // This is the length the body header declares; data0 and data1 are its split over the fragments.
  // It may differ from inputs_size, the sum found in the entries.
  std::size_t input_length = 0;
  std::size_t data0 = 0;
  std::size_t data1 = 0;
  bool two_fragments = false;
  std::uint32_t output_length = 0;
  // These describe the reply that is expected, headers included, not the request being framed.
  std::uint32_t frag0_len = 0;
  std::uint32_t frag1_len = 0;
  std::size_t inputs_offset = 0;
  std::size_t inputs_size = 0;
  std::size_t total_length = 0;
};

// On a refusal the layout may be partly filled, so callers must not use it unless the result is
// kRcOk.
std::uint32_t layout_of(std::span<const std::uint8_t> body, Layout& layout) {
  if (body.size() < kBodyHeaderSize) return kRcInvalidMessage;

  layout.input_length = get_le16(body, kBodyInputLength);
  if (layout.input_length > kMaxInputLength) return kRcMaxLengthReached;
  // An input of exactly kFragment0DataCapacity bytes still fits one fragment; one byte more opens
  // a second fragment with data1 = 1.
  layout.two_fragments = layout.input_length > kFragment0DataCapacity;
  layout.data0 = layout.two_fragments ? kFragment0DataCapacity : layout.input_length;
  layout.data1 = layout.input_length - layout.data0;

  layout.output_length = get_le16(body, kBodyOutputLength);
  if (layout.output_length <= kFragment0DataCapacity) {
    layout.frag0_len = layout.output_length + kFragmentHeaderSize;
  } else if (layout.output_length <= kMaxInputLength) {
    layout.frag0_len = kFragment1Offset;
    // This is the overflow past fragment 0 plus the second header: an output one byte over
    // kFragment0DataCapacity gives 1 + kFragment1HeaderSize.
    layout.frag1_len = layout.output_length - (kFragment0DataCapacity - kFragment1HeaderSize);
  } else if (layout.output_length <= kMaxOutputLengthCap) {
    // Only this middle range is refused; still larger values take the cap below.
    return kRcMaxLengthReached;
  } else {
    // The HSM cannot answer with more than two fragments; ask for what fits.
    layout.output_length = kCappedOutputLength;
    layout.frag0_len = kFragment1Offset;
    layout.frag1_len = kCappedOutputLength - (kFragment0DataCapacity - kFragment1HeaderSize);
  }

  // Locate the input bytes through the entries, never past the body.
  const std::size_t input_count = body[kBodyInputCount];
  const std::size_t entry_count = input_count + body[kBodyOutputCount];
  layout.inputs_offset = kBodyHeaderSize + kEntrySize * entry_count;
  // Checked before the entries are read, and it also keeps the subtraction below from wrapping.
  if (layout.inputs_offset > body.size()) return kRcInvalidMessage;
  // Only input entries count towards the size; output entries are stepped over by inputs_offset.
  for (std::size_t i = 0; i < input_count; ++i) {
    layout.inputs_size += get_le16(body, kBodyHeaderSize + kEntrySize * i + kEntrySizeField);
  }
  if (layout.inputs_size > body.size() - layout.inputs_offset) return kRcInvalidMessage;
  if (layout.inputs_size > kFragment0DataCapacity + kFragment1DataCapacity) return kRcMaxLengthReached;

  // The packet size follows the declared length, even when the entries add up to less or more.
  layout.total_length = layout.two_fragments ? layout.input_length + kFragmentHeaderSize + kFragment1HeaderSize
                                             : layout.input_length + kFragmentHeaderSize;
  return kRcOk;
}

}  // namespace

// length is written only on success.
std::uint32_t packet_data_length(std::span<const std::uint8_t> body, std::size_t& length) {
  Layout layout;
  const std::uint32_t rc = layout_of(body, layout);
  if (rc == kRcOk) length = layout.total_length;
  return rc;
}

std::uint32_t prepare_packet_data(std::span<const std::uint8_t> body, korv_msg_fixed& header,
                                  std::span<std::uint8_t> out, PacketDataLengths& lengths,
                                  std::uint32_t session_handle) {
  Layout layout;
  if (const std::uint32_t rc = layout_of(body, layout); rc != kRcOk) return rc;
  // A larger buffer is accepted, and the bytes past total_length are left alone.
  if (out.size() < layout.total_length) return kRcMaxLengthReached;
  // A capped output length goes out through the layout; the body itself is
  // only read, so it is framed where it lies.

  // Only the packet data is touched: a reused buffer is zeroed (and later
  // wiped) over what one request used, not over its whole length.
  auto packet = out.first(layout.total_length);
  // Header bytes not written below rely on this zeroing, as does the data area when the inputs are
  // shorter than declared.
  std::fill(packet.begin(), packet.end(), std::uint8_t{0});
  auto frag0 = packet.first(kFragmentHeaderSize);
  put_be32(frag0, 16, 0xFFFFFFFFu);
  put_be16(frag0, 20, 0);
  put_be16(frag0, 22, static_cast<std::uint16_t>(layout.data0));
  frag0[31] = body[kBodyRequestFlag] != 0 ? 0x02 : 0x00;
  put_be32(frag0, 32, session_handle);
  put_be16(frag0, 36, get_le16(body, kBodySubType));
  // This is the output length after capping, which can be smaller than the one in the body.
  put_be16(frag0, 38, static_cast<std::uint16_t>(layout.output_length));
  put_be16(frag0, 40, header.opcode);
  put_be16(frag0, 42, get_le16(body, kBodyParam1));
  put_be16(frag0, 44, get_le16(body, kBodyParam2));
  put_be16(frag0, 46, static_cast<std::uint16_t>(layout.input_length));
  put_be64(frag0, 48, get_le64(body, kBodyContextHandle));

  // The inputs are contiguous in the body; fragment 0 takes what fits and the
  // rest continues in fragment 1. Inputs beyond the declared input length
  // have no place in the packet data and are left where they are.
  auto inputs = body.subspan(layout.inputs_offset, layout.inputs_size);
  // Copies no more than the declared share: with 10 bytes declared and 6 present, 6 are copied and
  // 4 stay zero.
  const std::size_t first = std::min(inputs.size(), layout.data0);
  std::memcpy(packet.data() + kFragmentHeaderSize, inputs.data(), first);

  // Set after the last possible refusal, so a refused body leaves the caller's header unchanged.
  header.req_type = 1;

  if (layout.two_fragments) {
    // If the inputs already ended in fragment 0 this is 0, and fragment 1 carries only zeros as
    // data.
    const std::size_t second = std::min(inputs.size() - first, layout.data1);
    std::memcpy(packet.data() + kFragment1DataOffset, inputs.data() + first, second);
    auto frag1 = packet.subspan(kFragment1Offset, kFragment1HeaderSize);
    // Fragment 0's header must be complete by now, since fragment 1 repeats its bytes 0 to 19 and
    // 24 to 31, including the flag at 31. Bytes 20 to 23 differ: they hold 0x01, 0x00 and fragment
    // 1's own data length.
    std::memcpy(frag1.data(), frag0.data(), 20);
    frag1[20] = 0x01;
    frag1[21] = 0x00;
    put_be16(frag1, 22, static_cast<std::uint16_t>(layout.data1));
    std::memcpy(frag1.data() + 24, frag0.data() + 24, 8);
  }
  lengths.total_length = layout.total_length;
  lengths.frag0_len = layout.frag0_len;
  lengths.frag1_len = layout.frag1_len;
  return kRcOk;
}

// Returns 0 on success and 1 on refusal. status may already be written when a later check refuses,
// so use it only after a 0.
int get_response_buffer(std::span<const std::uint8_t> plaintext, std::optional<std::span<std::uint8_t>> out,
                        std::uint32_t& size, std::uint32_t& status) {
  // At least 56 bytes are required, which covers the length at 22 and the status at 24.
  if (plaintext.size() <= 55) return 1;
  const std::size_t length = plaintext.size();
  const std::size_t data0 = get_be16(plaintext, 22);
  status = get_be32(plaintext, 24);
  // With these statuses a declared length beyond the whole packet is refused; otherwise the size
  // is clipped to the bytes received.
  if (status != 0 && status != kStatusResultSize && length < data0) return 1;

  std::size_t computed = 0;
  if (length <= kFragment1Offset) {
    // The smallest of the declared length, the fragment's capacity and the bytes present wins, so
    // the copy cannot run past the packet.
    computed = std::min(std::min(data0, kFragment0DataCapacity), length - kFragmentHeaderSize);
  } else if (length < kFragment1DataOffset) {
    // The packet ends inside fragment 1's header, so its length field is not read and only
    // fragment 0 counts.
    computed = kFragment0DataCapacity;
  } else {
    const std::size_t data1 = get_be16(plaintext, kFragment1Offset + 22);
    // Fragment 0 is taken as full once a second one follows; data0 plays no part here.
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
  // A different size means the buffer was not made from the sizing call on this packet, and
  // nothing is copied.
  if (out->size() != computed) return 1;
  const std::size_t first = std::min(computed, kFragment0DataCapacity);
  std::memcpy(out->data(), plaintext.data() + kFragmentHeaderSize, first);
  // The second part skips fragment 1's header, so the payload comes out contiguous.
  if (computed > first) {
    std::memcpy(out->data() + first, plaintext.data() + kFragment1DataOffset, computed - first);
  }
  size = static_cast<std::uint32_t>(computed);
  return 0;
}

}  // namespace quillon::wire::e2e_channel
