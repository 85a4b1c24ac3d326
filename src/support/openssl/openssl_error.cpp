/*
 * Drains the thread's OpenSSL error queue into strings and joins them for messages.
 */
#include "support/openssl/openssl_error.hpp"

#include <openssl/err.h>

namespace quillon::support {

OpensslErrorQueue OpensslErrorQueue::take() {
  std::vector<std::string> entries;
  unsigned long code;
  // ERR_get_error removes the oldest entry each time, so the strings keep the order in which the
  // errors were raised, and 0 means that the queue is empty.
  while ((code = ERR_get_error()) != 0) {
    char buffer[256];
    // Cuts longer text to the buffer and still ends it with a null byte.
    ERR_error_string_n(code, buffer, sizeof buffer);
    entries.emplace_back(buffer);
  }
  return OpensslErrorQueue(std::move(entries));
}

std::string OpensslErrorQueue::to_string() const {
  if (entries_.empty()) return "OpenSSL error";
  std::string out;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (i) out += ", ";
    out += entries_[i];
  }
  return out;
}

std::string OpensslErrorQueue::debug_string() const {
  return "ErrorStack(" + core::debug_value(entries_) + ")";
}

void clear_openssl_error_queue() noexcept {
  ERR_clear_error();
}

}  // namespace quillon::support
