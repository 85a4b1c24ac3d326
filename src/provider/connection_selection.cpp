#include "provider/connection_selection.hpp"

#include "log/log.hpp"
#include "support/async/asio_alias.hpp"

namespace quillon::provider {
namespace {

// The support library's retry lines, so every retrying operation reads alike.
constexpr std::string_view kRetryTarget = "quillon_utils::retry";
constexpr std::string_view kOperation = "get_hsm_connection";

}  // namespace

asio::awaitable<std::expected<std::vector<std::shared_ptr<HsmConnection>>, GetHsmConnectionRetryError>>
get_hsm_connection_result(std::shared_ptr<ConnectionPool> pool) {
  auto healthy = co_await ConnectionPool::get_hsm_connections(std::move(pool));
  if (healthy.empty()) co_return std::unexpected(GetHsmConnectionRetryError{});
  co_return healthy;
}

asio::awaitable<std::vector<std::shared_ptr<HsmConnection>>> get_usable_hsm_connections(
    std::shared_ptr<ConnectionPool> pool, ConnectionSelectionSettings settings) {
  for (std::uint32_t attempt = 0;; ++attempt) {
    auto found = co_await get_hsm_connection_result(pool);
    if (found) co_return std::move(*found);
    const std::string text = found.error().to_string();
    if (attempt >= settings.retries) {
      log::error(kRetryTarget, "Operation {} failed after {} retries with error: {}", kOperation, settings.retries,
                 text);
      co_return std::vector<std::shared_ptr<HsmConnection>>{};
    }
    log::warn(kRetryTarget, "Receive error: {}. For Operation {}. Going to retry. Attempts {}/{}", text, kOperation,
              attempt, settings.retries);
    // The monitor tries the HSMs now, not at its next period.
    pool->signal_waiting_caller();
    co_await settings.sleep(settings.delay);
  }
}

}  // namespace quillon::provider
