#pragma once
// Bytes a link received and has not read, and its reader's word that it has
// caught up with them. A deadline that comes while the link holds such bytes
// is not judged yet: a reply among them came in time, however late its
// reader gets to it (its host stopped or starved while the reply came). What
// came due is put off once, by `kReaderCatchUpGrace`, and judged as soon as
// the reader, having routed everything it read, finds the link holding
// nothing more; the grace is only the bound for a reader that does not run.
//
// Two keepers judge by it: the link's reply deadlines (reply_deadlines.hpp)
// and the signatures' answer wait of the link's HSM (provider/answer_watch).
// Each waits with a ticket of its own, so that one reader's word, given after
// a ticket was taken, answers every wait taken before it; a word given before
// a ticket says nothing of it. The reader looks at the link only while a
// ticket is outstanding.

#include "link/byte_stream.hpp"
#include "link/late_wake.hpp"
#include "support/async/notify.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace quillon::link {

// The reply deadlines' figure: the bytes are already there, so a running
// reader takes them well within it (late_wake.hpp says why 200 ms).
inline constexpr std::chrono::nanoseconds kReaderCatchUpGrace = kReplyDeadlinesLateWake.grace();

class ReaderCatchUp {
 public:
  using Ticket = std::uint64_t;

  // `stream` is held weakly: a link that ended holds nothing unread.
  // `rung` is told each time the reader catches up with a wait, and so is
  // `also_told`, when there is one (the answer watch of the link's HSM).
  ReaderCatchUp(std::weak_ptr<ByteStream> stream, support::Notify rung, std::function<void()> also_told = {});

  // Asked as something comes due: none when the link holds nothing unread
  // (judge now); otherwise the ticket of the wait for its reader.
  std::optional<Ticket> await_reader();
  // Whether the reader has caught up since the ticket was taken.
  bool caught_up(Ticket ticket) const { return caught_up_.load(std::memory_order_acquire) >= ticket; }

  // The reader's side, asked with nothing in hand (all it read routed) as it
  // comes to wait for bytes: while a wait is outstanding, the link is looked
  // at, and holding nothing unread, every wait taken before the look is told.
  void tell_if_caught_up(ByteStream& stream);
  bool awaited() const {
    return requested_.load(std::memory_order_acquire) > caught_up_.load(std::memory_order_acquire);
  }

 private:
  std::weak_ptr<ByteStream> stream_;
  support::Notify rung_;
  std::function<void()> also_told_;
  std::atomic<Ticket> requested_{0};
  std::atomic<Ticket> caught_up_{0};
};

}  // namespace quillon::link
