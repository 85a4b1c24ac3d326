#include "engine/sdk/event_loop.hpp"

#include "link/link_tasks.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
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
  log::debug(kEventLoopTarget, "Runtime stopped and its worker threads ended");
}

}  // namespace quillon::engine

namespace quillon::engine {

void tear_down_runtime_for_unload() {
  finalize_runtime();
  detail::runtime_slot_storage().destroy();
}

}  // namespace quillon::engine
