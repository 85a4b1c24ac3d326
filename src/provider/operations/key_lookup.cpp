#include "provider/operations/key_lookup.hpp"

#include "provider/hsm_connection.hpp"
#include "provider/keys/hsm_key.hpp"
#include "provider/keys/key_availability.hpp"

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

}  // namespace

boost::asio::awaitable<std::expected<KeyOnHsm, KeyLookupFailure>> find_key_on_hsm(
    std::shared_ptr<TavrinSession> session, std::unique_ptr<core::Key> key, KeyLookupLog log_texts) {
  using Kind = KeyLookupFailure::Kind;
  const HsmKey* ours = key ? as_hsm_key(*key) : nullptr;
  if (!ours) co_return std::unexpected(KeyLookupFailure{Kind::NotOurKey, std::nullopt, 0});
  const HsmKey hsm_key = *ours;
  trace(log_texts.target, log_texts.found_key);
  auto handle = co_await get_hsm_handle(session->key_session(), hsm_key);
  if (!handle) co_return std::unexpected(KeyLookupFailure{Kind::Connection, handle.error(), 0});
  if (!*handle) {
    co_return std::unexpected(
        KeyLookupFailure{Kind::Unavailable, std::nullopt, reference_value(hsm_key.key_reference())});
  }
  if (!log_texts.handle.empty()) log::trace(log_texts.target, fmt::runtime(log_texts.handle), **handle);
  auto connection = co_await KeySession::get_hsm_connection_for_key(session->key_session(), hsm_key);
  if (!connection) co_return std::unexpected(KeyLookupFailure{Kind::Connection, connection.error(), 0});
  trace(log_texts.target, log_texts.connection);
  auto session_handle = co_await (*connection)->get_hsm_cryptographic_session_handle();
  if (!session_handle) co_return std::unexpected(KeyLookupFailure{Kind::NoSessionHandle, std::nullopt, 0});
  if (!log_texts.session_handle.empty()) {
    log::trace(log_texts.target, fmt::runtime(log_texts.session_handle), *session_handle);
  }
  auto persistent = hsm_key.persistent();
  co_return KeyOnHsm{std::move(*connection), **handle, *session_handle, session->key_session(),
                     persistent ? *persistent : nullptr};
}

}  // namespace quillon::provider::operations
