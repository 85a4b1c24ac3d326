#pragma once
// The strand every task runs on: a strand over the io_context's own executor
// type. It is small enough to sit inside an `any_io_executor` without a heap
// block, so the executor copies, work-tracking preferences and strand
// hand-offs a coroutine makes on every wait cost no allocation (a strand over
// `any_io_executor` allocates on each of them).

#include "support/async/asio_alias.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

namespace quillon::support {

using TaskStrand = asio::strand<asio::io_context::executor_type>;

// The io_context executor under any task strand or context wrapper of `ex`.
// Every task of the system runs on an io_context; `ex` must be one of its
// executors.
asio::io_context::executor_type io_executor_of(const asio::any_io_executor& ex);

// A new strand over the io_context behind `ex`, not over any strand `ex` is:
// tasks that later share it must not queue behind the task that made it.
inline TaskStrand make_task_strand(const asio::any_io_executor& ex) {
  return TaskStrand(io_executor_of(ex));
}

}  // namespace quillon::support
