#pragma once
// The background tasks of every link (reader, writer, reply-deadline sweep),
// counted per runtime while their frames live. A link stops its tasks when it
// is dropped, but the stop is carried out on the runtime: whoever ends the
// runtime first waits here until the links dropped before have wound down.
// A task parked on one of our own primitives is not an Asio operation, so a
// runtime ended under it would leave its frame, and all it holds, behind.

#include "link/byte_stream.hpp"
#include "support/async/task.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <memory>

namespace quillon::link {

// Starts one background task of a link, on the stream's strand when it has
// one, counted until its frame is gone. Dropping the handle stops the task.
support::AbortOnDropHandle spawn_link_task(const std::shared_ptr<ByteStream>& stream,
                                           const boost::asio::any_io_executor& executor,
                                           boost::asio::awaitable<void> task);

// How many link tasks are alive on the runtime behind `executor`.
std::size_t live_link_tasks(const boost::asio::any_io_executor& executor);

// Waits, on the calling task's runtime, until no link task is alive there,
// but no longer than `limit`; true when none is alive.
boost::asio::awaitable<bool> link_tasks_ended(std::chrono::nanoseconds limit);

}  // namespace quillon::link
