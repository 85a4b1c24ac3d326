#include "engine/sdk/event_loop.hpp"

#include "engine/sdk/abandoned.hpp"
#include "link/link_tasks.hpp"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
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
// exchange that still held one) stop their tasks on the runtime itself. A
// task still parked on its own notifier when the runtime goes would keep its
// frame and the link it holds for ever. A holder that never lets go must not
// hang the host's finish: past this limit the runtime ends anyway.
constexpr std::chrono::seconds kLinkWindDownLimit{5};

void wait_for_link_tasks(support::Runtime& runtime) {
  auto ended = support::block_on(runtime.executor(), link::link_tasks_ended(kLinkWindDownLimit));
  if (!ended || !*ended) {
    log::warn(kEventLoopTarget, "Runtime is stopping while some connection tasks are still running");
  }
}

}  // namespace

void finalize_runtime() {
  auto& slot = detail::runtime_slot();
  std::unique_lock lock(slot.mutex);
  if (!slot.runtime) return;
  wait_for_link_tasks(*slot.runtime);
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
  std::condition_variable changed;
  std::size_t parked = 0;
  bool resumed = false;
};

std::shared_ptr<ParkedWorkers>& parked_for_fork() {
  static NoDestructor<std::shared_ptr<ParkedWorkers>> parked;
  return *parked;
}

}  // namespace

void pause_runtime_for_fork() {
  if (support::on_runtime_thread()) return;
  auto& slot = detail::runtime_slot();
  std::size_t workers = 0;
  support::Runtime* runtime = nullptr;
  {
    std::shared_lock lock(slot.mutex);
    runtime = slot.runtime.get();
    workers = slot.workers;
  }
  if (runtime == nullptr || workers == 0) return;
  std::shared_ptr<ParkedWorkers> parking;
  try {
    parking = std::make_shared<ParkedWorkers>();
    // Posted from outside the runtime, each wakes an idle worker; a worker
    // parked in one cannot take another, so every worker takes exactly one.
    for (std::size_t i = 0; i < workers; ++i) {
      boost::asio::post(runtime->context(), [parking] {
        std::unique_lock lock(parking->mutex);
        ++parking->parked;
        parking->changed.notify_all();
        parking->changed.wait(lock, [&] { return parking->resumed; });
      });
    }
  } catch (...) {
    // Out of memory: the fork goes ahead with the workers running, and any
    // that did park goes on at once.
    if (parking) {
      std::lock_guard lock(parking->mutex);
      parking->resumed = true;
      parking->changed.notify_all();
    }
    return;
  }
  std::unique_lock lock(parking->mutex);
  parking->changed.wait(lock, [&] { return parking->parked == workers; });
  lock.unlock();
  parked_for_fork() = std::move(parking);
}

void resume_runtime_in_parent() {
  auto parking = std::move(parked_for_fork());
  if (!parking) return;
  {
    std::lock_guard lock(parking->mutex);
    parking->resumed = true;
  }
  parking->changed.notify_all();
}

void abandon_runtime_in_child() {
  // Only the abandoned runtime's parked tasks still refer to it.
  parked_for_fork().reset();
  auto& slot = detail::runtime_slot();
  if (slot.runtime) abandon_in_child(std::move(slot.runtime));
  slot.workers = 0;
  // Readers of the parent (host threads inside block_on) may hold it; none
  // of them exists here.
  new (&slot.mutex) std::shared_mutex();
}

}  // namespace quillon::engine

namespace quillon::engine {

void tear_down_runtime_for_unload() {
  finalize_runtime();
  detail::runtime_slot_storage().destroy();
}

}  // namespace quillon::engine
