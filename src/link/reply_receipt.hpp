#pragma once
// What sees each reply of a link on the reader, in the order the link
// received them, before the request waiting for it is woken.
//
// The waiting request may open its reply on any thread and at any later
// time, so whatever must follow the order of arrival (the end-to-end
// session's replay window: of two replies carrying one record, the first to
// arrive is the HSM's answer and the other a replay) is decided here.

#include "wire/response.hpp"

namespace quillon::link {

class ReplyReceipt {
 public:
  virtual ~ReplyReceipt() = default;
  // Called for a reply that a waiting request is about to receive; takes no
  // lock of the link's and must not block.
  virtual void received(const wire::HsmResponse& reply) = 0;
};

}  // namespace quillon::link
