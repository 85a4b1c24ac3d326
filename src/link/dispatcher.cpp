#include "link/dispatcher.hpp"

#include "log/log.hpp"
#include "wire/commands/e2e_framing.hpp"

#include <boost/asio/this_coro.hpp>

#include <optional>

namespace quillon::link {

// What a request path needs of the link; shared, so an exchange in flight
// never refers to a dispatcher that has been dropped. Built once per link:
// an exchange then holds one reference, not one per part.
struct detail::SendPath {
  std::shared_ptr<StandardDispatcherStrategy> strategy;
  ResponseMap response_map;
  std::shared_ptr<std::atomic<bool>> reader_healthy;
  std::shared_ptr<WriterQueue> writer;
  std::shared_ptr<ReplyDeadlineWatch> deadlines;
  std::shared_ptr<const LinkClock> clock;
  std::shared_ptr<LinkReading> reading;
};

namespace {
using detail::SendPath;
constexpr std::string_view kDispatcherTarget = "quillon_provider_common::dispatcher::dispatcher";
constexpr std::string_view kReaderTarget = "quillon_provider_common::dispatcher::reader";

DispatcherError unhealthy(const SendPath& path) {
  log::error(kDispatcherTarget,
             "Unable to send request to HSM. Internal Error: Dispatcher is unhealthy with Reader health: {} and Writer "
             "health: {}",
             path.reader_healthy->load(), path.writer->is_healthy());
  return DispatcherError::Disconnected{"Send Failed. Dispatcher is now disconnected."};
}

// Stamps the request with the link's next id; the writer lays it out.
std::expected<std::uint64_t, DispatcherError> prepare(const SendPath& path, wire::HsmRequest& request) {
  auto id = path.strategy->stamp(request);
  if (!id) {
    log::error(kDispatcherTarget, "Dispatcher failed to prepare request before send. Error: {}",
               id.error().debug_string());
    return std::unexpected(
        DispatcherError::RequestProcessingFailed{"Failed to append unique_id to packet.", id.error()});
  }
  log::trace(kDispatcherTarget, "Successfully prepared a request using the dispatcher strategy.");
  return *id;
}

// Undoes what an exchange registered when it ends without its reply,
// whichever way it ends: an error, the deadline, or the caller giving up
// (the coroutine is then destroyed at its suspension point). Left registered,
// an id-less reply type would refuse every later request of its kind.
class ExchangeCleanup {
 public:
  ExchangeCleanup(SendPath& path, std::uint64_t id) : path_(path), id_(id) {}
  ExchangeCleanup(const ExchangeCleanup&) = delete;
  ExchangeCleanup& operator=(const ExchangeCleanup&) = delete;
  ~ExchangeCleanup() {
    if (!armed_) return;
    if (registered_) {
      // Closed first: a reply the reader hands on from now on finds nobody
      // and the reader tells the receipt itself; one handed on before was
      // seen by the receipt already, and is told of here.
      if (receiver_ != nullptr) {
        ReplyReceiver closed(std::move(*receiver_));
      }
      (void)path_.response_map.remove(id_);
      // The reply may have reached this exchange as it gave up: whatever the
      // receipt judged of it on arrival goes with it.
      if (ReplyReceipt* receipt = path_.strategy->reply_receipt()) receipt->given_up(id_);
    }
    path_.strategy->process_request_as_done(id_);
  }
  void registered() { registered_ = true; }
  // The exchange's end of the reply channel, closed when the exchange ends
  // without its reply.
  void closes(ReplyReceiver& receiver) { receiver_ = &receiver; }
  void disarm() { armed_ = false; }

 private:
  SendPath& path_;
  std::uint64_t id_;
  ReplyReceiver* receiver_ = nullptr;
  bool registered_ = false;
  bool armed_ = true;
};

using WaitOutcome = std::expected<ReplyResult, support::OneshotError>;

// A request on its way: registered under `id`, its reply to come through
// `receiver`.
struct Started {
  std::uint64_t id;
  ReplyReceiver receiver;
  std::optional<std::uint8_t> reply_type;
  // A sealed end-to-end record, whose reply the session opens; any other
  // request's reply is never opened as a record.
  bool record;
};

// The steps of an exchange before and after its wait are plain functions, so
// their locals stay out of the coroutine's frame: a frame small enough for
// the runtime thread's cache of freed frames is reused instead of allocated
// for every request.

// Stamps, registers and queues the request; a failure undoes what was
// registered.
// `on_runtime`: nobody waiting for the reply reads the link itself.
std::expected<Started, DispatcherError> start_exchange(SendPath& path, wire::HsmRequest& request,
                                                       std::chrono::nanoseconds timeout, bool on_runtime) {
  const std::optional<std::uint8_t> reply_type = expected_reply_type_without_id(request.header().msg_type);
  const bool record = request.header().e2e_msg == wire::e2e_channel::kE2eMessage;
  auto prepared = prepare(path, request);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  const std::uint64_t id = *prepared;
  ExchangeCleanup cleanup(path, id);

  // The link's deadline task fails the entry with ResponseReceiveTimeout
  // once its deadline has passed; whichever of it and the reply takes the
  // entry out of the map first decides the outcome.
  const std::optional<std::chrono::steady_clock::time_point> deadline = path.clock->after(timeout);
  auto [sender, receiver] = support::make_oneshot<ReplyResult>();
  // The order matters to the reading role (link/reading_role.hpp): a host
  // says it waits here before its waiter can be found, so the task that reads
  // its reply before the host leads knows to give the role up after; a
  // runtime waiter says it after its registration, which the task counts
  // before it gives the role up, so it never leaves one without a reader.
  if (!on_runtime) path.reading->host_waiter_arriving();
  if (auto inserted = path.response_map.insert(
          id, std::move(sender), deadline.value_or(std::chrono::steady_clock::time_point::max()), on_runtime);
      !inserted) {
    return std::unexpected(std::move(inserted.error()));
  }
  cleanup.registered();
  if (on_runtime) path.reading->runtime_waiter_arrived();
  if (deadline) path.deadlines->watch(*deadline);

  if (!path.reader_healthy->load() || !path.writer->is_healthy()) return std::unexpected(unhealthy(path));

  log::trace(kDispatcherTarget, "Sending request with id: {} to writer.", id);
  // Told before the write: once the bytes are out its HSM may answer, and
  // the answer be read, before this thread runs again.
  if (wire::RequestWritten* const told = request.told_when_written()) told->written();
  if (auto queued = path.writer->write(std::move(request), id); !queued) {
    return std::unexpected(std::move(queued.error()));
  }
  log::trace(kDispatcherTarget, "Waiting for response for request with id: {}.", id);
  cleanup.disarm();  // the exchange's own cleanup takes over
  return Started{id, std::move(receiver), reply_type, record};
}

// The exchange reports its failure as `Error`: the dispatcher's own error, or
// the link's request error (converted here, so the link's send needs no
// coroutine of its own around this one).
template <class Error>
std::unexpected<Error> failure_as(DispatcherError error) {
  if constexpr (std::is_same_v<Error, DispatcherError>) {
    return std::unexpected(std::move(error));
  } else {
    return std::unexpected(Error::from(std::move(error)));
  }
}

// The reply once the wait ended, or why there is none.
template <class Error>
std::expected<wire::HsmResponse, Error> finish_exchange(SendPath& path, Started& started, ExchangeCleanup& cleanup) {
  WaitOutcome outcome = started.receiver.try_recv().value_or(std::unexpected(support::OneshotError::SenderDropped));
  std::optional<DispatcherError> error;
  if (!outcome) {
    log::error(kReaderTarget, "Dispatcher failed to process request. Error: RecvError(())");
    error = DispatcherError::ChannelReceiveError{};
  } else if (!*outcome) {
    error = std::move((*outcome).error());
  } else {
    // The reader took the id out of the map, and the strategy forgot the
    // reply type when it matched a reply of that type. A reply of another
    // type that echoed the id leaves the registration behind: free it.
    cleanup.disarm();
    if (started.reply_type && (*outcome)->header().msg_type != *started.reply_type) {
      path.strategy->process_request_as_done(started.id);
    }
    // A record answering a request that was none (an HSM at fault) was
    // judged on arrival and would wait for an opening that never comes.
    if (!started.record && (*outcome)->header().e2e_msg == wire::e2e_channel::kE2eMessage) {
      if (ReplyReceipt* receipt = path.strategy->reply_receipt()) receipt->given_up(started.id);
    }
    return std::move(**outcome);
  }
  log::debug(kDispatcherTarget, "Error dispatching request/receiving response for Unique Id: {}", started.id);
  return failure_as<Error>(std::move(*error));
}

template <class Error>
asio::awaitable<std::expected<wire::HsmResponse, Error>> exchange(std::shared_ptr<SendPath> shared_path,
                                                                  wire::HsmRequest request,
                                                                  std::chrono::nanoseconds timeout) {
  SendPath& path = *shared_path;
  // A host thread that waits for this reply reads the link itself while
  // nobody else does.
  const asio::any_io_executor caller = co_await asio::this_coro::executor;
  const support::HostLeadOffer lead = support::offer_host_lead(caller, path.reading);
  std::expected<Started, DispatcherError> started = start_exchange(path, request, timeout, !lead);
  if (!started) co_return failure_as<Error>(std::move(started.error()));
  // Undoes the registration when the exchange ends without its reply,
  // whichever way: an error, the deadline, or the caller giving up.
  ExchangeCleanup cleanup(path, started->id);
  cleanup.registered();
  cleanup.closes(started->receiver);

  // Awaited without the frames of a receive coroutine; a stop that came
  // while the wake-up was on its way still ends the exchange as stopped.
  const asio::cancellation_state cancel_state = co_await asio::this_coro::cancellation_state;
  const bool honoured = co_await asio::this_coro::throw_if_cancelled();
  const support::detail::CancellationCheck cancellation(cancel_state, honoured);
  co_await started->receiver.ready();
  cancellation.throw_if_cancelled();
  co_return finish_exchange<Error>(path, *started, cleanup);
}

}  // namespace

Dispatcher::Dispatcher(const asio::any_io_executor& executor, std::shared_ptr<ByteStream> stream,
                       OutOfBandSender out_of_band_sender, support::Notify reconnect,
                       std::chrono::nanoseconds payload_deadline, std::shared_ptr<const LinkClock> clock,
                       std::function<void()> reader_caught_up)
    : strategy_(std::make_shared<StandardDispatcherStrategy>(std::move(out_of_band_sender))),
      clock_(clock ? std::move(clock) : steady_link_clock()) {
  deadlines_ = std::make_unique<ReplyDeadlines>(executor, stream, response_map_, clock_, std::move(reader_caught_up));
  reader_ = std::make_unique<Reader>(executor, stream, strategy_, response_map_, reconnect, payload_deadline, clock_,
                                     deadlines_->watch());
  writer_ = std::make_unique<Writer>(executor, stream, strategy_, response_map_, reconnect);
  send_path_ = std::make_shared<SendPath>(SendPath{strategy_, response_map_, reader_->healthy_flag(), writer_->queue(),
                                                   deadlines_->watch(), clock_, reader_->reading()});
  live_ = LiveLink(executor, response_map_);
}

Dispatcher::~Dispatcher() = default;

std::shared_ptr<ReaderCatchUp> Dispatcher::reader_catch_up() const {
  const std::shared_ptr<ReplyDeadlineWatch>& watch = deadlines_->watch();
  return std::shared_ptr<ReaderCatchUp>(watch, &watch->catch_up());
}

asio::awaitable<std::expected<wire::HsmResponse, DispatcherError>> Dispatcher::send(wire::HsmRequest request,
                                                                                    std::chrono::nanoseconds timeout) {
  return exchange<DispatcherError>(send_path_, std::move(request), timeout);
}

asio::awaitable<std::expected<wire::HsmResponse, RequestError>> Dispatcher::send_request(
    wire::HsmRequest request, std::chrono::nanoseconds timeout) {
  return exchange<RequestError>(send_path_, std::move(request), timeout);
}

std::expected<void, DispatcherError> Dispatcher::send_no_response(wire::HsmRequest request) {
  const SendPath& path = *send_path_;
  auto prepared = prepare(path, request);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  const std::uint64_t id = *prepared;
  if (!path.reader_healthy->load() || !path.writer->is_healthy()) {
    strategy_->process_request_as_done(id);
    return std::unexpected(unhealthy(path));
  }
  log::trace(kDispatcherTarget, "Sending request with id: {} to writer.", id);
  if (auto queued = path.writer->write(std::move(request), id); !queued) {
    strategy_->process_request_as_done(id);
    return queued;
  }
  return {};
}

}  // namespace quillon::link
