#include "engine/fork_handlers.hpp"

#include "engine/base/fork_aware_lock.hpp"
#include "engine/context.hpp"
#include "engine/provider_connection.hpp"
#include "engine/runtime/event_loop.hpp"
#include "engine/runtime/logger.hpp"
#include "log/log.hpp"
#include "support/fork_descriptors.hpp"

#include <pthread.h>

#include <atomic>
#include <mutex>

namespace quillon::engine {

namespace {

std::atomic<bool> g_fork_handlers_stopped{false};
// Whether this thread's prepare handler did its work, which the parent's or
// the child's handler then undoes (the child's thread is this thread too).
thread_local bool t_prepared_fork = false;
// One fork at a time: two threads' handlers would park the same workers and
// make the same spare locks. Held only by a forking thread, across its fork.
std::mutex g_forking;

// The order matters. A start-up or shut-down in progress is not waited for
// (a start-up waits on the HSMs): the runtime's slot, the state lock and the
// log service's locks, which it takes only for moments, are. The workers may
// log or take a socket's place in the set, so they are parked before those
// locks are taken.
void before_fork() noexcept {
  t_prepared_fork = !g_fork_handlers_stopped.load(std::memory_order_acquire) && !runtime_left_running();
  if (!t_prepared_fork) return;
  g_forking.lock();
  (void)openssl_context().try_lock_lifecycle_for_fork();
  pause_runtime_for_fork();
  openssl_context().lock_state_for_fork();
  lock_provider_factory_for_fork();
  process_log_service().lock_for_fork();
  support::fork_descriptors::lock_for_fork();
  log::lock_sink_for_fork();
}

void after_fork_in_parent() noexcept {
  if (!t_prepared_fork) return;
  log::unlock_sink_after_fork();
  support::fork_descriptors::unlock_in_parent();
  process_log_service().unlock_in_parent();
  unlock_provider_factory_after_fork();
  resume_runtime_in_parent();
  openssl_context().unlock_in_parent();
  g_forking.unlock();
}

// Runs on the child's only thread. Nothing here may wait for another thread.
void after_fork_in_child() noexcept {
  // Whatever else the handlers do: the locks in the host's key objects and
  // in the host function table, which the child goes on using, tell from it
  // a holder left behind in the parent (base/fork_aware_lock.hpp).
  begin_fork_generation_in_child();
  if (!t_prepared_fork) return;
  log::unlock_sink_after_fork();
  support::fork_descriptors::close_all_in_child();
  process_log_service().reset_in_child();
  unlock_provider_factory_after_fork();
  abandon_runtime_in_child();
  openssl_context().reset_in_child();
  g_forking.unlock();
}

}  // namespace

void install_fork_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (::pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child) != 0) {
      log::warn("quillon_openssl_engine::fork",
                "Could not install the fork handlers: a forked child must not use "
                "the engine it inherited");
    }
  });
}

void stop_fork_handlers() noexcept {
  g_fork_handlers_stopped.store(true, std::memory_order_release);
}

}  // namespace quillon::engine
