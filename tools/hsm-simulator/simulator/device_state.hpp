#pragma once
// What one simulated HSM knows about itself and remembers between requests.
// Later steps add users, keys and sessions here.

#include "simulator/session_setup_state.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace quillon::simulator {

namespace objects {
class ObjectStore;
}
namespace users {
struct UserStore;
}

// A peer HSM as the cluster-information reply lists it.
struct ClusterNode {
  std::string hostname;
  std::uint16_t zone_id = 0;
  std::uint16_t node_id = 0;
};

struct DeviceIdentity {
  std::size_t index = 0;
  std::string partition_name = "PARTITION_1";  // at most 15 bytes on the wire
  std::uint32_t node_id = 1;
  std::uint32_t zone_id = 0;
  std::uint8_t server_major = 2;  // protocol version the server reports
  std::uint8_t server_minor = 9;
};

// A client version report (one-way message), as received.
struct ClientVersionReport {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;
  std::uint8_t component_type = 0;
  std::string version_text;  // up to the first zero byte
};

struct DeviceState {
  DeviceIdentity identity;
  std::vector<ClusterNode> peers;          // the other HSMs of the cluster
  std::set<std::uint64_t> pairing_values;  // issued by management server details
  std::vector<ClientVersionReport> client_reports;
  SessionSetupState session_setup;
  std::mt19937_64 rng{std::random_device{}()};
  std::shared_ptr<objects::ObjectStore> objects;  // key objects, set up by the object commands
  std::shared_ptr<users::UserStore> users;        // users and logins, set up by the user commands
  // The key passwords are encrypted with for this HSM (AES-256), handed to
  // clients in the management server details.
  std::array<std::uint8_t, 32> password_key{};
};

}  // namespace quillon::simulator
