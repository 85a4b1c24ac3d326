#pragma once
// The engine's one multi-thread runtime and the bridge by which a host thread
// runs an asynchronous operation on it and waits for the result. The runtime
// exists between start-up and finalisation; every bridged operation holds a
// shared lock on it, so finalisation waits for operations in flight (except
// at exit, see below).

#include "engine/base/no_destructor.hpp"
#include "engine/runtime/forkable_shared_mutex.hpp"
#include "log/log.hpp"
#include "support/async/block_on.hpp"
#include "support/async/host_loop.hpp"
#include "support/async/runtime.hpp"

#include <expected>
#include <memory>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <system_error>

namespace quillon::engine {

inline constexpr std::string_view kWorkerThreadName = "Quillon Worker";
// How many workers the engine's runtime runs (fewer on a machine with fewer cores).
inline constexpr std::size_t kWorkerThreads = 2;
inline constexpr std::string_view kEventLoopTarget = "quillon_sdk_common::event_loop";

enum class RuntimeError { NotInitialized };
std::string_view to_string(RuntimeError error);

// Builds the runtime unless one is running; the error is the system's text.
std::expected<void, std::string> initialize_runtime();
// Stops the runtime after every bridged operation has returned, every
// request still waiting on a link has been failed (nobody is left to drop
// such a link: the request may be what holds it) and the tasks of the links
// so let go have ended; its other tasks are dropped and its worker threads
// joined. At exit it waits for no bridged operation: one may
// be the exiting thread's own, stopped by the signal whose handler exits,
// which holds the runtime's lock for ever. Nor does it wait long for the
// workers, one of which may wait inside a task for a lock the exiting thread
// holds. A runtime still in use, or whose workers do not wind down and end
// within a second each, is left running, never joined or destroyed, as a
// forked child leaves the parent's.
void finalize_runtime();
// Finalises and frees the runtime slot: the library is being unloaded. False
// when the runtime was left running at exit: then nothing may be torn down
// under its workers (the slot, the logging they write to, the private
// OpenSSL they use).
bool tear_down_runtime_for_unload();

// Called from the library's exit handler, which runs before the host's
// OpenSSL finishes its engines at exit: from then on shut-down takes the
// engine's locks only when they are free, log calls wait for none of theirs
// (log/log.hpp), no start-up begins and one under way stops, and no link is
// connected any more (support/async/process_exit.hpp).
void note_process_exit() noexcept;
bool process_exiting() noexcept;
// A runtime was left running at exit.
bool runtime_left_running() noexcept;
// At exit: whether a bridged operation holds the runtime, which is then left
// running; shut-down then leaves alone, too, the connections that operation
// uses.
bool runtime_in_use_at_exit();

// Around a fork: parks every worker between two tasks, so that none is inside
// a lock, an allocation or a TLS record when the memory is copied; they go on
// in the parent once it resumes them. The slot stays locked for reading until
// then, so a start-up in progress on another thread builds no runtime
// meanwhile. Does nothing on a runtime worker; without a runtime it only
// holds the slot.
void pause_runtime_for_fork();
void resume_runtime_in_parent();
// In the child, which has none of the workers: the runtime, and every link
// and task on it, is abandoned (never stopped, joined or destroyed) and the
// slot is empty, so the child's next start-up builds a runtime of its own.
void abandon_runtime_in_child();

namespace detail {
struct RuntimeSlot {
  ForkableSharedMutex mutex;
  std::unique_ptr<support::Runtime> runtime;
  std::size_t workers = 0;
};
RuntimeSlot& runtime_slot();
NoDestructor<RuntimeSlot>& runtime_slot_storage();

// A fault of the bridge itself (called on a worker, or the task ended by an
// exception) is an internal fault of the calling export.
[[noreturn]] void bridge_fault(const support::BlockOnError& error);
}  // namespace detail

// Runs `operation` to its end on the runtime while the calling host thread
// waits. Must not be called on a runtime worker or from inside an operation
// it runs.
template <class T>
std::expected<support::detail::TaskOutput<T>, RuntimeError> block_on(boost::asio::awaitable<T> operation) {
  auto& slot = detail::runtime_slot();
  std::shared_lock lock(slot.mutex);
  if (!slot.runtime) {
    log::error(kEventLoopTarget, "Tried to block but the asynchronous Runtime was not initialized");
    return std::unexpected(RuntimeError::NotInitialized);
  }
  auto outcome = support::block_on(slot.runtime->executor(), std::move(operation));
  if (!outcome) detail::bridge_fault(outcome.error());
  return std::move(*outcome);
}

// As block_on, for the signing callbacks: the calling host thread runs the
// operation itself, reads its own reply while nobody else reads its link, and
// is woken only by what completes elsewhere, such as a reply another reader
// took for it (support/async/host_loop.hpp). What the operation starts on the
// runtime (the links' work, child tasks) stays there.
template <class T>
std::expected<support::detail::TaskOutput<T>, RuntimeError> block_on_here(boost::asio::awaitable<T> operation) {
  auto& slot = detail::runtime_slot();
  std::shared_lock lock(slot.mutex);
  if (!slot.runtime) {
    log::error(kEventLoopTarget, "Tried to block but the asynchronous Runtime was not initialized");
    return std::unexpected(RuntimeError::NotInitialized);
  }
  auto outcome = support::block_on_here(slot.runtime->context(), std::move(operation));
  if (!outcome) detail::bridge_fault(outcome.error());
  return std::move(*outcome);
}

}  // namespace quillon::engine
