#pragma once
// An executor adapter that carries a task's cluster context. Every function
// the task's executor runs (each resumption of its coroutine, including the
// unwinding after a cancellation) runs inside a ScopedClusterContext, so the
// context follows the task across worker threads and is gone from the thread
// as soon as the step ends. Wrapping `execute` (rather than the coroutine)
// also covers steps that Asio runs inline on the current thread: each still
// installs its own task's context and restores the previous one.

#include "support/async/asio_alias.hpp"
#include "support/cluster_context.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/require.hpp>

#include <memory>
#include <utility>

namespace quillon::support {

class ClusterContextExecutor {
 public:
  ClusterContextExecutor(asio::any_io_executor inner, std::shared_ptr<const ClusterContext> context)
      : inner_(std::move(inner)), context_(std::move(context)) {}

  const asio::any_io_executor& inner() const noexcept { return inner_; }
  const std::shared_ptr<const ClusterContext>& context() const noexcept { return context_; }

  template <class F>
  void execute(F&& f) const {
    inner_.execute([context = context_, f = std::forward<F>(f)]() mutable {
      ScopedClusterContext scope(context.get());
      std::move(f)();
    });
  }

  template <class Property>
  requires asio::can_query<const asio::any_io_executor&, Property>::value decltype(auto) query(
      const Property& p) const {
    return asio::query(inner_, p);
  }

  ClusterContextExecutor require(asio::execution::blocking_t::never_t p) const {
    return {asio::require(inner_, p), context_};
  }

  template <class Property>
  requires asio::can_prefer<const asio::any_io_executor&, Property>::value ClusterContextExecutor
  prefer(const Property& p)
  const { return {asio::prefer(inner_, p), context_}; }

  friend bool operator==(const ClusterContextExecutor& a, const ClusterContextExecutor& b) noexcept {
    return a.inner_ == b.inner_ && a.context_ == b.context_;
  }
  friend bool operator!=(const ClusterContextExecutor& a, const ClusterContextExecutor& b) noexcept {
    return !(a == b);
  }

 private:
  asio::any_io_executor inner_;
  std::shared_ptr<const ClusterContext> context_;
};

}  // namespace quillon::support
