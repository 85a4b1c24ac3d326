#pragma once
// The request dispatcher of one link: it stamps each request with the link's
// next unique id, registers a one-shot reply slot under it, queues the packet
// for the writer task and waits for the reader task to deliver the reply.
// Many requests run on one link at once, each with its own deadline, which
// one timer per link keeps (reply_deadlines.hpp), on the link's clock.
//
// Dropping the dispatcher stops the writer, then fails every waiting request
// with "Reader was dropped." and stops the reader.

#include "link/byte_stream.hpp"
#include "link/dispatcher_error.hpp"
#include "link/dispatcher_strategy.hpp"
#include "link/link_clock.hpp"
#include "link/link_tasks.hpp"
#include "link/reader_writer.hpp"
#include "link/reply_deadlines.hpp"
#include "link/request_error.hpp"
#include "link/response_map.hpp"
#include "support/async/notify.hpp"
#include "wire/request.hpp"
#include "wire/response.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>

namespace quillon::link {

namespace detail {
struct SendPath;
}

class Dispatcher {
 public:
  Dispatcher(const boost::asio::any_io_executor& executor, std::shared_ptr<ByteStream> stream,
             OutOfBandSender out_of_band_sender, support::Notify reconnect, std::chrono::nanoseconds payload_deadline,
             std::shared_ptr<const LinkClock> clock = steady_link_clock(), std::function<void()> reader_caught_up = {});
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // One request and its reply, waiting at most `timeout` after queuing (a
  // timeout beyond the clock's range waits without a deadline). The returned
  // operation does not refer to the dispatcher: dropping the dispatcher
  // while it waits fails it with the reader's stop reason.
  boost::asio::awaitable<std::expected<wire::HsmResponse, DispatcherError>> send(wire::HsmRequest request,
                                                                                 std::chrono::nanoseconds timeout);
  // The same, failing with the link's request error.
  boost::asio::awaitable<std::expected<wire::HsmResponse, RequestError>> send_request(wire::HsmRequest request,
                                                                                      std::chrono::nanoseconds timeout);
  // A request that gets no reply: queued, nothing registered, nothing awaited.
  std::expected<void, DispatcherError> send_no_response(wire::HsmRequest request);

  bool reader_healthy() const { return reader_->is_healthy(); }
  bool writer_healthy() const { return writer_->is_healthy(); }
  ResponseMap& response_map() { return response_map_; }
  // What the link holds unread and its reader's word (reader_catch_up.hpp);
  // `reader_caught_up` hears that word too.
  std::shared_ptr<ReaderCatchUp> reader_catch_up() const;
  StandardDispatcherStrategy& strategy() { return *strategy_; }

 private:
  std::shared_ptr<StandardDispatcherStrategy> strategy_;
  ResponseMap response_map_;
  std::unique_ptr<Reader> reader_;
  std::unique_ptr<Writer> writer_;
  std::unique_ptr<ReplyDeadlines> deadlines_;
  std::shared_ptr<const LinkClock> clock_;
  std::shared_ptr<detail::SendPath> send_path_;
  // Listed on its runtime while it lives: the runtime's wind-down fails what
  // still waits here should nobody have dropped the link by then.
  LiveLink live_;
};

}  // namespace quillon::link
