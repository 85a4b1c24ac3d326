#pragma once
// The background tasks of every link (reader, writer, reply-deadline sweep),
// counted per runtime while their frames live. A link stops its tasks when it
// is dropped, but the stop is carried out on the runtime: whoever ends the
// runtime first waits here until the links dropped before have wound down.
// A task parked on one of our own primitives is not an Asio operation, so a
// runtime ended under it would leave its frame, and all it holds, behind.
//
// The links themselves are listed per runtime too, for the one kind nobody
// can drop: a request left waiting on a link whose caller has gone (an
// attempt of a signature answered elsewhere) holds what holds the link, and
// the link holds the request. The wind-down fails what still waits on every
// link listed, which lets such a request end and its link go the usual way;
// a link made after the wind-down began takes no request at all.

#include "link/byte_stream.hpp"
#include "link/response_map.hpp"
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

namespace detail {
struct LiveLinkEntry;
}

// A link's place in its runtime's list, from its making to its drop.
class LiveLink {
 public:
  LiveLink() = default;
  // Lists the link whose waiting requests `waiting` holds (the list keeps
  // none of them alive).
  LiveLink(const boost::asio::any_io_executor& executor, const ResponseMap& waiting);
  ~LiveLink();
  LiveLink(LiveLink&& other) noexcept;
  LiveLink& operator=(LiveLink&& other) noexcept;
  LiveLink(const LiveLink&) = delete;
  LiveLink& operator=(const LiveLink&) = delete;

 private:
  std::shared_ptr<detail::LiveLinkEntry> entry_;
};

// How many links are listed on the runtime behind `executor`.
std::size_t live_links(const boost::asio::any_io_executor& executor);

// The runtime's wind-down, on the runtime it ends: marks the runtime's stop
// (support::note_runtime_stop: what fails from then on is asked of
// support::caused_by_stop), fails with `reason` every request still waiting
// on a link listed there and refuses every later one (no link is closed
// here: each goes once its last user lets go), then waits as
// `link_tasks_ended`. Takes no lock another task holds across a wait.
boost::asio::awaitable<bool> wind_down_links(DispatcherError reason, std::chrono::nanoseconds limit);

}  // namespace quillon::link
