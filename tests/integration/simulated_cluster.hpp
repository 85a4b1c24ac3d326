#pragma once
// Test helper: the device cores of a small simulated cluster, driven
// in-process with the client's own packets. A request goes out as its wire
// bytes, the simulator reads them with its own code, and its reply comes
// back as the bytes of one received packet.

#include "simulator/base/device.hpp"
#include "simulator/objects/objects.hpp"
#include "wire/request.hpp"
#include "wire/response.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace quillon::integration {

inline std::vector<std::uint8_t> wire_bytes(const wire::HsmRequestT& request) {
  auto header = request.header().to_bytes();
  std::vector<std::uint8_t> out(header.begin(), header.end());
  auto ext = request.extended_header_slice();
  out.insert(out.end(), ext.begin(), ext.end());
  auto payload = request.payload_slice();
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

class SimulatedCluster {
 public:
  explicit SimulatedCluster(std::size_t hsms) {
    const auto key = simulator::objects::new_masking_key();
    for (std::size_t i = 0; i < hsms; ++i) {
      simulator::DeviceIdentity identity;
      identity.index = i;
      identity.node_id = static_cast<std::uint32_t>(i + 1);
      devices_.push_back(std::make_unique<simulator::Device>(identity));
      simulator::objects::set_masking_key(*devices_.back(), key);
    }
  }

  simulator::Device& device(std::size_t hsm) { return *devices_.at(hsm); }

  // The reply packet, or nothing for a message the HSM does not answer.
  std::optional<std::vector<std::uint8_t>> deliver(std::size_t hsm, const wire::HsmRequestT& request) {
    const auto bytes = wire_bytes(request);
    simulator::Packet packet;
    packet.header = simulator::Header::decode(
        std::span<const std::uint8_t, simulator::kHeaderSize>(bytes.data(), simulator::kHeaderSize));
    packet.payload.assign(bytes.begin() + simulator::kHeaderSize, bytes.end());
    auto reply = device(hsm).handle(packet);
    if (!reply) return std::nullopt;
    return reply->encode();
  }

  wire::HsmResponse exchange(std::size_t hsm, const wire::HsmRequestT& request) {
    auto bytes = deliver(hsm, request);
    EXPECT_TRUE(bytes) << "no reply to opcode " << request.header().opcode;
    if (!bytes) return wire::HsmResponse(wire::korv_msg_fixed{}, {});
    auto response = wire::HsmResponse::from_slice(*bytes);
    EXPECT_TRUE(response);
    return response ? std::move(*response) : wire::HsmResponse(wire::korv_msg_fixed{}, {});
  }

  wire::SecretHsmResponse exchange_secret(std::size_t hsm, const wire::HsmRequestT& request) {
    return exchange(hsm, request).into_secret_response();
  }

 private:
  std::vector<std::unique_ptr<simulator::Device>> devices_;
};

}  // namespace quillon::integration
