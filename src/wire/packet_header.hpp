#pragma once
// The 56-byte fixed header that begins every request and reply, its load
// weights, and the extended header that names a key between header and payload.
//
// Wire layout (every field little-endian):
//   0 status  4 req_id  8 session_handle  12 app_sess_handle  16 in_len
//   18 out_len  20 opcode  22 mgmt weight  23 symm weight  24 aux_handle
//   32 inconnid  40 op_ctx  48 msg_type  49 operation  50 msg_flags
//   51 req_type  52 e2e_msg  53 srv_flag  54 asymm_weight  55 reserved
//
// The header is decoded field by field into a plain value rather than viewed
// in place, so a receive buffer needs no particular alignment.

#include <fmt/core.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quillon::wire {

// A load weight from 0 to 100.
class BoundedWeight {
 public:
  // Absent (after an error line) for values above 100.
  static std::optional<BoundedWeight> make(std::uint8_t value);
  std::uint8_t value() const { return value_; }
  std::string debug_string() const;
  friend bool operator==(const BoundedWeight&, const BoundedWeight&) = default;

 private:
  explicit BoundedWeight(std::uint8_t value) : value_(value) {}
  std::uint8_t value_;
};

// The three weights a reply may report.
struct AvailableWeight {
  std::optional<BoundedWeight> mgmt_weight;
  std::optional<BoundedWeight> symm_weight;
  std::optional<BoundedWeight> asymm_weight;
  std::string debug_string() const;
  friend bool operator==(const AvailableWeight&, const AvailableWeight&) = default;
};

// The failure of header parsing; it has a debug form only.
struct HsmHeaderProcessingError {
  std::string text;  // case ProcessingFailed
  std::string debug_string() const;
  friend bool operator==(const HsmHeaderProcessingError&, const HsmHeaderProcessingError&) = default;
};

struct korv_msg_fixed {
  static constexpr std::size_t kSize = 56;

  std::uint32_t status = 0;
  std::uint32_t req_id = 0;
  std::uint32_t session_handle = 0;
  std::uint32_t app_sess_handle = 0;
  std::uint16_t in_len = 0;
  std::uint16_t out_len = 0;
  std::uint16_t opcode = 0;
  std::uint16_t weights = 0;  // low byte: management, high byte: symmetric crypto
  std::uint64_t aux_handle = 0;
  std::uint64_t inconnid = 0;
  std::uint64_t op_ctx = 0;
  std::uint8_t msg_type = 0;
  std::uint8_t operation = 0;
  std::uint8_t msg_flags = 0;
  std::uint8_t req_type = 0;
  std::uint8_t e2e_msg = 0;
  std::uint8_t srv_flag = 0;
  std::uint8_t asymm_weight = 0;
  std::uint8_t reserved = 0;

  // Decodes the first 56 bytes; fewer than 56 bytes fail.
  static std::expected<korv_msg_fixed, HsmHeaderProcessingError> from_slice(std::span<const std::uint8_t> bytes);

  std::array<std::uint8_t, kSize> to_bytes() const;
  void write_to(std::span<std::uint8_t, kSize> out) const;

  // The weights of a reply; a weight above 100 is absent and logged.
  AvailableWeight available_weight() const;

  // The diagnostic text used by every log line that shows a header.
  std::string debug_string() const;

  friend bool operator==(const korv_msg_fixed&, const korv_msg_fixed&) = default;
};

// The same record under the name of messages built without the vendor
// encoder; value-initialisation is the all-zero header.
using korv_server_d2s_msg_t = korv_msg_fixed;

// The srv_flag bit that announces an extended header.
inline constexpr std::uint8_t kSrvFlagExtendedHeader = 0x10;

// The extended header naming a key: 12 fixed bytes (kind 1, data length 8)
// followed by the 8 handle bytes.
struct extended_msg_s {
  static constexpr std::size_t kFixedSize = 12;
  static constexpr std::uint16_t kKeyHandleKind = 1;

  std::uint16_t ext_kind = 0;
  std::int32_t ext_data_len = 0;
  std::uint32_t ext_reserved = 0;
  std::vector<std::uint8_t> data;

  // The extended header around the given handle bytes (the 8 little-endian
  // bytes of a 64-bit key handle).
  static extended_msg_s from_key_handle(std::span<const std::uint8_t> key_handle);
  // The fixed part followed by the data bytes.
  std::vector<std::uint8_t> to_vec() const;
};

}  // namespace quillon::wire

template <>
struct fmt::formatter<quillon::wire::korv_msg_fixed> : fmt::formatter<std::string_view> {
  auto format(const quillon::wire::korv_msg_fixed& h, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(h.debug_string(), ctx);
  }
};
