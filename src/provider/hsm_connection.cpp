/*
 * Takes one HSM connection through its states (disconnected, connecting, connected, then ready or
 * failed authentication) and sends requests over the live link and keep-alive worker it holds
 * meanwhile. A transition holds `state_lock_` for writing, and the state is also changed under
 * `state_mutex_`, so the `_now` methods can read it at once with the mutex alone, even during a
 * transition. A connect claims the state, builds the link, publishes it as connected, has the pool
 * update its own state and only then becomes ready. Requests take the live connection of the
 * moment; those that may be repeated are sent again while the retry policy grants a wait.
 */
#include "provider/hsm_connection.hpp"

#include "log/log.hpp"
#include "provider/answer_watch.hpp"
#include "provider/retry_decision.hpp"
#include "support/async/asio_alias.hpp"
#include "support/async/future_retry.hpp"
#include "support/async/process_exit.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace quillon::provider {

using HsmFailure = HsmConnectionError;
using S = InternalStateDiscriminants;

namespace {

// More retries than this are never made, whatever the policy allows.
constexpr std::uint8_t kMaxRetries = 255;

// Whether a replayed login failed because of the credentials themselves, so
// that reconnecting would fail the same way.
bool is_credential_failure(const core::LoginError& error) {
  using L = core::LoginError;
  // These errors leave the connection in `FailedAuthentication`, which
  // `reconnect_if_not_reconnecting` passes over. Other login errors lead back to `Disconnected`,
  // from where a reconnect may try again.
  return error.is<L::Mfa>() || error.is<L::NotImplemented>() ||
         error.is<L::CryptoOfficerLoginDuringReadOnlySession>() || error.is<L::IncorrectAuthenticationCredentials>() ||
         error.is<L::InvalidRole>() || error.is<L::UserLocked>();
}

// One count for every connection of the process, so that a number never
// names two live connections, of one HSM or of two.
std::uint64_t next_live_serial() {
  // The function's static is shared by all connections, so a reconnect of the same HSM draws a new
  // number as well.
  static std::atomic<std::uint64_t> last{0};
  // `fetch_add` yields the value before the addition, so the first caller gets 0 + 1 = 1. Relaxed
  // order is enough because only the uniqueness of the numbers matters here.
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Whole milliseconds, cut off rather than rounded: a wait of 1,999,999 ns reads "1ms" and one
// below a millisecond "0ms".
std::string wait_text(std::chrono::nanoseconds wait) {
  return fmt::format("{}ms", std::chrono::duration_cast<std::chrono::milliseconds>(wait).count());
}

}  // namespace

// The methods here call `shared_from_this()`, which needs a `shared_ptr` as owner; an instance on
// the stack or in a `unique_ptr` would make them throw.
std::shared_ptr<HsmConnection> HsmConnection::create(HsmConnectionOptions options) {
  return std::shared_ptr<HsmConnection>(new HsmConnection(std::move(options)));
}

// Besides storing the options, this wraps the hooks in `timings_`, which later connects hand to
// `create_hsm_connection`. Each wrapper captures the hook it replaces before the assignment
// overwrites it, so a hook given by the caller still runs. `answer_watch_` is built from
// `timings_`, not from the moved-from option, and so depends on `timings_` being initialised
// first.
HsmConnection::HsmConnection(HsmConnectionOptions options)
    : authentication_data_(std::move(options.authentication_data)),
      network_data_(std::move(options.network_data)),
      sdk_version_(std::move(options.sdk_version)),
      cluster_message_handler_(std::move(options.cluster_message_handler)),
      hsm_info_(std::move(options.hsm_info)),
      request_timeout_(options.request_timeout),
      shared_connection_(options.shared_connection),
      retry_(std::move(options.retry)),
      clear_key_extraction_disabled_(options.clear_key_extraction_disabled),
      reconnect_notifier_(std::move(options.reconnect_notifier)),
      timings_(std::move(options.timings)),
      answer_watch_(std::make_shared<AnswerWatch>(timings_.answer_clock, std::move(options.answer_peers))),
      connect_watch_(std::move(options.connect_watch)) {
  // Every link's reader tells the watch when it caught up with what the link
  // held unread as a signature came due (answer_watch.hpp).
  timings_.connect.link.reader_caught_up = [watch = std::weak_ptr<AnswerWatch>(answer_watch_),
                                            told = std::move(timings_.connect.link.reader_caught_up)] {
    // The watch is held weakly, so a link that outlives this connection neither keeps the watch
    // alive nor calls into a dead one; the caller's hook runs either way.
    if (const auto alive = watch.lock()) alive->reader_caught_up();
    if (told) told();
  };
  // The measured time is noted in the shared `keep_alive_times_` first and then passed on to the
  // caller's hook. The hook holds a copy of the pointer, not `this`, so it does not depend on the
  // connection's lifetime.
  timings_.connect.keep_alive_answered =
      [times = keep_alive_times_,
       told = std::move(timings_.connect.keep_alive_answered)](std::chrono::nanoseconds took) {
        times->note(took);
        if (told) told(took);
      };
  // Without a connect watch there is nobody to tell, and the remaining hooks stay as the caller
  // gave them.
  if (!connect_watch_) return;
  // Each connect tells how it goes: the HSM's answers, on its links and in
  // the set-up, and the attempts that failed.
  const auto answered = [watch = connect_watch_, mark = connect_mark_](std::function<void()> told) {
    // The mark is what tells the watch which connection the answer belongs to; link and set-up
    // hooks share it and so count as the same connect.
    return [watch, mark, told = std::move(told)] {
      watch->answered(*mark);
      if (told) told();
    };
  };
  // A reference into `timings_`, not a copy: the assignments below must reach the settings that
  // later connects use.
  auto& link = timings_.connect.link;
  link.answered = answered(std::move(link.answered));
  timings_.connect.answered = answered(std::move(timings_.connect.answered));
  // A pause before another try means that the previous attempt failed, so the sleep hook is where
  // failures are counted. The wrapper is never empty, which is why the steady sleep has to be
  // filled in when the caller gave none.
  link.retry_sleep = [watch = connect_watch_, mark = connect_mark_,
                      sleep = link.retry_sleep
                                  ? std::move(link.retry_sleep)
                                  : support::RetrySleep(support::steady_sleep)](std::chrono::nanoseconds delay) {
    watch->attempt_failed(*mark);
    return sleep(delay);
  };
}

HsmConnection::~HsmConnection() = default;

// This short form names the HSM in the connect and throttling messages and in the `Login` error;
// the reconnect messages use the debug form of the HSM's information instead.
std::string HsmConnection::to_string() const {
  return fmt::format("{}:{}", hsm_info_.address(), hsm_info_.port());
}

std::string HsmConnection::debug_string() const {
  return fmt::format("HsmConnection {{ hsm_info: {} }}", hsm_info_.debug_string());
}

// ---------------------------------------------------------------------------
// State access

asio::awaitable<std::expected<std::shared_ptr<HsmConnectionInternal>, HsmFailure>>
HsmConnection::hsm_connection_internal() {
  return read_state(shared_from_this(),
                    [](const State& state) -> std::expected<std::shared_ptr<HsmConnectionInternal>, HsmFailure> {
                      // `live` is empty while connecting as well as when disconnected, and both
                      // are reported as `Disconnected`. A connection in `FailedAuthentication`
                      // still has its live part and is handed out.
                      if (!state.live) return std::unexpected(HsmFailure::Disconnected{});
                      // The caller gets its own reference, so the connection it works with
                      // survives a transition that replaces the state.
                      return state.live->connection;
                    });
}

asio::awaitable<S> HsmConnection::state() {
  return read_state(shared_from_this(), [](const State& state) { return state.kind; });
}

bool HsmConnection::healthy_in(const State& state) {
  // The check of the kind must come first: `Ready` is reached only from `Connected`, which is set
  // together with a live connection, so the dereferences after it hold. Link and keep-alive must
  // both be healthy. The caller holds a lock on the state.
  return state.kind == S::Ready && state.live->connection->is_healthy() && state.live->keep_alive->is_healthy();
}

asio::awaitable<bool> HsmConnection::is_healthy() {
  return read_state(shared_from_this(), [](const State& state) { return healthy_in(state); });
}

asio::awaitable<std::expected<std::uint32_t, HsmFailure>> HsmConnection::get_hsm_management_session_handle() {
  // Succeeds from `Connected` on, not only when ready, so the handle can already be read while the
  // pool is still updating its state.
  return read_state(shared_from_this(), [](const State& state) -> std::expected<std::uint32_t, HsmFailure> {
    if (!state.live) return std::unexpected(HsmFailure::Disconnected{});
    return state.live->connection->connection_profile().management().session_handle();
  });
}

asio::awaitable<std::expected<support::SecretVec, HsmFailure>> HsmConnection::pek() {
  return read_state(shared_from_this(), [](const State& state) -> std::expected<support::SecretVec, HsmFailure> {
    if (!state.live) return std::unexpected(HsmFailure::Disconnected{});
    const auto key = state.live->connection->server_properties().password_encryption_key();
    // The key is copied out because the view belongs to the live connection, which may go after
    // the read. The capacity is set to the key's size first, so that appending the key needs no
    // larger buffer.
    support::SecretVec copy = support::SecretVec::with_capacity(key.size());
    copy.extend_from_slice(key);
    return copy;
  });
}

asio::awaitable<std::expected<std::uint32_t, HsmFailure>> HsmConnection::app_id() {
  return read_state(shared_from_this(), [](const State& state) -> std::expected<std::uint32_t, HsmFailure> {
    if (!state.live) return std::unexpected(HsmFailure::Disconnected{});
    return state.live->connection->server_properties().app_id();
  });
}

asio::awaitable<std::expected<std::uint32_t, HsmFailure>> HsmConnection::get_hsm_cryptographic_session_handle() {
  return read_state(shared_from_this(), [](const State& state) -> std::expected<std::uint32_t, HsmFailure> {
    if (!state.live) return std::unexpected(HsmFailure::Disconnected{});
    return state.live->connection->connection_profile().cryptographic().session_handle();
  });
}

asio::awaitable<std::optional<std::uint32_t>> HsmConnection::get_node_id() {
  // A copy shares the id cells and keeps them for the read.
  return [](link::HsmInfo hsm) -> asio::awaitable<std::optional<std::uint32_t>> {
    // The id is read from the lambda's parameter, which lives in the coroutine's frame. A capture
    // would live in the temporary closure instead, and that is gone before the awaitable runs.
    auto id = co_await hsm.node_id();
    co_return id;
  }(hsm_info_);
}

asio::awaitable<std::expected<std::shared_ptr<HsmConnectionMetrics>, HsmFailure>> HsmConnection::metrics() {
  return read_state(shared_from_this(),
                    [](const State& state) -> std::expected<std::shared_ptr<HsmConnectionMetrics>, HsmFailure> {
                      if (!state.live) return std::unexpected(HsmFailure::Disconnected{});
                      // The metrics are shared, so they stay readable after the live connection
                      // they came from has been replaced.
                      return state.live->connection->metrics();
                    });
}

// Returns the old state instead of destroying it here, so that its link and keep-alive worker are
// torn down in the caller's scope, after `state_mutex_` is released. The callers hold
// `state_lock_` for writing; `reconnect_taken_` is left as it is.
HsmConnection::State HsmConnection::replace_state(State next) {
  std::lock_guard lock(state_mutex_);
  return std::exchange(state_, std::move(next));
}

// Changes the kind alone and leaves the live part in place: that is how `Connected` becomes
// `Ready` or `FailedAuthentication` without losing its link.
void HsmConnection::set_state_kind(S kind) {
  std::lock_guard lock(state_mutex_);
  state_.kind = kind;
  // A connect that begins is the reconnect that took the connection.
  if (kind == S::Connecting) reconnect_taken_ = false;
}

// Bridges the gap in a reconnect where the old state is gone and the new connect has not begun.
// The kind is `Disconnected` then, yet `connect_under_way_or_due` answers true until
// `set_state_kind(Connecting)` clears the flag.
void HsmConnection::take_for_reconnect() {
  std::lock_guard lock(state_mutex_);
  reconnect_taken_ = true;
}

// Takes the mutex only, so it does not wait for a transition that holds `state_lock_` across an
// await, such as the cleanup in `reconnect_if_not_reconnecting`.
bool HsmConnection::healthy_now() const {
  std::lock_guard lock(state_mutex_);
  return healthy_in(state_);
}

// True only until the link is up; once the state is `Connected`, use `connect_under_way` to see
// that the connect has not finished.
bool HsmConnection::connecting_now() const {
  std::lock_guard lock(state_mutex_);
  return state_.kind == S::Connecting;
}

bool HsmConnection::connect_under_way() const {
  std::lock_guard lock(state_mutex_);
  // `Connected` still counts as under way, because the pool's update, logins included, has to
  // succeed before the connection becomes ready.
  return state_.kind == S::Connecting || state_.kind == S::Connected;
}

// Wider than `connect_under_way`: it also covers a connection taken for a reconnect and a ready
// one that turned unhealthy, which `reconnect_if_not_reconnecting` would pick up. Plain
// `Disconnected` without the flag, and `FailedAuthentication`, give false, so nobody waits for a
// connect that nothing has announced.
bool HsmConnection::connect_under_way_or_due() const {
  std::lock_guard lock(state_mutex_);
  if (state_.kind == S::Connecting || state_.kind == S::Connected || reconnect_taken_) return true;
  return state_.kind == S::Ready && !healthy_in(state_);
}

// Health and metrics are read under one lock and so describe the same live connection. A
// connection that is live but not ready yields a standing with `healthy` false, not an error.
std::expected<HsmConnection::Standing, HsmFailure> HsmConnection::standing_now() const {
  std::lock_guard lock(state_mutex_);
  if (!state_.live) return std::unexpected(HsmFailure::Disconnected{});
  return Standing{.healthy = healthy_in(state_),
                  .metrics = state_.live->connection->metrics(),
                  .suspected = answer_watch_->suspected()};
}

std::expected<std::uint32_t, HsmFailure> HsmConnection::cryptographic_session_handle_now() const {
  std::lock_guard lock(state_mutex_);
  if (!state_.live) return std::unexpected(HsmFailure::Disconnected{});
  return state_.live->connection->connection_profile().cryptographic().session_handle();
}

// The entry for end-to-end requests: it returns at once with a reference of its own, or with
// `Disconnected` when there is no live part.
std::expected<std::shared_ptr<HsmConnectionInternal>, HsmFailure> HsmConnection::internal_now() const {
  std::lock_guard lock(state_mutex_);
  if (!state_.live) return std::unexpected(HsmFailure::Disconnected{});
  return state_.live->connection;
}

// Lacking a live connection is no error here: the caller gets null and has to check for it.
std::shared_ptr<link::ReaderCatchUp> HsmConnection::cryptographic_reader_now() const {
  std::lock_guard lock(state_mutex_);
  if (!state_.live) return nullptr;
  return state_.live->connection->connection_profile().cryptographic().server_connection->reader_catch_up();
}

// Gives the same answer as `standing_now`, but through `read_state` and therefore as an awaitable.
asio::awaitable<std::expected<HsmConnection::Standing, HsmFailure>> HsmConnection::standing() {
  // The connection outlives the read, and with it its watch.
  const AnswerWatch* watch = answer_watch_.get();
  return read_state(shared_from_this(), [watch](const State& state) -> std::expected<Standing, HsmFailure> {
    if (!state.live) return std::unexpected(HsmFailure::Disconnected{});
    return Standing{
        .healthy = healthy_in(state), .metrics = state.live->connection->metrics(), .suspected = watch->suspected()};
  });
}

// ---------------------------------------------------------------------------
// Transitions

asio::awaitable<void> HsmConnection::to_disconnected(StateUpdater updater) {
  // The public method is no coroutine; it passes a shared pointer by value to the static one,
  // whose frame then keeps the connection alive until the transition is done. The other
  // transitions are split in the same way.
  return do_to_disconnected(shared_from_this(), std::move(updater));
}

// Works from whatever state it finds and so cannot be refused. `FailedAuthentication` and `Ready`
// have to pass through here, or through the same replacement in `reconnect_if_not_reconnecting`,
// before a new connect is accepted.
asio::awaitable<void> HsmConnection::do_to_disconnected(std::shared_ptr<HsmConnection> self, StateUpdater updater) {
  {
    // The block ends before the cleanup below, so the pool is called without the write lock held.
    auto guard = co_await self->state_lock_.write();
    // The old live connection and keep-alive worker go while the lock is held.
    State previous = self->replace_state(State{});
  }
  co_await do_drop_internal_state(self, std::move(updater));
}

asio::awaitable<void> HsmConnection::drop_internal_state(StateUpdater updater) {
  return do_drop_internal_state(shared_from_this(), std::move(updater));
}

asio::awaitable<void> HsmConnection::do_drop_internal_state(std::shared_ptr<HsmConnection> self, StateUpdater updater) {
  // The updater does not own the pool. Once the pool is gone there is no state left to clean up,
  // and the transition simply ends.
  auto pool = updater.lock();
  if (!pool) co_return;
  log::debug(kConnectionTarget, "Cleaning up HSM connection state");
  auto cleanup = pool->cleanup_hsm_connection_state(self);
  auto cleaned = co_await std::move(cleanup);
  // A failed cleanup is logged and goes no further, so a disconnect or reconnect carries on
  // regardless.
  if (!cleaned) log::warn(kConnectionTarget, "Hsm connection cleanup failed: {}", cleaned.error().to_string());
}

asio::awaitable<std::expected<void, HsmFailure>> HsmConnection::to_failed_authentication() {
  return do_to_failed_authentication(shared_from_this());
}

asio::awaitable<std::expected<void, HsmFailure>> HsmConnection::do_to_failed_authentication(
    std::shared_ptr<HsmConnection> self) {
  auto guard = co_await self->state_lock_.write();
  // The connect released the lock while the pool was updating, so the state may have changed
  // since. If a disconnect came in between, the error names the state found, and the caller falls
  // back to `Disconnected`.
  if (self->state_.kind != S::Connected) {
    co_return std::unexpected(HsmFailure::InvalidStateTransition{self->state_.kind, S::FailedAuthentication});
  }
  self->set_state_kind(S::FailedAuthentication);
  co_return std::expected<void, HsmFailure>{};
}

asio::awaitable<std::expected<void, HsmFailure>> HsmConnection::to_ready(std::shared_ptr<HsmConnection> self) {
  auto guard = co_await self->state_lock_.write();
  // Only `Connected` may become ready. The other kinds get distinct errors, so that the caller can
  // tell a connect in progress or a lost connection from a transition that is not allowed, such as
  // `Ready` to `Ready`.
  switch (self->state_.kind) {
    case S::Connected: self->set_state_kind(S::Ready); co_return std::expected<void, HsmFailure>{};
    case S::Connecting: co_return std::unexpected(HsmFailure::ConnectingInProgress{});
    case S::Disconnected: co_return std::unexpected(HsmFailure::Disconnected{});
    case S::Ready:
    case S::FailedAuthentication: break;
  }
  co_return std::unexpected(HsmFailure::InvalidStateTransition{self->state_.kind, S::Ready});
}

asio::awaitable<std::expected<void, HsmFailure>> HsmConnection::connect_and_update_state(StateUpdater updater) {
  return do_connect_and_update_state(shared_from_this(), std::move(updater));
}

asio::awaitable<std::expected<void, UpdateHsmConnectionStateError>> HsmConnection::update_internal_connection_state(
    std::shared_ptr<HsmConnection> self, StateUpdater updater) {
  auto pool = updater.lock();
  // A pool that is already gone counts as success: there is nothing to update, and the connect
  // goes on to ready.
  if (!pool) co_return std::expected<void, UpdateHsmConnectionStateError>{};
  log::debug(kConnectionTarget, "Updating internal HSM connection state");
  auto update = pool->update_hsm_connection_state(self);
  auto updated = co_await std::move(update);
  co_return updated;
}

// The whole connect: claim the state, build the link, publish it, let the pool update its state,
// then become ready. The write lock is taken for the short state changes only, not across the
// network work, so whatever changed meanwhile is checked again at the later steps.
asio::awaitable<std::expected<void, HsmFailure>> HsmConnection::do_connect_and_update_state(
    std::shared_ptr<HsmConnection> self, StateUpdater updater) {
  {
    auto guard = co_await self->state_lock_.write();
    const S found = self->state_.kind;
    // `Connecting` serves as the claim: a second connect that arrives while the lock is free finds
    // it here and is turned away. `Connected` counts too, since its update by the pool has not
    // ended.
    if (found == S::Connected || found == S::Connecting) co_return std::unexpected(HsmFailure::ConnectingInProgress{});
    // A ready connection or one with failed authentication must be disconnected first, as
    // `do_reconnect` does; otherwise its old link would be replaced without the pool's cleanup.
    if (found != S::Disconnected) co_return std::unexpected(HsmFailure::InvalidStateTransition{found, S::Connecting});
    self->set_state_kind(S::Connecting);
  }
  // However the connect ends (its state settled, or the task stopped), the
  // pool's waiting callers are told, after the state is set, and so are the
  // signatures that wait for another HSM to take them.
  struct EndOfConnect {
    HsmConnection& connection;
    // Constructed after the two refusals above, so a connect that was turned away does not report
    // the end of the one that is running. From there on, each way out of the coroutine passes
    // through this destructor.
    ~EndOfConnect() {
      if (connection.connect_watch_) connection.connect_watch_->ended(*connection.connect_mark_);
      connection.answer_watch_->connect_ended();
    }
  } end_of_connect{*self};
  log::info(kConnectionTarget, "HSM {} is connecting", self->to_string());

  // The message handler is cloned for each connect and the original stays here, because a later
  // reconnect needs it again. A connection without a handler passes null.
  auto connecting =
      create_hsm_connection(self->cluster_message_handler_ ? self->cluster_message_handler_->boxed_clone() : nullptr,
                            self->authentication_data_, self->network_data_, self->hsm_info_, self->sdk_version_,
                            self->reconnect_notifier_, self->shared_connection_, self->timings_.connect);
  auto created = co_await std::move(connecting);
  if (!created) {
    // The claim has to be given back: left in `Connecting`, the connection would refuse further
    // connects. The error itself goes to the caller unchanged.
    co_await do_to_disconnected(self, std::move(updater));
    co_return std::unexpected(std::move(created.error()));
  }
  std::shared_ptr<HsmConnectionInternal> live = std::move(*created);
  log::info(kConnectionTarget, "HSM {} has fips state {}", self->to_string(), live->fips_state());

  // The ids are set before the link is published, so whoever finds the connection in `Connected`
  // finds them up to date. Copies of the HSM's information share the id cells and see the new
  // values too.
  co_await self->hsm_info_.update_node_id(live->server_properties().node_id());
  co_await self->hsm_info_.update_zone_id(live->server_properties().zone_id());

  auto executor = co_await asio::this_coro::executor;
  // The worker gets only a weak reference to the link. Both end up in the same `LiveConnection`,
  // and a strong one would let the worker hold on to a link that the state has dropped.
  auto keep_alive = std::make_unique<link::KeepAliveWorker>(executor, self->timings_.connect.keep_alive,
                                                            std::weak_ptr<link::KeepAliveSender>(live),
                                                            self->reconnect_notifier_, self->timings_.keep_alive_ticks);
  {
    // Serial and state change under one write lock, so a reader that holds the state lock does not
    // see a new link with the number of the old one.
    auto guard = co_await self->state_lock_.write();
    // Whatever is there gives way: a disconnect made meanwhile is overwritten.
    self->live_serial_.store(next_live_serial(), std::memory_order_release);
    // Published as `Connected`, not `Ready`: the pool's update can already reach the link through
    // the live part, while `healthy_in` still answers false and keeps it from counting as usable.
    State previous = self->replace_state(State{S::Connected, LiveConnection{live, std::move(keep_alive)}});
  }
  log::info(kConnectionTarget, "Updating the state of HSM {}", self->to_string());

  // The updater is passed as a copy because the fallbacks below need it for the cleanup if the
  // update fails.
  auto update = update_internal_connection_state(self, updater);
  auto updated = co_await std::move(update);
  if (updated) {
    auto readying = to_ready(self);
    auto ready = co_await std::move(readying);
    // The state was changed by someone else during the update. It is left as that transition set
    // it, and only the error is returned.
    if (!ready) co_return ready;
    log::info(kConnectionTarget, "HSM {} is connected and ready", self->to_string());
    co_return std::expected<void, HsmFailure>{};
  }

  using U = UpdateHsmConnectionStateError;
  // The pointer leads into `updated`, so `updated` must stay untouched until the login error has
  // been copied below; it is moved from only when this pointer is null.
  const auto* login = updated.error().get_if<U::Login>();
  // Both a failure that is no login failure and one caused by the credentials end in
  // `FailedAuthentication`, which keeps the link but is not reconnected by
  // `reconnect_if_not_reconnecting`. A login that failed for another reason drops the link and
  // leaves the connection open to another try.
  if (login == nullptr || is_credential_failure(login->error)) {
    auto marking = do_to_failed_authentication(self);
    auto marked = co_await std::move(marking);
    // Marking is refused when the connection has left `Connected` in the meantime.
    if (!marked) {
      log::error(kConnectionTarget,
                 "Failed to mark connection as failed authentication, falling back to disconnected. {}.",
                 marked.error().to_string());
      co_await do_to_disconnected(self, std::move(updater));
    }
  } else {
    co_await do_to_disconnected(self, std::move(updater));
  }
  // A login error is returned in its own form, with the HSM's name, so the caller can tell it from
  // other failed updates, which are boxed.
  if (login != nullptr) co_return std::unexpected(HsmFailure::Login{self->to_string(), login->error});
  co_return std::unexpected(HsmFailure::InitializationError{core::box_error(std::move(updated.error()))});
}

asio::awaitable<std::expected<void, HsmFailure>> HsmConnection::reconnect(StateUpdater updater) {
  return do_reconnect(shared_from_this(), std::move(updater));
}

// Reconnects without asking whether it is needed, and is therefore also the way out of
// `FailedAuthentication`. The lock is free between the two steps: if another task begins its
// connect there, this one returns `ConnectingInProgress`.
asio::awaitable<std::expected<void, HsmFailure>> HsmConnection::do_reconnect(std::shared_ptr<HsmConnection> self,
                                                                             StateUpdater updater) {
  co_await do_to_disconnected(self, updater);
  auto connecting = do_connect_and_update_state(self, std::move(updater));
  auto connected = co_await std::move(connecting);
  co_return connected;
}

// Checks in two steps: a look under the read lock lets a healthy connection pass without shutting
// out other readers, and only a connection in need of a reconnect goes on to the write lock. The
// outcome is logged, not returned.
asio::awaitable<void> HsmConnection::reconnect_if_not_reconnecting(std::shared_ptr<HsmConnection> connection,
                                                                   StateUpdater updater) {
  bool needed = false;
  {
    auto guard = co_await connection->state_lock_.read();
    const State& state = connection->state_;
    // `Connecting` and `Connected` are left to the connect that is running, and
    // `FailedAuthentication` is left alone because the same credentials would fail again. `live`
    // is dereferenced only for `Ready`, where it is present.
    needed =
        state.kind == S::Disconnected ||
        (state.kind == S::Ready && !(state.live->connection->is_healthy() && state.live->keep_alive->is_healthy()));
  }
  if (!needed) co_return;
  const std::string hsm = connection->hsm_info_.debug_string();
  log::info(kConnectionTarget, "Connection {} is unhealthy, attempting to reconnect", hsm);

  // Starts out as a success, which here means that the connect may go ahead; only finding another
  // connect in progress turns it into an error.
  std::expected<void, HsmFailure> outcome;
  {
    auto guard = co_await connection->state_lock_.write();
    // The state is read again because no lock was held since the first look, and another task may
    // have begun a connect by now.
    const S found = connection->state_.kind;
    if (found == S::Connected || found == S::Connecting) {
      outcome = std::unexpected(HsmFailure::ConnectingInProgress{});
    } else {
      // From here the connection reads as connecting: its old state goes
      // before its connect begins.
      connection->take_for_reconnect();
      { State previous = connection->replace_state(State{}); }
      // Under the lock: nobody sees the connection half cleaned up.
      co_await do_drop_internal_state(connection, updater);
    }
  }
  // The write lock must be free by this point: the connect takes the same lock in its first step
  // and would wait for itself forever if this were still inside the block above.
  if (outcome) {
    auto connecting = do_connect_and_update_state(connection, std::move(updater));
    outcome = co_await std::move(connecting);
  }
  if (outcome) co_return;
  // Ended by the engine's stop (the runtime's wind-down fails the connect's
  // requests, the exit gives its connect up), the reconnect tells nothing of
  // the HSM.
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  if (support::caused_by_stop(outcome.error(), executor)) {
    log::debug(kConnectionTarget, "Reconnect of {} ended by the stop. Error: {}", hsm, outcome.error().to_string());
    co_return;
  }
  log::warn(kConnectionTarget, "CC000: Failed to reconnect {}. Error: {}", hsm, outcome.error().to_string());
}

// ---------------------------------------------------------------------------
// Requests

asio::awaitable<void> HsmConnection::sleep(std::shared_ptr<HsmConnection> self, std::chrono::nanoseconds wait) {
  // A sleep given in the timings replaces the timer altogether, so retries can be run without real
  // waiting.
  if (self->timings_.retry_sleep) {
    co_await self->timings_.retry_sleep(wait);
    co_return;
  }
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor, std::chrono::duration_cast<asio::steady_timer::duration>(wait));
  co_await timer.async_wait(asio::use_awaitable);
}

namespace {

// Wraps a result that is already known into an awaitable, so that the functions below that are not
// coroutines can report an error in the same form as an exchange.
template <class Result>
asio::awaitable<Result> settled_with(Result result) {
  co_return result;
}

// What an attempt reads of the request: a kept request is read where its
// caller keeps it.
const wire::HsmRequest& request_of(const std::shared_ptr<const wire::HsmRequest>& request) {
  return *request;
}
// Plain and secret requests are passed through as they are. For a kept request both overloads
// match equally well, and the one that is no template wins, so the pointer is followed.
template <class Request>
const Request& request_of(const Request& request) {
  return request;
}

constexpr bool on_server_link(SendPath path) {
  return path == SendPath::CryptographicServer || path == SendPath::ManagementServer;
}
// Gives the link alone; whether the end-to-end channel is used is lost here. `send` therefore asks
// `on_server_link` first.
constexpr HsmLink link_of(SendPath path) {
  return path == SendPath::ManagementE2e || path == SendPath::ManagementServer ? HsmLink::Management
                                                                               : HsmLink::Cryptographic;
}

// A request on one of the server links, without the e2e channel.
asio::awaitable<SendResult> send_on_server_link(std::shared_ptr<HsmConnection> self, wire::HsmRequest request,
                                                std::chrono::nanoseconds timeout, HsmLink link) {
  // Unlike the end-to-end requests, this reads the state through the awaitable accessor. The
  // request is then moved away, so there is nothing left to send a second time.
  auto live = co_await self->hsm_connection_internal();
  if (!live) co_return std::unexpected(std::move(live.error()));
  auto sending = (*live)->send_on_link(std::move(request), link, timeout);
  // Drops this frame's reference before the wait for the reply, so that a slow answer does not
  // keep a replaced connection alive from here.
  live->reset();
  auto reply = co_await std::move(sending);
  co_return reply;
}

// The first attempt of an end-to-end request, started on the live connection
// as it is now; without one, `started` is cleared and the awaitable yields
// why. Not a coroutine: the exchange it starts has framed the request and
// owns what it needs, so the request may be sent again.
template <class Reply, class Request>
asio::awaitable<std::expected<Reply, HsmFailure>> start_first_attempt(const HsmConnection& connection,
                                                                      const Request& request, HsmLink link,
                                                                      std::chrono::nanoseconds timeout, bool& started) {
  // Read at once: a transition under way has left the state it decided.
  auto first = connection.internal_now();
  // Set before the awaitable is returned, so the caller can read it without racing the exchange.
  // It separates a request that never left, which is not retried, from one whose exchange failed.
  started = first.has_value();
  if (!first) return settled_with(std::expected<Reply, HsmFailure>(std::unexpect, std::move(first.error())));
  return (*first)->send_e2e<Reply>(request_of(request), link, timeout);
}

}  // namespace

template <class Reply, class Request>
asio::awaitable<std::expected<Reply, HsmFailure>> HsmConnection::send_with_retries(std::shared_ptr<HsmConnection> self,
                                                                                   Request request, HsmLink link,
                                                                                   std::chrono::nanoseconds timeout) {
  // The retries run in a frame of their own, so that this one, which every
  // request awaits, stays small enough for Asio to recycle.
  bool started = false;
  // The request is passed by reference and stays in this frame, since a retry needs it again.
  auto sending = start_first_attempt<Reply>(*self, request, link, timeout, started);
  std::expected<Reply, HsmFailure> current = co_await std::move(sending);
  // The usual case ends here with the first answer; only a result that `should_retry` gives a
  // reason for pays for the second frame.
  if (!started || !should_retry(current)) co_return current;
  auto retrying = retry_throttled<Reply>(std::move(self), std::move(request), link, timeout, std::move(current));
  co_return co_await std::move(retrying);
}

template <class Reply, class Request>
asio::awaitable<std::expected<Reply, HsmFailure>> HsmConnection::retry_throttled(
    std::shared_ptr<HsmConnection> self, Request request, HsmLink link, std::chrono::nanoseconds timeout,
    std::expected<Reply, HsmFailure> current) {
  // Taken from the connection itself, so it is there whatever the state;
  // made once a request is throttled, not for every request.
  std::optional<std::string> hsm;
  // The counter is eight bits wide and must not be incremented past 255, where it would wrap to 0
  // and start over. The check at the end of the body leaves the loop at 255, after that last retry
  // has been sent. Without a retry policy the body never runs.
  for (std::uint8_t retry = 1; self->retry_; ++retry) {
    // On the first pass this judges the result of the first attempt, later that of the latest
    // retry. Once there is no reason left, a success or a final error alike is returned.
    const std::optional<RetryReason> reason = should_retry(current);
    if (!reason) break;
    const std::optional<std::chrono::nanoseconds> wait = self->retry_->calculate_duration(retry);
    // The policy grants no further wait, so its retries are used up and the caller gets the last
    // result, throttled as it is.
    if (!wait) break;
    // A lost connection is for the caller to handle, on another connection.
    if (*reason == RetryReason::ConnectionLost) break;
    if (!hsm) hsm = self->to_string();
    log::warn(kConnectionTarget,
              "HL001: Throttling request and waiting {} for retry #{} on {}. For more information, refer to the YWK "
              "Quillon user guide\u2019s troubleshooting section on receiving messages indicating an HSM is throttled.",
              wait_text(*wait), retry, *hsm);
    co_await sleep(self, *wait);

    // The connection is looked up afresh after each wait and not held during it, so a retry goes
    // out on the link that is live by then. If there is none, `Disconnected` replaces the
    // throttled result.
    auto live = self->internal_now();
    if (!live) co_return std::unexpected(std::move(live.error()));
    auto resending = (*live)->send_e2e<Reply>(request_of(request), link, timeout);
    live->reset();
    current = co_await std::move(resending);
    if (retry == kMaxRetries) {
      log::warn(kConnectionTarget, "Max retry #{} reached. Will not retry further.", kMaxRetries);
      break;
    }
  }
  co_return current;
}

// Not a coroutine: an end-to-end request that may be sent again costs the
// first attempt's frame alone, and one sent once none of its own (the
// exchange keeps what it needs; the connection may be replaced meanwhile,
// and the live connection this took goes as it returns).
template <class Reply, class Request>
asio::awaitable<std::expected<Reply, HsmFailure>> HsmConnection::send(Request request,
                                                                      SendPlanOf<Reply, Request> plan) {
  using Result = std::expected<Reply, HsmFailure>;
  // A timeout in the plan takes precedence over the connection's own; retries use the full value
  // again for each attempt.
  const std::chrono::nanoseconds timeout = plan.timeout.value_or(request_timeout_);
  // A secret's plan has no plain path (SecretSendPath): it never leaves the
  // end-to-end channel.
  if constexpr (std::is_same_v<decltype(plan), SendPlan>) {
    // The branch is compiled for `SendPlan` alone, because the paths it asks about do not exist in
    // a secret's plan.
    if (on_server_link(plan.path)) {
      // Outside the end-to-end channel nothing is checked, counted or
      // retried; a kept request goes as a copy.
      wire::HsmRequest plain = [&] {
        if constexpr (std::is_same_v<Request, wire::HsmRequest>)
          return std::move(request);
        else
          return wire::HsmRequest(*request);
      }();
      return send_on_server_link(shared_from_this(), std::move(plain), timeout, link_of(plan.path));
    }
  }
  // A live connection named by the plan is used directly: the state is not consulted, and there
  // are no retries even if the plan's kind would allow them.
  if (plan.live) return plan.live->template send_e2e<Reply>(request_of(request), link_of(plan.path), timeout);
  // Without a retry policy a repeatable request is treated like one to be sent once, which saves
  // the frame of `send_with_retries`.
  if (plan.kind == RequestKind::SentOnce || retry_ == nullptr) {
    // One attempt: the request is framed now and, a secret one included,
    // gone as this returns.
    auto live = internal_now();
    // Having no connection is reported through the awaitable like any other failure, so callers
    // have a single place to check.
    if (!live) return settled_with(Result(std::unexpect, std::move(live.error())));
    return (*live)->send_e2e<Reply>(request_of(request), link_of(plan.path), timeout);
  }
  // The shared pointer goes into the coroutine's frame, so the connection outlives the waits
  // between retries even if its other owners let go.
  return send_with_retries<Reply>(shared_from_this(), std::move(request), link_of(plan.path), timeout);
}

// The pairs of request and reply there are.
template asio::awaitable<SendResult> HsmConnection::send<wire::HsmResponse, wire::HsmRequest>(wire::HsmRequest,
                                                                                              SendPlan);
// The template's body stands in this source file, so a pair used elsewhere needs an instantiation
// here; otherwise the program does not link.
template asio::awaitable<SendResult> HsmConnection::send<wire::HsmResponse, std::shared_ptr<const wire::HsmRequest>>(
    std::shared_ptr<const wire::HsmRequest>, SendPlan);
template asio::awaitable<SendResult> HsmConnection::send<wire::HsmResponse, wire::SecretHsmRequest>(
    wire::SecretHsmRequest, SecretSendPlan);
// A secret reply requires the secret plan even though the request is a plain one, so it cannot be
// asked for outside the end-to-end channel.
template asio::awaitable<SecretSendResult> HsmConnection::send<wire::SecretHsmResponse, wire::HsmRequest>(
    wire::HsmRequest, SecretSendPlan);

asio::awaitable<SendResult> HsmConnection::send_to_cryptographic_e2e(wire::HsmRequest request) {
  // The empty plan means the cryptographic end-to-end path, the connection's own timeout and
  // retries when throttled. The wrappers below name only what differs from that.
  return send(std::move(request), {});
}
asio::awaitable<SendResult> HsmConnection::send_to_cryptographic_e2e_with_operation_configuration(
    wire::HsmRequest request, OperationConfiguration configuration) {
  return send(std::move(request), {.timeout = configuration.timeout});
}
asio::awaitable<SendResult> HsmConnection::send_to_management_e2e(wire::HsmRequest request) {
  return send(std::move(request), {.path = SendPath::ManagementE2e});
}
asio::awaitable<SendResult> HsmConnection::send_to_management_e2e_with_operation_configuration(
    wire::HsmRequest request, OperationConfiguration configuration) {
  return send(std::move(request), {.path = SendPath::ManagementE2e, .timeout = configuration.timeout});
}
asio::awaitable<SecretSendResult> HsmConnection::secret_send_to_cryptographic_e2e_with_operation_configuration(
    wire::HsmRequest request, OperationConfiguration configuration) {
  // Naming the reply type selects the plan for secrets, so the braces here can set a timeout but
  // no server path.
  return send<wire::SecretHsmResponse>(std::move(request), {.timeout = configuration.timeout});
}
asio::awaitable<SendResult> HsmConnection::send_to_cryptographic_e2e_no_retry(wire::HsmRequest request) {
  // Sent once: a throttled answer goes straight back to the caller, who decides whether the
  // request may be repeated.
  return send(std::move(request), {.kind = RequestKind::SentOnce});
}
asio::awaitable<SendResult> HsmConnection::send_to_cryptographic_e2e_with_operation_configuration_no_retry(
    wire::HsmRequest request, OperationConfiguration configuration) {
  return send(std::move(request), {.timeout = configuration.timeout, .kind = RequestKind::SentOnce});
}
asio::awaitable<SendResult> HsmConnection::send_secure_request_to_cryptographic_e2e_no_retry(
    wire::SecretHsmRequest request) {
  // The secret request is moved into `send` and, with a single attempt, is not kept for a retry.
  return send(std::move(request), {.kind = RequestKind::SentOnce});
}
asio::awaitable<SendResult> HsmConnection::send_to_management_server(wire::HsmRequest request) {
  // The server path bypasses the end-to-end channel, and with it the retries: the caller sees a
  // throttled reply as it came.
  return send(std::move(request), {.path = SendPath::ManagementServer});
}
asio::awaitable<SendResult> HsmConnection::send_to_management_server_with_operation_configuration(
    wire::HsmRequest request, OperationConfiguration configuration) {
  return send(std::move(request), {.path = SendPath::ManagementServer, .timeout = configuration.timeout});
}
asio::awaitable<SendResult> HsmConnection::send_to_cryptographic_server(wire::HsmRequest request) {
  return send(std::move(request), {.path = SendPath::CryptographicServer});
}
asio::awaitable<SendResult> HsmConnection::send_to_cryptographic_server_with_operation_configuration(
    wire::HsmRequest request, OperationConfiguration configuration) {
  return send(std::move(request), {.path = SendPath::CryptographicServer, .timeout = configuration.timeout});
}

}  // namespace quillon::provider
