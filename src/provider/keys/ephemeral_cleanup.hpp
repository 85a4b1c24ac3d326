#pragma once
// Taking a session's keys down again. At logout and session close every
// session key is deleted on its HSM, the session's list is emptied and the
// keys' trackers are removed, whatever the HSMs answered. When one HSM's
// connection is cleaned up, the session keys that lived there are detached
// from it and lose their trackers; nothing is sent.

#include "provider/keys/key_host.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>

namespace quillon::provider {

inline constexpr std::string_view kCleanupTarget = "quillon_provider::qv1::session::key_management::cleanup";

boost::asio::awaitable<void> clean_up_ephemeral_keys(std::shared_ptr<KeySession> session);
boost::asio::awaitable<void> clean_up_ephemeral_keys_for_hsm_connection(std::shared_ptr<KeySession> session,
                                                                        std::shared_ptr<HsmConnection> connection);

}  // namespace quillon::provider
