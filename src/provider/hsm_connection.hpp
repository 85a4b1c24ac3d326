#pragma once
// `HsmConnection`: the long-lived object that stands for one HSM of the
// cluster. It owns no socket itself: it keeps what a connect needs and, under
// an asynchronous read-write lock, its current state. Only the live states
// (`Connected`, `Ready`, `FailedAuthentication`) hold a live connection and
// its keep-alive worker; a disconnect drops both (requests in flight keep
// their own reference and finish on it).
//
//   Disconnected -> Connecting -> Connected -> Ready
//                                           -> FailedAuthentication (replayed login refused)
//   any -> Disconnected
//
// Requests reach the HSM through the one `send`, told by a `SendPlan` how the
// request goes (the named entries below are its fixed plans); an end-to-end
// request is sent again while the HSM answers that it is busy, after the
// wait the connection's retry policy gives, unless its kind says once. The
// lock is held only to copy out a reference or a handle, or to swap the
// state, never across a request.

#include "config/network_data.hpp"
#include "core/client_identity.hpp"
#include "link/authentication_data.hpp"
#include "link/hsm_info.hpp"
#include "link/keep_alive_worker.hpp"
#include "link/link_clock.hpp"
#include "link/retry.hpp"
#include "provider/cluster_message_receiver.hpp"
#include "provider/connect_watch.hpp"
#include "provider/hsm_connection_error.hpp"
#include "provider/hsm_connection_internal.hpp"
#include "provider/hsm_connection_metrics.hpp"
#include "provider/request_kind.hpp"
#include "provider/update_hsm_connection_state.hpp"
#include "support/async/async_rw_lock.hpp"
#include "support/async/notify.hpp"
#include "support/secret_vec.hpp"
#include "wire/request.hpp"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace quillon::provider {

class AnswerPeers;
class AnswerWatch;

inline constexpr std::string_view kConnectionTarget = "quillon_provider::qv1::hsm_connection::hsm_connection_impl";

// Every wait of one connection; the defaults are the system's.
struct HsmConnectionTimings {
  // With the keep-alive's settings (`connect.keep_alive`).
  ConnectSettings connect;
  // How the keep-alive worker waits for its ticks (empty: a steady timer).
  link::KeepAliveTickWait keep_alive_ticks;
  // How a throttled request waits before it is sent again (empty: a steady
  // timer).
  std::function<boost::asio::awaitable<void>(std::chrono::nanoseconds)> retry_sleep;
  // The clock of the signatures' answer waits (answer_watch.hpp).
  std::shared_ptr<const link::LinkClock> answer_clock = link::steady_link_clock();
};

struct HsmConnectionOptions {
  link::AuthenticationData authentication_data;
  config::NetworkData network_data;
  core::SdkVersion sdk_version;
  // Copied for every live connection's out-of-band task (none: there is no
  // pool, and what the HSM reports about its cluster goes nowhere).
  std::unique_ptr<ClusterMessageReceiver> cluster_message_handler;
  link::HsmInfo hsm_info;
  // The time limit of each attempt of a request.
  std::chrono::nanoseconds request_timeout = 20s;
  // One link for both kinds of traffic instead of two.
  bool shared_connection = false;
  // The throttling retry policy; none: a request is sent once.
  std::unique_ptr<link::Retry> retry;
  // Carried for the connection's users.
  bool clear_key_extraction_disabled = true;
  // Signalled by the links and the keep-alive worker when the HSM needs a
  // reconnect.
  support::Notify reconnect_notifier;
  HsmConnectionTimings timings;
  // The pool's, told how each connect goes (none: there is no pool).
  std::shared_ptr<ConnectWatch> connect_watch;
  // The answer watches of the pool's connections, which this one's joins
  // (none: there is no pool).
  std::shared_ptr<AnswerPeers> answer_peers;
};

// A time limit for each attempt other than the connection's own.
struct OperationConfiguration {
  std::chrono::nanoseconds timeout;
};

// Where a request goes: end to end, in the cryptographic or the management
// session of the HSM, or plain, on the cryptographic or the management link
// (outside the end-to-end channel: no session check, no metrics).
enum class SendPath { CryptographicE2e, ManagementE2e, CryptographicServer, ManagementServer };

namespace send_plan_detail {
// Reached only while a plain path is taken for a secret: not constexpr, so
// the call stops the compile where the plan is written.
void a_request_or_reply_holding_a_secret_goes_end_to_end_only();
}  // namespace send_plan_detail

// The path of a request or reply held in locked memory: end to end only. It
// is made at compile time, so a plain path for a secret does not compile.
struct SecretSendPath {
  consteval SecretSendPath(SendPath chosen) : path(chosen) {
    if (chosen == SendPath::CryptographicServer || chosen == SendPath::ManagementServer)
      send_plan_detail::a_request_or_reply_holding_a_secret_goes_end_to_end_only();
  }
  constexpr operator SendPath() const { return path; }
  SendPath path;
};

// How one request goes (`HsmConnection::send`); `Path` is a `SecretSendPath`
// for a request or reply that holds a secret.
template <class Path>
struct BasicSendPlan {
  Path path = SendPath::CryptographicE2e;
  // The time limit of each attempt; none: the connection's request time-out.
  std::optional<std::chrono::nanoseconds> timeout = std::nullopt;
  // What the throttling retry reads: an end-to-end request of any kind but
  // `SentOnce` is sent again while the HSM answers busy (a busy HSM did
  // nothing, whatever the request makes), after the waits of the connection's
  // retry policy. A plain request on a link is sent once.
  RequestKind kind = RequestKind::Repeatable;
  // A live connection of this HSM its caller took itself (and so knows
  // whether the request may have reached the HSM): one attempt on it,
  // whatever the kind, the caller deciding about any other. None: each
  // attempt takes the connection's live one as it is then.
  std::shared_ptr<HsmConnectionInternal> live = nullptr;
};
using SendPlan = BasicSendPlan<SendPath>;
using SecretSendPlan = BasicSendPlan<SecretSendPath>;

// The plan of a `send` of `Request` for a `Reply`.
template <class Reply, class Request>
using SendPlanOf = std::conditional_t<std::is_same_v<Reply, wire::SecretHsmResponse> ||
                                          std::is_same_v<Request, wire::SecretHsmRequest>,
                                      SecretSendPlan, SendPlan>;

// The round trips of an HSM's last keep-alives that were answered, the latest
// last: the HSM's network answers them whatever its devices are busy with, so
// they tell how late the HSM itself (its link, its state) answers, apart from
// its load (creation_pace.hpp).
class KeepAliveTimes {
 public:
  static constexpr std::size_t kKept = 4;
  void note(std::chrono::nanoseconds took) {
    std::lock_guard lock(mutex_);
    if (times_.size() == kKept) times_.erase(times_.begin());
    times_.push_back(took);
  }
  std::vector<std::chrono::nanoseconds> round_trips() const {
    std::lock_guard lock(mutex_);
    return times_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::chrono::nanoseconds> times_;  // under the mutex
};

class HsmConnection : public std::enable_shared_from_this<HsmConnection> {
 public:
  // In state `Disconnected`; nothing is connected yet.
  static std::shared_ptr<HsmConnection> create(HsmConnectionOptions options);
  ~HsmConnection();
  HsmConnection(const HsmConnection&) = delete;
  HsmConnection& operator=(const HsmConnection&) = delete;

  const link::HsmInfo& hsm_info() const { return hsm_info_; }
  std::chrono::nanoseconds request_timeout() const { return request_timeout_; }
  bool clear_key_extraction_disabled() const { return clear_key_extraction_disabled_; }
  // Whether the link presents a client identity of its own to the HSM.
  bool has_hsm_tls_client_identity() const { return authentication_data_.hsm_tls_client_identity.has_value(); }
  // "address:port".
  std::string to_string() const;
  // HsmConnection { hsm_info: HSM { IP: "address", Port: port } }
  std::string debug_string() const;
  // How long this HSM may leave a signature unanswered, and whether it left
  // one so; kept across reconnects.
  const std::shared_ptr<AnswerWatch>& answer_watch() const { return answer_watch_; }
  // The round trips of the HSM's last keep-alives that were answered.
  KeepAliveTimes& keep_alive_times() const { return *keep_alive_times_; }

  // --- State access -------------------------------------------------------

  // The live connection in `Connected`, `Ready` and `FailedAuthentication`;
  // `Disconnected` otherwise (also while connecting: nobody waits for it).
  boost::asio::awaitable<std::expected<std::shared_ptr<HsmConnectionInternal>, HsmConnectionError>>
  hsm_connection_internal();
  boost::asio::awaitable<InternalStateDiscriminants> state();
  // `Ready` with every link and the keep-alive worker healthy.
  boost::asio::awaitable<bool> is_healthy();
  boost::asio::awaitable<std::expected<std::uint32_t, HsmConnectionError>> get_hsm_management_session_handle();
  boost::asio::awaitable<std::expected<std::uint32_t, HsmConnectionError>> get_hsm_cryptographic_session_handle();
  // The live connection's password-encryption key (a copy in secret memory)
  // and application id.
  boost::asio::awaitable<std::expected<support::SecretVec, HsmConnectionError>> pek();
  boost::asio::awaitable<std::expected<std::uint32_t, HsmConnectionError>> app_id();
  // Known from the first successful connect on, kept across disconnects.
  boost::asio::awaitable<std::optional<std::uint32_t>> get_node_id();
  // Names the live connection requests go over: a number new in the process
  // with every connect, set before the connection takes requests (0 before
  // the first). What was learnt of the HSM over one live connection may not
  // hold for the next: the HSM may have been restored or replaced meanwhile.
  std::uint64_t live_serial() const { return live_serial_.load(std::memory_order_acquire); }
  // The live connection's metrics (new with every connect).
  boost::asio::awaitable<std::expected<std::shared_ptr<HsmConnectionMetrics>, HsmConnectionError>> metrics();
  // What a candidate is weighed by, read under one hold of the state lock
  // instead of one each: `is_healthy` and the live connection's metrics.
  struct Standing {
    bool healthy = false;
    std::shared_ptr<HsmConnectionMetrics> metrics;
    // A signature is overdue on it (answer_watch.hpp).
    bool suspected = false;
  };
  boost::asio::awaitable<std::expected<Standing, HsmConnectionError>> standing();

  // The same readings taken at once, without waiting for a transition that
  // holds the state lock: they see the state as the last transition left it
  // (a connection being repaired is already `Disconnected`). Every signature
  // reads them on its way, so they cost no coroutine and no lock of the
  // runtime's.
  bool healthy_now() const;
  // A connect is under way (`Connecting`).
  bool connecting_now() const;
  // A connect is under way or, its link made, logs in and sets up before
  // the connection is ready (`Connecting` or `Connected`).
  bool connect_under_way() const;
  // The same, or one about to begin: the connection is `Ready` but its link
  // or keep-alive failed (which asks the monitor for its reconnect), or the
  // monitor's reconnect clears the old state before its connect begins.
  // Between a link's loss and its reconnect's first step no connect is
  // under way, yet one is as good as under way.
  bool connect_under_way_or_due() const;
  // The number of the latest answer of the HSM to the connect under way
  // (from `Connecting` until it settles), when the HSM answered it since
  // `waiting` began and the attempt it answered has not failed; 0 otherwise
  // (connect_watch.hpp).
  std::uint64_t connect_answer_since(const ConnectWatch::Waiting& waiting) const {
    return connect_watch_ ? ConnectWatch::answer_since(*connect_mark_, waiting) : 0;
  }
  // Whether the connect under way has had an answer of its HSM, at any time,
  // in an attempt that has not failed.
  bool connect_answered() const { return connect_watch_ && connect_mark_->load(std::memory_order_acquire) != 0; }
  // The pool's watch of its connections' connects (none without a pool).
  const std::shared_ptr<ConnectWatch>& connect_watch() const { return connect_watch_; }
  std::expected<Standing, HsmConnectionError> standing_now() const;
  std::expected<std::uint32_t, HsmConnectionError> cryptographic_session_handle_now() const;
  std::expected<std::shared_ptr<HsmConnectionInternal>, HsmConnectionError> internal_now() const;
  // What the live connection's cryptographic link holds unread, and its
  // reader's word (link/reader_catch_up.hpp); none while nothing is live.
  // Its reader tells the answer watch when it caught up.
  std::shared_ptr<link::ReaderCatchUp> cryptographic_reader_now() const;

  // --- Transitions --------------------------------------------------------

  // From any state; then the pool cleans up, when there is one.
  boost::asio::awaitable<void> to_disconnected(StateUpdater updater);
  // Only from `Connected`, keeping the live connection and its keep-alives.
  boost::asio::awaitable<std::expected<void, HsmConnectionError>> to_failed_authentication();
  // The pool's clean-up after the state became `Disconnected`; a failure is
  // logged, not returned.
  boost::asio::awaitable<void> drop_internal_state(StateUpdater updater);

  // Connects from `Disconnected`, lets the pool replay its login and settles
  // as `Ready`, `FailedAuthentication` or `Disconnected`.
  boost::asio::awaitable<std::expected<void, HsmConnectionError>> connect_and_update_state(StateUpdater updater);
  // Disconnects whatever the state, then connects.
  boost::asio::awaitable<std::expected<void, HsmConnectionError>> reconnect(StateUpdater updater);
  // The pool monitor's repair: reconnects a `Disconnected` connection or an
  // unhealthy `Ready` one, and leaves every other alone. Failures are logged.
  static boost::asio::awaitable<void> reconnect_if_not_reconnecting(std::shared_ptr<HsmConnection> connection,
                                                                    StateUpdater updater);

  // --- Requests -----------------------------------------------------------

  // The one send every request takes: `request` goes as `plan` says, and the
  // types say whether the request's body and the reply are held in locked
  // memory (a `SecretHsmRequest`, a `SecretHsmResponse`; a request its caller
  // keeps comes as a shared `const` one). Defined for those pairs: a plain
  // request and reply, a kept request, a secret request, a secret reply; the
  // plan of a secret one takes no plain path.
  template <class Reply = wire::HsmResponse, class Request = wire::HsmRequest>
  boost::asio::awaitable<std::expected<Reply, HsmConnectionError>> send(Request request,
                                                                        SendPlanOf<Reply, Request> plan);

  // The named entries, each one way of sending. End to end, sent again while
  // the HSM answers busy:
  boost::asio::awaitable<SendResult> send_to_cryptographic_e2e(wire::HsmRequest request);
  boost::asio::awaitable<SendResult> send_to_cryptographic_e2e_with_operation_configuration(
      wire::HsmRequest request, OperationConfiguration configuration);
  boost::asio::awaitable<SendResult> send_to_management_e2e(wire::HsmRequest request);
  boost::asio::awaitable<SendResult> send_to_management_e2e_with_operation_configuration(
      wire::HsmRequest request, OperationConfiguration configuration);
  // The reply opened into locked memory.
  boost::asio::awaitable<SecretSendResult> secret_send_to_cryptographic_e2e_with_operation_configuration(
      wire::HsmRequest request, OperationConfiguration configuration);
  // End to end, one attempt: for callers that send again themselves.
  boost::asio::awaitable<SendResult> send_to_cryptographic_e2e_no_retry(wire::HsmRequest request);
  boost::asio::awaitable<SendResult> send_to_cryptographic_e2e_with_operation_configuration_no_retry(
      wire::HsmRequest request, OperationConfiguration configuration);
  // A request whose body stays in locked memory, one attempt.
  boost::asio::awaitable<SendResult> send_secure_request_to_cryptographic_e2e_no_retry(wire::SecretHsmRequest request);
  // Plain, on a link, one attempt.
  boost::asio::awaitable<SendResult> send_to_management_server(wire::HsmRequest request);
  boost::asio::awaitable<SendResult> send_to_management_server_with_operation_configuration(
      wire::HsmRequest request, OperationConfiguration configuration);
  boost::asio::awaitable<SendResult> send_to_cryptographic_server(wire::HsmRequest request);
  boost::asio::awaitable<SendResult> send_to_cryptographic_server_with_operation_configuration(
      wire::HsmRequest request, OperationConfiguration configuration);

 private:
  struct LiveConnection {
    std::shared_ptr<HsmConnectionInternal> connection;
    std::unique_ptr<link::KeepAliveWorker> keep_alive;
  };
  struct State {
    InternalStateDiscriminants kind = InternalStateDiscriminants::Disconnected;
    std::optional<LiveConnection> live;
  };

  explicit HsmConnection(HsmConnectionOptions options);

  // `Ready` with every link and the keep-alive worker healthy; under the lock.
  static bool healthy_in(const State& state);

  // Under the lock, read or write; each write also under `state_mutex_`,
  // which the readings taken at once hold instead of the lock.
  State state_;
  mutable std::mutex state_mutex_;
  // Under the write lock: the old state is returned, to go once the caller
  // lets it.
  State replace_state(State next);
  void set_state_kind(InternalStateDiscriminants kind);
  // Under `state_mutex_`: the monitor's reconnect has taken the connection
  // and its connect has not begun. Every way on from there sets `Connecting`
  // (this reconnect's connect, or another that began first), which clears it.
  bool reconnect_taken_ = false;
  void take_for_reconnect();
  // Not under the lock: every use of a bound key reads it.
  std::atomic<std::uint64_t> live_serial_{0};
  mutable support::AsyncRwLock state_lock_;

  link::AuthenticationData authentication_data_;
  config::NetworkData network_data_;
  core::SdkVersion sdk_version_;
  std::unique_ptr<ClusterMessageReceiver> cluster_message_handler_;
  link::HsmInfo hsm_info_;
  std::chrono::nanoseconds request_timeout_;
  bool shared_connection_;
  std::unique_ptr<link::Retry> retry_;
  bool clear_key_extraction_disabled_;
  support::Notify reconnect_notifier_;
  HsmConnectionTimings timings_;
  std::shared_ptr<AnswerWatch> answer_watch_;
  std::shared_ptr<KeepAliveTimes> keep_alive_times_ = std::make_shared<KeepAliveTimes>();
  std::shared_ptr<ConnectWatch> connect_watch_;
  // Shared with the link hooks of each connect (timings_.connect.link).
  std::shared_ptr<ConnectWatch::Mark> connect_mark_ = std::make_shared<ConnectWatch::Mark>(0);

  // Each public operation runs as one of these, owning its connection.
  template <class Read>
  static boost::asio::awaitable<std::invoke_result_t<Read, const State&>> read_state(
      std::shared_ptr<HsmConnection> self, Read read) {
    auto guard = co_await self->state_lock_.read();
    co_return read(self->state_);
  }
  static boost::asio::awaitable<void> do_to_disconnected(std::shared_ptr<HsmConnection> self, StateUpdater updater);
  static boost::asio::awaitable<void> do_drop_internal_state(std::shared_ptr<HsmConnection> self, StateUpdater updater);
  static boost::asio::awaitable<std::expected<void, HsmConnectionError>> do_connect_and_update_state(
      std::shared_ptr<HsmConnection> self, StateUpdater updater);
  static boost::asio::awaitable<std::expected<void, UpdateHsmConnectionStateError>> update_internal_connection_state(
      std::shared_ptr<HsmConnection> self, StateUpdater updater);
  static boost::asio::awaitable<std::expected<void, HsmConnectionError>> to_ready(std::shared_ptr<HsmConnection> self);
  static boost::asio::awaitable<std::expected<void, HsmConnectionError>> do_to_failed_authentication(
      std::shared_ptr<HsmConnection> self);
  static boost::asio::awaitable<std::expected<void, HsmConnectionError>> do_reconnect(
      std::shared_ptr<HsmConnection> self, StateUpdater updater);
  // An end-to-end request that may be sent again: its first attempt, on the
  // live connection as it is now, then the retries while the HSM answers busy.
  template <class Reply, class Request>
  static boost::asio::awaitable<std::expected<Reply, HsmConnectionError>> send_with_retries(
      std::shared_ptr<HsmConnection> self, Request request, HsmLink link, std::chrono::nanoseconds timeout);
  // The retries after a first attempt that ended with `current`, each on the
  // live connection as it is then.
  template <class Reply, class Request>
  static boost::asio::awaitable<std::expected<Reply, HsmConnectionError>> retry_throttled(
      std::shared_ptr<HsmConnection> self, Request request, HsmLink link, std::chrono::nanoseconds timeout,
      std::expected<Reply, HsmConnectionError> current);
  static boost::asio::awaitable<void> sleep(std::shared_ptr<HsmConnection> self, std::chrono::nanoseconds wait);
};

}  // namespace quillon::provider
