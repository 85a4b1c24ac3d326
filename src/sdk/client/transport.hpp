#pragma once
// Inside the client module only: what a connector is made of, and the call
// that carries one request over a pooled or new connection.

#include "sdk/client/https_client.hpp"

#include <memory>
#include <optional>
#include <utility>

namespace quillon::sdk::client::detail {

struct TlsConfig;
class Pool;

// The TLS client configuration of one connector (current flavour) or of the
// process (legacy flavour). Building it reads the native roots once per
// process.
std::shared_ptr<const TlsConfig> build_tls_config(const TlsContext& context, Flavour flavour);
std::shared_ptr<Pool> new_pool();

struct ConnectorCore {
  Flavour flavour = Flavour::Current;
  std::shared_ptr<const TlsConfig> tls;
  std::shared_ptr<Pool> pool;
  std::optional<Duration> connect_timeout;
  std::optional<Duration> read_timeout;
  SharedAsyncSleep sleep;
  SharedTimeSource time_source;
};

HttpConnectorFuture call(std::shared_ptr<const ConnectorCore> core, http::Request request);

}  // namespace quillon::sdk::client::detail
