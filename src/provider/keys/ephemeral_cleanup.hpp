#pragma once
// Taking a session's keys down again. At logout and session close every
// session key is deleted on its HSM, the session's list is emptied and the
// keys' trackers are removed, whatever the HSMs answered. When one HSM's
// connection is cleaned up, the session keys that lived there are detached
// from it and lose their trackers; nothing is sent.

#include "provider/keys/key_host.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>

namespace quillon::provider {

inline constexpr std::string_view kCleanupTarget = "quillon_provider::qv1::session::key_management::cleanup";

boost::asio::awaitable<void> clean_up_ephemeral_keys(std::shared_ptr<KeySession> session);
// `on_list_held` runs once the session's list is held, before any key is
// looked at: whatever it says is true of every key the clean-up will see,
// including one whose delete is under way.
boost::asio::awaitable<void> clean_up_ephemeral_keys_for_hsm_connection(std::shared_ptr<KeySession> session,
                                                                        std::shared_ptr<HsmConnection> connection,
                                                                        std::function<void()> on_list_held = {});

}  // namespace quillon::provider
