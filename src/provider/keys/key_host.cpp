#include "provider/keys/key_host.hpp"

#include "log/log.hpp"
#include "provider/hsm_connection.hpp"
#include "provider/keys/hsm_key.hpp"
#include "provider/keys/key_availability.hpp"
#include "provider/keys/key_binding.hpp"
#include "support/async/asio_alias.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>

namespace quillon::provider {

using ConnectionResult = std::expected<std::shared_ptr<HsmConnection>, GetHsmConnectionError>;

std::vector<CreationCandidate> creation_candidates(KeyRegistry& registry,
                                                   const std::vector<std::shared_ptr<HsmConnection>>& connections) {
  std::vector<CreationCandidate> candidates;
  candidates.reserve(connections.size());
  for (const auto& connection : connections) {
    const auto own_answers = read_keep_alives(*connection, connections);
    candidates.push_back(CreationCandidate{
        connection->hsm_info(),
        !registry.creation_pace.late_for_creation(connection->hsm_info(), own_answers) &&
            !silent_for_creation(*connection),
        registry.cluster_repair.owes(repair_name(*connection)),
        registry.cluster_repair.lacks(repair_name(*connection)),
    });
  }
  return candidates;
}

std::shared_ptr<HsmConnection> KeyHost::choose_creating_connection(
    const std::vector<std::shared_ptr<HsmConnection>>& candidates, ChoiceFor scope) {
  auto& registry = key_registry();
  const auto chosen = registry.creating_hsm.choose(creation_candidates(registry, candidates), scope);
  return chosen ? candidates[*chosen] : nullptr;
}

std::expected<std::shared_ptr<KeyHost>, GetHsmConnectionError> KeySession::provider_connection_arc() const {
  auto host = host_.lock();
  if (!host) return std::unexpected(GetHsmConnectionError(GetHsmConnectionError::ProviderDisconnected));
  return host;
}

asio::awaitable<std::expected<std::vector<std::shared_ptr<HsmConnection>>, GetHsmConnectionError>>
KeySession::get_hsm_connections(std::shared_ptr<KeySession> session) {
  auto host = session->provider_connection_arc();
  if (!host) co_return std::unexpected(host.error());
  auto connections = co_await (*host)->get_hsm_connections();
  if (connections.empty()) co_return std::unexpected(GetHsmConnectionError(GetHsmConnectionError::HsmDisconnected));
  co_return connections;
}

namespace {

using Connections = std::vector<std::shared_ptr<HsmConnection>>;
using ConnectionsResult = std::expected<Connections, GetHsmConnectionError>;

std::unexpected<GetHsmConnectionError> routing_error(GetHsmConnectionErrorKind kind) {
  return std::unexpected(GetHsmConnectionError(kind));
}

std::string debug_connections(const Connections& connections) {
  std::string out = "[";
  for (const auto& connection : connections) {
    if (out.size() > 1) out += ", ";
    out += connection->debug_string();
  }
  return out + "]";
}

asio::awaitable<ConnectionsResult> candidates_for(std::shared_ptr<KeySession> session, HsmKey key) {
  if (const auto* ephemeral = key.ephemeral()) {
    co_return co_await KeySession::get_hsm_connections_for_ephemeral_key(session, *ephemeral);
  }
  co_return co_await KeySession::get_hsm_connections_for_persistent_key(session, *key.persistent());
}

}  // namespace

asio::awaitable<ConnectionsResult> KeySession::get_hsm_connections_for_persistent_key(
    std::shared_ptr<KeySession> session, std::shared_ptr<PersistentHsmKey> key) {
  for (;;) {
    Connections usable;
    KeySettings settings;
    {
      auto host = session->provider_connection_arc();
      if (!host) co_return std::unexpected(host.error());
      usable = co_await (*host)->get_hsm_connections();
      settings = (*host)->key_registry().settings;
    }
    if (!key->binding()) co_return co_await get_persistent_key_available_connections(std::move(usable), std::move(key));
    auto holders = co_await get_persistent_key_available_connections(usable, key);
    if (!holders.empty()) co_return holders;
    // A bound key serves only on the HSMs seen to hold it over their live
    // connection, and its handle may come from HSMs seen so before they went
    // away: an HSM connected again since (back from an outage that caught the
    // use as it looked the key up) is asked now, as the handle's look asks
    // one, rather than the use failing while that HSM holds the key.
    co_await ask_due_bound_key_holders(key, usable, settings);
    holders = co_await get_persistent_key_available_connections(usable, key);
    if (!holders.empty()) co_return holders;
    // One lost as it was asked (the HSMs going down again) tells nothing of
    // the HSMs usable now: they are listed again, and waited for once none is.
    const auto lost = std::find_if(usable.begin(), usable.end(),
                                   [](const std::shared_ptr<HsmConnection>& c) { return !c->healthy_now(); });
    if (lost == usable.end()) co_return holders;
    log::debug(kKeyTarget, "HSM {} was lost as it was asked whether it holds key {}: looking again",
               (*lost)->to_string(), key->handle());
  }
}

asio::awaitable<ConnectionsResult> KeySession::get_hsm_connections_for_ephemeral_key(
    std::shared_ptr<KeySession> session, std::shared_ptr<EphemeralHsmKey> key) {
  auto link = co_await EphemeralHsmKey::connection_link(key);
  // A detached key has no HSM left to serve it; the provider connection is
  // not worth asking.
  if (!link) co_return routing_error(GetHsmConnectionError::NoMatchingHsmFound);
  auto linked = link->lock();
  if (!linked) co_return routing_error(GetHsmConnectionError::ProviderDisconnected);
  log::trace(kKeyTarget, "Found Hsm Connection");
  Connections usable;
  {
    auto host = session->provider_connection_arc();
    if (!host) co_return std::unexpected(host.error());
    usable = co_await (*host)->get_hsm_connections();
  }
  // A repair of the key's HSM may have let go of it while the usable HSMs
  // were listed: the HSM reconnected since keeps nothing of it, and its
  // handle there may name another key by now.
  auto still_linked = co_await EphemeralHsmKey::connection_link(key);
  if (!still_linked) co_return routing_error(GetHsmConnectionError::NoMatchingHsmFound);
  // What is returned always comes from the current pool: a key is never
  // routed to an HSM that is not usable now, and a newer connection object
  // to the same HSM serves it too.
  Connections matching;
  for (auto& connection : usable) {
    if (connection == linked || connection->hsm_info() == linked->hsm_info()) matching.push_back(std::move(connection));
  }
  if (matching.empty()) {
    log::error(kKeyTarget, "No Hsm Connections found");
    co_return routing_error(GetHsmConnectionError::HsmDisconnected);
  }
  co_return matching;
}

asio::awaitable<ConnectionResult> KeySession::get_hsm_connection_for_ephemeral_key(
    std::shared_ptr<KeySession> session, std::shared_ptr<EphemeralHsmKey> key) {
  auto candidates = co_await get_hsm_connections_for_ephemeral_key(std::move(session), std::move(key));
  if (!candidates) co_return std::unexpected(candidates.error());
  if (candidates->size() == 1) {
    log::trace(kKeyTarget, "Found equivalent HSM Connection");
  } else {
    log::warn(kKeyTarget, "UX000: Unexpectedly found more than one hsm_connection");
  }
  co_return std::move(candidates->back());
}

asio::awaitable<ConnectionResult> KeySession::get_hsm_connection_for_persistent_key(
    std::shared_ptr<KeySession> session, std::shared_ptr<PersistentHsmKey> key) {
  auto candidates = co_await get_hsm_connections_for_persistent_key(session, key);
  if (!candidates) co_return std::unexpected(candidates.error());
  // The descriptions are built only for a printed line: this runs on every
  // signature's routing.
  const bool tracing = log::enabled(log::Level::Trace, kKeyTarget);
  if (tracing) {
    log::trace(kKeyTarget, "Choosing between connections for key: {} {}", key->debug_string(),
               debug_connections(*candidates));
  }
  auto host = session->provider_connection_arc();
  if (!host) co_return std::unexpected(host.error());
  auto chosen = co_await (*host)->choose_hsm_connection(std::move(*candidates));
  if (!chosen) co_return routing_error(GetHsmConnectionError::HsmDisconnected);
  if (tracing)
    log::trace(kKeyTarget, "Chosen connection for key: {} is {}", key->debug_string(), chosen->debug_string());
  co_return chosen;
}

asio::awaitable<ConnectionResult> KeySession::get_hsm_connection_for_key(std::shared_ptr<KeySession> session,
                                                                         HsmKey key) {
  if (const auto* ephemeral = key.ephemeral()) {
    co_return co_await get_hsm_connection_for_ephemeral_key(std::move(session), *ephemeral);
  }
  co_return co_await get_hsm_connection_for_persistent_key(std::move(session), *key.persistent());
}

asio::awaitable<ConnectionResult> KeySession::get_hsm_connection_for_keys(std::shared_ptr<KeySession> session,
                                                                          HsmKey first, HsmKey second) {
  auto first_candidates = co_await candidates_for(session, std::move(first));
  if (!first_candidates) co_return std::unexpected(first_candidates.error());
  auto second_candidates = co_await candidates_for(session, std::move(second));
  if (!second_candidates) co_return std::unexpected(second_candidates.error());

  // One member per HSM: equal addresses collapse.
  auto by_hsm = [](Connections connections) {
    std::unordered_map<link::HsmInfo, std::shared_ptr<HsmConnection>> set;
    for (auto& connection : connections) set.try_emplace(connection->hsm_info(), std::move(connection));
    return set;
  };
  auto first_set = by_hsm(std::move(*first_candidates));
  auto second_set = by_hsm(std::move(*second_candidates));
  const bool first_is_smaller = first_set.size() <= second_set.size();
  auto& smaller = first_is_smaller ? first_set : second_set;
  const auto& larger = first_is_smaller ? second_set : first_set;
  Connections both;
  for (auto& [info, connection] : smaller) {
    if (larger.contains(info)) both.push_back(std::move(connection));
  }
  if (both.empty()) co_return routing_error(GetHsmConnectionError::NoMatchingHsmFound);

  auto host = session->provider_connection_arc();
  if (!host) co_return std::unexpected(host.error());
  auto chosen = co_await (*host)->choose_hsm_connection(std::move(both));
  if (!chosen) co_return routing_error(GetHsmConnectionError::HsmDisconnected);
  if (log::enabled(log::Level::Trace, kKeyTarget))
    log::trace(kKeyTarget, "Chosen connection: {}", chosen->debug_string());
  co_return chosen;
}

}  // namespace quillon::provider
