#pragma once
// `TavrinConnection`: the provider connection to one configured cluster, the
// object behind the engine's `Connection`. Its start-up reads the cluster's
// connection settings, fills the pool (every configured HSM at once, then
// the peers the cluster information names), requires one connected HSM
// unless the configuration turns that check off, starts the pool's monitor,
// asks the cluster which features it allows and creates the balancer.
// Afterwards it opens the sessions, keeps them weakly in its registry and
// offers them what they need (`SessionHost`). Shown in logs and debug forms
// as `Qv1Connection`.

#include "config/quillon_config.hpp"
#include "core/device_info.hpp"
#include "core/session/connection.hpp"
#include "provider/client_data.hpp"
#include "provider/connection_monitor.hpp"
#include "provider/connection_pool.hpp"
#include "provider/connection_selection.hpp"
#include "provider/keys/key_host.hpp"
#include "provider/load_balancer.hpp"
#include "provider/persistent_key_mitigation_tracker.hpp"
#include "provider/provider_initialization_error.hpp"
#include "provider/session.hpp"
#include "provider/session_id.hpp"
#include "provider/session_registry.hpp"
#include "provider/state_updater.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::provider {

inline constexpr std::string_view kTavrinConnectionTarget = "quillon_provider::qv1::connection";
inline constexpr std::string_view kProviderTarget = "quillon_provider::qv1";
inline constexpr std::string_view kDeviceTarget = "quillon_provider::qv1::connection::device";
inline constexpr std::string_view kSessionCreationTarget = "quillon_provider::qv1::connection::session_creation";

// What the start-up takes beyond the configuration; for tests, every wait.
struct TavrinConnectionSettings {
  // Logs the stored credential in on one HSM when a connection (re)connects.
  LoginReplay do_login = login_on_connection;
  HsmConnectionTimings timings;
  ConnectionMonitorSettings monitor;
  ConnectionSelectionSettings selection;
  LoadBalancerSettings load_balancer;
  // The initial officer's password on a freshly initialised cluster, which
  // cluster activation logs in with.
  support::SecretString initial_admin_password{std::string(kDefaultInitialAdminPassword)};
};

// Zero is refused: "Config key client_execution_timeout_in_seconds has invalid value 0".
std::expected<void, TavrinProviderInitializationError> validate_timeout_value(std::uint64_t seconds);

class TavrinConnection final : public core::Connection,
                               public SessionHost,
                               public KeyHost,
                               public std::enable_shared_from_this<TavrinConnection> {
 public:
  static constexpr std::size_t kMinimumHsmConnections = 1;

  // The whole start-up of the cluster; nothing of it is usable before.
  static boost::asio::awaitable<std::expected<std::shared_ptr<TavrinConnection>, TavrinProviderInitializationError>>
  create(config::QuillonCluster cluster, std::optional<config::GlobalOptions> global_options,
         core::SdkVersion sdk_version, bool shared_connection, TavrinConnectionSettings settings);

  // --- Connection selection -----------------------------------------------

  // The usable connections, tried again a few times while there are none;
  // empty when none turned up.
  boost::asio::awaitable<std::vector<std::shared_ptr<HsmConnection>>> get_hsm_connections() override;
  // The balancer's choice among `candidates`; none for an empty list.
  boost::asio::awaitable<std::shared_ptr<HsmConnection>> get_hsm_connection(
      std::vector<std::shared_ptr<HsmConnection>> candidates) override;
  boost::asio::awaitable<std::shared_ptr<HsmConnection>> choose_hsm_connection(
      std::vector<std::shared_ptr<HsmConnection>> candidates) override {
    return get_hsm_connection(std::move(candidates));
  }
  boost::asio::awaitable<std::vector<std::shared_ptr<HsmConnection>>> usable_once_connects_end(
      std::size_t wanted, std::chrono::nanoseconds limit) override;
  boost::asio::awaitable<std::vector<std::shared_ptr<HsmConnection>>> usable_once_connect_to_ends(
      link::HsmInfo hsm, std::chrono::nanoseconds limit) override;
  void hurry_connects() override;
  // The same at once (KeyHost); no retry while nothing is usable.
  std::vector<std::shared_ptr<HsmConnection>> usable_connections_now() override;
  std::vector<std::shared_ptr<HsmConnection>> member_connections_now() override {
    return connection_pool_->connections_now();
  }
  std::shared_ptr<HsmConnection> choose_hsm_connection_now(
      std::vector<std::shared_ptr<HsmConnection>>& candidates) override;
  // The per-key state of the cluster's sessions.
  KeyRegistry& key_registry() override { return *key_registry_; }
  std::shared_ptr<KeyHost> as_key_host(const std::shared_ptr<SessionHost>& self) override;
  // One attempt.
  boost::asio::awaitable<std::expected<std::vector<std::shared_ptr<HsmConnection>>, GetHsmConnectionRetryError>>
  get_hsm_connection_result();

  // --- core::Connection ---------------------------------------------------

  // A new registered session with the next id; sends nothing, never fails.
  core::AsyncResult<core::SharedSession, core::OpenSessionError> open_session(core::SessionType session_type) override;
  const config::ClusterDetails& configuration() const override { return configuration_; }
  // Qv1Connection { load_balancer: …, session_id_generator: …, disable_key_availability_check: …,
  // validate_key_at_init: … }
  std::string debug_string() const override;
  core::Async<bool> is_device_present() override;
  core::Async<bool> key_availability_reachable() override;
  core::AsyncResult<core::DeviceInfo, core::DeviceInfoError> get_device_info() override;
  core::AsyncResult<std::vector<core::DeviceInfo>, core::DeviceInfoError> get_all_device_info() override;
  core::AsyncResult<core::Bytes, core::DeviceInfoError> get_supported_operation_types() override;

  // --- SessionHost -----------------------------------------------------------

  std::shared_ptr<LastLoginRecord> last_login_record() const override {
    return state_updater_->last_login_credential();
  }
  StateUpdater state_updater() const override { return state_updater_; }
  boost::asio::awaitable<void> remove_provider_session(std::shared_ptr<TavrinSession> session) override;
  KeyOperationOptions key_operation_options() const override { return key_options_; }
  FeatureSet allowed_features() const override { return client_data_->allowed_features(); }
  bool certificate_storage_enabled() const override { return certificate_storage; }
  std::unique_ptr<link::Retry> retry_strategy() const override { return retry_ ? retry_->boxed_clone() : nullptr; }
  // Every connection of the pool, usable or not, in pool order.
  boost::asio::awaitable<std::vector<std::shared_ptr<HsmConnection>>> all_hsm_connections() override;
  boost::asio::awaitable<std::vector<std::shared_ptr<TavrinSession>>> open_sessions() override;
  support::SecretString initial_admin_password() const override { return initial_admin_password_; }

  // --- What sessions read ---------------------------------------------------

  const std::shared_ptr<ConnectionPool>& connection_pool() const { return connection_pool_; }
  const NonOperationSpecificLB& load_balancer() const { return *load_balancer_; }
  const std::shared_ptr<ClusterStateUpdater>& cluster_state_updater() const { return state_updater_; }
  const std::shared_ptr<ProviderSessions>& provider_sessions() const { return provider_sessions_; }
  const std::shared_ptr<ClientData>& client_data() const { return client_data_; }
  const std::shared_ptr<PersistentKeyMitigationTracker>& persistent_key_handle_mitigation_tracker() const {
    return persistent_key_handle_mitigation_tracker_;
  }
  ProviderSessionIdGenerator& session_id_generator() { return session_id_generator_; }
  const std::optional<std::string>& cluster_id() const { return cluster_id_; }
  const std::string& cluster_type() const { return cluster_type_; }
  std::chrono::nanoseconds request_timeout() const { return request_timeout_; }
  const link::Retry* retry() const { return retry_.get(); }

  bool disable_key_availability_check = false;
  bool check_key_availability_at_creation = false;
  bool use_static_object_handle = false;
  bool certificate_storage = false;

  TavrinConnection() = default;

 private:
  // Released in this order: the configuration, the pool (which stops the
  // monitor and, with the last handles, the connections), the balancer, the
  // login state and the rest.
  config::ClusterDetails configuration_;
  // From the cluster's options, once the cluster's allowed features are known.
  KeyOperationOptions key_options_ = KeyOperationOptions::of(config::Options{}, false);
  std::shared_ptr<ConnectionPool> connection_pool_;
  std::unique_ptr<NonOperationSpecificLB> load_balancer_;
  std::shared_ptr<ClusterStateUpdater> state_updater_;
  std::optional<std::string> cluster_id_;
  std::string cluster_type_;
  std::shared_ptr<ProviderSessions> provider_sessions_ = std::make_shared<ProviderSessions>();
  std::shared_ptr<PersistentKeyMitigationTracker> persistent_key_handle_mitigation_tracker_;
  std::unique_ptr<KeyRegistry> key_registry_ = std::make_unique<KeyRegistry>();
  std::shared_ptr<ClientData> client_data_;
  std::unique_ptr<link::Retry> retry_;
  std::chrono::nanoseconds request_timeout_{};
  ProviderSessionIdGenerator session_id_generator_;
  ConnectionSelectionSettings selection_;
  support::SecretString initial_admin_password_{std::string(kDefaultInitialAdminPassword)};
};

// The step the engine's factory runs for one cluster.
boost::asio::awaitable<std::expected<std::shared_ptr<TavrinConnection>, TavrinProviderInitializationError>>
create_tavrin_connection(config::QuillonCluster cluster, std::optional<config::GlobalOptions> global_options,
                         core::SdkVersion sdk_version, bool shared_connection, TavrinConnectionSettings settings);

// Device information of one HSM, and the FIPS-state texts.
std::string get_fips_string(std::uint32_t state);
boost::asio::awaitable<std::expected<core::DeviceInfo, core::DeviceInfoError>> get_device_info_of(
    std::shared_ptr<HsmConnection> connection, std::string cluster_identifier, FeatureSet allowed_features);

}  // namespace quillon::provider
