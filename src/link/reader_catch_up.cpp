#include "link/reader_catch_up.hpp"

#include <utility>

namespace quillon::link {

ReaderCatchUp::ReaderCatchUp(std::weak_ptr<ByteStream> stream, support::Notify rung, std::function<void()> also_told)
    : stream_(std::move(stream)), rung_(std::move(rung)), also_told_(std::move(also_told)) {}

std::optional<ReaderCatchUp::Ticket> ReaderCatchUp::await_reader() {
  const std::shared_ptr<ByteStream> alive = stream_.lock();
  // Looked at once before a ticket is taken, so that a link with nothing
  // unread, the common case, leaves its reader nothing to look at.
  if (!alive || !alive->holds_unread_arrivals()) return std::nullopt;
  // Taken before the second look: the reader's word counts for this wait
  // only when it looked after the ticket was there, so everything that had
  // arrived by this look was read by then.
  const Ticket ticket = requested_.fetch_add(1, std::memory_order_acq_rel) + 1;
  if (!alive->holds_unread_arrivals()) return std::nullopt;
  return ticket;
}

void ReaderCatchUp::tell_if_caught_up(ByteStream& stream) {
  const Ticket asked = requested_.load(std::memory_order_acquire);
  Ticket told = caught_up_.load(std::memory_order_acquire);
  if (asked <= told) return;
  if (stream.holds_unread_arrivals()) return;
  while (told < asked && !caught_up_.compare_exchange_weak(told, asked, std::memory_order_acq_rel)) {
  }
  rung_.notify_one();
  if (also_told_) also_told_();
}

}  // namespace quillon::link
