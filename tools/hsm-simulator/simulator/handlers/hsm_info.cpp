#include "simulator/handlers/hsm_info.hpp"

#include "simulator/base/byte_order.hpp"
#include "simulator/base/device.hpp"
#include "simulator/base/message_types.hpp"

#include <algorithm>

namespace quillon::simulator::handlers {
namespace {

constexpr std::uint16_t kGetHsmInfoOpcode = 148;
constexpr std::size_t kResponseHeaderSize = 16;
constexpr std::size_t kRecordSize = 715;

// Offsets in the record that follows the response sub-header.
constexpr std::size_t kInfoText = 4;        // 50 bytes
constexpr std::size_t kModelText = 54;      // 32 bytes
constexpr std::size_t kRevisionText = 86;   // 32 bytes
constexpr std::size_t kVersionBytes = 216;  // hardware major, minor, firmware major, minor
constexpr std::size_t kInfoBytes = 220;     // 16 bytes
constexpr std::size_t kSecondText = 340;    // 64 bytes

void put_text(std::span<std::uint8_t> record, std::size_t offset, std::size_t size, const std::string& text) {
  std::copy_n(text.begin(), std::min(text.size(), size - 1), record.begin() + static_cast<std::ptrdiff_t>(offset));
}

std::optional<Packet> hsm_info(DeviceState& state, const Packet& request) {
  const HsmInfoRecord& info = state.hsm_info;
  std::vector<std::uint8_t> reply(kResponseHeaderSize + kRecordSize, 0);
  auto record = std::span(reply).subspan(kResponseHeaderSize);
  put_text(record, kInfoText, 50, info.info_text);
  put_text(record, kModelText, 32, info.model);
  put_text(record, kRevisionText, 32, info.revision);
  record[kVersionBytes] = info.hardware_major;
  record[kVersionBytes + 1] = info.hardware_minor;
  record[kVersionBytes + 2] = info.firmware_major;
  record[kVersionBytes + 3] = info.firmware_minor;
  std::copy(info.info_bytes.begin(), info.info_bytes.end(), record.begin() + kInfoBytes);
  put_text(record, kSecondText, 64, info.second_text);
  return make_reply(request, status::kOk, std::move(reply));
}

}  // namespace

void register_hsm_info(Device& device) {
  device.on_opcode(kGetHsmInfoOpcode, hsm_info);
}

}  // namespace quillon::simulator::handlers
