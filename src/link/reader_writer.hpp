#pragma once
// The two tasks of a link: the reader cuts the incoming stream into packets
// and routes each to its waiter or out of band; the writer drains a queue of
// finished packets onto the stream (link/write_turn.hpp). Each keeps a health
// flag that only it (or a failed queue offer) clears, and pokes the reconnect
// notifier when the link must be replaced.
//
// A stream that is out of frame (a packet cut off past its deadline or by a
// read error, a packet partly written) cannot be resynchronised: the task
// that finds it so closes the stream, so both directions end and the link is
// replaced.

#include "link/byte_stream.hpp"
#include "link/dispatcher_error.hpp"
#include "link/dispatcher_strategy.hpp"
#include "link/link_clock.hpp"
#include "link/reply_deadlines.hpp"
#include "link/response_map.hpp"
#include "link/write_turn.hpp"
#include "support/async/host_lead.hpp"
#include "support/async/notify.hpp"
#include "support/async/task.hpp"
#include "support/async/unbounded_channel.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

namespace quillon::link {

// Who reads a link's replies, as its request paths see it: the reader task,
// or a host thread that waits for a reply on the link and reads it itself
// (it may lead, a `support::HostLead`), handing any other waiter's reply to
// that waiter (the state machine is link/reading_role.hpp).
class LinkReading : public support::HostLead {
 public:
  // A waiter on the runtime has registered: the reader task reads when
  // nobody does.
  virtual void runtime_waiter_arrived() = 0;
  // A host thread is about to register a waiter that may read the link
  // itself. Said before the waiter can be found: whoever routes its reply
  // then knows that hosts wait here, even when the host never came to lead.
  virtual void host_waiter_arriving() = 0;
};

class Reader {
 public:
  // `deadlines`: the link's reply deadlines, told when the reader has caught
  // up with what the link holds while they put what came due off for it.
  Reader(const boost::asio::any_io_executor& executor, std::shared_ptr<ByteStream> read_half,
         std::shared_ptr<StandardDispatcherStrategy> strategy, ResponseMap response_map, support::Notify reconnect,
         std::chrono::nanoseconds payload_deadline, std::shared_ptr<const LinkClock> clock,
         std::shared_ptr<ReplyDeadlineWatch> deadlines);
  // Fails every waiting request with "Reader was dropped." and stops the task.
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  bool is_healthy() const { return healthy_->load(); }
  const std::shared_ptr<std::atomic<bool>>& healthy_flag() const { return healthy_; }
  const std::shared_ptr<LinkReading>& reading() const { return reading_; }

 private:
  std::shared_ptr<std::atomic<bool>> healthy_;
  ResponseMap response_map_;
  std::shared_ptr<LinkReading> reading_;
  support::AbortOnDropHandle task_;
};

}  // namespace quillon::link
