#pragma once
// `ProviderSessions`: the sessions opened on one provider connection, as weak
// links in the order they were opened. The list never keeps a session alive;
// a session closed by its owner is forgotten, one merely released leaves a
// dead link that searches pass over. The login replay's clean-up and the
// logout reach the open sessions through it.
//
// Every signature opens and closes a session, so tracking must cost no
// hand-off between callers: the list itself is guarded by a plain mutex,
// held for no await, and opening or closing shares `gate_` with the others,
// which only a clean-up takes alone (a session is opened or closed only once
// the keys of every session on a lost HSM have been let go of).

#include "provider/state_updater.hpp"
#include "support/async/async_rw_lock.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <mutex>
#include <vector>

namespace quillon::provider {

class HsmConnection;
class TavrinSession;

class ProviderSessions final : public SessionsCleanup, public std::enable_shared_from_this<ProviderSessions> {
 public:
  // Appends, waiting only for a clean-up under way.
  boost::asio::awaitable<void> track_provider_session(std::weak_ptr<TavrinSession> session);
  // Removes the first entry whose session still exists and equals `session`,
  // keeping the order of the rest; nothing when none matches.
  boost::asio::awaitable<void> remove_provider_session(std::shared_ptr<TavrinSession> session);
  // The sessions that still exist, in opening order.
  boost::asio::awaitable<std::vector<std::shared_ptr<TavrinSession>>> live_sessions();

  // Every session that still exists lets go of its session keys on the HSM
  // of `connection`, all at once; nothing is sent.
  boost::asio::awaitable<void> clean_up_for_hsm_connection(std::shared_ptr<HsmConnection> connection) override;

 private:
  support::AsyncRwLock gate_;
  std::mutex mutex_;
  std::vector<std::weak_ptr<TavrinSession>> sessions_;
};

}  // namespace quillon::provider
