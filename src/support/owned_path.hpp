#pragma once
// Files opened only as their owners mean. A path is walked one name at a time
// through directory descriptors, each symbolic link followed by hand so that
// it is judged: a directory that another user (neither this one nor root)
// owns, or that its group or any user may write (the system's temporary
// directory), may hold what someone else put there, so there a link is
// followed, and an existing file used, only when it belongs to this user or
// to root, whom no one else can make a file or a link for. What was judged
// on the way is what gets opened, whatever is renamed meanwhile. configure
// reads and writes its file so, and the engine reads its configuration and
// opens its log file so.

#include "error/inner_error.hpp"

#include <sys/stat.h>

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quillon::support {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now, giving the error number of a failed close (or 0).
  int close();
  void reset();
  // The descriptor, no longer closed by this object.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// The file a path leads to, held by descriptors.
struct WalkedPath {
  UniqueFd directory;  // O_PATH
  std::string directory_text;
  std::string name;
  // The file there now (O_PATH, not followed) and its status; none when there
  // is no file of that name.
  UniqueFd file;
  std::optional<struct stat> status;
};
namespace path_error {
// Why a path was not walked or its file not read. Each text is a reason that
// fits after the file's name and a colon.
// `error`: the error number, of the walk or of opening or reading the file.
struct SystemError {
  int error = 0;
  static constexpr core::ErrorCase row{"SystemError", ""};
  std::string text() const;
};
struct TooLarge {
  std::string file;
  std::size_t limit = 0;
  static constexpr core::ErrorCase row{"TooLarge", ""};
  std::string text() const;
  auto fields() const { return std::tie(file, limit); }
};
}  // namespace path_error

class PathError;

enum class MissingDirectories {
  Refused,  // named in the error
  Created,  // made on the way (0777 before the file-creation mask)
};

// A descriptor of the walked file opened with `flags`, without looking its
// name up again (-1 with errno set). Without /proc the name is looked up,
// and a file other than the one judged is refused.
UniqueFd reopen(const WalkedPath& walked, int flags);

// The most a configuration file is read up to: a configuration has no reason
// to come near it, and a file that does (or /dev/zero behind a link) is not
// read on without end.
inline constexpr std::size_t kConfigurationFileLimit = std::size_t{4} << 20;

}  // namespace quillon::support

// The error types, from their table.
#include "support/owned_path.gen.hpp"

namespace quillon::support {

class PathError : public core::VariantError<PathError, path_error::SystemError, path_error::DirectoryMissing,
                                            path_error::DirectoryNotSearchable, path_error::LinkNotFollowed,
                                            path_error::PlantedFile, path_error::NotRegular, path_error::TooLarge> {
 public:
  using VariantError::VariantError;
  using SystemError = path_error::SystemError;
  using DirectoryMissing = path_error::DirectoryMissing;
  using DirectoryNotSearchable = path_error::DirectoryNotSearchable;
  using LinkNotFollowed = path_error::LinkNotFollowed;
  using PlantedFile = path_error::PlantedFile;
  using NotRegular = path_error::NotRegular;
  using TooLarge = path_error::TooLarge;

  // No file of that name, or a directory on the way to it missing.
  bool missing() const;
  // The error number of a SystemError, else 0.
  int error_number() const;
};

// Walks `path`, following its symbolic links by hand under the rule above, to
// the directory that holds its last name and the file of that name, if any.
// A relative path starts at the working directory.
std::expected<WalkedPath, PathError> walk_path(const std::string& path,
                                               MissingDirectories missing = MissingDirectories::Refused);

// The whole of the regular file `path` leads to, walked as above, when it
// holds at most `limit` bytes. Anything but a regular file (a pipe, a device,
// a socket) is refused before it is opened, and nothing waits on it.
std::expected<std::string, PathError> read_owned_file(const std::string& path, std::size_t limit);

}  // namespace quillon::support
