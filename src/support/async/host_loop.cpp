#include "support/async/host_loop.hpp"

#include "log/log.hpp"
#include "support/async/cluster_context_executor.hpp"
#include "support/fork_descriptors.hpp"

#include <boost/asio/detail/thread_context.hpp>
#include <boost/asio/detail/thread_info_base.hpp>
#include <boost/asio/post.hpp>
#include <linux/futex.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace quillon::support {

namespace detail {

namespace {

constexpr std::string_view kHostLoopTarget = "quillon_utils::host_loop";

// Asio keeps its caches of freed coroutine frames and handlers in the
// information of the thread context it runs in; a host thread that drives a
// loop gets one of its own, so that its operation's frames are reused as a
// worker's are instead of allocated anew.
class HostThreadContext : public asio::detail::thread_context {
 public:
  using asio::detail::thread_context::thread_call_stack;
};
HostThreadContext g_host_thread_context_key;

void futex_wait(std::atomic<std::uint32_t>& word, std::uint32_t asleep) noexcept {
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, asleep, nullptr, nullptr, 0);
}
void futex_wake(std::atomic<std::uint32_t>& word) noexcept {
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace

class HostLoop {
 public:
  using Function = asio::detail::executor_function;

  // From the thread that drives the loop: at once (a dispatch) or after the
  // functions queued before it.
  bool driven_by_this_thread() const noexcept;
  void run_here_now(Function fn) {
    ++counts_.run_here;
    fn();
  }
  void queue_here(Function fn) { local_.push_back(std::move(fn)); }

  // From any other thread. Queued while the loop is driven; otherwise run on
  // `runtime`, since nobody may drive this loop again for a long time.
  void queue_from_elsewhere(Function fn, asio::io_context& runtime) {
    {
      std::lock_guard lock(mutex_);
      if (driven_) {
        ++counts_.from_other_threads;
        remote_.push_back(std::move(fn));
        fn_pending_.store(true, std::memory_order_seq_cst);
      } else {
        ++counts_.handed_to_runtime;
        asio::post(runtime.get_executor(), std::move(fn));
        return;
      }
    }
    wake();
  }

  // The word says how the driver sleeps: on the futex, or in a lead's poll,
  // where the eventfd it published before it said so wakes it (its own, or
  // the one of the link it leads). Only the waker that swapped `kPolling`
  // writes; the driver waits for that write before it leaves the set, since
  // a link's eventfd may be closed once the driver let the link go.
  void wake() noexcept {
    const std::uint32_t was = word_.exchange(kAwake, std::memory_order_seq_cst);
    if (was == kAsleep) {
      futex_wake(word_);
    } else if (was == kPolling) {
      const std::uint64_t one = 1;
      while (::write(sleep_fd_.load(std::memory_order_relaxed), &one, sizeof(one)) < 0 && errno == EINTR) {
      }
      wake_written_.store(true, std::memory_order_release);
    }
  }
  void poke() noexcept {
    poked_.store(true, std::memory_order_seq_cst);
    wake();
  }

  void start_drive() {
    std::lock_guard lock(mutex_);
    driven_ = true;
  }

  // Runs what is queued until `ended`; sleeps when nothing is, or leads the
  // lead its operation offered.
  void run_until(const std::atomic<bool>& ended) {
    ended_ = &ended;
    while (!ended.load(std::memory_order_acquire)) {
      if (run_queued()) continue;
      // Cleared before the lead is tried: a poke after a refusal is seen
      // before the sleep below.
      poked_.store(false, std::memory_order_seq_cst);
      if (lead_ && wake_descriptor() >= 0) {
        HostLeadWait wait(this);
        // Held for the call: the offer may end inside it (its operation run).
        const std::shared_ptr<HostLead> lead = lead_;
        if (lead->lead(wait)) continue;
      }
      // Set under the lock and read here without it: a queuer stores the
      // flag before it swaps the word, and this thread the word before it
      // reads the flag (both sequentially consistent), so one of the two
      // sees the other and no function is left asleep in the queue.
      word_.store(kAsleep, std::memory_order_seq_cst);
      if (fn_pending_.load(std::memory_order_seq_cst) || ended.load(std::memory_order_seq_cst) ||
          poked_.load(std::memory_order_seq_cst)) {
        word_.store(kAwake, std::memory_order_relaxed);
        continue;
      }
      ++counts_.sleeps;
      do {
        futex_wait(word_, kAsleep);
      } while (word_.load(std::memory_order_acquire) == kAsleep);
    }
    ended_ = nullptr;
  }

  bool has_work() const noexcept {
    return !local_.empty() || fn_pending_.load(std::memory_order_seq_cst) ||
           (ended_ != nullptr && ended_->load(std::memory_order_seq_cst));
  }

  // The same protocol as the futex sleep, with `wake_fd` as the wake-up, in
  // `wait_set` (which holds it and what the lead reads): where the driver
  // sleeps is published before the word says it polls, and the queue is
  // looked at after, so a waker either is seen here or writes `wake_fd`. A
  // poke is taken here: a leading loop has looked again already, and a poke
  // kept would end every sleep at once, for ever.
  bool sleep_until_readable(int wait_set, int wake_fd) noexcept {
    sleep_fd_.store(wake_fd, std::memory_order_relaxed);
    wake_written_.store(false, std::memory_order_relaxed);
    word_.store(kPolling, std::memory_order_seq_cst);
    const bool poked = poked_.exchange(false, std::memory_order_seq_cst);
    if (poked || has_work()) {
      stop_polling(wake_fd, false);
      return false;
    }
    ++counts_.sleeps;
    epoll_event events[4];
    const int ready = ::epoll_wait(wait_set, events, 4, -1);
    bool readable = false;
    bool drained = false;
    for (int i = 0; i < ready; ++i) {
      if (events[i].data.fd == wake_fd) {
        std::uint64_t count = 0;
        (void)!::read(wake_fd, &count, sizeof(count));
        drained = true;
      } else {
        readable = true;
      }
    }
    stop_polling(wake_fd, drained);
    return readable;
  }
  int wake_fd() noexcept { return wake_descriptor(); }
  void count_read() noexcept { ++counts_.reads_led; }

  // From the driving thread, inside its drive.
  bool offer(std::shared_ptr<HostLead> lead) {
    if (lead_ && lead_ != lead) return false;
    if (!lead_) lead_ = std::move(lead);
    ++lead_offers_;
    return true;
  }
  void withdraw_offer() noexcept {
    if (lead_offers_ > 0 && --lead_offers_ == 0) lead_.reset();
  }
  // How many drives ended: an offer made in one withdraws itself only while
  // this count stays as it was.
  std::uint64_t drives_ended() const noexcept { return drives_ended_.load(std::memory_order_acquire); }

  // The tail of the drive: what is still queued belongs to the operation
  // that just ended and runs here; what comes later goes to the runtime.
  void end_drive() {
    while (run_queued()) {
    }
    // An offer that outlives the call (an attempt raced elsewhere, still
    // waiting for its late answer) is withdrawn here: this loop leads nothing
    // before its next call, and a link that kept it to be poked would leave
    // its socket to a reader that never comes. The offer's own end, later and
    // on the runtime, withdraws nothing then: by that time the loop may be
    // parked on the link again for its next call. An offer that ended on
    // another thread did not count itself out either; none outlives the drive.
    if (lead_) lead_->withdraw(HostLoopRef(this));
    drives_ended_.fetch_add(1, std::memory_order_acq_rel);
    lead_.reset();
    lead_offers_ = 0;
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (!fn_pending_.load(std::memory_order_relaxed)) {
          driven_ = false;
          return;
        }
      }
      while (run_queued()) {
      }
    }
  }

  asio::detail::thread_info_base& thread_info() noexcept { return thread_info_; }
  HostLoopCounts counts() const {
    std::lock_guard lock(mutex_);
    return counts_;
  }

 private:
  static constexpr std::uint32_t kAwake = 0;
  static constexpr std::uint32_t kAsleep = 1;
  static constexpr std::uint32_t kPolling = 2;

  // Made once per loop, on its first lead; -1 when it cannot be (the loop
  // then never leads).
  int wake_descriptor() noexcept {
    int fd = wake_fd_.load(std::memory_order_relaxed);
    if (fd == -1 && !wake_fd_failed_) {
      fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      if (fd < 0) {
        wake_fd_failed_ = true;
        return -1;
      }
      // Named with the links' descriptors, so that a forked child, which
      // never uses its parent's loops, closes its copy.
      fork_descriptors::add(fd);
      wake_fd_.store(fd, std::memory_order_relaxed);
    }
    return fd;
  }

  // Ends a poll of `wake_fd`. A waker that swapped the word meanwhile writes
  // `wake_fd` after: that write is waited for (a few instructions and one
  // system call away) and its count taken, so that no write reaches the
  // descriptor once the driver has left it, and the next thread to sleep on
  // it (another leader of the same link) is not woken for this one.
  void stop_polling(int wake_fd, bool drained) noexcept {
    if (word_.exchange(kAwake, std::memory_order_seq_cst) == kPolling) return;
    while (!wake_written_.load(std::memory_order_acquire)) std::this_thread::yield();
    if (!drained) {
      std::uint64_t count = 0;
      (void)!::read(wake_fd, &count, sizeof(count));
    }
  }

  // Runs one batch; false when there was none.
  bool run_queued() {
    if (local_.empty()) {
      // Nothing queued from elsewhere: no lock to take. A function queued
      // right after this look is found by the look before sleeping.
      if (!fn_pending_.load(std::memory_order_acquire)) return false;
      std::lock_guard lock(mutex_);
      if (!fn_pending_.load(std::memory_order_relaxed)) return false;
      local_.swap(remote_);
      fn_pending_.store(false, std::memory_order_relaxed);
    }
    batch_.swap(local_);
    for (auto& fn : batch_) {
      ++counts_.run_here;
      try {
        fn();
      } catch (const std::exception& e) {
        log::error(kHostLoopTarget, "Unhandled exception in an operation run on a host thread: {}", e.what());
      } catch (...) {
        log::error(kHostLoopTarget, "Unhandled exception in an operation run on a host thread");
      }
    }
    batch_.clear();
    return true;
  }

  mutable std::mutex mutex_;
  bool driven_ = false;
  // Written under `mutex_`; read without it where only its value matters.
  std::atomic<bool> fn_pending_{false};
  std::vector<Function> remote_;
  std::vector<Function> local_;
  std::vector<Function> batch_;
  std::atomic<std::uint32_t> word_{kAwake};
  std::atomic<bool> poked_{false};
  // The loop's own eventfd, made by the driver on its first lead.
  std::atomic<int> wake_fd_{-1};
  // The eventfd of the current poll, written by the driver before it says it
  // polls and read by the waker that saw it poll; that waker sets
  // `wake_written_` once its write is done.
  std::atomic<int> sleep_fd_{-1};
  std::atomic<bool> wake_written_{false};
  bool wake_fd_failed_ = false;
  // The driver's own.
  const std::atomic<bool>* ended_ = nullptr;
  std::shared_ptr<HostLead> lead_;
  int lead_offers_ = 0;
  std::atomic<std::uint64_t> drives_ended_{0};
  HostLoopCounts counts_;
  asio::detail::thread_info_base thread_info_;
};

namespace {

thread_local HostLoop* t_driven = nullptr;

// Loops of threads that ended, for the next threads to take. A loop is never
// freed: a completion may reach it long after its call.
struct SpareLoops {
  std::mutex mutex;
  std::vector<HostLoop*> spare;
};
SpareLoops* g_spare_loops = new SpareLoops;

struct ThreadLoop {
  HostLoop* loop = nullptr;
  ~ThreadLoop() {
    // A thread ending inside its drive (an exit from a signal handler on it)
    // keeps its loop.
    if (loop == nullptr || t_driven == loop || g_spare_loops == nullptr) return;
    try {
      std::lock_guard lock(g_spare_loops->mutex);
      g_spare_loops->spare.push_back(loop);
    } catch (...) {
    }
  }
};
thread_local ThreadLoop t_loop;

HostLoop* loop_of_this_thread() {
  if (t_loop.loop) return t_loop.loop;
  if (g_spare_loops != nullptr) {
    std::lock_guard lock(g_spare_loops->mutex);
    if (!g_spare_loops->spare.empty()) {
      t_loop.loop = g_spare_loops->spare.back();
      g_spare_loops->spare.pop_back();
      return t_loop.loop;
    }
  }
  t_loop.loop = new HostLoop;
  return t_loop.loop;
}

using ThreadCallStack = HostThreadContext::thread_call_stack;

}  // namespace

bool HostLoop::driven_by_this_thread() const noexcept {
  return t_driven == this;
}

bool driving_a_host_loop() noexcept {
  return t_driven != nullptr;
}

void end_host_outcome(std::atomic<bool>& ended, HostLoop* loop) noexcept {
  const bool here = loop->driven_by_this_thread();
  ended.store(true, std::memory_order_seq_cst);
  if (!here) loop->wake();
}

static_assert(sizeof(ThreadCallStack::context) <= 3 * sizeof(void*) &&
              alignof(ThreadCallStack::context) <= alignof(void*));

HostDrive::HostDrive(asio::io_context& runtime) : loop_(loop_of_this_thread()), runtime_(&runtime) {
  loop_->start_drive();
  t_driven = loop_;
  new (call_stack_) ThreadCallStack::context(&g_host_thread_context_key, loop_->thread_info());
}

HostDrive::~HostDrive() {
  loop_->end_drive();
  std::launder(reinterpret_cast<ThreadCallStack::context*>(call_stack_))->~context();
  t_driven = nullptr;
}

void HostDrive::run_until(const std::atomic<bool>& ended) {
  loop_->run_until(ended);
}

void spawn_on_host(const asio::any_io_executor& ex, asio::awaitable<void> body) {
  asio::any_io_executor task_ex = ex;
  if (const ClusterContext* context = current_cluster_context_ptr()) {
    task_ex = ClusterContextExecutor(ex, std::make_shared<const ClusterContext>(*context));
  }
  asio::co_spawn(task_ex, std::move(body), asio::detached);
}

}  // namespace detail

bool HostExecutor::driven_here() const noexcept {
  return loop_->driven_by_this_thread();
}

void HostExecutor::submit(asio::detail::executor_function fn) const {
  if (loop_->driven_by_this_thread()) {
    if (never_) {
      loop_->queue_here(std::move(fn));
    } else {
      loop_->run_here_now(std::move(fn));
    }
    return;
  }
  loop_->queue_from_elsewhere(std::move(fn), *runtime_);
}

void HostLoopRef::poke() const noexcept {
  loop_->poke();
}

bool HostLeadWait::has_work() const noexcept {
  return loop_->has_work();
}

bool HostLeadWait::sleep_until_readable(int wait_set) noexcept {
  return loop_->sleep_until_readable(wait_set, loop_->wake_fd());
}

bool HostLeadWait::sleep_until_readable(int wait_set, int wake_fd) noexcept {
  return loop_->sleep_until_readable(wait_set, wake_fd);
}

int HostLeadWait::wake_descriptor() noexcept {
  return loop_->wake_fd();
}

void HostLeadWait::count_read() noexcept {
  loop_->count_read();
}

HostLeadOffer::~HostLeadOffer() {
  if (loop_ == nullptr) return;
  // Once its drive ended, the drive's end withdrew it and forgot it: a later
  // drive's offers are not its to count out.
  if (loop_->drives_ended() != drive_) return;
  lead_->withdraw(HostLoopRef(loop_));
  // Destroyed elsewhere (the runtime ended before the operation), the loop's
  // drive forgets the offer at its end.
  if (loop_->driven_by_this_thread()) loop_->withdraw_offer();
}

HostLeadOffer offer_host_lead(const asio::any_io_executor& caller, std::shared_ptr<HostLead> lead) {
  const asio::any_io_executor* ex = &caller;
  if (const auto* wrapped = ex->target<ClusterContextExecutor>()) ex = &wrapped->inner();
  const auto* host = ex->target<HostExecutor>();
  if (host == nullptr || !host->driven_here()) return {};
  detail::HostLoop* loop = host->loop();
  if (!loop->offer(lead)) return {};
  return HostLeadOffer(loop, std::move(lead), loop->drives_ended());
}

HostLoopCounts host_loop_counts_of_this_thread() {
  return detail::loop_of_this_thread()->counts();
}

void start_host_loops_anew_in_child() noexcept {
  // Left as they are, locks and all: this thread's loop and the spare ones
  // may have been in use by the parent's other threads at the fork.
  detail::t_loop.loop = nullptr;
  detail::t_driven = nullptr;
  detail::g_spare_loops = new (std::nothrow) detail::SpareLoops;
}

}  // namespace quillon::support
