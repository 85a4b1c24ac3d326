/*
 * Keeps the list of weak session links and walks it for removal, listing and clean-up. Adding and
 * removing share the gate while a clean-up takes it alone, and where both are used the mutex is
 * locked only after the gate has been awaited. The clean-up copies the links into one step per
 * entry, then runs the steps with the gate still held but the mutex free.
 */
#include "provider/session_registry.hpp"

#include "provider/join_all.hpp"
#include "provider/session.hpp"
#include "support/async/asio_alias.hpp"

namespace quillon::provider {

namespace {

// The result carries no outcome: it is true whenever the clean-up finishes without throwing.
asio::awaitable<bool> clean_up_one(std::weak_ptr<TavrinSession> session, std::shared_ptr<HsmConnection> connection) {
  co_await clean_up_session_for_hsm_connection(std::move(session), std::move(connection));
  co_return true;
}

}  // namespace

asio::awaitable<void> ProviderSessions::track_provider_session(std::weak_ptr<TavrinSession> session) {
  auto self = shared_from_this();
  auto gate = co_await self->gate_.read();
  const std::lock_guard lock(self->mutex_);
  self->sessions_.push_back(std::move(session));
}

asio::awaitable<void> ProviderSessions::remove_provider_session(std::shared_ptr<TavrinSession> session) {
  auto self = shared_from_this();
  auto gate = co_await self->gate_.read();
  const std::lock_guard lock(self->mutex_);
  auto& sessions = self->sessions_;
  for (auto entry = sessions.begin(); entry != sessions.end(); ++entry) {
    // The temporary owner keeps the session alive while it is compared.
    auto live = entry->lock();
    if (live && *live == *session) {
      sessions.erase(entry);
      break;
    }
  }
}

// No gate is taken here, so the list can be read while a clean-up is running.
asio::awaitable<std::vector<std::shared_ptr<TavrinSession>>> ProviderSessions::live_sessions() {
  auto self = shared_from_this();
  const std::lock_guard lock(self->mutex_);
  std::vector<std::shared_ptr<TavrinSession>> out;
  out.reserve(self->sessions_.size());
  for (const auto& entry : self->sessions_) {
    if (auto live = entry.lock()) out.push_back(std::move(live));
  }
  co_return out;
}

asio::awaitable<void> ProviderSessions::clean_up_for_hsm_connection(std::shared_ptr<HsmConnection> connection) {
  auto self = shared_from_this();
  // Held for the whole clean-up: a session is opened or closed only once its
  // keys on the lost HSM have been let go of.
  auto gate = co_await self->gate_.write();
  std::vector<asio::awaitable<bool>> steps;
  {
    const std::lock_guard lock(self->mutex_);
    steps.reserve(self->sessions_.size());
    for (const auto& entry : self->sessions_) steps.push_back(clean_up_one(entry, connection));
  }
  co_await join_all(std::move(steps));
}

}  // namespace quillon::provider
