#include "support/descriptor_read.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace quillon::support {

std::expected<std::string, int> read_to_end(int fd, std::size_t limit) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return std::unexpected(errno);
  const std::size_t most = limit == std::numeric_limits<std::size_t>::max() ? limit : limit + 1;
  const std::size_t size = status.st_size > 0 ? static_cast<std::size_t>(status.st_size) : 0;
  std::string text(std::min(most, size + 1), '\0');
  std::size_t used = 0;
  for (;;) {
    if (used == text.size()) text.resize(std::min(most, 2 * text.size()));
    const ssize_t count = ::read(fd, text.data() + used, text.size() - used);
    if (count == 0) {
      text.resize(used);
      return text;
    }
    if (count < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    used += static_cast<std::size_t>(count);
    if (used > limit) return std::unexpected(0);
  }
}

}  // namespace quillon::support
