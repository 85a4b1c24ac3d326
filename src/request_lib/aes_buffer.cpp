/*
 * Wraps and unwraps caller buffers with an HSM key. The public entries differ in how they fix the
 * mechanism, the IV and the output's room, and all of them end in Qox2AesWrapUnwrapBufferPad. That
 * method checks the arguments, then the key's permission attribute, then the output size, and
 * calls send last. A key that fails its attribute check therefore gets that refusal even when the
 * call only asks for a size. *capacity is written when the room is too small and after a
 * successful unwrap, not after a successful wrap.
 */
#include "request_lib/aes_buffer.hpp"

#include "request_lib/objects.hpp"
#include "support/secure_wipe.hpp"
#include "wire/attribute_ids.hpp"
#include "wire/encoders/key_object.hpp"
#include "wire/encoders/key_wrap.hpp"
#include "wire/return_values.hpp"

#include <array>
#include <vector>

namespace quillon::request_lib {
namespace {

using codes::ERR_INVALID_INPUT_PARAMS;

// With this handle the attribute check is skipped in both directions.
constexpr std::uint64_t kUncheckedKey = 4;
constexpr std::uint32_t kNoPad = 4240;
constexpr std::uint32_t kHsmPads = 4241;
constexpr std::uint32_t kLibraryPads = 4242;
// Returned when the encrypt or decrypt attribute does not read as "1"; a failed attribute read
// returns its own code instead.
constexpr std::uint32_t kCannotWrap = 285;
constexpr std::uint32_t kCannotUnwrap = 283;
constexpr std::uint32_t kEncryptAttribute = attribute_id::CKA_ENCRYPT;
constexpr std::uint32_t kDecryptAttribute = attribute_id::CKA_DECRYPT;

// Whether the key's boolean attribute reads as one byte "1".
std::uint32_t require_attribute(std::uint32_t session, std::uint64_t key, std::uint32_t type, std::uint32_t refusal) {
  std::array<std::uint8_t, 16> value{};
  std::uint32_t length = 0;
  if (auto code = read_key_attribute(session, key, type, value, &length)) return code;
  // The test is for the ASCII digit, 0x31, so a binary 1 or a longer value is a refusal.
  return length == 1 && value[0] == '1' ? 0 : refusal;
}

// Needs an output that is present, which the callers check first. The reply gets two areas, a
// 16-byte header and the caller's buffer, the latter cut to the smaller of its size and capacity.
std::uint32_t send(std::uint32_t session, std::uint64_t key, ByteSpan data, std::uint64_t iv, const OptOut& output,
                   std::uint32_t capacity, std::uint8_t direction, std::uint32_t mechanism) {
  const std::uint64_t room = capacity;
  std::array<std::uint8_t, 16> header{};
  const std::array<std::span<std::uint8_t>, 2> outputs{std::span<std::uint8_t>(header),
                                                       output->first(std::min<std::size_t>(output->size(), capacity))};
  const auto reply = request_lib::send_direct(
      [&](encoded_request* packet) {
        return Qox2AesWrapUnwrapBufferCommon(session, key, data, iv, ReplyBuffer::Given, &room, direction, mechanism,
                                             packet);
      },
      outputs);
  // Two layers can fail: the sending first, then the HSM, whose status is the header's first
  // big-endian word.
  if (auto code = reply.code_or_result()) return code;
  return get_be32(header, 0);
}

// Bytes 00 00 00 00 00 00 01 02 give 0x102, and bytes after the eighth are ignored. A missing IV
// or one under 8 bytes reads as 0.
std::uint64_t iv_of(const OptBytes& iv) {
  if (!iv || iv->size() < 8) return 0;
  return get_be64(*iv, 0);
}

std::uint32_t host_key(std::uint32_t session, const OptBytes& input, const OptOut& output, std::uint32_t* capacity,
                       std::uint64_t key, std::uint32_t mechanism, const OptBytes& iv, std::uint8_t direction,
                       bool iv_required) {
  if (iv_required && !iv) return codes::RET_INVALID_INPUT;
  return Qox2AesWrapUnwrapBufferPad(session, key, input, iv_of(iv), output, capacity, direction, mechanism);
}

}  // namespace

std::uint32_t Qox2AesWrapUnwrapBufferPad(std::uint32_t session, std::uint64_t key, OptBytes input,
                                         std::uint64_t iv_value, OptOut output, std::uint32_t* capacity,
                                         std::uint8_t direction, std::uint32_t mechanism) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (!input || capacity == nullptr || direction > 1) return ERR_INVALID_INPUT_PARAMS;
    const auto length = static_cast<std::uint32_t>(input->size());
    // An unwrap yields 8 bytes less than its input, so a shorter input would make length - 8 below
    // wrap around to a huge unsigned size.
    if (direction == 0 && length <= 7) return ERR_INVALID_INPUT_PARAMS;
    // From 1 to 8, never 0: length 20 gives 4 and length 24 gives 8. Because padding is always
    // present, the unwrap can read its count from the last byte.
    const std::uint32_t pad = 8 - length % 8;
    if (direction == 1) {
      if (key != kUncheckedKey) {
        if (auto code = require_attribute(session, key, kEncryptAttribute, kCannotWrap)) return code;
      }
      if (mechanism == kLibraryPads) {
        // Padded length plus the 8 bytes that wrapping adds: 20 + 4 + 8 = 32, and 24 + 8 + 8 = 40.
        const std::uint32_t needed = length + pad + 8;
        if (!output || *capacity < needed) {
          *capacity = needed;
          return codes::ERR_BUFFER_TOO_SMALL;
        }
        // The caller's key bytes and their padding: wiped once sent.
        std::vector<std::uint8_t> padded(input->begin(), input->end());
        // Each added byte holds the pad length, so a 20-byte input ends in four bytes of value 4.
        padded.resize(length + pad, static_cast<std::uint8_t>(pad));
        const std::uint32_t code = send(session, key, padded, iv_value, output, *capacity, 1, mechanism);
        support::secure_wipe(padded.data(), padded.size());
        return code;
      }
      // Without padding the input grows by exactly 8. Otherwise it is first rounded up to a
      // multiple of 8, so 20 and 24 both need 32; a full block is not added as it is when the
      // library pads.
      const std::uint32_t needed = mechanism == kNoPad ? length + 8 : (length + 7) / 8 * 8 + 8;
      if (!output || *capacity < needed) {
        *capacity = needed;
        return codes::ERR_BUFFER_TOO_SMALL;
      }
      return send(session, key, *input, iv_value, output, *capacity, 1, mechanism);
    }
    // For kLibraryPads this still counts the padding, so the room asked for exceeds the length
    // finally reported by 1 to 8 bytes.
    const std::uint32_t needed = length - 8;
    if (key != kUncheckedKey) {
      if (auto code = require_attribute(session, key, kDecryptAttribute, kCannotUnwrap)) return code;
    }
    if (!output || *capacity < needed) {
      *capacity = needed;
      return codes::ERR_BUFFER_TOO_SMALL;
    }
    if (auto code = send(session, key, *input, iv_value, output, *capacity, 0, mechanism)) return code;
    if (mechanism == kLibraryPads) {
      // The last byte counts the padding: 1 to 8 and within the output.
      const std::uint32_t padding = needed == 0 ? 0 : (*output)[needed - 1];
      // With needed 24 and a last byte of 4, the reported length becomes 20. A refusal leaves
      // *capacity as it was.
      if (padding < 1 || padding > 8 || padding > needed) return ERR_INVALID_INPUT_PARAMS;
      *capacity = needed - padding;
    } else {
      *capacity = needed;
    }
    return 0;
  });
}

// There is no room argument, so the capacity is computed to equal what the shared method will ask
// for, and its size check passes whenever an output is present. The caller must provide that much:
// a 20-byte input wraps into 32 bytes.
std::uint32_t Qox2AesWrapUnwrapBuffer(std::uint32_t session, std::uint64_t key, OptBytes input, std::uint64_t iv_value,
                                      OptOut output, std::uint8_t direction) {
  if (!input || direction > 1 || (direction == 0 && input->size() < 8)) return ERR_INVALID_INPUT_PARAMS;
  const auto length = static_cast<std::uint32_t>(input->size());
  std::uint32_t capacity = direction == 1 ? (length + 7) / 8 * 8 + 8 : length - 8;
  return Qox2AesWrapUnwrapBufferPad(session, key, input, iv_value, output, &capacity, direction, kHsmPads);
}

std::uint32_t Qox2AesWrapUnwrapBuffer2(std::uint32_t session, std::uint64_t key, OptBytes input, std::uint64_t iv_value,
                                       OptOut output, std::uint8_t direction, const void* /*extra*/) {
  return Qox2AesWrapUnwrapBuffer(session, key, input, iv_value, output, direction);
}

std::uint32_t Qox2AesWrapUnwrapBuffer3(std::uint32_t session, std::uint64_t key, OptBytes input, std::uint64_t iv_value,
                                       OptOut output, std::uint32_t* capacity, std::uint8_t direction) {
  return Qox2AesWrapUnwrapBufferPad(session, key, input, iv_value, output, capacity, direction, kHsmPads);
}

std::uint32_t Qox2AesWrapUnwrapBuffer4(std::uint32_t session, std::uint64_t key, OptBytes input, std::uint64_t iv_value,
                                       OptOut output, std::uint32_t* capacity, std::uint8_t direction,
                                       std::uint32_t mechanism) {
  // The three mechanisms are consecutive numbers, so a range test covers them. The shared method
  // itself takes the mechanism unchecked.
  if (mechanism < kNoPad || mechanism > kLibraryPads) return ERR_INVALID_INPUT_PARAMS;
  return Qox2AesWrapUnwrapBufferPad(session, key, input, iv_value, output, capacity, direction, mechanism);
}

std::uint32_t Qox2UnWrapHostKey2(std::uint32_t session, OptBytes input, OptOut output, std::uint32_t* capacity,
                                 std::uint64_t key, std::uint32_t mechanism, OptBytes iv) {
  return host_key(session, input, output, capacity, key, mechanism, iv, 0, true);
}

std::uint32_t Qox2UnWrapHostKey3(std::uint32_t session, OptBytes input, OptOut output, std::uint32_t* capacity,
                                 std::uint64_t key, std::uint32_t mechanism, OptBytes iv) {
  return host_key(session, input, output, capacity, key, mechanism, iv, 0, false);
}

std::uint32_t Qox2WrapHostKey2(std::uint32_t session, OptBytes input, OptOut output, std::uint32_t* capacity,
                               std::uint64_t key, std::uint32_t mechanism, OptBytes iv) {
  return host_key(session, input, output, capacity, key, mechanism, iv, 1, true);
}

std::uint32_t Qox2WrapHostKey3(std::uint32_t session, OptBytes input, OptOut output, std::uint32_t* capacity,
                               std::uint64_t key, std::uint32_t mechanism, OptBytes iv) {
  return host_key(session, input, output, capacity, key, mechanism, iv, 1, false);
}

std::uint32_t Qox2ExportUnwrapKey(std::uint32_t session, OptBytes input, OptOut output, std::uint32_t* capacity,
                                  std::uint64_t key, std::uint32_t mechanism, OptBytes iv) {
  // Shuts out kNoPad here, because Qox2UnWrapHostKey2 passes on whatever mechanism it is given.
  if (mechanism != kHsmPads && mechanism != kLibraryPads) return ERR_INVALID_INPUT_PARAMS;
  return Qox2UnWrapHostKey2(session, input, output, capacity, key, mechanism, iv);
}

std::uint32_t Qox2ImportWrapKey(std::uint32_t session, OptBytes input, OptOut output, std::uint32_t* capacity,
                                std::uint64_t key, std::uint32_t mechanism, OptBytes iv) {
  // With kNoPad excluded, the input length need not be a multiple of 8, since either the HSM or
  // the library pads it.
  if (mechanism != kHsmPads && mechanism != kLibraryPads) return ERR_INVALID_INPUT_PARAMS;
  return Qox2WrapHostKey2(session, input, output, capacity, key, mechanism, iv);
}

}  // namespace quillon::request_lib
