#pragma once
// What sees each reply of a link on the reader, in the order the link
// received them, before the request waiting for it is woken.
//
// The waiting request may open its reply on any thread and at any later
// time, so whatever must follow the order of arrival (the end-to-end
// session's replay window: of two replies carrying one record, the first to
// arrive is the HSM's answer and the other a replay) is decided here.
//
// What the receipt keeps for a reply lives as long as the reply's waiter
// still waits for it: the waiter opens the reply and takes it, or the link
// says that it never will (`given_up`). So it keeps one thing per reply in
// flight to its waiter, however many there are, and nothing once they are
// gone.

#include "wire/response.hpp"

#include <cstdint>

namespace quillon::link {

class ReplyReceipt {
 public:
  virtual ~ReplyReceipt() = default;
  // Called for a reply that a waiting request is about to receive; takes no
  // lock of the link's and must not block.
  virtual void received(const wire::HsmResponse& reply) = 0;
  // The reply under `reply_id` that `received` saw will not be opened: its
  // waiter gave up as it came, or the request was not one whose reply is
  // opened. Called for ids `received` never saw too. Takes no lock of the
  // link's and must not block.
  virtual void given_up(std::uint64_t reply_id) = 0;
};

}  // namespace quillon::link
