#pragma once
// Test helper: decodes a vendor-encoded request from its wire bytes, written
// from the body layout independently of the serializer, so encoder tests can
// state what each request must carry.

#include "wire/encoder_core.hpp"
#include "wire/request.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::wire::testing {

struct Entry {
  std::uint8_t direction;
  std::uint16_t valid;
  std::uint16_t size;
  friend bool operator==(const Entry&, const Entry&) = default;
};

struct DecodedBody {
  std::uint8_t dma_mode, input_count, output_count, request_flag;
  std::uint16_t param1, param2, input_length, output_length, sub_type;
  std::uint32_t reserved_word;
  std::uint64_t context_handle, key_handle;
  std::vector<Entry> inputs, outputs;
  std::vector<std::vector<std::uint8_t>> input_bytes;
  std::size_t size;

  std::vector<std::uint16_t> input_sizes() const {
    std::vector<std::uint16_t> out;
    for (const auto& e : inputs) out.push_back(e.size);
    return out;
  }
  std::vector<std::uint16_t> output_sizes() const {
    std::vector<std::uint16_t> out;
    for (const auto& e : outputs) out.push_back(e.size);
    return out;
  }
};

inline std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
inline std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(le16(b, at)) | (static_cast<std::uint32_t>(le16(b, at + 2)) << 16);
}
inline std::uint64_t le64(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint64_t>(le32(b, at)) | (static_cast<std::uint64_t>(le32(b, at + 4)) << 32);
}
inline std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  return (static_cast<std::uint32_t>(b[at]) << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3];
}
inline std::uint64_t be64(std::span<const std::uint8_t> b, std::size_t at) {
  return (static_cast<std::uint64_t>(be32(b, at)) << 32) | be32(b, at + 4);
}

// Throws nothing; a malformed body makes the caller's expectations fail.
inline DecodedBody decode_body(std::span<const std::uint8_t> body) {
  DecodedBody d{};
  d.size = body.size();
  if (body.size() < 40) return d;
  d.dma_mode = body[0];
  d.input_count = body[1];
  d.output_count = body[2];
  d.request_flag = body[3];
  d.param1 = le16(body, 4);
  d.param2 = le16(body, 6);
  d.input_length = le16(body, 8);
  d.output_length = le16(body, 10);
  d.sub_type = le16(body, 12);
  d.reserved_word = le32(body, 20);
  d.context_handle = le64(body, 24);
  d.key_handle = le64(body, 32);
  std::size_t at = 40;
  auto entry = [&] {
    Entry e{body[at], le16(body, at + 2), le16(body, at + 4)};
    at += 6;
    return e;
  };
  for (int i = 0; i < d.input_count && at + 6 <= body.size(); ++i) d.inputs.push_back(entry());
  for (int i = 0; i < d.output_count && at + 6 <= body.size(); ++i) d.outputs.push_back(entry());
  for (const auto& e : d.inputs) {
    if (at + e.size > body.size()) break;
    d.input_bytes.emplace_back(body.begin() + static_cast<std::ptrdiff_t>(at),
                               body.begin() + static_cast<std::ptrdiff_t>(at + e.size));
    at += e.size;
  }
  return d;
}

// Runs an encoder through the seam; the request or the failure.
template <class F>
auto encode(F&& call) {
  return HsmRequest::from_qox2_fn(BodySecrecy::Plain, std::forward<F>(call));
}

// One golden of a whole packet head: an encoder call, and the first 96 bytes
// of its packet (the 56-byte header and the 40-byte body header) written as
// hex digits. Spaces only group a golden's fields; the actual bytes are
// rendered with the same grouping, so a difference lines up with its field.
// The goldens group
//   header: status req_id session app_session in_len out_len opcode weights
//           aux_handle inconnid op_ctx msg_type operation msg_flags req_type
//           e2e_msg srv_flag asymm_weight reserved
//   body:   dma input_count output_count request_flag param1 param2
//           input_length output_length sub_type reserved reserved
//           reserved_word context_handle key_handle
// (all little-endian).
struct PacketHeadGolden {
  const char* name;
  std::function<std::uint32_t(encoded_request*)> call;
  std::string_view header;
  std::string_view body_header;
};

inline void expect_packet_heads(std::span<const PacketHeadGolden> goldens) {
  static constexpr char kDigits[] = "0123456789abcdef";
  auto digits = [](std::string_view golden) { return golden.size() - std::count(golden.begin(), golden.end(), ' '); };
  for (const auto& golden : goldens) {
    SCOPED_TRACE(golden.name);
    ASSERT_EQ(digits(golden.header), 2 * korv_msg_fixed::kSize) << "golden header";
    ASSERT_EQ(digits(golden.body_header), 2 * kRequestBodyHeaderSize) << "golden body header";
    auto request = HsmRequest::from_qox2_fn(BodySecrecy::Plain, golden.call);
    ASSERT_TRUE(request) << request.error().to_string();
    auto packet = std::move(*request).prepare_packet_to_dispatch();
    ASSERT_TRUE(packet);
    const auto bytes = packet->bytes();
    std::size_t nibble = 0;
    auto render = [&](std::string_view layout) {
      std::string out;
      for (char c : layout) {
        if (c == ' ') {
          out += ' ';
          continue;
        }
        const std::size_t at = nibble / 2;
        out += at < bytes.size() ? kDigits[(nibble % 2 == 0 ? bytes[at] >> 4 : bytes[at]) & 0xF] : '?';
        ++nibble;
      }
      return out;
    };
    EXPECT_EQ(render(golden.header), golden.header) << "header";
    EXPECT_EQ(render(golden.body_header), golden.body_header) << "body header";
  }
}

// The encoder's return code alone.
template <class F>
std::uint32_t code_of(F&& call) {
  encoded_request record{};
  return call(&record);
}

}  // namespace quillon::wire::testing
