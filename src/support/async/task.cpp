#include "support/async/task.hpp"

#include "support/async/cluster_context_executor.hpp"
#include "support/async/host_loop.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <condition_variable>

namespace quillon::support::detail {

namespace {

// One per execution context that ran a task: the states of its tasks, held
// weakly. Asio shuts a context's services down before it frees anything of
// the context, so the states let go of the strand, the cancellation handler
// and the parked joiners while those can still be destroyed safely; a handle
// that outlives the context then refers to nothing of it.
class TaskRegistry final : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;

  explicit TaskRegistry(asio::execution_context& context) : service(context) {}

  // Held by a spawn for as long as the spawning thread has copies of the
  // task's strand: a strand let go after its context ended would reach into
  // the freed strand service. Shutting down waits for every guard to end.
  class SpawnGuard {
   public:
    // Registers `state` in the same hold of the lock.
    SpawnGuard(TaskRegistry& registry, const std::shared_ptr<TaskStateBase>& state) : registry_(registry) {
      bool shut_down = false;
      {
        std::lock_guard lock(registry_.mutex_);
        shut_down = registry_.shut_down_;
        if (!shut_down) registry_.add_locked(state);
        // Counted once nothing above can throw, so the destructor's release
        // always pairs with it.
        ++registry_.spawning_;
      }
      // Spawned while the context shuts down: it will never run.
      if (shut_down) state->release_runtime();
    }
    ~SpawnGuard() {
      std::lock_guard lock(registry_.mutex_);
      // Notified under the lock: once the count is zero, shutdown may go on
      // and the registry may be freed.
      if (--registry_.spawning_ == 0) registry_.spawns_done_.notify_all();
    }
    SpawnGuard(const SpawnGuard&) = delete;
    SpawnGuard& operator=(const SpawnGuard&) = delete;

   private:
    TaskRegistry& registry_;
  };

 private:
  void add_locked(const std::shared_ptr<TaskStateBase>& state) {
    if (states_.size() >= prune_at_) prune();
    states_.push_back(state);
  }

  void shutdown() override {
    std::vector<std::weak_ptr<TaskStateBase>> states;
    {
      std::unique_lock lock(mutex_);
      spawns_done_.wait(lock, [this] { return spawning_ == 0; });
      shut_down_ = true;
      states.swap(states_);
    }
    for (const auto& weak : states) {
      if (auto state = weak.lock()) state->release_runtime();
    }
  }

  // Drops the entries of ended tasks; the next prune waits until the list
  // has doubled, so registering stays cheap on average.
  void prune() {
    std::erase_if(states_, [](const std::weak_ptr<TaskStateBase>& weak) { return weak.expired(); });
    prune_at_ = std::max(kMinPruneAt, 2 * states_.size());
  }

  static constexpr std::size_t kMinPruneAt = 64;
  std::mutex mutex_;
  std::vector<std::weak_ptr<TaskStateBase>> states_;
  std::size_t prune_at_ = kMinPruneAt;
  std::size_t spawning_ = 0;
  std::condition_variable spawns_done_;
  bool shut_down_ = false;
};

}  // namespace

void TaskStateBase::release_runtime() noexcept {
  Wakeups joining;
  std::optional<TaskStrand> released;
  {
    std::lock_guard lock(mutex);
    joining = joiners.take_all();
    released.swap(strand);
  }
  // The spawn's cancellation handler holds the task's executor.
  signal.slot().clear();
  // `joining` and `released` end here, while their context still exists.
}

JoinError join_error_from(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const boost::system::system_error& error) {
    if (error.code() == asio::error::operation_aborted) return {JoinError::Kind::Cancelled, e};
  } catch (...) {
  }
  return {JoinError::Kind::Failed, e};
}

void spawn_task(TaskStrand&& task_strand, std::shared_ptr<TaskStateBase> state, asio::awaitable<void> body) {
  auto& registry = asio::use_service<TaskRegistry>(task_strand.get_inner_executor().context());
  const TaskRegistry::SpawnGuard spawning(registry, state);
  // The task may start, and its runtime end, before this returns: every copy
  // of the strand made here (and inside co_spawn) ends in this scope, within
  // the guard, and the caller's is left moved from.
  TaskStrand strand = std::move(task_strand);
  asio::any_io_executor task_ex = strand;
  if (const ClusterContext* context = current_cluster_context_ptr()) {
    task_ex = ClusterContextExecutor(strand, std::make_shared<const ClusterContext>(*context));
  }
  auto on_end = [state](std::exception_ptr e) {
    if (e) state->fail(join_error_from(e));
  };
  asio::co_spawn(task_ex, std::move(body),
                 asio::bind_cancellation_slot(state->signal.slot(), asio::bind_executor(strand, std::move(on_end))));
}

std::optional<TaskStrand> task_strand_of(const asio::any_io_executor& ex) {
  if (const auto* wrapped = ex.target<ClusterContextExecutor>()) return task_strand_of(wrapped->inner());
  if (const auto* strand = ex.target<TaskStrand>()) return *strand;
  return std::nullopt;
}

void spawn_task_beside(TaskStrand&& task_strand, const asio::any_io_executor& ex, std::shared_ptr<TaskStateBase> state,
                       asio::awaitable<void> body) {
  auto& registry = asio::use_service<TaskRegistry>(task_strand.get_inner_executor().context());
  const TaskRegistry::SpawnGuard spawning(registry, state);
  TaskStrand strand = std::move(task_strand);
  auto on_end = [state](std::exception_ptr e) {
    if (e) state->fail(join_error_from(e));
  };
  asio::co_spawn(ex, std::move(body),
                 asio::bind_cancellation_slot(state->signal.slot(), asio::bind_executor(strand, std::move(on_end))));
}

asio::awaitable<void> wait_ended(std::shared_ptr<TaskStateBase> state) {
  if (!state) co_return;
  auto* s = state.get();
  co_await park(std::move(state), s->mutex, s->joiners, 0, &TaskStateBase::has_ended, s);
}

asio::awaitable<void> wait_to_join(std::shared_ptr<TaskStateBase> state) {
  const asio::cancellation_state cancel_state = co_await asio::this_coro::cancellation_state;
  const bool honoured = co_await asio::this_coro::throw_if_cancelled();
  const CancellationCheck cancellation(cancel_state, honoured);
  auto* s = state.get();
  co_await park(std::move(state), s->mutex, s->joiners, 0, &TaskStateBase::has_ended, s);
  cancellation.throw_if_cancelled();
}

}  // namespace quillon::support::detail

namespace quillon::support {

asio::io_context::executor_type io_executor_of(const asio::any_io_executor& ex) {
  if (const auto* wrapped = ex.target<ClusterContextExecutor>()) return io_executor_of(wrapped->inner());
  if (const auto* strand = ex.target<TaskStrand>()) return strand->get_inner_executor().inner();
  if (const auto* host = ex.target<HostExecutor>()) return host->runtime_executor();
  if (const auto* io = ex.target<asio::io_context::executor_type>()) return *io;
  if (const auto* strand = ex.target<asio::strand<asio::any_io_executor>>()) {
    return io_executor_of(strand->get_inner_executor());
  }
  // Any other executor of the system's (a work-tracking one, say) belongs to
  // the runtime's io_context, the one kind of execution context it runs.
  return static_cast<asio::io_context&>(asio::query(ex, asio::execution::context)).get_executor();
}

}  // namespace quillon::support
