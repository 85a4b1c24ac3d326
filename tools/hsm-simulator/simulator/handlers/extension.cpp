#include "simulator/handlers/extension.hpp"

#include "simulator/base/byte_order.hpp"
#include "simulator/base/device.hpp"
#include "simulator/base/message_types.hpp"
#include "simulator/handlers/cert_store.hpp"

#include <nlohmann/json.hpp>

namespace quillon::simulator::handlers {
namespace {

constexpr std::uint8_t kExtensionMsgType = 171;
constexpr std::uint32_t kApiVersion = 1;

std::optional<Packet> reply_json(const Packet& request, const nlohmann::json& document) {
  const std::string text = document.dump();
  return make_reply(request, status::kOk, std::vector<std::uint8_t>(text.begin(), text.end()));
}

std::optional<Packet> extension(DeviceState& state, const Packet& request) {
  if (request.payload.size() < 4 || load_le<std::uint32_t>(request.payload, 0) != kApiVersion)
    return make_reply(request, status::kInvalidInput);
  const auto document = nlohmann::json::parse(request.payload.begin() + 4, request.payload.end(), nullptr, false);
  if (document.is_discarded() || !document.is_object()) return make_reply(request, status::kInvalidInput);
  const nlohmann::json id = document.value("request_id", nlohmann::json());
  const auto& body = document.at("body");
  const std::string operation = body.value("operation", "");

  const nlohmann::json answer_id = id.is_string() ? id : nlohmann::json("");
  if (operation != "GetClientData") {
    const nlohmann::json parameters = body.value("parameters", nlohmann::json());
    auto stored = answer_certificate_store(state.extension.certificates, operation, parameters);
    if (!stored) stored = nlohmann::json{{"operation", "Error"}, {"result", {{"kind", "InvalidAction"}}}};
    return reply_json(request, {{"request_id", answer_id}, {"body", std::move(*stored)}});
  }
  const ClientDataAnswer& answer = state.extension.client_data;
  switch (answer.mode) {
    case ClientDataAnswer::Mode::UnknownMessage: return make_reply(request, status::kUnknownMessage);
    case ClientDataAnswer::Mode::Raw:
      return make_reply(request, status::kOk, std::vector<std::uint8_t>(answer.raw.begin(), answer.raw.end()));
    case ClientDataAnswer::Mode::Features: break;
  }
  return reply_json(
      request,
      {{"request_id", answer_id},
       {"body",
        {{"operation", "GetClientData"}, {"result", {{"Ok", {{"allowed_features", answer.allowed_features}}}}}}}});
}

}  // namespace

void register_extension(Device& device) {
  device.on_message(kExtensionMsgType, extension);
}

}  // namespace quillon::simulator::handlers
