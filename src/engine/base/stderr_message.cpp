#include "engine/base/stderr_message.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace quillon::engine {

void write_stderr(std::string_view text) noexcept {
  // Straight to the descriptor: no stdio buffer of the host's to interleave
  // with, and nothing that can throw.
  while (!text.empty()) {
    ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

void write_stderr_line(std::string_view text) noexcept {
  try {
    std::string line(text);
    line += '\n';
    write_stderr(line);
  } catch (...) {
    write_stderr(text);
    write_stderr("\n");
  }
}

}  // namespace quillon::engine
