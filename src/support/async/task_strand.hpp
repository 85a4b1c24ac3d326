#pragma once
// The strand every task runs on: a strand over the runtime's io_context
// executor. It is small enough to sit inside an `any_io_executor` without a
// heap block, so the executor copies, work-tracking preferences and strand
// hand-offs a coroutine makes on every wait cost no allocation (a strand over
// `any_io_executor` allocates on each of them).
//
// Under the strand the io_context's executor is wrapped once, for host
// threads that run their own operations (host_loop.hpp): a dispatch to an
// idle task strand from such a thread (a request waking its link's writer)
// runs the task's step there at once, as it would on a runtime worker,
// instead of waking a worker to run it.

#include "support/async/asio_alias.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/require.hpp>
#include <boost/asio/strand.hpp>

#include <type_traits>
#include <utility>

namespace quillon::support {

namespace detail {
// True while the calling thread drives its host loop (host_loop.cpp).
bool driving_a_host_loop() noexcept;
}  // namespace detail

// An io_context executor whose possibly-blocking execute from a thread that
// drives a host loop runs the function there and then; otherwise exactly the
// io_context's executor.
template <class Inner>
class RuntimeExecutor {
 public:
  explicit RuntimeExecutor(Inner inner) noexcept : inner_(std::move(inner)) {}

  template <class F>
  void execute(F&& f) const {
    if (asio::query(inner_, asio::execution::blocking) != asio::execution::blocking.never &&
        !inner_.running_in_this_thread() && detail::driving_a_host_loop()) {
      std::decay_t<F> function(std::forward<F>(f));
      std::move(function)();
      return;
    }
    inner_.execute(std::forward<F>(f));
  }

  template <class Property>
  requires asio::can_query<const Inner&, Property>::value decltype(auto) query(const Property& p) const {
    return asio::query(inner_, p);
  }

  template <class Property>
  requires asio::can_require<const Inner&, Property>::value auto require(const Property& p) const {
    return RuntimeExecutor<std::decay_t<decltype(asio::require(inner_, p))>>(asio::require(inner_, p));
  }

  template <class Property>
  requires asio::can_prefer<const Inner&, Property>::value auto prefer(const Property& p) const {
    return RuntimeExecutor<std::decay_t<decltype(asio::prefer(inner_, p))>>(asio::prefer(inner_, p));
  }

  bool running_in_this_thread() const noexcept { return inner_.running_in_this_thread(); }
  asio::io_context& context() const noexcept { return inner_.context(); }
  const Inner& inner() const noexcept { return inner_; }

  friend bool operator==(const RuntimeExecutor& a, const RuntimeExecutor& b) noexcept { return a.inner_ == b.inner_; }
  friend bool operator!=(const RuntimeExecutor& a, const RuntimeExecutor& b) noexcept { return !(a == b); }

 private:
  Inner inner_;
};

using TaskStrand = asio::strand<RuntimeExecutor<asio::io_context::executor_type>>;

// The io_context executor under any task strand or context wrapper of `ex`.
// Every task of the system runs on an io_context; `ex` must be one of its
// executors.
asio::io_context::executor_type io_executor_of(const asio::any_io_executor& ex);

// A new strand over the io_context behind `ex`, not over any strand `ex` is:
// tasks that later share it must not queue behind the task that made it.
inline TaskStrand make_task_strand(const asio::any_io_executor& ex) {
  return TaskStrand(RuntimeExecutor<asio::io_context::executor_type>(io_executor_of(ex)));
}

}  // namespace quillon::support
