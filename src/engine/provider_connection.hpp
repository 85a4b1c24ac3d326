#pragma once
// From the loaded configuration to a logged-in cluster: one provider
// connection per cluster entry (exactly one entry is allowed), then a
// read-write session on it logged in with the credentials from the
// environment.
//
// Connecting a cluster is the provider layer's work and reaches the engine
// through `ClusterProviderFactory`; tests install factories of their own.

#include "config/quillon_config.hpp"
#include "core/client_identity.hpp"
#include "core/session/async.hpp"
#include "core/session/connection.hpp"
#include "engine/initialization_error.hpp"
#include "engine/runtime/pin_authentication.hpp"
#include "engine/runtime/start_up.hpp"
#include "error/inner_error.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace quillon::engine {

enum class ProviderType { Qv1 };

// Exactly "qv1" or "qv2m" (both served by the same provider).
std::expected<ProviderType, ProviderInitializationError> get_cluster_provider_type(std::string_view type);

class ClusterProviderFactory {
 public:
  virtual ~ClusterProviderFactory() = default;
  // Connects one cluster's HSMs; the error is the provider's own.
  virtual core::AsyncResult<core::SharedConnection, core::BoxedError> create_provider_connection(
      config::QuillonCluster cluster, core::SdkVersion version, std::optional<config::GlobalOptions> options) = 0;
};

// The factory start-up uses; the returned one is the factory it replaced.
std::shared_ptr<ClusterProviderFactory> set_cluster_provider_factory(std::shared_ptr<ClusterProviderFactory> factory);
std::shared_ptr<ClusterProviderFactory> cluster_provider_factory();
// Around a fork, which a start-up on another thread may be in the middle of:
// the forking thread holds the factory's lock, released in the parent and
// in the child.
void lock_provider_factory_for_fork() noexcept;
void unlock_provider_factory_after_fork() noexcept;

// Connects every entry concurrently; one result per entry, in entry order.
core::Async<std::vector<std::expected<core::SharedConnection, ProviderInitializationError>>>
create_provider_connections_from_json(std::vector<config::QuillonCluster> clusters, core::SdkVersion version,
                                      std::optional<config::GlobalOptions> options,
                                      std::shared_ptr<ClusterProviderFactory> factory);

std::expected<core::SharedConnection, InitializationError> create_provider_connection_from_config_inner(
    const SdkConfig& sdk_config);

// The login credential from QUILLON_PIN, or from zelkfips_password when
// QUILLON_PIN is not set or not UTF-8. It must be `user:password` with
// neither part empty; the start-up asks for it before it opens any link, so
// a host without it costs the HSMs no connection. A failure names the
// variable, never its value.
std::expected<EnvVariablePinBasedAuthentication, InitializationError> login_credential_from_environment();

// Logs in on the connection with `credential`, or with the one from the
// environment; the connection is released before returning.
std::expected<core::SharedSession, InitializationError> initialize_inner(
    core::SharedConnection provider, const EnvVariablePinBasedAuthentication& credential);
std::expected<core::SharedSession, InitializationError> initialize_inner(core::SharedConnection provider);

}  // namespace quillon::engine
