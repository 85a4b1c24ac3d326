#include "engine/provider_connection.hpp"

#include "engine/base/no_destructor.hpp"
#include "engine/runtime/event_loop.hpp"
#include "engine/runtime/pin_authentication.hpp"
#include "log/log.hpp"
#include "provider/front/tavrin_connection.hpp"
#include "provider/join_all.hpp"
#include "support/async/process_exit.hpp"
#include "support/async/race.hpp"
#include "support/async/task.hpp"

#include <algorithm>
#include <mutex>

namespace quillon::engine {
namespace {

constexpr std::string_view kFactoryTarget = "quillon_provider::factory";
constexpr std::string_view kConnectionTarget = "quillon_openssl_common::connection";

// Connects a cluster with the provider layer.
class TavrinProviderFactory final : public ClusterProviderFactory {
 public:
  core::AsyncResult<core::SharedConnection, core::BoxedError> create_provider_connection(
      config::QuillonCluster cluster, core::SdkVersion version, std::optional<config::GlobalOptions> options) override {
    // Named, not a temporary of the await: GCC 12 mishandles those.
    provider::TavrinConnectionSettings settings;
    auto connection = co_await provider::create_tavrin_connection(std::move(cluster), std::move(options),
                                                                  std::move(version), false, std::move(settings));
    if (!connection) co_return std::unexpected(core::box_error(std::move(connection.error())));
    co_return core::SharedConnection(std::move(*connection));
  }
};

// Static and referenced without an owner, so that the library leaves nothing
// on the heap behind when it is unloaded; never destroyed, for a start-up
// under way while the process exits still calls it.
NoDestructor<TavrinProviderFactory> g_tavrin_provider_factory;

struct FactorySlot {
  std::mutex mutex;
  std::shared_ptr<ClusterProviderFactory> factory{std::shared_ptr<void>(), &*g_tavrin_provider_factory};
};

FactorySlot& factory_slot() {
  static NoDestructor<FactorySlot> slot;
  return *slot;
}

// A start-up step on the runtime, stopped once the process exits (nothing
// when it was): the exit must not wait for HSMs that do not answer, and what
// the links' TLS is made from may be gone with the exit's static destructors.
template <class T>
std::expected<std::optional<T>, RuntimeError> block_on_until_exit(asio::awaitable<T> step) {
  return block_on(support::unless_first(std::move(step), support::exit_noticed()));
}

core::Async<std::expected<core::SharedConnection, ProviderInitializationError>> instantiate_cluster_provider(
    config::QuillonCluster cluster, core::SdkVersion version, std::optional<config::GlobalOptions> options,
    std::shared_ptr<ClusterProviderFactory> factory) {
  auto type = get_cluster_provider_type(cluster.type);
  if (!type) co_return std::unexpected(std::move(type.error()));
  log::debug(kFactoryTarget, "Instantiating cluster provider of type Qv1");
  auto connection =
      co_await factory->create_provider_connection(std::move(cluster), std::move(version), std::move(options));
  if (!connection) {
    co_return std::unexpected(
        ProviderInitializationError(ProviderInitializationError::InternalProviderError{std::move(connection.error())}));
  }
  co_return std::move(*connection);
}

}  // namespace

std::expected<ProviderType, ProviderInitializationError> get_cluster_provider_type(std::string_view type) {
  if (core::cluster_type_from_str(type)) return ProviderType::Qv1;
  return std::unexpected(
      ProviderInitializationError(ProviderInitializationError::UnknownClusterType{std::string(type), "qv1, qv2m"}));
}

std::shared_ptr<ClusterProviderFactory> set_cluster_provider_factory(std::shared_ptr<ClusterProviderFactory> factory) {
  auto& slot = factory_slot();
  std::lock_guard lock(slot.mutex);
  std::swap(slot.factory, factory);
  return factory;
}

std::shared_ptr<ClusterProviderFactory> cluster_provider_factory() {
  auto& slot = factory_slot();
  std::lock_guard lock(slot.mutex);
  return slot.factory;
}

void lock_provider_factory_for_fork() noexcept {
  factory_slot().mutex.lock();
}

void unlock_provider_factory_after_fork() noexcept {
  factory_slot().mutex.unlock();
}

core::Async<std::vector<std::expected<core::SharedConnection, ProviderInitializationError>>>
create_provider_connections_from_json(std::vector<config::QuillonCluster> clusters, core::SdkVersion version,
                                      std::optional<config::GlobalOptions> options,
                                      std::shared_ptr<ClusterProviderFactory> factory) {
  log::debug(kFactoryTarget, "Found {} element(s) in clusters array", clusters.size());
  log::debug(kFactoryTarget, "Instantiating cluster providers");
  using Result = std::expected<core::SharedConnection, ProviderInitializationError>;
  // Every entry starts before any is awaited, so the clusters connect side by
  // side and one entry's failure leaves the others alone; a start-up stopped
  // (at exit) stops them with it.
  std::vector<asio::awaitable<Result>> entries;
  entries.reserve(clusters.size());
  for (auto& cluster : clusters) {
    entries.push_back(instantiate_cluster_provider(std::move(cluster), version, options, factory));
  }
  auto results = co_await provider::join_all(std::move(entries));
  log::debug(kFactoryTarget, "Finished instantiating cluster providers");
  co_return results;
}

std::expected<core::SharedConnection, InitializationError> create_provider_connection_from_config_inner(
    const SdkConfig& sdk_config) {
  core::SdkVersion version = core::SdkVersion::create(core::SdkType::OpenSSL);
  auto outcome = block_on_until_exit(create_provider_connections_from_json(
      sdk_config.config.clusters, version, sdk_config.config.options, cluster_provider_factory()));
  if (!outcome) {
    log::error(kConnectionTarget, "Runtime not initialized");
    return std::unexpected(InitializationError(InitializationError::Runtime{}));
  }
  if (!*outcome) return std::unexpected(InitializationError(InitializationError::Exiting{}));
  auto& results = **outcome;
  // A cluster whose connect saw the exit before the race above did failed
  // for the exit's sake: the start-up ends as the exit's, whatever else it
  // met, and is told as such.
  const bool failed = std::any_of(results.begin(), results.end(), [](const auto& result) { return !result; });
  if (failed && process_exiting()) return std::unexpected(InitializationError(InitializationError::Exiting{}));
  log::trace(kConnectionTarget, "Received result for creating provider connection");
  if (results.size() != 1) {
    // Connections that did come up are dropped here, which closes them.
    return std::unexpected(InitializationError(InitializationError::ClusterCount{results.size()}));
  }
  log::trace(kConnectionTarget, "One provider connection creation result is received");
  auto& result = results.front();
  if (!result) {
    return std::unexpected(
        InitializationError(InitializationError::ProviderCreation{core::box_error(std::move(result.error()))}));
  }
  return std::move(*result);
}

std::expected<EnvVariablePinBasedAuthentication, InitializationError> login_credential_from_environment() {
  const core::Role role = core::Role::CryptoUser();
  std::string_view variable = kPinVariable;
  auto strategy = EnvVariablePinBasedAuthentication::create(role, variable);
  using Reason = EnvVariablePinBasedAuthenticationCreationError::Reason;
  // The first variable that is set but unreadable is named: "not set" would
  // send the operator looking for a variable that is there.
  std::optional<std::string> unreadable;
  if (!strategy) {
    if (strategy.error().reason == Reason::NotUnicode) unreadable = strategy.error().variable_name;
    variable = kFallbackPinVariable;
    strategy = EnvVariablePinBasedAuthentication::create(role, variable);
    if (!strategy && !unreadable && strategy.error().reason == Reason::NotUnicode) {
      unreadable = strategy.error().variable_name;
    }
  }
  if (!strategy && unreadable) {
    return std::unexpected(InitializationError(InitializationError::PinNotUtf8{std::move(*unreadable)}));
  }
  if (!strategy) return std::unexpected(InitializationError(InitializationError::PinNotSet{}));
  if (!strategy->has_user_and_password()) {
    return std::unexpected(InitializationError(InitializationError::PinMalformed{std::string(variable)}));
  }
  return std::move(*strategy);
}

std::expected<core::SharedSession, InitializationError> initialize_inner(core::SharedConnection provider) {
  auto credential = login_credential_from_environment();
  if (!credential) return std::unexpected(std::move(credential.error()));
  return initialize_inner(std::move(provider), *credential);
}

std::expected<core::SharedSession, InitializationError> initialize_inner(
    core::SharedConnection provider, const EnvVariablePinBasedAuthentication& credential) {
  log::info(kConnectionTarget, "Successfully initialized SDK configuration");
  auto opening = block_on_until_exit(provider->open_session(core::SessionType::ReadWrite));
  provider.reset();
  if (!opening) return std::unexpected(InitializationError(InitializationError::Runtime{}));
  if (!*opening) return std::unexpected(InitializationError(InitializationError::Exiting{}));
  auto& opened = **opening;
  // Refused once the process exits, the open failed for the exit's sake (its
  // link's connect gave up for it), whatever the refusal says.
  if (!opened && process_exiting()) return std::unexpected(InitializationError(InitializationError::Exiting{}));
  if (!opened) return std::unexpected(InitializationError(std::move(opened.error())));
  core::SharedSession session = std::move(*opened);

  auto login = block_on_until_exit(session->login(credential));
  if (!login) return std::unexpected(InitializationError(InitializationError::Runtime{}));
  if (!*login) return std::unexpected(InitializationError(InitializationError::Exiting{}));
  auto& logged_in = **login;
  if (logged_in) {
    log::info(kConnectionTarget, "Successfully logged in");
    return session;
  }
  // The session was opened for this login only; its outcome no longer matters.
  (void)block_on_until_exit(session->close_session());
  return std::unexpected(InitializationError(std::move(logged_in.error())));
}

}  // namespace quillon::engine
