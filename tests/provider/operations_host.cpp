/*
 * Settles on the first candidate connection, or null when the list is empty, and finishes a
 * session's removal without doing anything.
 */
#include "operations_host.hpp"

namespace quillon::provider::testing {

asio::awaitable<std::shared_ptr<HsmConnection>> OperationsHost::get_hsm_connection(
    std::vector<std::shared_ptr<HsmConnection>> candidates) {
  co_return candidates.empty() ? nullptr : candidates.front();
}

asio::awaitable<void> OperationsHost::remove_provider_session(std::shared_ptr<TavrinSession>) {
  co_return;
}

}  // namespace quillon::provider::testing
