#pragma once
// What one simulated HSM knows about itself and remembers between requests.
// Later steps add users, keys and sessions here.

#include "simulator/base/long_work.hpp"
#include "simulator/base/session_setup_state.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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

// How the HSM answers a GetClientData request of the extension channel.
struct ClientDataAnswer {
  enum class Mode {
    Features,        // an Ok answer listing `allowed_features`
    UnknownMessage,  // header status 7, as an HSM that does not know the request
    Raw,             // `raw` as the reply's payload, whatever it holds
  };
  Mode mode = Mode::Features;
  std::vector<std::string> allowed_features = {"EcdsaVerify", "EcdhWithKdf"};
  std::string raw;
};

// One attribute of a stored certificate: its type name and its value as
// compact JSON text, compared as text when a search template is matched.
struct StoredCertificateAttribute {
  std::string type;
  std::string value_json;
};

// The HSM's certificate store, reached through the extension channel.
struct CertificateStoreState {
  std::map<std::uint64_t, std::vector<StoredCertificateAttribute>> objects;
  std::uint64_t next_handle = 1;
  // Handles per search answer (fewer when the request asks fewer).
  std::size_t page_size = 2;
  // A store request is refused with this error kind (a kind without a
  // list, e.g. "ThroughputLimitExceeded"), once, after `fail_skip` more
  // requests were carried out (a test's fault).
  std::optional<std::string> fail_next;
  std::size_t fail_skip = 0;
  // The start token of every search request, in arrival order.
  std::vector<std::optional<std::string>> search_tokens;
};

struct ExtensionState {
  ClientDataAnswer client_data;
  CertificateStoreState certificates;
};

// What the HSM reports as its HSM information.
struct HsmInfoRecord {
  std::string info_text = "Simulated HSM";
  std::string model = "SIM-HSM";
  std::string revision = "3.1";
  std::uint8_t hardware_major = 3;
  std::uint8_t hardware_minor = 1;
  std::uint8_t firmware_major = 2;
  std::uint8_t firmware_minor = 9;
  std::array<std::uint8_t, 16> info_bytes{};
  std::string second_text = "build-7 simulated";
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
  ExtensionState extension;
  HsmInfoRecord hsm_info;
  // While a handler runs, the device's lock it holds (Device::handle).
  std::unique_lock<std::mutex>* held_lock = nullptr;
};

// Runs `work`, which must touch none of the device's state, with the
// device's lock let go: a real HSM answers its other sessions while it makes
// a key, where one lock over everything would hold every answer for as long
// as the key takes. The HSM's threads are told, so that another serves its
// links meanwhile.
template <class Work>
auto without_device_lock(DeviceState& state, Work&& work) -> decltype(work()) {
  std::unique_lock<std::mutex>* held = state.held_lock;
  if (held == nullptr || !held->owns_lock()) {
    const AwayInLongWork away;
    return work();
  }
  // Destroyed in reverse: the device is taken again before the thread tells
  // it is back, so that the thread serving in its place goes on until then.
  const AwayInLongWork away;
  held->unlock();
  struct Relock {
    DeviceState& state;
    std::unique_lock<std::mutex>* held;
    ~Relock() {
      held->lock();
      state.held_lock = held;
    }
  } relock{state, held};
  return work();
}

}  // namespace quillon::simulator
