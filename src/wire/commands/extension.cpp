#include "wire/commands/extension.hpp"

#include "log/log.hpp"
#include "wire/byte_order.hpp"

namespace quillon::wire::ywk_ext {

std::expected<HsmRequest, HsmRequestCreationError> create_ext_request(std::span<const std::uint8_t> json_body) {
  std::vector<std::uint8_t> payload(4 + json_body.size());
  put_le32(payload, 0, kExtensionApiVersion);
  std::copy(json_body.begin(), json_body.end(), payload.begin() + 4);
  korv_server_d2s_msg_t header{};
  header.msg_type = kExtensionMsgType;
  header.opcode = kExtensionOpcode;
  return HsmRequest::create(header, {}, std::move(payload), BodySecrecy::Plain);
}

std::expected<std::vector<std::uint8_t>, FirmwareError> process_qv1_ext_response(const HsmResponse& response,
                                                                                 std::string_view operation) {
  if (auto status = response.verify_header(); !status) return std::unexpected(status.error());
  log::trace(kLogTarget, "HSM returned RET_OK response code for {}.", operation);
  return std::vector<std::uint8_t>(response.payload().begin(), response.payload().end());
}

}  // namespace quillon::wire::ywk_ext
