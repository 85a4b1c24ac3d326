#include "provider/session_registry.hpp"

#include "log/log.hpp"
#include "provider/hsm_connection.hpp"
#include "provider/session.hpp"

namespace quillon::provider {

namespace asio = boost::asio;

asio::awaitable<void> ProviderSessions::track_provider_session(std::weak_ptr<TavrinSession> session) {
  auto self = shared_from_this();
  auto guard = co_await self->lock_.write();
  self->sessions_.push_back(std::move(session));
}

asio::awaitable<void> ProviderSessions::remove_provider_session(std::shared_ptr<TavrinSession> session) {
  auto self = shared_from_this();
  auto guard = co_await self->lock_.write();
  auto& sessions = self->sessions_;
  for (auto entry = sessions.begin(); entry != sessions.end(); ++entry) {
    auto live = entry->lock();
    if (live && *live == *session) {
      sessions.erase(entry);
      break;
    }
  }
}

asio::awaitable<std::vector<std::shared_ptr<TavrinSession>>> ProviderSessions::live_sessions() {
  auto self = shared_from_this();
  auto guard = co_await self->lock_.read();
  std::vector<std::shared_ptr<TavrinSession>> out;
  out.reserve(self->sessions_.size());
  for (const auto& entry : self->sessions_) {
    if (auto live = entry.lock()) out.push_back(std::move(live));
  }
  co_return out;
}

asio::awaitable<void> ProviderSessions::clean_up_for_hsm_connection(std::shared_ptr<HsmConnection> connection) {
  // Sessions keep nothing that lives on one HSM only until they create
  // ephemeral keys; the clean-up of those keys hooks in here.
  log::trace(kSessionTarget, "No session state to clean up for {}", connection->to_string());
  co_return;
}

}  // namespace quillon::provider
