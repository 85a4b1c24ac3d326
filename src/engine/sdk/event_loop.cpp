#include "engine/sdk/event_loop.hpp"

#include <algorithm>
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

void finalize_runtime() {
  auto& slot = detail::runtime_slot();
  std::unique_lock lock(slot.mutex);
  if (!slot.runtime) return;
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
