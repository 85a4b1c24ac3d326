#pragma once
// The parking machinery the async primitives share: a coroutine that cannot
// proceed parks a completion handler in a first-in first-out queue, guarded
// by the primitive's own mutex; whoever makes progress possible takes
// handlers out under that mutex and completes them after unlocking, by
// posting to each handler's executor (never inline, so no handler runs under
// a primitive's lock).
//
// Cancellation: a parked operation connects to the awaiting coroutine's
// cancellation slot. The slot's handler finds the waiter by id under the
// mutex; when it is still parked it is removed and completed with
// operation_aborted, which makes `co_await` throw in the coroutine. When a
// wake-up and a cancellation race, exactly one of them finds the waiter.
// A cancellation that arrives after the wake-up was posted finds nothing to
// remove; a primitive whose waker only announces a value (the receiver takes
// it on resuming) checks `cancelled_after_wake` and leaves the value where it
// is for the next receive.

#include "support/async/asio_alias.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/container/small_vector.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace quillon::support {

// Where a woken waiter resumes: later, from its executor's queue (the
// default), or at once on the waking thread when that thread runs the
// waiter's runtime and the waiter's strand is free. Resuming here saves
// handing the waiter to another thread, but runs it inside the waker's call:
// only a waker that holds no lock and has no caller's code up its stack may
// ask for it (a link's reader delivering a reply does).
enum class Resume { Later, Here };

}  // namespace quillon::support

namespace quillon::support::detail {

// One parked operation, type-erased. `complete` posts the handler to the
// executor it belongs to; the executor is held with outstanding work so the
// runtime does not consider itself idle while coroutines are parked. The
// handler and its executor are kept in the waiter itself: parking a
// coroutine allocates nothing.
class Waiter {
 public:
  Waiter() = default;
  template <class Handler>
  Waiter(std::uint64_t id, int kind, Handler&& handler) : id_(id), kind_(kind) {
    using Held = Parked<std::decay_t<Handler>>;
    if constexpr (sizeof(Held) <= kInline && alignof(Held) <= alignof(std::max_align_t)) {
      new (storage_) Held(std::forward<Handler>(handler));
      ops_ = &Held::kOps;
    } else {
      // Larger than any coroutine's handler: kept on the heap instead.
      using Boxed = Parked<Box<std::decay_t<Handler>>>;
      new (storage_)
          Boxed(Box<std::decay_t<Handler>>{std::make_unique<std::decay_t<Handler>>(std::forward<Handler>(handler))});
      ops_ = &Boxed::kOps;
    }
  }
  // Moving, destroying and completing are compiled once (wait_queue.cpp),
  // not in every source that parks or wakes.
  Waiter(Waiter&& other) noexcept;
  Waiter& operator=(Waiter&& other) noexcept;
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;
  ~Waiter();

  std::uint64_t id() const noexcept { return id_; }
  void set_id(std::uint64_t id) noexcept { id_ = id; }
  int kind() const noexcept { return kind_; }
  void complete(boost::system::error_code ec = {}, Resume resume = Resume::Later);

 private:
  static constexpr std::size_t kInline = 128;

  struct Ops {
    void (*complete)(void* self, boost::system::error_code ec, Resume resume);
    void (*move)(void* from, void* to) noexcept;
    void (*destroy)(void* self) noexcept;
  };

  template <class H>
  struct Box {
    std::unique_ptr<H> handler;
    template <class... Args>
    void operator()(Args&&... args) {
      (*handler)(std::forward<Args>(args)...);
    }
  };

  template <class H>
  static auto executor_of(const H& handler) {
    return asio::prefer(asio::get_associated_executor(handler, asio::system_executor()),
                        asio::execution::outstanding_work.tracked);
  }
  template <class H>
  static auto executor_of(const Box<H>& box) {
    return executor_of(*box.handler);
  }

  template <class H>
  struct Parked {
    explicit Parked(H&& h) : executor(executor_of(h)), handler(std::move(h)) {}
    decltype(executor_of(std::declval<const H&>())) executor;
    H handler;

    static void complete(void* self, boost::system::error_code ec, Resume resume) {
      auto* parked = static_cast<Parked*>(self);
      auto ex = std::move(parked->executor);
      auto run = [h = std::move(parked->handler), ec]() mutable { std::move(h)(ec); };
      parked->~Parked();
      if (resume == Resume::Here) {
        asio::dispatch(ex, std::move(run));
      } else {
        asio::post(ex, std::move(run));
      }
    }
    static void move(void* from, void* to) noexcept {
      auto* source = static_cast<Parked*>(from);
      new (to) Parked(std::move(*source));
      source->~Parked();
    }
    static void destroy(void* self) noexcept { static_cast<Parked*>(self)->~Parked(); }
    static constexpr Ops kOps{&complete, &move, &destroy};
  };

  void take_from(Waiter& other) noexcept;
  void reset() noexcept;

  std::uint64_t id_ = 0;
  int kind_ = 0;
  const Ops* ops_ = nullptr;
  alignas(std::max_align_t) unsigned char storage_[kInline];
};

// The waiters one step wakes: nearly always one, so they are kept without a
// heap allocation, as is the one waiter a queue usually holds.
using Wakeups = boost::container::small_vector<Waiter, 2>;

class WaitQueue {
 public:
  std::uint64_t next_id() noexcept { return ++last_id_; }
  void push(Waiter w);
  bool empty() const noexcept { return waiters_.empty(); }
  std::size_t size() const noexcept { return waiters_.size(); }
  Waiter& front() { return waiters_.front(); }
  Waiter pop_front();
  std::optional<Waiter> take(std::uint64_t id);
  Wakeups take_all();

 private:
  // First in, first out; short enough that taking from the front by moving
  // the rest costs less than a node allocation would.
  boost::container::small_vector<Waiter, 1> waiters_;
  std::uint64_t last_id_ = 0;
};

void complete_all(Wakeups& waiters, boost::system::error_code ec = {}, Resume resume = Resume::Later);

// What a primitive supplies to `park`: its mutex and queue, and the shared
// object that owns them (kept alive while the operation runs, and held
// weakly by the cancellation handler); a check made under the mutex just
// before parking (`ready(context)`; true: proceed without parking; it may
// also claim what it found, e.g. take a lock); and a hook run under the mutex
// after a cancelled waiter was removed (`on_cancel(owner, released)`; it may
// release others, e.g. readers queued behind a cancelled writer).
//
// The check and the hook are plain function pointers and the parking itself
// is compiled once (wait_queue.cpp): every primitive of every source awaits
// the same operation type, instead of a new Asio operation per call site.
using ParkReady = bool (*)(void* context);
using ParkCancelHook = void (*)(void* owner, Wakeups& released);

class ParkInitiation {
 public:
  ParkInitiation(std::shared_ptr<void> owner, std::mutex& mutex, WaitQueue& queue, int kind, ParkReady ready,
                 void* context, ParkCancelHook on_cancel) noexcept
      : owner_(std::move(owner)),
        mutex_(&mutex),
        queue_(&queue),
        kind_(kind),
        ready_(ready),
        context_(context),
        on_cancel_(on_cancel) {}

  template <class Handler>
  void operator()(Handler handler) {
    asio::cancellation_slot slot = asio::get_associated_cancellation_slot(handler);
    start(Waiter(0, kind_, std::move(handler)), slot);
  }

 private:
  void start(Waiter waiter, asio::cancellation_slot slot);

  std::shared_ptr<void> owner_;
  std::mutex* mutex_;
  WaitQueue* queue_;
  int kind_;
  ParkReady ready_;
  void* context_;
  ParkCancelHook on_cancel_;
};

// Parks the calling coroutine unless `ready(context)` holds. Resumes normally
// when a waker completes the waiter; throws operation_aborted when cancelled.
// The result is a deferred operation, to be awaited at once unless `context`
// lives as long as `owner` does: a coroutine awaits it without a frame of its
// own, and `context` may be the caller's own locals.
inline auto park(std::shared_ptr<void> owner, std::mutex& mutex, WaitQueue& queue, int kind, ParkReady ready,
                 void* context, ParkCancelHook on_cancel = nullptr) {
  return asio::async_initiate<const asio::deferred_t, void(boost::system::error_code)>(
      ParkInitiation(std::move(owner), mutex, queue, kind, ready, context, on_cancel), asio::deferred);
}

// Whether a coroutine counts as cancelled now: its cancellation state was
// triggered and it honours that at its next `co_await` (Asio's default; a
// coroutine that turned it off gets what it waited for). Taken before
// parking, read after the wake-up.
class CancellationCheck {
 public:
  static asio::awaitable<CancellationCheck> of_this_coroutine();
  // From what the coroutine read itself (`this_coro::cancellation_state`
  // and `this_coro::throw_if_cancelled()`), on paths that avoid the frame
  // `of_this_coroutine` costs.
  CancellationCheck(asio::cancellation_state state, bool honoured) : state_(state), honoured_(honoured) {}
  void throw_if_cancelled() const {
    if (honoured_ && state_.cancelled() != asio::cancellation_type::none) {
      throw boost::system::system_error(asio::error::operation_aborted);
    }
  }

 private:
  asio::cancellation_state state_;
  bool honoured_;
};

}  // namespace quillon::support::detail
