#pragma once
// The two steps of writing the configuration file, apart so that tests can
// come between them: finding the file the path leads to, and replacing it.

#include "configure/errors.hpp"
#include "support/owned_path.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace quillon::configure::file_write {

using FileDescriptor = support::UniqueFd;

// The file a path leads to, held by descriptors: what was judged on the way
// is what gets written, whatever is renamed meanwhile.
using Target = support::WalkedPath;

// Walks `path` with the shared walker (support/owned_path.hpp), following
// symbolic links by hand so that each is judged: a link in a directory that
// another user owns or that its group or any user may write is followed
// only when it belongs to this user or to root, and an existing file there
// is written only under the same rule.
std::expected<Target, ConfigReadWriteError> find_target(const std::string& path);

enum class Temporary {
  Unnamed,  // a file with no name until it is whole, where the file system has them
  Named,    // always a named file beside the target
};

// Writes `text` as the whole of the target's file. A regular file is never
// rewritten in place: a new file gets the old one's owner, group, permission
// bits and extended attributes and is renamed over it, so that at every
// instant the name holds the old file or the new one, whole; where that
// cannot be done nothing is written. A pipe or a device is written into.
// `path` is the path given, for the errors.
std::expected<void, ConfigReadWriteError> replace(const Target& target, std::string_view text, const std::string& path,
                                                  Temporary temporary = Temporary::Unnamed);

// The error for `error`, an error number of writing the file at `path`.
ConfigReadWriteError write_error(int error, const std::string& path);

}  // namespace quillon::configure::file_write
