#pragma once
// What an open descriptor holds, read to its end straight into the text: no
// buffer on the caller's stack, since a host may call the engine on a thread
// that has little of it (a server's connection threads have 64 KiB or less).

#include <cstddef>
#include <expected>
#include <limits>
#include <string>

namespace quillon::support {

// The rest of what `fd` holds when it is at most `limit` bytes. The text has
// room for the file as its status gives it and a byte more, so a file read
// whole costs one allocation, and gets more as a file that grows meanwhile
// comes, up to a byte past the limit, which is how a file gone past it is
// seen. Fails with the error number of a failed status or read (EINTR is
// read again), or with 0 when the file holds more than `limit` bytes.
std::expected<std::string, int> read_to_end(int fd, std::size_t limit = std::numeric_limits<std::size_t>::max());

}  // namespace quillon::support
