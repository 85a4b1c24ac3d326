#include "link/session_bytes.hpp"

namespace quillon::link {

bool must_wait_to_read(const SessionBytes& session) {
  // A session the peer has closed fails at once instead of waiting.
  return session.drained && !session.ended && !session.records_held && !session.close_received;
}

bool holds_bytes(const SessionBytes& session) {
  return session.records_held;
}

}  // namespace quillon::link
