#pragma once
// The live connection of one HSM and the sequence that builds it.
//
// `create_hsm_connection` opens the management link, runs the server
// handshake on it, sets up and authorises its end-to-end session, starts the
// connection's out-of-band task, opens and prepares a separate cryptographic
// link unless told to share one, and reads the partition information. The
// result, an `HsmConnectionInternal`, owns the links and their sessions;
// every request of the HSM goes through it, and it answers the connection's
// keep-alive worker. Nothing in it changes after the connect; dropping the
// last reference closes the links, and with them the out-of-band task ends.

#include "config/network_data.hpp"
#include "core/client_identity.hpp"
#include "link/authentication_data.hpp"
#include "link/e2e/e2e_connection.hpp"
#include "link/hsm_info.hpp"
#include "link/keep_alive_settings.hpp"
#include "link/keep_alive_worker.hpp"
#include "link/server_connection.hpp"
#include "provider/cluster_message_receiver.hpp"
#include "provider/hsm_connection_error.hpp"
#include "provider/hsm_connection_metrics.hpp"
#include "provider/server_properties.hpp"
#include "support/async/notify.hpp"
#include "wire/request.hpp"
#include "wire/response.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace quillon::provider {

using namespace std::chrono_literals;

inline constexpr std::string_view kInternalTarget = "quillon_provider::qv1::hsm_connection::hsm_connection_internal";

using SendResult = std::expected<wire::HsmResponse, HsmConnectionError>;
using SecretSendResult = std::expected<wire::SecretHsmResponse, HsmConnectionError>;

// Every wait of connecting one HSM and of watching it; the defaults are the
// system's.
struct ConnectSettings {
  // Each request of the server handshake, each session authorisation and
  // the partition-information request.
  std::chrono::nanoseconds setup_timeout = 20s;
  // The keep-alive of the live connection: the worker's period and
  // failures, and the reply limit of each exchange.
  link::KeepAliveSettings keep_alive;
  // Opening each link.
  link::LinkSettings link;
  // Where the default trust anchors and client identity are read from.
  link::DefaultCredentialFiles default_credentials;
  // Told each time the HSM answers a step of the set-up on a link that is
  // open (the handshake, each session's set-up and authorisation, the
  // partition information); the links tell their own opening
  // (`link.answered`). Empty: nobody is told.
  std::function<void()> answered;
  // Told the round trip of each keep-alive the HSM answered. Empty: nobody
  // is told.
  std::function<void(std::chrono::nanoseconds)> keep_alive_answered;
};

// One link with its end-to-end session.
struct ConnectionWrapper {
  link::e2e::TavrinE2eConnection e2e_connection;
  std::shared_ptr<link::ServerConnection> server_connection;

  std::uint32_t session_handle() const { return e2e_connection.session_handle(); }
  // The reader's flag first, then the writer's.
  bool is_healthy() const { return server_connection->reader_healthy() && server_connection->writer_healthy(); }
};

// Which of an HSM's links a request goes on (one and the same when shared).
enum class HsmLink { Cryptographic, Management };

// One link for both kinds of traffic, or a management and a cryptographic link.
class ConnectionProfile {
 public:
  static ConnectionProfile shared(ConnectionWrapper link) { return ConnectionProfile(std::move(link), std::nullopt); }
  static ConnectionProfile separate(ConnectionWrapper management, ConnectionWrapper cryptographic) {
    return ConnectionProfile(std::move(management), std::move(cryptographic));
  }

  bool is_shared() const { return !cryptographic_.has_value(); }
  const ConnectionWrapper& management() const { return management_; }
  const ConnectionWrapper& cryptographic() const { return cryptographic_ ? *cryptographic_ : management_; }
  const ConnectionWrapper& of(HsmLink link) const {
    return link == HsmLink::Management ? management() : cryptographic();
  }

 private:
  ConnectionProfile(ConnectionWrapper management, std::optional<ConnectionWrapper> cryptographic)
      : management_(std::move(management)), cryptographic_(std::move(cryptographic)) {}
  ConnectionWrapper management_;
  std::optional<ConnectionWrapper> cryptographic_;
};

// The two 32-bit values of the partition record that identify the HSM:
// first the word at offset 24, then the one at offset 20 (both big-endian).
using PartitionValues = std::pair<std::uint32_t, std::uint32_t>;

class HsmConnectionInternal final : public link::KeepAliveSender,
                                    public std::enable_shared_from_this<HsmConnectionInternal> {
 public:
  HsmConnectionInternal(link::HsmInfo hsm_info, std::shared_ptr<HsmConnectionMetrics> metrics,
                        ServerProperties server_properties, ConnectionProfile connection_profile,
                        PartitionValues partition_values, std::uint8_t fips_state,
                        std::chrono::nanoseconds keep_alive_reply_limit,
                        std::function<void(std::chrono::nanoseconds)> keep_alive_answered = {});

  const link::HsmInfo& hsm_info() const { return hsm_info_; }
  const std::shared_ptr<HsmConnectionMetrics>& metrics() const { return metrics_; }
  const ServerProperties& server_properties() const { return server_properties_; }
  const ConnectionProfile& connection_profile() const { return connection_profile_; }
  PartitionValues partition_values() const { return partition_values_; }
  std::uint8_t fips_state() const { return fips_state_; }

  // Every link's reader and writer flags (management link first).
  bool is_healthy() const;

  // The one end-to-end send of the live connection, in the session of `link`:
  // a request built for another session than the link's is refused before
  // anything is framed, sent or counted; otherwise link::e2e's one send
  // frames, seals, sends, counts and opens it. It only reads the request
  // (framed before the call returns), so a caller may send it again. Defined
  // for a plain or a secret request with a plain reply, and a plain request
  // with a reply opened into locked memory (a `SecretHsmResponse`).
  template <class Reply, class Request>
  boost::asio::awaitable<std::expected<Reply, HsmConnectionError>> send_e2e(const Request& request, HsmLink link,
                                                                            std::chrono::nanoseconds timeout) const;
  // A plain request on a link: no end-to-end session, no metrics.
  boost::asio::awaitable<SendResult> send_on_link(wire::HsmRequest request, HsmLink link,
                                                  std::chrono::nanoseconds timeout) const;

  // The named ways of the two sends.
  boost::asio::awaitable<SendResult> send_to_cryptographic_e2e(const wire::HsmRequest& request,
                                                               std::chrono::nanoseconds timeout) const;
  boost::asio::awaitable<SendResult> send_to_management_e2e(const wire::HsmRequest& request,
                                                            std::chrono::nanoseconds timeout) const;
  // Taken, so that the request is wiped as this call returns.
  boost::asio::awaitable<SendResult> send_secret_request_to_cryptographic_e2e(wire::SecretHsmRequest request,
                                                                              std::chrono::nanoseconds timeout) const;
  boost::asio::awaitable<SecretSendResult> send_to_cryptographic_e2e_for_secure_response(
      const wire::HsmRequest& request, std::chrono::nanoseconds timeout) const;
  boost::asio::awaitable<SendResult> send_to_management_server(wire::HsmRequest request,
                                                               std::chrono::nanoseconds timeout) const;
  boost::asio::awaitable<SendResult> send_to_cryptographic_server(wire::HsmRequest request,
                                                                  std::chrono::nanoseconds timeout) const;

  // The keep-alive worker's view: one exchange on every link.
  boost::asio::awaitable<std::expected<void, link::KeepAliveError>> send_keepalive() override;
  // The HSM's address text.
  std::string get_sender_id() const override;
  // Fails every request still waiting for a reply on the links.
  void mark_disconnected() override;

 private:
  link::HsmInfo hsm_info_;
  std::shared_ptr<HsmConnectionMetrics> metrics_;
  ServerProperties server_properties_;
  ConnectionProfile connection_profile_;
  PartitionValues partition_values_;
  std::uint8_t fips_state_;
  std::chrono::nanoseconds keep_alive_reply_limit_;
  std::function<void(std::chrono::nanoseconds)> keep_alive_answered_;
};

// Connects one HSM. Takes no lock and changes no state but its own; every
// failure is returned as it is, without a log line. `monitor_notify` is
// signalled by the links when they fail.
boost::asio::awaitable<std::expected<std::shared_ptr<HsmConnectionInternal>, HsmConnectionError>> create_hsm_connection(
    std::unique_ptr<ClusterMessageReceiver> cluster_message_handler, link::AuthenticationData authentication_data,
    config::NetworkData network_data, link::HsmInfo hsm_info, core::SdkVersion sdk_version,
    support::Notify monitor_notify, bool shared_link, ConnectSettings settings = {});

// Authorises the end-to-end session `target_session_handle` through the
// management link's session.
boost::asio::awaitable<std::expected<void, HsmConnectionError>> perform_session_authorization(
    ConnectionWrapper management_link, std::shared_ptr<HsmConnectionMetrics> metrics,
    std::uint32_t target_session_handle, std::chrono::nanoseconds timeout);

}  // namespace quillon::provider
