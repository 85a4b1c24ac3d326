/*
 * Converts packet headers between wire bytes and plain values and renders them for logs. Incoming
 * bytes go through `from_slice`, after which `available_weight` unpacks the load weights when
 * asked; outgoing headers go through `write_to`, and extended headers through `to_vec`. The
 * offsets in `from_slice` and `write_to` mirror each other and must change together.
 */
#include "wire/packet_header.hpp"

#include "error/inner_error.hpp"
#include "log/log.hpp"
#include "wire/byte_order.hpp"
#include "wire/return_values.hpp"
#include "wire/text_forms.hpp"

namespace quillon::wire {
namespace {

constexpr std::string_view kPacketHeaderTarget = "qv1_api_sys::packet_header";

// Bit 0 marks the weight as present and the upper seven bits hold it. 0x65 is odd and gives 101 >>
// 1 = 50; 0x64 is even and gives nothing, without a log line. The shift can yield up to 127, so
// `make` still has to apply the limit of 100.
std::optional<BoundedWeight> decode_weight(std::uint8_t byte) {
  if ((byte & 1) == 0) return std::nullopt;
  return BoundedWeight::make(static_cast<std::uint8_t>(byte >> 1));
}

std::string debug_weight(const std::optional<BoundedWeight>& w) {
  return w ? "Some(" + w->debug_string() + ")" : std::string("None");
}

}  // namespace

std::optional<BoundedWeight> BoundedWeight::make(std::uint8_t value) {
  if (value > 100) {
    log::error(kPacketHeaderTarget, "Received invalid weight: {} from HSM", value);
    return std::nullopt;
  }
  return BoundedWeight(value);
}

std::string BoundedWeight::debug_string() const {
  return fmt::format("BoundedWeight({})", value_);
}

std::string AvailableWeight::debug_string() const {
  return fmt::format("AvailableWeight {{ mgmt_weight: {}, symm_weight: {}, asymm_weight: {} }}",
                     debug_weight(mgmt_weight), debug_weight(symm_weight), debug_weight(asymm_weight));
}

std::string HsmHeaderProcessingError::debug_string() const {
  return "ProcessingFailed(" + core::debug_quote(text) + ")";
}

std::expected<korv_msg_fixed, HsmHeaderProcessingError> korv_msg_fixed::from_slice(
    std::span<const std::uint8_t> bytes) {
  // The fixed offsets below, up to 55, rely on this check. Longer input is accepted and its tail
  // ignored, so a whole packet can be passed.
  if (bytes.size() < kSize) {
    return std::unexpected(
        HsmHeaderProcessingError{fmt::format("Invalid response size: {}. Minimum expected: {}.", bytes.size(), kSize)});
  }
  korv_msg_fixed h;
  h.status = get_le32(bytes, 0);
  h.req_id = get_le32(bytes, 4);
  h.session_handle = get_le32(bytes, 8);
  h.app_sess_handle = get_le32(bytes, 12);
  h.in_len = get_le16(bytes, 16);
  h.out_len = get_le16(bytes, 18);
  h.opcode = get_le16(bytes, 20);
  h.weights = get_le16(bytes, 22);
  h.aux_handle = get_le64(bytes, 24);
  h.inconnid = get_le64(bytes, 32);
  h.op_ctx = get_le64(bytes, 40);
  h.msg_type = bytes[48];
  h.operation = bytes[49];
  h.msg_flags = bytes[50];
  h.req_type = bytes[51];
  h.e2e_msg = bytes[52];
  h.srv_flag = bytes[53];
  h.asymm_weight = bytes[54];
  h.reserved = bytes[55];
  log::trace(kPacketHeaderTarget, "Successfully converted the header slice bytes to structure.");
  return h;
}

void korv_msg_fixed::write_to(std::span<std::uint8_t, kSize> out) const {
  put_le32(out, 0, status);
  put_le32(out, 4, req_id);
  put_le32(out, 8, session_handle);
  put_le32(out, 12, app_sess_handle);
  put_le16(out, 16, in_len);
  put_le16(out, 18, out_len);
  put_le16(out, 20, opcode);
  put_le16(out, 22, weights);
  put_le64(out, 24, aux_handle);
  put_le64(out, 32, inconnid);
  put_le64(out, 40, op_ctx);
  out[48] = msg_type;
  out[49] = operation;
  out[50] = msg_flags;
  out[51] = req_type;
  out[52] = e2e_msg;
  out[53] = srv_flag;
  out[54] = asymm_weight;
  out[55] = reserved;
}

std::array<std::uint8_t, korv_msg_fixed::kSize> korv_msg_fixed::to_bytes() const {
  std::array<std::uint8_t, kSize> out{};
  write_to(out);
  return out;
}

// Decodes on each call and leaves the raw fields as received. With `weights` 0xC965, the low byte
// 0x65 gives management 50 and the high byte 0xC9 gives symmetric 100.
AvailableWeight korv_msg_fixed::available_weight() const {
  return AvailableWeight{
      decode_weight(static_cast<std::uint8_t>(weights & 0xFF)),
      decode_weight(static_cast<std::uint8_t>(weights >> 8)),
      decode_weight(asymm_weight),
  };
}

// The arguments must keep the order of the placeholders; `aux_handle`, `msg_flags` and `reserved`
// are not shown. Formatting decodes the weights, so a present weight above 100 logs an error line
// each time the header is printed.
std::string korv_msg_fixed::debug_string() const {
  return fmt::format(
      "korv_msg_fixed {{ req_id: {}, inconnid: {}, session_handle: \"0x{:x}\", in_len: {}, out_len: {}, "
      "operation: {}, opcode: \"0x{:x}\", msg_type: {}, weights: {}, status: {}, e2e_msg: {}, srv_flag: {}, "
      "app_sess_handle: {}, op_ctx: {}, req_type: {} }}",
      req_id, inconnid, session_handle, in_len, out_len, operation, opcode, msg_type, available_weight().debug_string(),
      core::debug_quote(utf8_lossy(Qox2ResultAsString(status))), e2e_msg, srv_flag, app_sess_handle, op_ctx, req_type);
}

extended_msg_s extended_msg_s::from_key_handle(std::span<const std::uint8_t> key_handle) {
  extended_msg_s header;
  header.ext_kind = kKeyHandleKind;
  // Taken from the same span as `data`, so the two agree; `to_vec` writes both as they stand and
  // does not recompute the length.
  header.ext_data_len = static_cast<std::int32_t>(key_handle.size());
  header.data.assign(key_handle.begin(), key_handle.end());
  return header;
}

std::vector<std::uint8_t> extended_msg_s::to_vec() const {
  // The zero fill matters because no later write touches bytes 2 and 3. An 8-byte handle gives 12
  // + 8 = 20 bytes, with the kind at 0, the length at 4 and the handle from 12.
  std::vector<std::uint8_t> out(kFixedSize + data.size(), 0);
  put_le16(out, 0, ext_kind);
  put_le32(out, 4, static_cast<std::uint32_t>(ext_data_len));
  put_le32(out, 8, ext_reserved);
  std::copy(data.begin(), data.end(), out.begin() + kFixedSize);
  return out;
}

}  // namespace quillon::wire
