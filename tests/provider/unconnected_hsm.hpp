#pragma once
// A connection to an HSM that is never connected: for what reads only its
// address, its state or its answer watch.

#include "provider/hsm_connection.hpp"

#include <chrono>
#include <memory>
#include <string>

namespace quillon::provider::testing {

inline std::shared_ptr<HsmConnection> unconnected_hsm(const std::string& address, std::uint16_t port = 2223) {
  using namespace std::chrono_literals;
  return HsmConnection::create(HsmConnectionOptions{
      .authentication_data = {},
      .network_data = {},
      .sdk_version = core::SdkVersion::create_with_os_version(core::SdkType::OpenSSL, "test os"),
      .cluster_message_handler = nullptr,
      .hsm_info = link::HsmInfo(address, port, std::nullopt, std::nullopt, true),
      .request_timeout = 10s,
      .shared_connection = false,
      .retry = nullptr,
      .clear_key_extraction_disabled = true,
      .reconnect_notifier = {},
      .timings = {},
      .connect_watch = nullptr,
      .answer_peers = nullptr,
  });
}

}  // namespace quillon::provider::testing
