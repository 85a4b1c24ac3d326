/*
 * Lays out one request in memory in a fixed sequence: check the descriptor, settle the body
 * length, obtain a zeroed body, write the fixed fields, then the buffer entries, then the input
 * bytes. The body is either allocated here or the caller's own buffer, depending on whether
 * `body_length` is 0 on entry. The record's header is set only after the last check has passed, so
 * a refused request leaves it untouched.
 */
#include "wire/encoder_core.hpp"

#include "support/secure_wipe.hpp"
#include "wire/byte_order.hpp"
#include "wire/return_values.hpp"

#include <algorithm>
#include <new>

namespace quillon::wire {

// An unlisted sub-type is not an error but falls to 0x57; a descriptor left at its default
// sub-type of 0 gets 0x56.
std::uint8_t msg_type_from_sub_type(std::uint16_t sub_type) {
  switch (sub_type) {
    case 0: return 0x56;
    case 2: return 0x59;
    case 9: return 0x58;
    case 11: return 0x73;
    case 15: return 0x71;
    case 0xA001: return 0x72;
    default: return 0x57;
  }
}

std::uint32_t brel_ondrel_cli_send_daemon(const request_descriptor* descriptor, std::uint8_t operation,
                                          std::uint8_t req_type, encoded_request* record) {
  if (record == nullptr || descriptor == nullptr) return codes::ONDREL_INVALID_MSG;
  if (operation > 1) return codes::ONDREL_INVALID_OPERATION;
  const request_descriptor& d = *descriptor;
  if (d.input_count > kMaxBuffers || d.output_count > kMaxBuffers) return codes::ONDREL_INVALID_MSG;

  const std::size_t entries = d.input_count + d.output_count;
  std::uint32_t inputs_total = 0;
  for (std::size_t i = 0; i < d.input_count; ++i) inputs_total += d.input_sizes[i];
  // The length field is 16 bits wide: the part after the fixed sub-header
  // wraps, and an input that then no longer fits is refused below.
  const std::size_t body_length =
      kRequestBodyHeaderSize + static_cast<std::uint16_t>(kBufferEntrySize * entries + inputs_total);
  // Catches a wrap that leaves too little room even for the entries: a lone input of 65,530 bytes
  // gives 6 + 65,530 = 65,536, which wraps to 0, so the body would have 40 bytes where 46 are
  // needed.
  if (kRequestBodyHeaderSize + kBufferEntrySize * entries > body_length) return codes::ONDREL_INVALID_MSG;

  std::vector<std::uint8_t> allocated;
  std::span<std::uint8_t> body;
  if (record->body_length != 0) {
    if (record->body_length != body_length) {
      record->body_length = body_length;
      return codes::ONDREL_INVALID_MSG;
    }
    if (record->caller_body.size() != body_length) return codes::ONDREL_INVALID_MSG;
    body = record->caller_body;
    // Bytes 14 and 15 and the second byte of each entry are not written below, so a reused buffer
    // would otherwise carry old content into them.
    std::fill(body.begin(), body.end(), std::uint8_t{0});
  } else {
    try {
      allocated.assign(body_length, 0);
    } catch (const std::bad_alloc&) {
      return codes::ONDREL_MALLOC_FAIL;
    }
    body = allocated;
  }

  korv_msg_fixed header{};
  header.in_len = static_cast<std::uint16_t>(body_length);
  header.req_type = req_type;
  header.operation = operation;
  header.opcode = d.opcode;
  header.session_handle = d.session_handle;
  header.op_ctx = d.op_context;
  header.msg_type = msg_type_from_sub_type(d.sub_type);

  body[0] = static_cast<std::uint8_t>(d.dma_mode);
  body[1] = static_cast<std::uint8_t>(d.input_count);
  body[2] = static_cast<std::uint8_t>(d.output_count);
  body[3] = d.request_flag;
  put_le16(body, 4, d.param1);
  put_le16(body, 6, d.param2);
  put_le16(body, 8, d.input_length);
  put_le16(body, 10, d.output_length);
  put_le16(body, 12, d.sub_type);
  put_le32(body, 16, d.reserved);
  put_le32(body, 20, d.reserved_word);
  put_le64(body, 24, d.context_handle);
  put_le64(body, 32, d.key_handle);

  std::size_t at = kRequestBodyHeaderSize;
  auto entry = [&](std::uint8_t direction, std::uint32_t valid, std::uint32_t size) {
    body[at] = direction;
    put_le16(body, at + 2, static_cast<std::uint16_t>(valid));
    put_le16(body, at + 4, static_cast<std::uint16_t>(size));
    at += kBufferEntrySize;
  };
  for (std::size_t i = 0; i < d.input_count; ++i) entry(0, d.input_valid_sizes[i], d.input_sizes[i]);
  for (std::size_t i = 0; i < d.output_count; ++i) entry(1, d.output_valid_sizes[i], d.output_sizes[i]);

  for (std::size_t i = 0; i < d.input_count; ++i) {
    const std::uint32_t size = d.input_sizes[i];
    const auto& source = d.input_buffers[i];
    const bool absent = source.data() == nullptr;
    // The entry check above and this one keep `at` from passing `body_length`, so the subtraction
    // cannot wrap.
    if ((absent && size != 0) || (!absent && source.size() < size) || size > body_length - at) {
      // The inputs copied so far may be secret, whichever buffer holds them.
      support::secure_wipe(body.data(), body.size());
      return codes::ONDREL_INVALID_MSG;
    }
    if (size == 0) continue;
    std::copy_n(source.begin(), size, body.begin() + static_cast<std::ptrdiff_t>(at));
    const std::uint32_t valid = d.input_valid_sizes[i];
    // A valid size of 0 leaves the copied bytes as they are. With size 24 and valid size 20, the
    // last 4 bytes are cleared and do not go out.
    if (valid != 0 && valid < size) {
      std::fill(body.begin() + static_cast<std::ptrdiff_t>(at + valid),
                body.begin() + static_cast<std::ptrdiff_t>(at + size), std::uint8_t{0});
    }
    at += size;
  }

  if (d.output_count != 0) {
    std::uint32_t outputs_total = 0;
    for (std::size_t i = 0; i < d.output_count; ++i) outputs_total += d.output_sizes[i];
    header.out_len = static_cast<std::uint16_t>(outputs_total);
    // The high half of a larger total moves into two other header fields: 70,000 (0x11170) gives
    // `out_len` 0x1170, `asymm_weight` 1 and `reserved` 0.
    if (outputs_total > 0xFFFF) {
      const auto high = static_cast<std::uint16_t>(outputs_total >> 16);
      header.asymm_weight = static_cast<std::uint8_t>(high & 0xFF);
      header.reserved = static_cast<std::uint8_t>(high >> 8);
    }
  }
  header.req_id = 0;
  header.inconnid = ~std::uint64_t{0};
  header.msg_flags = 0;

  record->header = header;
  // Has to run before `body_length` is overwritten, because its entry value of 0 is what marks the
  // body as allocated here.
  if (record->body_length == 0) record->body = std::move(allocated);
  record->body_length = body_length;
  return 0;
}

}  // namespace quillon::wire
