/*
 * Builds a connection to an HSM cluster from its configuration and serves sessions, HSM choice and
 * waits for connects on top of it. `create` reads the options, then `start_pool` connects the
 * enabled servers, asks a healthy one for its peers, connects those and starts the monitor. The
 * pool must exist before the client data, and the client data before the key options, so a
 * connection is ready for use only once `create` has returned it. Later calls share the pool and
 * the session registry, and the coroutines among them copy the shared pointer they need before
 * they wait.
 */
#include "provider/front/tavrin_connection.hpp"

#include "config/option_keys.hpp"
#include "log/log.hpp"
#include "provider/config_utils.hpp"
#include "provider/hsm_connection_internal.hpp"
#include "provider/hsm_info_list.hpp"
#include "support/async/asio_alias.hpp"
#include "support/async/process_exit.hpp"
#include "wire/commands/cluster_info.hpp"

#include <boost/asio/this_coro.hpp>
#include <openssl/ssl.h>

#include <algorithm>

namespace quillon::provider {
namespace {

using InitError = TavrinProviderInitializationError;

// Gives a fixed text when the configuration cannot be written, so tracing cannot make the start-up
// fail.
std::string trace_cluster(const config::QuillonCluster& cluster) {
  auto text = config::write_compact(cluster);
  return text ? std::move(*text) : std::string("Serialization Error!");
}

// Why the cluster information of the start-up could not be had.
class ClusterInfoFetchError final : public core::QuillonInnerError {
 public:
  // Keeps the original error boxed. The two flags below are forwarded from it, so wrapping does
  // not change whether the failure counts as retryable.
  explicit ClusterInfoFetchError(core::BoxedError inner) : inner_(std::move(inner)) {}
  std::string to_string() const override { return core::unbox(inner_).to_string(); }
  std::string debug_string() const override {
    return "ClusterInfoFetchError(" + core::unbox(inner_).debug_string() + ")";
  }
  bool error_cause() const override { return core::unbox(inner_).error_cause(); }
  bool retryable() const override { return core::unbox(inner_).retryable(); }

 private:
  core::BoxedError inner_;
};

// The other HSMs the cluster information names, with the port of the HSM
// that answered.
asio::awaitable<std::expected<std::vector<link::HsmInfo>, ClusterInfoFetchError>> discover(
    std::shared_ptr<HsmConnection> connection) {
  // One HSM answers for the whole cluster. A failed request and an unreadable response both end as
  // `ClusterInfoFetchError`, each with its own inner error.
  auto response = co_await connection->send_to_management_server(wire::cluster_info::create_cluster_info_request());
  if (!response) co_return std::unexpected(ClusterInfoFetchError(core::box_error(std::move(response.error()))));
  auto nodes = wire::cluster_info::process_cluster_response(*response);
  if (!nodes) co_return std::unexpected(ClusterInfoFetchError(core::box_error(std::move(nodes.error()))));
  std::vector<link::HsmInfo> found;
  found.reserve(nodes->size());
  for (const auto& node : *nodes) {
    found.emplace_back(node.hostname, connection->hsm_info().port(), std::optional<std::uint32_t>(node.zone_id),
                       std::optional<std::uint32_t>(node.node_id), true);
  }
  co_return found;
}

// Carries everything `start_pool` needs as one value moved into its frame, so nothing in it refers
// back to the caller.
struct PoolStartUp {
  // The enabled servers, of `configured_servers` in the configuration.
  std::vector<link::HsmInfo> hsm_infos;
  // Counts disabled servers too and serves the error text: with 3 servers, all disabled,
  // `hsm_infos` is empty and `AllServersDisabled` reports 3.
  std::uint64_t configured_servers = 0;
  ConnectionPoolSettings settings;
  StateUpdater state_updater;
  std::optional<std::string> cluster_info_file;
  std::chrono::nanoseconds request_timeout;
  bool shared_connection;
  bool validate_connection;
  ConnectionMonitorSettings monitor;
};

// Returns a pool with its monitor running, or the reason there is none. Failures of the first
// connects count only when validation is on, and a failed discovery does not fail the start-up.
asio::awaitable<std::expected<std::shared_ptr<ConnectionPool>, CreationError>> start_pool(PoolStartUp start) {
  // An empty "servers" list was refused before: none enabled means every
  // configured server has "enable": false.
  if (start.hsm_infos.empty()) {
    co_return std::unexpected(CreationError(
        CreationError::AllServersDisabled{start.configured_servers, TavrinConnection::kMinimumHsmConnections}));
  }
  log::debug(kPoolTarget, "Initializing ConnectionPool with HSMs: {}", debug_list(start.hsm_infos));
  auto pool = ConnectionPool::create(std::move(start.settings));
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  {
    // The write lock is held over the first connects, the health check and the discovery, since
    // all of them fill or walk `hsm_connections`. It is released at the end of this block, before
    // the lock of the task handles is taken.
    auto guard = co_await pool->hsm_connections_lock.write();
    std::vector<link::HsmInfo> hsm_infos = std::move(start.hsm_infos);
    // Taken before the list is moved into the call below; afterwards its size could not be relied
    // on.
    const std::size_t configured = hsm_infos.size();
    auto results = co_await connect_and_insert_into_connection_pool(std::move(hsm_infos), pool, start.state_updater,
                                                                    start.cluster_info_file, start.request_timeout,
                                                                    start.shared_connection);
    std::size_t successes = 0;
    std::optional<CreationError> first_failure;
    bool stopped = false;
    for (auto& result : results) {
      if (result) {
        ++successes;
        continue;
      }
      // Must come before the next line, which may move the error out. The flag collects over every
      // failure, so a stop seen in the third result counts even when the first failed for another
      // reason.
      stopped = stopped || support::caused_by_stop(result.error(), executor);
      // The first error in result order is kept for the caller, and later ones do not replace it.
      if (!first_failure) first_failure = std::move(result.error());
    }
    // With validation off the start-up goes on even with no HSM connected, and the pool is
    // returned as it stands.
    if (start.validate_connection && successes < TavrinConnection::kMinimumHsmConnections) {
      // A concrete connect error tells more than a count, so it is preferred. `NotEnoughHsm` is
      // left for the case where no result failed and there were still too few successes.
      CreationError error =
          first_failure
              ? std::move(*first_failure)
              : CreationError(CreationError::NotEnoughHsm{configured, TavrinConnection::kMinimumHsmConnections});
      // A connect the stop cut leaves the start-up short for the stop's sake;
      // each HSM that failed of itself was told as it failed.
      if (stopped) {
        log::debug(kPoolTarget, "Start-up of the pool ended by the stop. Required {} HSMs, created {}.",
                   TavrinConnection::kMinimumHsmConnections, successes);
      } else {
        log::error(kPoolTarget, "Not enough HSMs are created successfully. Required {}, created {}.",
                   TavrinConnection::kMinimumHsmConnections, successes);
      }
      co_return std::unexpected(std::move(error));
    }

    // Takes the first connection in map order that reports healthy and stops there. If none does,
    // `healthy` stays null and the discovery is skipped.
    std::shared_ptr<HsmConnection> healthy;
    for (const auto& [info, connection] : pool->hsm_connections) {
      const bool is_healthy = co_await connection->is_healthy();
      if (is_healthy) {
        healthy = connection;
        break;
      }
    }
    if (healthy) {
      auto discovered = co_await discover(healthy);
      // A stop during the discovery is told at debug level and other failures as a warning. In
      // both cases the pool keeps the HSMs it already has.
      if (!discovered && support::caused_by_stop(discovered.error(), executor)) {
        log::debug(kPoolTarget, "Discovery of other hsms in cluster ended by the stop. Error: {}",
                   discovered.error().to_string());
      } else if (!discovered) {
        log::warn(kPoolTarget, "Failed to discover other hsms in cluster. Error: {}", discovered.error().to_string());
      } else {
        // A discovered HSM that cannot be connected stays for the monitor.
        std::vector<link::HsmInfo> peers = std::move(*discovered);
        (void)co_await connect_and_insert_into_connection_pool(std::move(peers), pool, start.state_updater,
                                                               start.cluster_info_file, start.request_timeout,
                                                               start.shared_connection);
      }
    }
  }
  // Reached only when the start-up was not refused, so the early returns above leave no monitor
  // behind. Its handle is stored in the pool under the lock for handles.
  auto handles = co_await pool->task_handles_lock.lock();
  pool->task_handles.push_back(start_connection_monitor(executor, pool, start.state_updater, start.monitor));
  co_return pool;
}

// The configured limit has no upper bound, but a nanosecond count does:
// larger values stop at half its range, over a century, which still leaves
// room for a clock's now to be added to it.
std::chrono::nanoseconds request_timeout_from_seconds(std::uint64_t seconds) {
  // With a 64-bit nanosecond count, half the range is 4,611,686,018 whole seconds, about 146
  // years. A configured 30 passes through as 30 seconds, while 5,000,000,000 becomes the limit.
  constexpr auto kLongest = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::nanoseconds::max() / 2);
  // The comparison is made on the unsigned value, before the cast to the signed count: a huge
  // number could turn negative in the cast, or overflow when converted to nanoseconds.
  if (seconds > static_cast<std::uint64_t>(kLongest.count())) return kLongest;
  return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(seconds));
}

}  // namespace

// Zero is refused because it would leave a request no time at all. There is no upper check here;
// `request_timeout_from_seconds` caps large values.
std::expected<void, TavrinProviderInitializationError> validate_timeout_value(std::uint64_t seconds) {
  if (seconds == 0)
    return std::unexpected(InitError(InitError::InvalidConfigurationValue{"client_execution_timeout_in_seconds", "0"}));
  return {};
}

asio::awaitable<std::expected<std::shared_ptr<TavrinConnection>, TavrinProviderInitializationError>>
TavrinConnection::create(config::QuillonCluster cluster, std::optional<config::GlobalOptions> global_options,
                         core::SdkVersion sdk_version, bool shared_connection, TavrinConnectionSettings settings) {
  // The private TLS library must never read an OpenSSL configuration file.
  OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
  // The configuration is serialised for this line alone, so the level is asked first to spare that
  // work.
  if (log::enabled(log::Level::Trace, kTavrinConnectionTarget)) {
    log::trace(kTavrinConnectionTarget, "Initializing provider with cluster configuration: {}", trace_cluster(cluster));
  }
  // Refers into `cluster`, which is a by-value parameter and lives in the coroutine frame, so the
  // reference stays good across the awaits below.
  const config::ClusterDetails& details = cluster.cluster;
  auto self = std::make_shared<TavrinConnection>();
  // The updater shares the session registry of this connection. It is created first because the
  // pool start-up takes a copy of the pointer and passes it to each connect.
  self->state_updater_ = std::make_shared<ClusterStateUpdater>(self->provider_sessions_, std::move(settings.do_login));

  // The three readings below depend on the configuration alone and come before any connect, so a
  // faulty one is reported without touching the network.
  auto authentication = get_authentication_data(details);
  if (!authentication) co_return std::unexpected(std::move(authentication.error()));
  auto network = get_network_data_from_proxies(details);
  if (!network) co_return std::unexpected(std::move(network.error()));
  auto hsm_infos = get_hsm_info_list(details.servers);
  if (!hsm_infos) co_return std::unexpected(std::move(hsm_infos.error()));

  // A missing options section is treated as a default `Options`, so the lookups below need no
  // separate case for it.
  const config::Options options = details.options.value_or(config::Options{});
  self->disable_key_availability_check =
      config::option_value<&config::Options::disable_key_availability_check>(options);
  self->check_key_availability_at_creation =
      config::option_value<&config::Options::check_key_availability_at_creation>(options);
  self->use_static_object_handle = config::option_value<&config::Options::use_static_object_handle>(options);
  self->certificate_storage = config::option_value<&config::Options::certificate_storage>(options);
  // The sense is turned round here: the configuration says whether clear key extraction is on, the
  // pool settings whether it is disabled.
  const bool clear_key_extraction_disabled = !config::option_value<&config::Options::clear_key_extraction>(options);
  const std::uint64_t timeout = config::option_value<&config::Options::client_execution_timeout_in_seconds>(options);
  // Must stay ahead of the conversion, which would turn 0 into a zero timeout without complaint.
  if (auto valid = validate_timeout_value(timeout); !valid) co_return std::unexpected(std::move(valid.error()));
  self->request_timeout_ = request_timeout_from_seconds(timeout);
  self->cluster_id_ = details.cluster_id;
  self->cluster_type_ = cluster.type;
  // One tracker is shared by the key registry and the pool, so what one records the other sees.
  // Giving them separate trackers would break that link.
  self->persistent_key_handle_mitigation_tracker_ = std::make_shared<PersistentKeyMitigationTracker>();
  KeySettings key_settings;
  key_settings.disable_key_availability_check = self->disable_key_availability_check;
  key_settings.check_key_availability_at_creation = self->check_key_availability_at_creation;
  // Refreshing a key's availability is bounded by the same limit as a client request, so one
  // option governs both.
  key_settings.availability_refresh_time_limit = self->request_timeout_;
  self->key_registry_ = std::make_unique<KeyRegistry>(key_settings, self->persistent_key_handle_mitigation_tracker_);
  self->retry_ = get_retry(details);
  self->selection_ = settings.selection;
  self->initial_admin_password_ = std::move(settings.initial_admin_password);

  log::debug(kTavrinConnectionTarget, "Qv1Connection initializing ConnectionPool...");
  ConnectionPoolSettings pool_settings;
  pool_settings.authentication_data = std::move(*authentication);
  pool_settings.network_data = std::move(*network);
  pool_settings.sdk_version = std::move(sdk_version);
  pool_settings.persistent_key_handle_mitigation_tracker = self->persistent_key_handle_mitigation_tracker_;
  // The pool gets its own clone of the retry policy while the connection keeps the original;
  // without a policy both hold null.
  pool_settings.retry = self->retry_ ? self->retry_->boxed_clone() : nullptr;
  pool_settings.request_timeout = self->request_timeout_;
  pool_settings.shared_connection = shared_connection;
  pool_settings.clear_key_extraction_disabled = clear_key_extraction_disabled;
  pool_settings.timings = std::move(settings.timings);
  // Only an explicit false turns validation off. Missing global options leave it on.
  const bool validate = !(global_options && global_options->validate_cluster_connection_at_init == false);
  // Built apart from the await: GCC 12 destroys an aggregate temporary of a
  // co_await expression twice.
  PoolStartUp start_up{
      .hsm_infos = std::move(*hsm_infos),
      .configured_servers = details.servers.size(),
      .settings = std::move(pool_settings),
      .state_updater = self->state_updater_,
      .cluster_info_file = options.cluster_info_file,
      .request_timeout = self->request_timeout_,
      .shared_connection = shared_connection,
      .validate_connection = validate,
      .monitor = settings.monitor,
  };
  auto pool = co_await start_pool(std::move(start_up));
  // The pool's error is boxed inside `InitializationError`, so the caller still reaches the
  // original cause.
  if (!pool)
    co_return std::unexpected(InitError(InitError::InitializationError{core::box_error(std::move(pool.error()))}));
  // From here on the methods that dereference `connection_pool_` have something to work on; they
  // do not test it for null.
  self->connection_pool_ = std::move(*pool);
  log::debug(kTavrinConnectionTarget, "Qv1Connection finished initializing ConnectionPool");

  // Needs the connected pool, and must itself come before the key options, which read the allowed
  // features from it.
  self->client_data_ = co_await ClientData::create(self->connection_pool_);
  log::debug(kTavrinConnectionTarget, "Qv1Connection finished initializing ClientData");
  log::debug(kTavrinConnectionTarget, "Qv1Connection initializing LoadBalancer...");
  self->load_balancer_ = std::make_unique<DefaultLoadBalancer>(std::move(settings.load_balancer));
  log::debug(kTavrinConnectionTarget, "Qv1Connection finished initializing LoadBalancer");
  // Combines the configured options with what the cluster allows: the second argument tells
  // whether ECDSA with a weak hash is among the allowed features.
  self->key_options_ = KeyOperationOptions::of(
      options, self->client_data_->allowed_features().contains(core::Feature::AllowEcdsaWithWeakHash));
  self->configuration_ = details;
  co_return self;
}

// Adds a trace under the provider's own target and otherwise hands everything to
// `TavrinConnection::create`.
asio::awaitable<std::expected<std::shared_ptr<TavrinConnection>, TavrinProviderInitializationError>>
create_tavrin_connection(config::QuillonCluster cluster, std::optional<config::GlobalOptions> global_options,
                         core::SdkVersion sdk_version, bool shared_connection, TavrinConnectionSettings settings) {
  if (log::enabled(log::Level::Trace, kProviderTarget))
    log::trace(kProviderTarget, "Cluster Configuration: {}", trace_cluster(cluster));
  co_return co_await TavrinConnection::create(std::move(cluster), std::move(global_options), std::move(sdk_version),
                                              shared_connection, std::move(settings));
}

std::string TavrinConnection::debug_string() const {
  // The load balancer is set late in `create`, so a connection still being built prints "None" for
  // it.
  return "Qv1Connection { load_balancer: " + (load_balancer_ ? load_balancer_->debug_string() : "None") +
         ", session_id_generator: " + session_id_generator_.debug_string() +
         ", disable_key_availability_check: " + (disable_key_availability_check ? "true" : "false") +
         ", validate_key_at_init: " + (key_options_.validate_key_at_init ? "true" : "false") + " }";
}

// Applies this connection's `selection_` to the pool. `all_hsm_connections` applies no filter and
// so also returns connections that are not usable at the moment.
asio::awaitable<std::vector<std::shared_ptr<HsmConnection>>> TavrinConnection::get_hsm_connections() {
  co_return co_await get_usable_hsm_connections(connection_pool_, selection_);
}

asio::awaitable<std::vector<std::shared_ptr<HsmConnection>>> TavrinConnection::all_hsm_connections() {
  // The local copy keeps the pool, and with it the lock, alive while this coroutine waits and
  // while the guard is held.
  auto pool = connection_pool_;
  auto guard = co_await pool->hsm_connections_lock.read();
  std::vector<std::shared_ptr<HsmConnection>> all;
  all.reserve(pool->hsm_connections.size());
  for (const auto& [key, connection] : pool->hsm_connections) all.push_back(connection);
  co_return all;
}

asio::awaitable<std::vector<std::shared_ptr<TavrinSession>>> TavrinConnection::open_sessions() {
  auto sessions = provider_sessions_;
  co_return co_await sessions->live_sessions();
}

asio::awaitable<std::shared_ptr<HsmConnection>> TavrinConnection::get_hsm_connection(
    std::vector<std::shared_ptr<HsmConnection>> candidates) {
  // No candidates gives null, not an error, and the load balancer is not asked. Callers must test
  // the result.
  if (candidates.empty()) co_return nullptr;
  co_return co_await load_balancer_->get_connection(std::move(candidates));
}

std::shared_ptr<KeyHost> TavrinConnection::as_key_host(const std::shared_ptr<SessionHost>& self) {
  // `self` is this connection: the same object seen as its other base.
  return std::shared_ptr<KeyHost>(self, static_cast<KeyHost*>(this));
}

// Returns at once when enough HSMs are usable: with `wanted` 2 and 3 usable, all 3 come back
// without a wait. Otherwise it waits for running connects, with `limit` passed on as the bound.
asio::awaitable<std::vector<std::shared_ptr<HsmConnection>>> TavrinConnection::usable_once_connects_end(
    std::size_t wanted, std::chrono::nanoseconds limit) {
  auto pool = connection_pool_;
  auto usable = co_await get_hsm_connections();
  if (usable.size() >= wanted) co_return usable;
  co_return co_await usable_once_connects_settle(std::move(pool), wanted, limit);
}

asio::awaitable<std::vector<std::shared_ptr<HsmConnection>>> TavrinConnection::usable_once_connect_to_ends(
    link::HsmInfo hsm, std::chrono::nanoseconds limit) {
  auto pool = connection_pool_;
  auto usable = co_await get_hsm_connections();
  // Here the count does not matter, only whether the given HSM is among the usable ones. If it is,
  // the full usable list is returned, not just that HSM.
  if (std::any_of(usable.begin(), usable.end(), [&](const auto& one) { return one->hsm_info() == hsm; })) {
    co_return usable;
  }
  co_return co_await usable_once_connect_to_settles(std::move(pool), std::move(hsm), limit);
}

// Tells the pool that a caller is waiting. It returns at once and reports nothing about the
// connects themselves.
void TavrinConnection::hurry_connects() {
  connection_pool_->signal_waiting_caller();
}

// Not a coroutine, so it suits callers that cannot wait. It asks the pool for its healthy
// connections and does not apply `selection_`.
std::vector<std::shared_ptr<HsmConnection>> TavrinConnection::usable_connections_now() {
  return connection_pool_->healthy_connections_now();
}

// The list is passed by reference and not moved as in `get_hsm_connection`, so it stays with the
// caller.
std::shared_ptr<HsmConnection> TavrinConnection::choose_hsm_connection_now(
    std::vector<std::shared_ptr<HsmConnection>>& candidates) {
  return load_balancer_->choose_now(candidates);
}

asio::awaitable<std::expected<std::vector<std::shared_ptr<HsmConnection>>, GetHsmConnectionRetryError>>
TavrinConnection::get_hsm_connection_result() {
  // The qualification is needed: inside the class the plain name would find this member and not
  // the free function.
  co_return co_await provider::get_hsm_connection_result(connection_pool_);
}

core::AsyncResult<core::SharedSession, core::OpenSessionError> TavrinConnection::open_session(
    core::SessionType session_type) {
  // Keeps the connection alive across the await below. The session itself receives only a weak
  // pointer, so an open session does not hold its connection.
  auto self = shared_from_this();
  const ProviderSessionId id = self->session_id_generator_.next();
  auto session = TavrinSession::create(std::weak_ptr<SessionHost>(self), id, session_type);
  // The session is registered before the caller gets it, so `open_sessions` can already find it
  // once this call returns.
  co_await self->provider_sessions_->track_provider_session(session);
  if (log::enabled(log::Level::Debug, kSessionCreationTarget))
    log::debug(kSessionCreationTarget, "Successfully created session with id: {}", id.debug_string());
  co_return core::SharedSession(std::move(session));
}

asio::awaitable<void> TavrinConnection::remove_provider_session(std::shared_ptr<TavrinSession> session) {
  // The copy keeps the registry alive until the removal has finished, even if the connection goes
  // away meanwhile.
  auto sessions = provider_sessions_;
  co_await sessions->remove_provider_session(std::move(session));
}

}  // namespace quillon::provider
