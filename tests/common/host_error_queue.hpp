#pragma once
// The OpenSSL error queue of the calling thread as one line, for a host
// program's report of why an engine call failed.

#include <openssl/err.h>

#include <string>

namespace quillon::testing {

// Empties the queue.
inline std::string drain_error_queue() {
  std::string text;
  while (unsigned long code = ERR_get_error()) {
    char line[256];
    ERR_error_string_n(code, line, sizeof line);
    text += (text.empty() ? "" : " | ") + std::string(line);
  }
  return text.empty() ? "no error on the host's queue" : text;
}

}  // namespace quillon::testing
