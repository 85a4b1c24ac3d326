/*
 * Keeps a pool's set of HSM connections: it fills the set at first, changes it as cluster
 * information arrives and paces the connects between their attempts. The map changes in
 * connect_and_insert_into_connection_pool and in
 * ClusterMessageHandler::handle_cluster_info_message; both enter new connections under the map's
 * write lock, then call publish_connections, and lookups such as healthy_connections_now read that
 * published list instead of the map. make_connection hands each connection the same notifier,
 * ConnectWatch and ConnectBackOffs, which is how a waiting caller learns of connects under way and
 * how a monitor pass can cut one back-off short. Handlers refer to the pool weakly, so a
 * connection never keeps its pool alive.
 */
#include "provider/connection_pool.hpp"

#include "error/variant_error_bodies.hpp"
#include "log/log.hpp"
#include "provider/hsm_connection_internal.hpp"
#include "provider/hsm_info_list.hpp"
#include "provider/join_all.hpp"
#include "support/async/asio_alias.hpp"
#include "support/async/future_retry.hpp"
#include "support/async/process_exit.hpp"
#include "support/async/race.hpp"

#include <boost/asio/this_coro.hpp>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <unordered_set>

namespace quillon::provider {
namespace {

// The order is the hash set's own, so equal sets may be logged in different orders; an empty set
// gives "{}".
std::string debug_set(const std::unordered_set<link::HsmInfo>& infos) {
  std::string out = "{";
  bool first = true;
  for (const auto& info : infos) {
    out += (first ? "" : ", ") + info.debug_string();
    first = false;
  }
  return out + "}";
}

// Takes its arguments by value because the awaitable starts only when join_all runs it, after the
// caller's loop variables are gone.
asio::awaitable<std::expected<void, CreationError>> connect_step(std::shared_ptr<HsmConnection> connection,
                                                                 StateUpdater state_updater) {
  auto connected = co_await connection->connect_and_update_state(state_updater);
  if (connected) co_return std::expected<void, CreationError>{};
  // A connect the engine's stop cut (a host stopping its children as they
  // start up) tells nothing of the HSM.
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  if (support::caused_by_stop(connected.error(), executor)) {
    log::debug(kPoolTarget, "Connect to HSM {} ended by the stop. Error: {}", connection->to_string(),
               connected.error().to_string());
  } else {
    log::error(kPoolTarget, "Failed to connect to HSM {} with internal error: {}", connection->to_string(),
               connected.error().to_string());
  }
  // The error is moved out only here, after the log lines have read it. stop_marked finds the
  // boxed error again by its type, so boxing it as something else would hide a stop from callers.
  co_return std::unexpected(CreationError(core::box_error(std::move(connected.error()))));
}

// The connect task of an HSM that cluster information announced; a failure
// is left to the monitor.
asio::awaitable<void> connect_and_update_state_for_hsm_connection(std::shared_ptr<HsmConnection> connection,
                                                                  StateUpdater state_updater) {
  // Runs detached, so no caller receives a result: the log lines are the only trace of a failure.
  auto connected = co_await connection->connect_and_update_state(state_updater);
  if (connected) co_return;
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  if (support::caused_by_stop(connected.error(), executor)) {
    log::debug(kClusterInfoMessageTarget, "Connect to HSM {} ended by the stop. Error: {}", connection->to_string(),
               connected.error().to_string());
    co_return;
  }
  log::warn(kClusterInfoMessageTarget, "CC001: Connection to HSM failed with error {}", connected.error().to_string());
}

std::string write_failure_text(int error) {
  return std::strerror(error);
}

// Writes through plain descriptors so that each failing step is reported with its own errno text.
// The mode 0644 counts only when the file is created, and the umask still narrows it.
std::expected<void, ClusterInfoSaveToFileError> write_whole_file(const std::string& path, std::string_view text) {
  using E = ClusterInfoSaveToFileError;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(E(E::FileWriteFailure{path, write_failure_text(errno)}));
  // write may take fewer bytes than offered, so the rest is offered again: of 10000 bytes with
  // 4096 taken, 5904 remain. An empty text skips the loop and leaves an empty file.
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      // Interrupted by a signal before any byte was taken, so the same text is offered again.
      if (errno == EINTR) continue;
      // Kept before close, which may overwrite errno.
      const int error = errno;
      ::close(fd);
      return std::unexpected(E(E::FileWriteFailure{path, write_failure_text(error)}));
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  // Some file systems report a delayed write error only at close, so its result decides success
  // too.
  if (::close(fd) != 0) return std::unexpected(E(E::FileWriteFailure{path, write_failure_text(errno)}));
  return {};
}

}  // namespace

// The first server without a zone or node id fails the whole conversion, so no partial list is
// ever returned.
asio::awaitable<std::expected<std::string, ClusterInfoSaveToFileError>> cluster_info_to_json(ClusterInfo info) {
  using E = ClusterInfoSaveToFileError;
  // An ordered map, so zones come out in ascending number: servers of zones 2, 1, 2 give zone 1
  // with one server, then zone 2 with two. A zone's value starts as JSON null, which the first
  // push_back turns into an array.
  std::map<std::uint32_t, nlohmann::json> zones;
  for (const auto& server : info.servers) {
    const auto zone = co_await server.zone_id();
    if (!zone) co_return std::unexpected(E(E::ZoneIdNotSet{}));
    const auto node = co_await server.node_id();
    if (!node) co_return std::unexpected(E(E::NodeIdNotSet{}));
    // nlohmann's objects keep their keys in byte order, which is the file's.
    zones[*zone].push_back({{"enabled", server.enabled() ? "yes" : "no"},
                            {"hostname", server.address()},
                            {"nodeid", *node},
                            {"port", server.port()}});
  }
  // Made an array explicitly: with no servers the document then holds an empty list rather than
  // null.
  nlohmann::json zone_list = nlohmann::json::array();
  for (auto& [zone, servers] : zones) zone_list.push_back({{"Zoneid", zone}, {"server_list", std::move(servers)}});
  nlohmann::json document = {{"servers", {{"zones", std::move(zone_list)}}}, {"version", info.version}};
  try {
    // dump throws when a string is not valid UTF-8; the catch turns that into an error value like
    // the other failures.
    co_return document.dump(2);
  } catch (const nlohmann::json::exception& error) {
    co_return std::unexpected(E(E::JsonSerializationFailure{error.what()}));
  }
}

asio::awaitable<std::expected<void, ClusterInfoSaveToFileError>> save_cluster_info_to_file_if_configured(
    std::optional<std::string> path, ClusterInfo info) {
  // Without a path nothing is converted, so servers that lack their ids are no error here.
  if (!path) co_return std::expected<void, ClusterInfoSaveToFileError>{};
  // The text is complete before the file is opened, so a failed conversion leaves an existing file
  // as it was.
  auto text = co_await cluster_info_to_json(std::move(info));
  if (!text) co_return std::unexpected(std::move(text.error()));
  co_return write_whole_file(*path, *text);
}

std::string ClusterMessageHandler::debug_string() const {
  return "ClusterMessageHandler { cluster_info_filepath: " + core::debug_value(cluster_info_filepath_) + " }";
}

std::unique_ptr<ClusterMessageReceiver> ClusterMessageHandler::boxed_clone() const {
  return std::make_unique<ClusterMessageHandler>(*this);
}

asio::awaitable<std::expected<std::shared_ptr<ConnectionPoolView>, GetConnectionPoolError>>
ClusterMessageHandler::get_connection_pool_arc() {
  auto pool = connection_pool_.lock();
  if (!pool) co_return std::unexpected(GetConnectionPoolError::ConnectionPoolTerminated{});
  // The caller shares ownership through the view type, so the pool lives at least as long as the
  // result is held.
  co_return std::shared_ptr<ConnectionPoolView>(std::move(pool));
}

asio::awaitable<std::expected<void, HandleClusterInfoMessageError>> ClusterMessageHandler::handle_cluster_info_message(
    ClusterInfo info) {
  // Everything this needs is copied first: the handler may go with its
  // connection while the message is applied.
  const auto filepath = cluster_info_filepath_;
  const auto state_updater = state_updater_;
  const std::weak_ptr<ConnectionPool> weak_pool = connection_pool_;
  auto pool = weak_pool.lock();
  if (!pool) co_return std::unexpected(HandleClusterInfoMessageError::ConnectionPoolTerminated{});

  const auto up_to_date = [&](std::uint32_t current) {
    log::info(kClusterInfoMessageTarget, "Cluster version {} is up to date. Ignoring cluster version received: {}.",
              current, info.version);
  };
  const std::uint32_t current = pool->cluster_version.load();
  log::info(kClusterInfoMessageTarget, "Current cluster version is {}; incoming cluster version is {}", current,
            info.version);
  // A first check without the lock, so that repeated messages don't queue for it. At version 5,
  // messages 4 and 5 stop here and 6 goes on; the same test under the lock decides.
  if (info.version <= current) {
    up_to_date(current);
    co_return std::expected<void, HandleClusterInfoMessageError>{};
  }

  std::vector<std::shared_ptr<HsmConnection>> added;
  {
    // Held from the second version check until the new list is published, so two handlers cannot
    // mix their changes to the map.
    auto guard = co_await pool->hsm_connections_lock.write();
    // Another connection's handler may have applied this version meanwhile.
    const std::uint32_t now = pool->cluster_version.load();
    if (info.version <= now) {
      up_to_date(now);
      co_return std::expected<void, HandleClusterInfoMessageError>{};
    }
    // Raised before the save and the map change; a save that fails is only logged, and the version
    // still counts as applied.
    pool->cluster_version.store(info.version);

    if (filepath) {
      auto saved = co_await save_cluster_info_to_file_if_configured(filepath, info);
      if (!saved)
        log::warn(kClusterInfoMessageTarget, "Failed to save cluster info to file due to {}",
                  saved.error().to_string());
    }

    log::debug(kClusterInfoMessageTarget, "Incoming HSMs list: {}", debug_list(info.servers));
    std::unordered_set<link::HsmInfo> to_add;
    std::unordered_set<link::HsmInfo> to_remove;
    // Duplicates collapse in the sets. An HSM found in both counts as disabled, since to_remove is
    // checked in the erase and again in the add loop.
    for (const auto& server : info.servers) (server.enabled() ? to_add : to_remove).insert(server);
    log::info(kClusterInfoMessageTarget, "HSMs to be added: {}", debug_set(to_add));
    log::info(kClusterInfoMessageTarget, "HSMs to be removed: {}", debug_set(to_remove));

    // An HSM the message does not mention goes as well. With A, B and C in the map and a message
    // of A enabled, B disabled and D enabled, B and C are erased, D is added, and A keeps its
    // present connection. Erasing drops only the map's share, so a request that holds the
    // connection can still finish with it.
    std::erase_if(pool->hsm_connections,
                  [&](const auto& entry) { return !to_add.contains(entry.first) || to_remove.contains(entry.first); });
    for (const auto& server : to_add) {
      if (to_remove.contains(server) || pool->hsm_connections.contains(server)) continue;
      // The handler gets the weak pointer: a strong one would close a cycle from pool to
      // connection to handler and back, and the pool would never be freed.
      auto connection = pool->make_connection(server, ClusterMessageHandler(filepath, weak_pool, state_updater),
                                              pool->request_timeout(), pool->shared_connection());
      log::info(kClusterInfoMessageTarget, "Adding new connection: {} to cluster configuration.",
                server.debug_string());
      pool->hsm_connections.emplace(server, connection);
      added.push_back(std::move(connection));
    }
    // Called while the write lock is still held, because it reads the map.
    pool->publish_connections();
  }

  auto executor = co_await asio::this_coro::executor;
  // The connects start after the lock is released, so a slow HSM does not keep the map locked.
  for (auto& connection : added) {
    log::debug(kClusterInfoMessageTarget, "Spawning task to attempt connection to {}",
               connection->hsm_info().debug_string());
    // Detached: the handler does not wait for the connect.
    support::create_child_task_on_cluster(executor,
                                          connect_and_update_state_for_hsm_connection(connection, state_updater));
  }
  co_return std::expected<void, HandleClusterInfoMessageError>{};
}

ConnectWatch::ConnectWatch() : sender_(support::make_watch<std::uint64_t>(0).first) {}

// Numbers start at 1, because the count before the increment is 0 for the first answer; that
// leaves 0 in a mark free to mean "no answer".
void ConnectWatch::answered(Mark& mark) {
  mark.store(answers_.fetch_add(1, std::memory_order_acq_rel) + 1, std::memory_order_release);
  publish();
}

// Clears the mark, so an answer to a failed attempt no longer makes this connect look promising to
// a waiting caller.
void ConnectWatch::attempt_failed(Mark& mark) {
  mark.store(0, std::memory_order_release);
  publish();
}

void ConnectWatch::ended(Mark& mark) {
  mark.store(0, std::memory_order_release);
  ends_.fetch_add(1, std::memory_order_relaxed);
  publish();
}

// After the mark is written: a caller woken by it reads the mark as the
// connect left it.
void ConnectWatch::publish() {
  // The value sent is a running count, so each send differs from the ones before.
  sender_.send(published_.fetch_add(1, std::memory_order_relaxed) + 1);
}

// Subscribes before it reads the count. The other way round, an answer between the two would get a
// number above answers_before while its publish came before the subscription, and the caller could
// wait on without hearing of it.
std::shared_ptr<ConnectWatch::Waiting> ConnectWatch::begin_wait() const {
  auto waiting = std::make_shared<Waiting>(Waiting{sender_.subscribe(), 0});
  waiting->answers_before = answers_.load(std::memory_order_acquire);
  return waiting;
}

// The coroutine owns a share of `waiting`, so the receiver outlives the suspension even if the
// caller lets go of its own.
asio::awaitable<bool> ConnectWatch::next_change(std::shared_ptr<Waiting> waiting) {
  const bool published = co_await waiting->changes.changed();
  co_return published;
}

asio::awaitable<void> ConnectBackOffs::wait(std::shared_ptr<ConnectBackOffs> self, std::string hsm, Sleep sleep,
                                            std::chrono::nanoseconds delay) {
  // In the queue before anything is awaited: an end that comes before the
  // wait is parked is kept by the entry's notifier.
  auto waiting = std::make_shared<Waiting>(Waiting{std::move(hsm), {}});
  {
    std::lock_guard lock(self->mutex_);
    // Waiting again means the attempt that end_longest started is over, so the next pass may end
    // another wait. The entry joins the back, which keeps the longest wait at the front.
    if (self->trying_ == waiting->hsm) self->trying_.reset();
    self->waiting_.push_back(waiting);
  }
  // Out of the queue however the wait ends (its own end, or the task stopped).
  struct Leave {
    ConnectBackOffs& back_offs;
    const std::shared_ptr<Waiting>& waiting;
    // When end_longest has already taken the entry out, remove finds nothing and does nothing. The
    // references stay valid because `self` and `waiting` are destroyed after this object.
    ~Leave() {
      std::lock_guard lock(back_offs.mutex_);
      back_offs.waiting_.remove(waiting);
    }
  } leave{*self, waiting};
  co_await support::first_of(sleep(delay), waiting->ended.notified());
}

// Gives the connects turns. With A, B and C queued, the first call ends A's wait; calls while A is
// still connecting return none; once A is refused and waits again the queue is B, C, A, and the
// next call ends B's.
std::optional<std::string> ConnectBackOffs::end_longest(
    const std::function<bool(const std::string& hsm)>& still_trying) {
  std::shared_ptr<Waiting> longest;
  {
    std::lock_guard lock(mutex_);
    // still_trying runs with the mutex held, so it must not call back into this object: the mutex
    // is not recursive.
    if (trying_ && still_trying(*trying_)) return std::nullopt;
    trying_.reset();
    if (waiting_.empty()) return std::nullopt;
    longest = std::move(waiting_.front());
    waiting_.pop_front();
    trying_ = longest->hsm;
  }
  ended_.fetch_add(1, std::memory_order_relaxed);
  // Notified outside the lock, so the woken task does not at once block on it in Leave. The local
  // pointer keeps the entry alive meanwhile.
  longest->ended.notify_one();
  return longest->hsm;
}

ConnectionPool::ConnectionPool(ConnectionPoolSettings settings) : settings_(std::move(settings)) {}

std::shared_ptr<ConnectionPool> ConnectionPool::create(ConnectionPoolSettings settings) {
  return std::make_shared<ConnectionPool>(std::move(settings));
}

std::optional<std::string> ConnectionPool::end_longest_connect_back_off(
    const std::vector<std::shared_ptr<HsmConnection>>& connections) {
  // Connected, refused for good or gone from the pool, the connect is no
  // longer trying.
  return connect_back_offs_->end_longest([&](const std::string& hsm) {
    // Names are matched as text: to_string() must give the same "address:port" that
    // make_connection builds for the wait. If the two forms differed, no connect would be found
    // and a connect under way would be taken as finished.
    const auto found = std::find_if(connections.begin(), connections.end(),
                                    [&](const auto& connection) { return connection->to_string() == hsm; });
    return found != connections.end() && (*found)->connecting_now();
  });
}

void ConnectionPool::signal_waiting_caller() {
  // Set before the notification: a monitor woken first could otherwise run its pass without seeing
  // that a caller waits.
  caller_waiting_.store(true, std::memory_order_release);
  reconnect_notifier_.notify_one();
}

std::shared_ptr<HsmConnection> ConnectionPool::make_connection(const link::HsmInfo& info, ClusterMessageHandler handler,
                                                               std::chrono::nanoseconds request_timeout,
                                                               bool shared_connection) const {
  // A copy, so the wrapped sleep below belongs to this connection alone and the pool's settings
  // keep the plain one.
  HsmConnectionTimings timings = settings_.timings;
  auto& link = timings.connect.link;
  // Replaces the pause between link attempts with a wait in the shared queue, using steady_sleep
  // when none is configured. It captures the queue's shared pointer and not the pool, since a
  // connection may outlive its pool.
  link.retry_sleep = [sleep = link.retry_sleep ? link.retry_sleep : support::RetrySleep(support::steady_sleep),
                      back_offs = connect_back_offs_,
                      hsm = info.address() + ":" + std::to_string(info.port())](std::chrono::nanoseconds delay) {
    return ConnectBackOffs::wait(back_offs, hsm, sleep, delay);
  };
  return HsmConnection::create(HsmConnectionOptions{
      .authentication_data = settings_.authentication_data,
      .network_data = settings_.network_data,
      .sdk_version = settings_.sdk_version,
      .cluster_message_handler = std::make_unique<ClusterMessageHandler>(std::move(handler)),
      .hsm_info = info,
      .request_timeout = request_timeout,
      .shared_connection = shared_connection,
      .retry = settings_.retry ? settings_.retry->boxed_clone() : nullptr,
      .clear_key_extraction_disabled = settings_.clear_key_extraction_disabled,
      .reconnect_notifier = reconnect_notifier_,
      .timings = std::move(timings),
      .connect_watch = connect_watch_,
      .answer_peers = answer_peers_,
  });
}

std::optional<AnsweredConnect> ConnectionPool::latest_answered_connect(const ConnectWatch::Waiting& waiting) const {
  std::shared_ptr<const std::vector<std::shared_ptr<HsmConnection>>> connections;
  {
    std::lock_guard lock(published_mutex_);
    // Only the pointer is copied under the mutex. A published list is never changed, just
    // replaced, so it can be walked without the lock.
    connections = published_;
  }
  if (!connections) return std::nullopt;
  std::optional<AnsweredConnect> latest;
  for (const auto& connection : *connections) {
    const std::uint64_t answer = connection->connect_answer_since(waiting);
    // 0 means no answer since the wait began. Numbers come from one counter for the whole pool, so
    // the highest is the latest: of 3, 0 and 7, the connection with 7 is returned.
    if (answer != 0 && (!latest || answer > latest->answer)) latest = AnsweredConnect{connection->to_string(), answer};
  }
  return latest;
}

asio::awaitable<std::vector<std::shared_ptr<HsmConnection>>> ConnectionPool::get_hsm_connections(
    std::shared_ptr<ConnectionPool> pool) {
  co_return pool->healthy_connections_now();
}

std::vector<std::shared_ptr<HsmConnection>> ConnectionPool::connections_now() const {
  std::lock_guard lock(published_mutex_);
  return published_ ? *published_ : std::vector<std::shared_ptr<HsmConnection>>{};
}

// Returns an empty list before the first publish as well as when no connection is healthy. Health
// is read one connection at a time, so it may have changed by the time the caller uses the result.
std::vector<std::shared_ptr<HsmConnection>> ConnectionPool::healthy_connections_now() const {
  std::shared_ptr<const std::vector<std::shared_ptr<HsmConnection>>> connections;
  {
    std::lock_guard lock(published_mutex_);
    connections = published_;
  }
  std::vector<std::shared_ptr<HsmConnection>> healthy;
  if (!connections) return healthy;
  healthy.reserve(connections->size());
  for (const auto& connection : *connections) {
    if (connection->healthy_now()) healthy.push_back(connection);
  }
  return healthy;
}

// The new list is built before the mutex is taken, so readers wait only for the pointer to be
// replaced.
void ConnectionPool::publish_connections() {
  auto connections = std::make_shared<std::vector<std::shared_ptr<HsmConnection>>>();
  connections->reserve(hsm_connections.size());
  for (const auto& [info, connection] : hsm_connections) connections->push_back(connection);
  std::lock_guard lock(published_mutex_);
  published_ = std::move(connections);
}

std::shared_ptr<PersistentKeyMitigationTracker> ConnectionPool::get_persistent_key_handle_mitigation_tracker_arc()
    const {
  // Null once the tracker's owner has let it go, so callers must check.
  return settings_.persistent_key_handle_mitigation_tracker.lock();
}

// Unwraps two layers, the Internal case and then the HsmConnectionError boxed in it; any other
// case, or another boxed type, is not a stop.
bool stop_marked(const CreationError& error) {
  const auto* internal = error.get_if<CreationError::Internal>();
  if (internal == nullptr) return false;
  const auto* connection = core::error_as<HsmConnectionError>(internal->inner());
  return connection != nullptr && support::caused_by_stop(*connection);
}

asio::awaitable<std::vector<std::expected<void, CreationError>>> connect_and_insert_into_connection_pool(
    std::vector<link::HsmInfo> hsm_infos, std::shared_ptr<ConnectionPool> pool, StateUpdater state_updater,
    std::optional<std::string> cluster_info_file, std::chrono::nanoseconds request_timeout, bool shared_connection) {
  std::vector<asio::awaitable<std::expected<void, CreationError>>> steps;
  for (const auto& info : hsm_infos) {
    // Also catches an HSM listed twice, as the first entry is already in the map. For A, B, A with
    // B in the pool before, there is one result, so results cannot be matched to hsm_infos by
    // index.
    if (pool->hsm_connections.contains(info)) {
      log::info(kPoolTarget, "HSM Connection already in pool {}", info.debug_string());
      continue;
    }
    log::info(kPoolTarget, "Adding HSM connection to connection pool: {}", info.debug_string());
    auto connection = pool->make_connection(info, ClusterMessageHandler(cluster_info_file, pool, state_updater),
                                            request_timeout, shared_connection);
    pool->hsm_connections.insert_or_assign(info, connection);
    // Only prepares the connect: nothing runs until join_all awaits it, by which time every new
    // connection is in the map.
    steps.push_back(connect_step(std::move(connection), state_updater));
  }
  // Published before the connects run, so latest_answered_connect can already report on them to a
  // waiting caller.
  pool->publish_connections();
  co_return co_await join_all(std::move(steps));
}

}  // namespace quillon::provider

// The compiled bodies of the error types declared in the header.
#include "provider/connection_pool.gen.inc"
