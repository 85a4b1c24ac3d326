#pragma once
// The two steps of writing the configuration file, apart so that tests can
// come between them: finding the file the path leads to, and replacing it.

#include "configure/errors.hpp"

#include <sys/stat.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quillon::configure::file_write {

class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { reset(); }
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now, giving the error number of a failed close (or 0).
  int close();
  void reset();

 private:
  int fd_ = -1;
};

// The file a path leads to, held by descriptors: what was judged on the way
// is what gets written, whatever is renamed meanwhile.
struct Target {
  FileDescriptor directory;  // O_PATH
  std::string directory_text;
  std::string name;
  // The file there now (O_PATH, not followed) and its status; none when the
  // file is to be made.
  FileDescriptor file;
  std::optional<struct stat> status;
};

// Walks `path` one name at a time, following symbolic links by hand so that
// each is judged: a link in a sticky world-writable directory is followed
// only when it belongs to this user or to the directory's owner, and an
// existing file there is written only under the same rule (the kernel's own
// rules for links and files in such directories, which it may not apply).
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
