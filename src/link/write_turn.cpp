#include "link/write_turn.hpp"

#include "link/dispatch_routing.hpp"
#include "link/link_tasks.hpp"
#include "link/lock_rank.hpp"
#include "log/log.hpp"
#include "support/secure_wipe.hpp"
#include "support/zeroize_on_drop_box.hpp"
#include "wire/packet_header.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

namespace quillon::link {

namespace {
constexpr std::string_view kWriterTarget = "quillon_provider_common::dispatcher::writer";
}  // namespace

namespace detail {

std::size_t wire_size(const OutgoingPacket& packet) {
  if (const auto* bytes = std::get_if<wire::PacketBytes>(&packet)) return bytes->size();
  const auto& request = std::get<wire::HsmRequest>(packet);
  return wire::korv_msg_fixed::kSize + request.extended_header_slice().size() + request.payload_slice().size();
}

// The packets waiting when a writer takes the turn go out in one stream
// write: one TLS record and one system call for a burst of requests. Requests are laid
// out here, header, extended header and payload, with no packet buffer of
// their own. They may hold secrets, so the buffer that joins them is wiped
// after every write and never grows by reallocation (which would free an
// unwiped copy).
class WriteBatch {
 public:
  static constexpr std::size_t kMaxBytes = 64 * 1024;
  static constexpr std::size_t kMaxPackets = 256;

  WriteBatch() = default;
  WriteBatch(const WriteBatch&) = delete;
  WriteBatch& operator=(const WriteBatch&) = delete;
  ~WriteBatch() { support::wipe_and_free(joined_); }

  void add(WriterQueue::Item item) {
    bytes_ += wire_size(item.first);
    items_.push_back(std::move(item));
  }
  // Takes what is queued, from the front, up to the limits.
  void gather(std::vector<WriterQueue::Item>& queued) {
    std::size_t taken = 0;
    while (taken < queued.size() && items_.size() < kMaxPackets && bytes_ < kMaxBytes) {
      add(std::move(queued[taken++]));
    }
    queued.erase(queued.begin(), queued.begin() + static_cast<std::ptrdiff_t>(taken));
  }

  // The bytes to write: a lone packet's own bytes, or everything joined.
  std::span<const std::uint8_t> bytes() {
    if (items_.size() == 1) {
      if (const auto* bytes = std::get_if<wire::PacketBytes>(&items_.front().first)) return bytes->bytes();
    }
    // Laid out once per batch, however often a holder asks.
    if (!joined_.empty()) return joined_;
    std::size_t total = 0;
    for (const auto& item : items_) total += wire_size(item.first);
    if (total > joined_.capacity()) {
      support::wipe_and_free(joined_);
      joined_.reserve(std::max(total, kMaxBytes));
    }
    for (const auto& item : items_) append(item.first);
    return joined_;
  }

  const std::vector<WriterQueue::Item>& items() const { return items_; }

  // Wipes the joined copy and drops the packets (which wipe themselves).
  void clear() {
    support::secure_wipe(joined_.data(), joined_.size());
    joined_.clear();
    items_.clear();
    bytes_ = 0;
  }

 private:
  std::vector<WriterQueue::Item> items_;
  std::size_t bytes_ = 0;
  std::vector<std::uint8_t> joined_;

  // Within the capacity reserved for the whole batch.
  void append(const OutgoingPacket& packet) {
    if (const auto* bytes = std::get_if<wire::PacketBytes>(&packet)) {
      joined_.insert(joined_.end(), bytes->data(), bytes->data() + bytes->size());
      return;
    }
    const auto& request = std::get<wire::HsmRequest>(packet);
    const std::size_t at = joined_.size();
    joined_.resize(at + wire::korv_msg_fixed::kSize);
    request.header().write_to(
        std::span<std::uint8_t, wire::korv_msg_fixed::kSize>(joined_.data() + at, wire::korv_msg_fixed::kSize));
    const auto extended = request.extended_header_slice();
    joined_.insert(joined_.end(), extended.begin(), extended.end());
    const auto payload = request.payload_slice();
    joined_.insert(joined_.end(), payload.begin(), payload.end());
  }
};

// The link's write turn (WriterQueue): who writes now, what waits for that
// writer, and what the writer needs to write and to fail a write.
//
// Locks: `mutex` guards `writing` and `queued` alone; nothing is taken under
// it and it is never held across a write. The batch is only the holder's.
struct WriteTurn {
  WriteTurn(std::shared_ptr<ByteStream> write_half, std::shared_ptr<StandardDispatcherStrategy> link_strategy,
            ResponseMap map, std::shared_ptr<std::atomic<bool>> healthy_flag, support::Notify reconnect_notify)
      : stream(std::move(write_half)),
        strategy(std::move(link_strategy)),
        response_map(std::move(map)),
        healthy(std::move(healthy_flag)),
        reconnect(std::move(reconnect_notify)) {}

  std::shared_ptr<ByteStream> stream;
  std::shared_ptr<StandardDispatcherStrategy> strategy;
  ResponseMap response_map;
  std::shared_ptr<std::atomic<bool>> healthy;
  support::Notify reconnect;

  WriteTurnMutex mutex;
  // An exchange or the task holds the turn.
  bool writing = false;
  // Packets that came while the turn was held, in the order they came.
  std::vector<WriterQueue::Item> queued;
  WriteBatch batch;

  // A failed write, by whichever holder met it: every packet of the write
  // hears of it, and a failure that calls for a new link, or a write cut off
  // midway, takes the link down.
  void fail_write(const IoError& failure, bool out_of_frame) {
    log::log(io_failure_level(failure), kWriterTarget, "Failed write to socket. Error: {}", failure.debug_string());
    DispatcherError error = map_io_error_to_dispatcher_error("Write to socket failed.", failure);
    // The link is marked down before any waiter hears of the failure: a
    // caller woken by its error must not find it still healthy and send
    // into it again. The stream is closed after the waiters have their
    // error (the write's own, not the reader's disconnection), and the
    // monitor hears last, when the link is wholly down.
    const bool take_down = does_dispatcher_error_require_reconnect(error) || out_of_frame;
    if (take_down) healthy->store(false);
    // Nobody may wait under an id (a one-way packet): routing then only logs.
    for (const auto& [packet, id] : batch.items()) {
      (void)send_packet_to_dispatcher(true, id, std::unexpected(error), *strategy, response_map);
    }
    if (take_down) {
      stream->close();
      reconnect.notify_one();
    }
  }

  // The holder's batch was written (or failed): the next one from what
  // queued, or the turn let go (true). A link that went down lets it go with
  // what queued dropped unwritten; those requests end by their deadline or
  // the link's end.
  bool next_or_let_go() {
    batch.clear();
    std::lock_guard lock(mutex);
    if (queued.empty() || !healthy->load()) {
      queued.clear();
      writing = false;
      return true;
    }
    batch.gather(queued);
    return false;
  }
};

}  // namespace detail

namespace {

struct WriterContext {
  support::UnboundedReceiver<WriterHandoff> handoffs;
  std::shared_ptr<detail::WriteTurn> turn;
};

// Holds the turn only when an exchange hands it over: writes what it was
// handed, waiting as the stream must, then what queued meanwhile.
asio::awaitable<void> writer_task(WriterContext ctx) {
  detail::WriteTurn& turn = *ctx.turn;
  for (;;) {
    std::optional<WriterHandoff> handoff = ctx.handoffs.try_recv();
    if (!handoff) {
      // Parked without a coroutine frame; nothing queued after the wake-up
      // means every sender is gone.
      co_await ctx.handoffs.ready();
      handoff = ctx.handoffs.try_recv();
    }
    if (!handoff) {
      log::debug(kWriterTarget, "Writer task exited as all connected streams were dropped.");
      co_return;
    }
    std::size_t taken = handoff->taken;
    for (bool let_go = false; !let_go;) {
      const std::span<const std::uint8_t> bytes = turn.batch.bytes();
      WriteOutcome outcome = co_await turn.stream->write_all(bytes.subspan(std::min(taken, bytes.size())));
      if (outcome.error) turn.fail_write(*outcome.error, taken + outcome.written > 0);
      taken = 0;
      let_go = turn.next_or_let_go();
    }
    if (!turn.healthy->load()) {
      log::debug(kWriterTarget, "Exiting from the writer task.");
      co_return;
    }
  }
}

}  // namespace

std::shared_ptr<detail::WriteTurn> make_write_turn(std::shared_ptr<ByteStream> write_half,
                                                   std::shared_ptr<StandardDispatcherStrategy> strategy,
                                                   ResponseMap response_map, std::shared_ptr<std::atomic<bool>> healthy,
                                                   support::Notify reconnect) {
  return std::make_shared<detail::WriteTurn>(std::move(write_half), std::move(strategy), std::move(response_map),
                                             std::move(healthy), std::move(reconnect));
}

std::expected<void, DispatcherError> WriterQueue::write(OutgoingPacket packet, std::uint64_t unique_id) {
  detail::WriteTurn& turn = *turn_;
  {
    std::lock_guard lock(turn.mutex);
    // Past the request path's health check as a write took the link down:
    // written now, it would fail again and notify the reconnect twice.
    if (!healthy_->load())
      return std::unexpected(DispatcherError::Disconnected{"Send Failed. Dispatcher is now disconnected."});
    if (turn.writing) {
      // The holder takes it into its next write.
      turn.queued.emplace_back(std::move(packet), unique_id);
      return {};
    }
    turn.writing = true;
  }
  turn.batch.add(Item(std::move(packet), unique_id));
  return write_held(unique_id);
}

std::expected<void, DispatcherError> WriterQueue::write_held(std::uint64_t unique_id) {
  detail::WriteTurn& turn = *turn_;
  for (;;) {
    const std::optional<WriteNow> now = turn.stream->write_now(turn.batch.bytes());
    if (!now) return hand_to_task(0, unique_id);
    if (now->error) {
      // The writer's failure rules, met on this thread.
      turn.fail_write(*now->error, now->taken > 0);
    } else if (!now->done) {
      return hand_to_task(now->taken, unique_id);
    }
    if (turn.next_or_let_go()) return {};
  }
}

std::expected<void, DispatcherError> WriterQueue::hand_to_task(std::size_t taken, std::uint64_t unique_id) {
  // The task resumes on the caller's thread when that thread runs the
  // runtime and the stream's strand is free; the caller holds no lock.
  if (!sender_.send(WriterHandoff{taken}, support::Resume::Here)) return {};
  log::error(kWriterTarget, "Writer closed or dropped. Error: SendError {{ .. }}");
  healthy_->store(false);
  const DispatcherError error = DispatcherError::Disconnected{"Send to socket write task failed."};
  detail::WriteTurn& turn = *turn_;
  // The batch's other packets were their exchanges' to write, and wait.
  for (const auto& [packet, id] : turn.batch.items()) {
    if (id != unique_id)
      (void)send_packet_to_dispatcher(true, id, std::unexpected(error), *turn.strategy, turn.response_map);
  }
  (void)turn.next_or_let_go();
  return std::unexpected(error);
}

Writer::Writer(const asio::any_io_executor& executor, std::shared_ptr<ByteStream> write_half,
               std::shared_ptr<StandardDispatcherStrategy> strategy, ResponseMap response_map,
               support::Notify reconnect) {
  auto healthy = std::make_shared<std::atomic<bool>>(true);
  auto [sender, receiver] = support::make_unbounded_channel<WriterHandoff>();
  auto stream = write_half;
  auto turn = make_write_turn(std::move(write_half), std::move(strategy), std::move(response_map), healthy,
                              std::move(reconnect));
  queue_ = std::make_shared<WriterQueue>(std::move(healthy), std::move(sender), turn);
  task_ = spawn_link_task(stream, executor, writer_task(WriterContext{std::move(receiver), std::move(turn)}));
  log::trace(kWriterTarget, "Successfully spawned writer task.");
}

}  // namespace quillon::link
