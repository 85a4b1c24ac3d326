/*
 * Gives both connection choices the same deterministic answer, the front candidate or null when
 * there is none, and makes removing a session a no-op that completes at once without touching the
 * host's state.
 */
#include "session_key_host.hpp"

namespace quillon::provider::testing {

asio::awaitable<std::shared_ptr<HsmConnection>> SessionKeyHost::get_hsm_connection(
    std::vector<std::shared_ptr<HsmConnection>> candidates) {
  co_return candidates.empty() ? nullptr : candidates.front();
}

asio::awaitable<std::shared_ptr<HsmConnection>> SessionKeyHost::choose_hsm_connection(
    std::vector<std::shared_ptr<HsmConnection>> candidates) {
  co_return candidates.empty() ? nullptr : candidates.front();
}

asio::awaitable<void> SessionKeyHost::remove_provider_session(std::shared_ptr<TavrinSession>) {
  co_return;
}

}  // namespace quillon::provider::testing
