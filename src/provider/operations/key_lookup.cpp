#include "provider/operations/key_lookup.hpp"

#include "provider/hsm_connection.hpp"
#include "provider/keys/hsm_key.hpp"
#include "provider/keys/key_availability.hpp"
#include "provider/keys/key_binding.hpp"

#include <boost/asio/this_coro.hpp>

#include <optional>
#include <utility>

namespace quillon::provider::operations {

namespace {

std::uint64_t reference_value(std::span<const std::uint8_t> reference) {
  std::uint64_t number = 0;
  for (std::uint8_t byte : reference) number = (number << 8) | byte;
  return number;
}

void trace(std::string_view target, std::string_view text) {
  if (!text.empty()) log::trace(target, "{}", text);
}

// A bound key (a host key file's) is routed from what the cluster holds now,
// in one pass: the usable connections listed once, the handle, the key's
// holders among them and the balancer's pick decided in memory, the session
// handle read at once (the holders from the reading the handle was decided
// by). Whatever would wait (nothing usable this moment, the
// two-HSM rule not met by the HSMs known to hold the key, no pick) is left to
// the road that waits; so is a route whose trace lines are printed, which
// that road prints.
std::optional<KeyOnHsm> route_bound_key_now(const std::shared_ptr<KeySession>& key_session, const HsmKey& key,
                                            const boost::asio::any_io_executor& executor) {
  const auto* persistent = key.persistent();
  if (persistent == nullptr || !(*persistent)->binding() || log::enabled(log::Level::Trace, kKeyTarget)) {
    return std::nullopt;
  }
  auto host = key_session->provider_connection_arc();
  if (!host) return std::nullopt;
  auto usable = (*host)->usable_connections_now();
  if (usable.empty()) return std::nullopt;
  auto handle = bound_key_handle_and_holders_now(**persistent, usable, (*host)->key_registry().settings, executor);
  if (!handle || usable.empty()) return std::nullopt;
  auto chosen = (*host)->choose_hsm_connection_now(usable);
  if (!chosen) return std::nullopt;
  auto session_handle = chosen->cryptographic_session_handle_now();
  if (!session_handle) return std::nullopt;
  return KeyOnHsm{std::move(chosen), *handle, *session_handle, key_session, *persistent};
}

}  // namespace

boost::asio::awaitable<std::expected<KeyOnHsm, KeyLookupFailure>> find_key_on_hsm(
    std::shared_ptr<TavrinSession> session, std::unique_ptr<core::Key> key, KeyLookupLog log_texts) {
  using Kind = KeyLookupFailure::Kind;
  const HsmKey* ours = key ? as_hsm_key(*key) : nullptr;
  if (!ours) co_return std::unexpected(KeyLookupFailure{Kind::NotOurKey, std::nullopt, 0});
  const HsmKey hsm_key = *ours;
  trace(log_texts.target, log_texts.found_key);
  const boost::asio::any_io_executor executor = co_await boost::asio::this_coro::executor;
  if (auto routed = route_bound_key_now(session->key_session(), hsm_key, executor)) {
    if (!log_texts.handle.empty()) log::trace(log_texts.target, fmt::runtime(log_texts.handle), routed->key_handle);
    trace(log_texts.target, log_texts.connection);
    if (!log_texts.session_handle.empty()) {
      log::trace(log_texts.target, fmt::runtime(log_texts.session_handle), routed->session_handle);
    }
    co_return std::move(*routed);
  }
  auto handle = co_await get_hsm_handle(session->key_session(), hsm_key);
  if (!handle) co_return std::unexpected(KeyLookupFailure{Kind::Connection, handle.error(), 0});
  if (!*handle) {
    co_return std::unexpected(
        KeyLookupFailure{Kind::Unavailable, std::nullopt, reference_value(hsm_key.key_reference())});
  }
  if (!log_texts.handle.empty()) log::trace(log_texts.target, fmt::runtime(log_texts.handle), **handle);
  // The HSM chosen may be lost before its session is read (the HSMs going
  // down one after another): that says nothing of the others. The next
  // choice is among the HSMs usable then, and once none is it waits for one
  // as every request does; each choice again follows a loss.
  for (;;) {
    auto connection = co_await KeySession::get_hsm_connection_for_key(session->key_session(), hsm_key);
    if (!connection) co_return std::unexpected(KeyLookupFailure{Kind::Connection, connection.error(), 0});
    trace(log_texts.target, log_texts.connection);
    auto session_handle = co_await (*connection)->get_hsm_cryptographic_session_handle();
    if (!session_handle) {
      log::debug(kKeyTarget, "HSM {} was lost as it was chosen for a key's operation: choosing again",
                 (*connection)->to_string());
      continue;
    }
    if (!log_texts.session_handle.empty()) {
      log::trace(log_texts.target, fmt::runtime(log_texts.session_handle), *session_handle);
    }
    auto persistent = hsm_key.persistent();
    co_return KeyOnHsm{std::move(*connection), **handle, *session_handle, session->key_session(),
                       persistent ? *persistent : nullptr};
  }
}

}  // namespace quillon::provider::operations
