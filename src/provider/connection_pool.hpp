#pragma once
// `ConnectionPool`: the HSM connections of one cluster, one per HSM address,
// and what it takes to make another. A connection is entered before its
// first connect and stays whatever the outcome: the monitor repairs it later.
// Only cluster information removes entries.
//
// `ClusterMessageHandler` is the record each connection holds to reach its
// pool without owning it; it applies the cluster information that the HSMs
// send (version by version, at most once each) and saves it when a file is
// configured.

#include "core/client_identity.hpp"
#include "core/error_cases.hpp"
#include "link/authentication_data.hpp"
#include "link/hsm_info.hpp"
#include "link/retry.hpp"
#include "provider/answer_watch.hpp"
#include "provider/cluster_info.hpp"
#include "provider/cluster_message_receiver.hpp"
#include "provider/connect_watch.hpp"
#include "provider/hsm_connection.hpp"
#include "provider/update_hsm_connection_state.hpp"
#include "support/async/async_mutex.hpp"
#include "support/async/async_rw_lock.hpp"
#include "support/async/notify.hpp"
#include "support/async/task.hpp"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace quillon::provider {

inline constexpr std::string_view kPoolTarget = "quillon_provider::qv1::connection::connection_pool";
inline constexpr std::string_view kClusterInfoMessageTarget =
    "quillon_provider::qv1::connection::connection_pool::cluster_info_message";

// Cases written by hand (their text or answers are computed).
namespace pool_creation_error_cases {
// Servers were configured, each with "enable": false: NotEnoughHsm's text
// alone would send the operator looking for servers that are there.
struct AllServersDisabled {
  std::uint64_t configured;
  std::uint64_t required;
  static constexpr core::ErrorCase row{
      "AllServersDisabled",
      "Need at least {1} HSMs, but 0 HSMs provided (all {0} servers in the configuration are "
      "disabled)"};
  auto fields() const { return std::tie(configured, required); }
  std::string text() const {
    return "Need at least " + std::to_string(required) + " HSMs, but 0 HSMs provided (" +
           (configured == 1 ? std::string("the one server in the configuration is disabled")
                            : "all " + std::to_string(configured) + " servers in the configuration are disabled") +
           ")";
  }
};
}  // namespace pool_creation_error_cases

}  // namespace quillon::provider

// The error types, from their table.
#include "provider/connection_pool.gen.hpp"

namespace quillon::provider {

// The saved form: "servers"."zones" (one object per zone, its servers in
// message order) and "version", keys in byte order, two-space indentation.
boost::asio::awaitable<std::expected<std::string, ClusterInfoSaveToFileError>> cluster_info_to_json(ClusterInfo info);
// Writes the file whole; the directory must exist.
boost::asio::awaitable<std::expected<void, ClusterInfoSaveToFileError>> save_cluster_info_to_file_if_configured(
    std::optional<std::string> path, ClusterInfo info);

class ConnectionPool;

// A connect under way whose HSM answered: the HSM ("address:port") and the
// number of its latest answer (connect_watch.hpp).
struct AnsweredConnect {
  std::string hsm;
  std::uint64_t answer = 0;
};

// The link connects of a pool's connections that wait between two attempts,
// in the order they began to wait. A waiting caller's monitor pass ends one
// wait at a time, the longest, and none while the connect it ended last is
// still trying: each attempt costs a TLS context, and an HSM that answers
// one is connected the sooner for having the host's processors to itself, so
// a pool whose HSMs are all down tries one of them per pass, not all.
class ConnectBackOffs {
 public:
  // `sleep` for `delay`, unless `end_longest` ends the wait first; `hsm`
  // names the HSM the connect is for (address:port, one per pool).
  using Sleep = std::function<boost::asio::awaitable<void>(std::chrono::nanoseconds)>;
  static boost::asio::awaitable<void> wait(std::shared_ptr<ConnectBackOffs> self, std::string hsm, Sleep sleep,
                                           std::chrono::nanoseconds delay);
  // The HSM whose wait it ended; none when none waits, or when the connect
  // it ended last has not waited again since and `still_trying` says its
  // HSM's connect is under way (it got past the refusals: let it finish).
  std::optional<std::string> end_longest(const std::function<bool(const std::string& hsm)>& still_trying);
  std::uint64_t ended() const { return ended_.load(std::memory_order_relaxed); }

 private:
  struct Waiting {
    std::string hsm;
    support::Notify ended;
  };
  std::mutex mutex_;
  std::list<std::shared_ptr<Waiting>> waiting_;
  // The HSM whose wait was ended last, until its connect waits again.
  std::optional<std::string> trying_;
  std::atomic<std::uint64_t> ended_{0};
};

class ClusterMessageHandler final : public ClusterMessageReceiver {
 public:
  ClusterMessageHandler(std::optional<std::string> cluster_info_filepath, std::weak_ptr<ConnectionPool> pool,
                        StateUpdater state_updater)
      : cluster_info_filepath_(std::move(cluster_info_filepath)),
        connection_pool_(std::move(pool)),
        state_updater_(std::move(state_updater)) {}

  // ClusterMessageHandler { cluster_info_filepath: Some("…") }
  std::string debug_string() const override;
  boost::asio::awaitable<std::expected<void, HandleClusterInfoMessageError>> handle_cluster_info_message(
      ClusterInfo info) override;
  boost::asio::awaitable<std::expected<std::shared_ptr<ConnectionPoolView>, GetConnectionPoolError>>
  get_connection_pool_arc() override;
  std::unique_ptr<ClusterMessageReceiver> boxed_clone() const override;

 private:
  std::optional<std::string> cluster_info_filepath_;
  std::weak_ptr<ConnectionPool> connection_pool_;
  StateUpdater state_updater_;
};

struct ConnectionPoolSettings {
  link::AuthenticationData authentication_data;
  config::NetworkData network_data;
  core::SdkVersion sdk_version;
  // The provider connection's tracker, never owned here.
  std::weak_ptr<PersistentKeyMitigationTracker> persistent_key_handle_mitigation_tracker;
  // Every new connection gets its own copy; none: requests are sent once.
  std::unique_ptr<link::Retry> retry;
  std::chrono::nanoseconds request_timeout = std::chrono::seconds(20);
  bool shared_connection = false;
  bool clear_key_extraction_disabled = true;
  // The waits of every connection the pool makes.
  HsmConnectionTimings timings;
};

class ConnectionPool final : public ConnectionPoolView, public std::enable_shared_from_this<ConnectionPool> {
 public:
  using Map = std::unordered_map<link::HsmInfo, std::shared_ptr<HsmConnection>>;

  static std::shared_ptr<ConnectionPool> create(ConnectionPoolSettings settings);

  // The map is read and changed only under `hsm_connections_lock`.
  support::AsyncRwLock hsm_connections_lock;
  Map hsm_connections;
  // Background tasks that end with the pool (the monitor).
  support::AsyncMutex task_handles_lock;
  std::vector<support::AbortOnDropHandle> task_handles;
  // The newest cluster-information version applied; raised only under the
  // map's write lock.
  std::atomic<std::uint32_t> cluster_version{0};

  // Signalled by the connections' links, keep-alive workers and out-of-band
  // tasks, and by a caller waiting for a usable connection; the monitor waits
  // on it.
  const support::Notify& reconnect_notifier() const { return reconnect_notifier_; }
  // A caller found no usable connection and tries again soon: the monitor
  // passes at once (after its pause, when a notified pass just ran), and that
  // pass ends the back-off of a connect under way, so that an HSM back within
  // the caller's tries serves it. Cheap: it takes no lock a pass holds.
  void signal_waiting_caller();
  // Whether a caller signalled since the last call (the monitor's pass asks).
  bool take_waiting_caller() { return caller_waiting_.exchange(false, std::memory_order_acq_rel); }
  // Ends now the wait between two attempts of the link connect, of this
  // pool's `connections`, that has waited so longest: it makes its next
  // attempt and, refused again, waits behind the others. The HSM it connects
  // to; none when no connect waits so, or while the one ended last is still
  // connecting its HSM.
  std::optional<std::string> end_longest_connect_back_off(
      const std::vector<std::shared_ptr<HsmConnection>>& connections);
  // How many back-offs were ended so.
  std::uint64_t connect_back_offs_ended() const { return connect_back_offs_->ended(); }
  // What a caller waiting for a usable connection waits on: how the connects
  // of the pool's connections go (connect_watch.hpp).
  const ConnectWatch& connect_watch() const { return *connect_watch_; }
  // Of the connects under way to an HSM that answered since `waiting` began,
  // the one with the latest answer; none when there is none.
  std::optional<AnsweredConnect> latest_answered_connect(const ConnectWatch::Waiting& waiting) const;
  std::chrono::nanoseconds request_timeout() const { return settings_.request_timeout; }
  bool shared_connection() const { return settings_.shared_connection; }

  // A new connection, `Disconnected`, with the pool's settings; not entered.
  std::shared_ptr<HsmConnection> make_connection(const link::HsmInfo& info, ClusterMessageHandler handler,
                                                 std::chrono::nanoseconds request_timeout,
                                                 bool shared_connection) const;

  // The connections that are healthy now, in map order.
  static boost::asio::awaitable<std::vector<std::shared_ptr<HsmConnection>>> get_hsm_connections(
      std::shared_ptr<ConnectionPool> pool);
  // The same at once: read from the pool's list of its connections as the
  // last change of the map left it, each connection's health as its last
  // transition left it. Nothing waits for a change of the map under way (a
  // cluster update that connects a new HSM holds its lock for the connect).
  std::vector<std::shared_ptr<HsmConnection>> healthy_connections_now() const;
  // Every connection of that list, healthy or not.
  std::vector<std::shared_ptr<HsmConnection>> connections_now() const;
  // After every change of the map, under its write lock.
  void publish_connections();

  std::shared_ptr<PersistentKeyMitigationTracker> get_persistent_key_handle_mitigation_tracker_arc() const override;

  explicit ConnectionPool(ConnectionPoolSettings settings);

 private:
  ConnectionPoolSettings settings_;
  support::Notify reconnect_notifier_;
  std::atomic<bool> caller_waiting_{false};
  // Shared with every connection's link connects, which wait out their
  // back-off there; it owns nothing of the pool.
  std::shared_ptr<ConnectBackOffs> connect_back_offs_ = std::make_shared<ConnectBackOffs>();
  // Shared with every connection, which tells it how its connects go.
  std::shared_ptr<ConnectWatch> connect_watch_ = std::make_shared<ConnectWatch>();
  // Shared with every connection's answer watch, so that a long answer is
  // weighed against the other HSMs' answers meanwhile.
  std::shared_ptr<AnswerPeers> answer_peers_ = std::make_shared<AnswerPeers>();
  // The map's connections, replaced whole at each change.
  mutable std::mutex published_mutex_;
  std::shared_ptr<const std::vector<std::shared_ptr<HsmConnection>>> published_;
};

// The stop's mark of a pool HSM's failed connect: the HSM connection's
// failure's (stop_marked). Read through support::caused_by_stop.
bool stop_marked(const CreationError& error);

// Enters every HSM not yet in the pool and connects the new ones side by
// side; one result per newly entered HSM, in the order given. The caller
// holds the write lock of the pool's map for the whole call.
boost::asio::awaitable<std::vector<std::expected<void, CreationError>>> connect_and_insert_into_connection_pool(
    std::vector<link::HsmInfo> hsm_infos, std::shared_ptr<ConnectionPool> pool, StateUpdater state_updater,
    std::optional<std::string> cluster_info_file, std::chrono::nanoseconds request_timeout, bool shared_connection);

}  // namespace quillon::provider
