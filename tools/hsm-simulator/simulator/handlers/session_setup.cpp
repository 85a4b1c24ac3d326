#include "simulator/handlers/session_setup.hpp"

#include "log/log.hpp"
#include "simulator/base/byte_order.hpp"
#include "simulator/base/device.hpp"
#include "simulator/base/message_types.hpp"
#include "simulator/e2e/packet_data.hpp"

#include <algorithm>
#include <string>

namespace quillon::simulator::handlers {
namespace {

constexpr std::string_view kSessionSetupTarget = "quillon_hsm_simulator::handlers::session_setup";

constexpr std::uint16_t kAppInitializeOpcode = 146;
constexpr std::uint16_t kGetPartitionInfoOpcode = 162;
constexpr std::uint16_t kAuthorizeSessionOpcode = 221;

// A plain vendor request: a 40-byte body header (input and output counts at
// bytes 1 and 2), 6 bytes per buffer (its size at offset 4, little-endian),
// then the inputs one after the other.
constexpr std::size_t kBodyHeaderSize = 40;
constexpr std::size_t kBufferEntrySize = 6;
constexpr std::size_t kInitBlockSize = 32;
constexpr std::size_t kInitNameOffset = 16;

constexpr std::size_t kSessionSetupResponseHeaderSize = 16;
constexpr std::size_t kAuthorizeBlockSize = 24;
constexpr std::size_t kPartitionBlockSize = 36;
constexpr std::size_t kPartitionRecordSize = 248;

// The first input of a plain vendor request.
std::optional<std::span<const std::uint8_t>> first_plain_input(std::span<const std::uint8_t> body) {
  if (body.size() < kBodyHeaderSize) return std::nullopt;
  const std::size_t buffers = std::size_t{body[1]} + body[2];
  const std::size_t data = kBodyHeaderSize + kBufferEntrySize * buffers;
  if (body[1] == 0 || data > body.size()) return std::nullopt;
  const std::size_t size = load_le<std::uint16_t>(body, kBodyHeaderSize + 4);
  if (data + size > body.size()) return std::nullopt;
  return body.subspan(data, size);
}

std::string text_up_to_zero(std::span<const std::uint8_t> bytes) {
  return {bytes.begin(), std::find(bytes.begin(), bytes.end(), std::uint8_t{0})};
}

// The 16-byte response sub-header with its response code, then `data`.
std::vector<std::uint8_t> with_response_header(std::uint32_t code, std::size_t data_size) {
  std::vector<std::uint8_t> out(kSessionSetupResponseHeaderSize + data_size, 0);
  store_be(std::span(out), 0, code);
  return out;
}

std::optional<Packet> app_initialize(DeviceState& state, const Packet& request) {
  auto block = first_plain_input(request.payload);
  if (!block || block->size() != kInitBlockSize) return make_reply(request, status::kInvalidInput);
  const std::string partition = text_up_to_zero(block->subspan(kInitNameOffset));
  if (partition != state.identity.partition_name) {
    log::info(kSessionSetupTarget, "HSM {}: application initialisation for unknown partition {}", state.identity.index,
              partition);
    return make_reply(request, status::kInvalidInput);
  }
  SessionSetupState& setup = state.session_setup;
  const std::uint32_t app_id = setup.next_app_id++;
  setup.app_ids.push_back(app_id);
  std::vector<std::uint8_t> reply = with_response_header(0, 4);
  store_be(std::span(reply), 4, setup.app_flags);
  store_be(std::span(reply), 16, app_id);
  return make_reply(request, status::kOk, std::move(reply));
}

std::optional<Packet> authorize_session(DeviceState& state, const Packet& request) {
  auto inner = e2e::read_request_packet_data(request.payload);
  if (!inner || inner->input.size() != kAuthorizeBlockSize) return make_reply(request, status::kInvalidInput);
  const std::span<const std::uint8_t> block = inner->input;
  const SessionAuthorization authorization{load_be<std::uint32_t>(block, 12), load_be<std::uint32_t>(block, 20)};
  state.session_setup.authorizations.push_back(authorization);
  log::debug(kSessionSetupTarget, "HSM {}: session {:#x} authorises session {:#x}", state.identity.index,
             authorization.session_handle, authorization.target_session_handle);
  return make_reply(request, status::kOk, with_response_header(state.session_setup.authorization_response_code, 0));
}

std::optional<Packet> partition_info(DeviceState& state, const Packet& request) {
  auto inner = e2e::read_request_packet_data(request.payload);
  if (!inner || inner->input.size() != kPartitionBlockSize) return make_reply(request, status::kInvalidInput);
  const std::span<const std::uint8_t> block = inner->input;
  state.session_setup.partition_info_sessions.push_back(load_be<std::uint32_t>(block, 12));
  if (text_up_to_zero(block.subspan(20)) != state.identity.partition_name) {
    return make_reply(request, status::kInvalidInput);
  }
  std::vector<std::uint8_t> reply = with_response_header(0, kPartitionRecordSize);
  const auto record = std::span(reply).subspan(kSessionSetupResponseHeaderSize);
  store_be(record, 20, state.identity.node_id);
  store_be(record, 24, state.identity.zone_id);
  record[48] = state.session_setup.fips_state;
  return make_reply(request, status::kOk, std::move(reply));
}

}  // namespace

void register_session_setup(Device& device) {
  device.on_opcode(kAppInitializeOpcode, app_initialize);
  device.on_opcode(kAuthorizeSessionOpcode, authorize_session);
  device.on_opcode(kGetPartitionInfoOpcode, partition_info);
}

}  // namespace quillon::simulator::handlers
