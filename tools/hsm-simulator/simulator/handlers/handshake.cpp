#include "simulator/handlers/handshake.hpp"

#include "log/log.hpp"
#include "simulator/base/byte_order.hpp"
#include "simulator/base/device.hpp"
#include "simulator/base/message_types.hpp"

#include <algorithm>
#include <cstring>

namespace quillon::simulator::handlers {
namespace {

constexpr std::string_view kHandshakeTarget = "quillon_hsm_simulator::handlers::handshake";
constexpr std::size_t kServerDetailsRequestSize = 48;
constexpr std::size_t kServerDetailsSize = 64;
constexpr std::size_t kPartitionNameField = 16;
constexpr std::size_t kPasswordKeyOffset = 24;
constexpr std::size_t kClientVersionReportSize = 164;
constexpr std::uint32_t kClientVersionMagic = 0x0F00D1E0;
constexpr std::size_t kVersionTextOffset = 32;
constexpr std::size_t kVersionTextSize = 129;

std::optional<Packet> daemon_version(DeviceState& state, const Packet& request) {
  if (request.payload.size() != 2) {
    log::warn(kHandshakeTarget, "HSM {}: daemon version request with {} payload bytes", state.identity.index,
              request.payload.size());
    return make_reply(request, status::kInvalidInput);
  }
  log::debug(kHandshakeTarget, "HSM {}: client speaks daemon version {}.{}", state.identity.index, request.payload[0],
             request.payload[1]);
  return make_reply(request, status::kOk, {state.identity.server_major, state.identity.server_minor});
}

std::uint64_t fresh_pairing_value(DeviceState& state) {
  std::uint64_t value = 0;
  do {
    value = state.rng();
  } while (value == 0 || state.pairing_values.contains(value));
  state.pairing_values.insert(value);
  return value;
}

std::optional<Packet> management_server_details(DeviceState& state, const Packet& request) {
  if (request.payload.size() != kServerDetailsRequestSize) return make_reply(request, status::kInvalidInput);
  std::vector<std::uint8_t> details(kServerDetailsSize, 0);
  const std::string& name = state.identity.partition_name;
  std::copy_n(name.begin(), std::min(name.size(), kPartitionNameField - 1), details.begin());
  store_le(std::span(details), 16, state.identity.node_id);
  store_le(std::span(details), 20, state.identity.zone_id);
  std::copy(state.password_key.begin(), state.password_key.end(), details.begin() + kPasswordKeyOffset);
  store_le(std::span(details), 56, fresh_pairing_value(state));
  return make_reply(request, status::kOk, std::move(details));
}

// The cryptographic link proves it belongs to a management link by the
// pairing value that link's server details handed out.
std::optional<Packet> crypto_server_details(DeviceState& state, const Packet& request) {
  if (request.payload.size() != kServerDetailsRequestSize) return make_reply(request, status::kInvalidInput);
  const auto pairing = load_le<std::uint64_t>(request.payload, 0);
  if (!state.pairing_values.contains(pairing)) {
    log::warn(kHandshakeTarget, "HSM {}: cryptographic link with unknown pairing value {:#x}", state.identity.index,
              pairing);
    return make_reply(request, status::kInvalidInput);
  }
  return make_reply(request, status::kOk);
}

std::optional<Packet> client_version_report(DeviceState& state, const Packet& request) {
  const auto& p = request.payload;
  if (p.size() != kClientVersionReportSize || load_le<std::uint32_t>(p, 0) != kClientVersionMagic) {
    log::warn(kHandshakeTarget, "HSM {}: malformed client version report ({} bytes)", state.identity.index, p.size());
    return std::nullopt;
  }
  ClientVersionReport report;
  report.major = load_le<std::uint32_t>(p, 4);
  report.minor = load_le<std::uint32_t>(p, 8);
  report.patch = load_le<std::uint32_t>(p, 12);
  report.component_type = p[16];
  const auto* text = p.data() + kVersionTextOffset;
  report.version_text.assign(text, std::find(text, text + kVersionTextSize, std::uint8_t{0}));
  log::info(kHandshakeTarget, "HSM {}: client reports version {}.{}.{} ({})", state.identity.index, report.major,
            report.minor, report.patch, report.version_text);
  state.client_reports.push_back(std::move(report));
  return std::nullopt;
}

}  // namespace

void register_handshake(Device& device) {
  device.on_message(msg::kDaemonVersion, daemon_version);
  device.on_message(msg::kManagementServerDetails, management_server_details);
  device.on_message(msg::kCryptoServerDetails, crypto_server_details);
  device.on_message(msg::kClientVersionReport, client_version_report);
}

}  // namespace quillon::simulator::handlers
