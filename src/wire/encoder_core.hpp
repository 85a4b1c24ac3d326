#pragma once
// The shared serializer of the vendor request encoders: a filled
// `request_descriptor` in, the 56-byte header and the request body out.
//
// Body layout (the packet payload):
//   0 dma_mode (u8)  1 input_count (u8)  2 output_count (u8)  3 request_flag
//   4 param1  6 param2  8 input_length  10 output_length  12 sub_type
//   14 reserved (u16)  16 reserved (u32)  20 reserved_word (u32)
//   24 context_handle (u64)  32 key_handle (u64)          -- all little-endian
//   40 one 6-byte entry per input, then per output:
//        direction (0 in, 1 out), 0, valid size (u16 LE), size (u16 LE)
//   then the input bytes, each exactly its size.
// Parameters inside the input buffers are big-endian; the encoders write them.
//
// Nothing here does I/O or keeps state; despite its name the serializer only
// builds bytes in memory.

#include "wire/packet_header.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quillon::wire {

inline constexpr std::size_t kMaxBuffers = 32;
inline constexpr std::size_t kRequestBodyHeaderSize = 40;
inline constexpr std::size_t kBufferEntrySize = 6;

// The process-wide DMA mode of the crypto encoders; always 0 in this system.
inline constexpr std::uint32_t global_dma_mode = 0;

struct request_descriptor {
  // Input i: its bytes (at least `input_sizes[i]` of them) or an absent
  // buffer (a span without data), allowed only with size 0.
  std::array<std::span<const std::uint8_t>, kMaxBuffers> input_buffers{};
  std::array<std::uint32_t, kMaxBuffers> input_sizes{};
  std::array<std::uint32_t, kMaxBuffers> output_sizes{};
  std::array<std::uint32_t, kMaxBuffers> input_valid_sizes{};
  std::array<std::uint32_t, kMaxBuffers> output_valid_sizes{};
  std::uint16_t input_count = 0;
  std::uint16_t output_count = 0;
  std::uint32_t dma_mode = 0;
  std::uint16_t opcode = 0;
  std::uint16_t param1 = 0;
  std::uint16_t param2 = 0;
  std::uint16_t input_length = 0;
  std::uint16_t output_length = 0;
  std::uint16_t sub_type = 0;
  std::uint32_t reserved = 0;
  std::uint32_t session_handle = 0;
  std::uint32_t reserved_word = 0;
  std::uint64_t context_handle = 0;
  std::uint8_t request_flag = 0;
  std::uint64_t key_handle = 0;
  std::uint64_t op_context = 0;
};

// The serializer's in/out record.
struct encoded_request {
  // Out: the request header.
  std::optional<korv_msg_fixed> header;
  // Out: the body, when the serializer allocated it.
  std::vector<std::uint8_t> body;
  // In: a caller-supplied body buffer of `body_length` bytes (used for
  // secret bodies so they are written straight into locked memory).
  std::span<std::uint8_t> caller_body;
  // In: 0, or the size of `caller_body`. Out: the body length (also, after a
  // size mismatch, the length the caller's buffer must have).
  std::uint64_t body_length = 0;
};

// The header `msg_type` of a descriptor `sub_type`.
std::uint8_t msg_type_from_sub_type(std::uint16_t sub_type);

// Builds header and body. `operation` must be 0 or 1 (written to header byte
// 49); `req_type` goes to the header's `req_type`. Returns 0, or
// ONDREL_INVALID_OPERATION, ONDREL_MALLOC_FAIL or ONDREL_INVALID_MSG; on
// failure nothing is stored except, after a caller-buffer size mismatch, the
// required body length.
std::uint32_t brel_ondrel_cli_send_daemon(const request_descriptor* descriptor, std::uint8_t operation,
                                          std::uint8_t req_type, encoded_request* record);

}  // namespace quillon::wire
