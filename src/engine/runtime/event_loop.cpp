#include "engine/runtime/event_loop.hpp"

#include "engine/runtime/abandoned.hpp"
#include "link/link_tasks.hpp"
#include "support/async/process_exit.hpp"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

namespace quillon::engine {

std::string_view to_string(RuntimeError) {
  return "Async Runtime is not initialized";
}

namespace detail {

NoDestructor<RuntimeSlot>& runtime_slot_storage() {
  static NoDestructor<RuntimeSlot> slot;
  return slot;
}

RuntimeSlot& runtime_slot() {
  return *runtime_slot_storage();
}

void bridge_fault(const support::BlockOnError& error) {
  if (error.kind == support::BlockOnError::Kind::OnRuntimeThread) {
    throw std::logic_error("block_on was called on a runtime worker thread");
  }
  if (error.exception) std::rethrow_exception(error.exception);
  throw std::runtime_error("the bridged operation ended without a result");
}

}  // namespace detail

std::expected<void, std::string> initialize_runtime() {
  auto& slot = detail::runtime_slot();
  std::unique_lock lock(slot.mutex);
  if (slot.runtime) {
    log::info(kEventLoopTarget, "Runtime is already initialized");
    return {};
  }
  try {
    // A signature is a short chain of hand-offs, not computation: every extra
    // idle worker is another thread woken per step. Two workers keep the
    // runtime multi-threaded (a busy worker does not stall the links), and
    // each worker's own posts stay on it.
    std::size_t workers = std::min<std::size_t>(kWorkerThreads, std::max(1u, std::thread::hardware_concurrency()));
    support::WorkerHooks hooks{
        [] { log::debug(kEventLoopTarget, "Runtime worker thread started"); },
        [] { log::debug(kEventLoopTarget, "Runtime worker thread stopped"); },
    };
    slot.runtime = std::make_unique<support::Runtime>(workers, std::string(kWorkerThreadName), std::move(hooks),
                                                      support::LocalWork::StaysOnWorker);
    slot.workers = workers;
    log::debug(kEventLoopTarget, "Runtime started with {} worker threads", workers);
  } catch (const std::system_error& error) {
    return std::unexpected(std::string(error.what()));
  }
  return {};
}

namespace {

// Links let go of just before the runtime ends (by the engine, or by the last
// exchange that still held one, once the wind-down failed it) stop their
// tasks on the runtime itself. A task still parked on its own notifier when
// the runtime goes would keep its frame and the link it holds for ever. A holder that never lets go must not
// hang the host's finish: past this limit the runtime ends anyway.
constexpr std::chrono::seconds kLinkWindDownLimit{5};
// At exit a worker may be stuck inside a task, waiting for a lock the
// exiting thread holds (a log call's, entered before the exit), and never run
// another. The links get this long to wind down, this thread waits twice as
// long for them from outside the runtime, and the workers get this long to
// end; past any of it the runtime is left running, never joined.
constexpr std::chrono::seconds kExitStopLimit{1};

// A task that outlives the wind-down is held by a caller that has not let go
// of its link yet (a host thread still inside a call, a signature's attempt
// parked on a silent HSM's link): the stop's, not a fault of an HSM's.
void note_link_tasks_left() {
  log::debug(kEventLoopTarget, "Runtime is stopping while some connection tasks are still running");
}

// What a request still waiting on a link as the runtime ends is failed with:
// nobody dropped that link, and a request whose caller has gone (the attempt
// of a signature answered elsewhere) may be what holds it.
link::DispatcherError runtime_stopping() {
  return link::DispatcherError::Disconnected{"Send Failed. The runtime is stopping."};
}

void wait_for_link_tasks(support::Runtime& runtime) {
  auto ended = support::block_on(runtime.executor(), link::wind_down_links(runtime_stopping(), kLinkWindDownLimit));
  if (!ended || !*ended) note_link_tasks_left();
}

struct WindDown {
  std::mutex mutex;
  std::condition_variable told;
  std::optional<bool> all_ended;
};

boost::asio::awaitable<void> tell_link_tasks_ended(std::shared_ptr<WindDown> wind_down) {
  const bool all_ended = co_await link::wind_down_links(runtime_stopping(), kExitStopLimit);
  {
    std::lock_guard lock(wind_down->mutex);
    wind_down->all_ended = all_ended;
  }
  wind_down->told.notify_all();
}

// The wind-down at exit, waited for from this thread with a limit of its own;
// false when the runtime did not run it in time.
bool wait_for_link_tasks_at_exit(support::Runtime& runtime) {
  auto wind_down = std::make_shared<WindDown>();
  support::create_child_task_on_cluster(runtime.executor(), tell_link_tasks_ended(wind_down));
  std::unique_lock lock(wind_down->mutex);
  if (!wind_down->told.wait_for(lock, 2 * kExitStopLimit, [&] { return wind_down->all_ended.has_value(); })) {
    return false;
  }
  if (!*wind_down->all_ended) note_link_tasks_left();
  return true;
}

std::atomic<bool> g_runtime_left_running{false};

}  // namespace

void note_process_exit() noexcept {
  support::note_process_exit();
  log::note_process_exit();
}

bool process_exiting() noexcept {
  return support::process_exiting();
}

bool runtime_left_running() noexcept {
  return g_runtime_left_running.load(std::memory_order_acquire);
}

bool runtime_in_use_at_exit() {
  if (runtime_left_running()) return true;
  std::unique_lock lock(detail::runtime_slot().mutex, std::try_to_lock);
  if (lock) return false;
  g_runtime_left_running.store(true, std::memory_order_release);
  return true;
}

void finalize_runtime() {
  auto& slot = detail::runtime_slot();
  std::unique_lock lock(slot.mutex, std::defer_lock);
  if (!process_exiting()) {
    lock.lock();
  } else if (!lock.try_lock()) {
    // Held by a bridged operation, perhaps this very thread's. The others'
    // are not waited for either: a host thread that goes on signing in a
    // loop would hold the lock off for ever, and the exit ends them all.
    g_runtime_left_running.store(true, std::memory_order_release);
    return;
  }
  if (!slot.runtime) return;
  if (!process_exiting()) {
    wait_for_link_tasks(*slot.runtime);
  } else if (!wait_for_link_tasks_at_exit(*slot.runtime) || !slot.runtime->stop_within(kExitStopLimit)) {
    g_runtime_left_running.store(true, std::memory_order_release);
    return;
  }
  slot.runtime.reset();
  slot.workers = 0;
  log::debug(kEventLoopTarget, "Runtime stopped and its worker threads ended");
}

namespace {

// The workers parked for a fork: each waits inside a task of its own until the
// parent resumes them. In the child nothing ever resumes them; the state is
// left to the abandoned runtime.
struct ParkedWorkers {
  std::mutex mutex;
  std::condition_variable parked_one;
  std::condition_variable resume;
  std::size_t parked = 0;
  bool resumed = false;
};

std::shared_ptr<ParkedWorkers>& parked_for_fork() {
  static NoDestructor<std::shared_ptr<ParkedWorkers>> parked;
  return *parked;
}

// Whether the forking thread holds the slot's lock for reading across the
// fork (forks are one at a time: fork_handlers.cpp).
bool g_slot_held_for_fork = false;

void let_parked_workers_go(ParkedWorkers& parking) {
  {
    std::lock_guard lock(parking.mutex);
    parking.resumed = true;
  }
  parking.resume.notify_all();
}

}  // namespace

void pause_runtime_for_fork() {
  auto& slot = detail::runtime_slot();
  // Even with no runtime: a host thread that found none may be counted in
  // the lock when the memory is copied.
  slot.mutex.prepare_spare_for_fork();
  if (support::on_runtime_thread()) return;
  // Held until after the fork: a start-up on another thread (which the fork
  // does not wait for) must not build a runtime whose workers nothing parks.
  slot.mutex.lock_shared();
  g_slot_held_for_fork = true;
  support::Runtime* runtime = slot.runtime.get();
  const std::size_t workers = slot.workers;
  if (runtime == nullptr || workers == 0) return;
  std::shared_ptr<ParkedWorkers> parking;
  try {
    parking = std::make_shared<ParkedWorkers>();
    // One task at a time, each once the one before has parked its worker.
    // Posted back to back they could all wake the same idle worker: the
    // runtime keeps the work a worker takes on that worker and wakes no
    // other for the rest, and a wake-up sent to a worker that has not yet
    // risen is not sent again; the other idle worker then sleeps on in the
    // reactor, up to its next timer (a keep-alive, seconds away). Posted
    // alone, a task wakes an idle worker, or the reactor's one if none is
    // idle; a busy worker takes it once its task ends.
    for (std::size_t i = 0; i < workers; ++i) {
      boost::asio::post(runtime->context(), [parking] {
        std::unique_lock lock(parking->mutex);
        ++parking->parked;
        parking->parked_one.notify_one();
        parking->resume.wait(lock, [&] { return parking->resumed; });
      });
      std::unique_lock lock(parking->mutex);
      parking->parked_one.wait(lock, [&] { return parking->parked == i + 1; });
    }
  } catch (...) {
    // Out of memory: the fork goes ahead with the workers running, and any
    // that did park goes on at once.
    if (parking) let_parked_workers_go(*parking);
    return;
  }
  parked_for_fork() = std::move(parking);
}

void resume_runtime_in_parent() {
  auto parking = std::move(parked_for_fork());
  if (parking) let_parked_workers_go(*parking);
  if (g_slot_held_for_fork) detail::runtime_slot().mutex.unlock_shared();
  g_slot_held_for_fork = false;
}

void abandon_runtime_in_child() {
  support::start_host_loops_anew_in_child();
  // Only the abandoned runtime's parked tasks still refer to it.
  parked_for_fork().reset();
  auto& slot = detail::runtime_slot();
  if (slot.runtime) abandon_in_child(std::move(slot.runtime));
  slot.workers = 0;
  // The copy may count readers (the parent's host threads inside block_on)
  // that do not exist here, and this thread's own, which it leaves there.
  slot.mutex.start_over_in_child();
  g_slot_held_for_fork = false;
}

}  // namespace quillon::engine

namespace quillon::engine {

bool tear_down_runtime_for_unload() {
  finalize_runtime();
  if (runtime_left_running()) return false;
  detail::runtime_slot_storage().destroy();
  return true;
}

}  // namespace quillon::engine
