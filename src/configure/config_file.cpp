#include "configure/config_file.hpp"

#include "configure/templates.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <random>
#include <utility>

namespace quillon::configure {
namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  FileDescriptor& operator=(FileDescriptor&&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now, reporting the error number of a failed close (or 0).
  int close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// The error number, or 0 once everything is read.
int read_all(int fd, std::string& text) {
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count == 0) return 0;
    if (count < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    text.append(buffer, static_cast<std::size_t>(count));
  }
}

int write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t count = ::write(fd, text.data(), text.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    text.remove_prefix(static_cast<std::size_t>(count));
  }
  return 0;
}

// Whether a link found in `directory` may be followed. Anyone can plant a link
// in a sticky world-writable directory (the system's temporary directory), and
// following it would write wherever its maker chose, with the writer's rights:
// such a link is followed only when the writer or the directory's owner made
// it. The kernel applies the same rule to the links it follows; the links
// followed here by hand would escape it.
bool may_follow(const struct stat& directory, const struct stat& link) {
  constexpr mode_t kShared = S_ISVTX | S_IWOTH;
  if ((directory.st_mode & kShared) != kShared) return true;
  return link.st_uid == ::geteuid() || link.st_uid == directory.st_uid;
}

// The file the write replaces: symbolic links are followed to the path they
// end in, as writing through the path would, whether or not a file is there
// yet: a link to a file not yet made gets its target created, and stays a link.
// Else the error to report for `path`.
std::expected<std::string, ConfigReadWriteError> write_target(const std::string& path) {
  // The kernel's own limit on links followed in one lookup.
  constexpr int kMaxLinks = 40;
  auto failure = [&path](int error) { return std::unexpected(write_error_from_errno(error, path)); };
  std::filesystem::path current(path);
  for (int followed = 0;; ++followed) {
    // A path that ends in a slash has no last name to follow: the write
    // judges it, as it judges a name that cannot be opened here.
    const std::string name = current.filename().string();
    if (name.empty()) return current.string();
    const std::filesystem::path parent = current.has_parent_path() ? current.parent_path() : ".";
    // The link is read through the directory it was judged in, so that what
    // is read is what was judged.
    FileDescriptor directory(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!directory.valid()) return current.string();
    FileDescriptor node(::openat(directory.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!node.valid()) return current.string();
    struct stat info {};
    if (::fstat(node.get(), &info) != 0) return failure(errno);
    if (!S_ISLNK(info.st_mode)) return current.string();
    if (followed == kMaxLinks) return failure(ELOOP);
    struct stat directory_info {};
    if (::fstat(directory.get(), &directory_info) != 0) return failure(errno);
    if (!may_follow(directory_info, info)) {
      return std::unexpected(ConfigReadWriteError::LinkNotFollowed{path, current.string()});
    }
    std::string text(PATH_MAX, '\0');
    const ssize_t length = ::readlinkat(node.get(), "", text.data(), text.size());
    if (length < 0) return failure(errno);
    if (static_cast<std::size_t>(length) == text.size()) return failure(ENAMETOOLONG);
    text.resize(static_cast<std::size_t>(length));
    // A relative link is read from the directory that holds it. Nothing is
    // folded lexically: ".." after a linked directory means what it means to
    // the kernel.
    const std::filesystem::path next(text);
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
}

// A fresh file beside `target` that nothing else names yet.
std::expected<std::pair<FileDescriptor, std::string>, int> create_temporary(const std::string& target, mode_t mode) {
  const std::filesystem::path target_path(target);
  std::string base = target_path.filename().string();
  // Room for the prefix and suffix within the longest file name.
  if (base.size() > NAME_MAX - 16) base.resize(NAME_MAX - 16);
  const std::filesystem::path directory = target_path.parent_path();

  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%08x", static_cast<unsigned>(random()));
    const std::string name = (directory / ("." + base + suffix + ".tmp")).string();
    FileDescriptor fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (fd.valid()) return std::pair{std::move(fd), name};
    if (errno != EEXIST) return std::unexpected(errno);
  }
  return std::unexpected(EEXIST);
}

void sync_directory_of(const std::string& path) {
  std::filesystem::path directory = std::filesystem::path(path).parent_path();
  if (directory.empty()) directory = ".";
  FileDescriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The new file is in place either way; this only hastens its name to disk.
  if (fd.valid()) ::fsync(fd.get());
}

// Rewrites the old file itself: not atomic, but the one way left to keep its
// owner, or to write where the directory takes no new file.
int write_in_place(const std::string& target, std::string_view text) {
  // The target's links were judged and followed already: a link found here
  // now was planted since, and is not followed.
  FileDescriptor fd(::open(target.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return errno;
  int error = write_all(fd.get(), text);
  // A pipe or a socket has nothing to sync and says so with these two.
  if (error == 0 && ::fsync(fd.get()) != 0 && errno != EINVAL && errno != EROFS) error = errno;
  const int close_error = fd.close();
  return error != 0 ? error : close_error;
}

// 0 once the new file has the old one's permission bits, owner and group;
// EPERM when the owner cannot be kept; else the error number.
int take_over_attributes(int fd, const struct stat& old_file) {
  struct stat created {};
  if (::fstat(fd, &created) != 0) return errno;
  const bool same_owner = created.st_uid == old_file.st_uid && created.st_gid == old_file.st_gid;
  if (!same_owner && ::fchown(fd, old_file.st_uid, old_file.st_gid) != 0) return errno;
  // After the owner, which may clear set-id bits.
  return ::fchmod(fd, old_file.st_mode & 07777) == 0 ? 0 : errno;
}

// 0, or the error number of the step that failed.
int replace_file(const std::string& target, std::string_view text) {
  // As opening the path for writing would fail.
  if (target.empty()) return ENOENT;
  if (target.back() == '/') return EISDIR;
  // `target` is what write_target judged: its last name was no link then, and
  // is not followed now, so a link planted since is neither read for the
  // owner and mode to copy nor written through.
  struct stat existing {};
  const bool exists = ::lstat(target.c_str(), &existing) == 0;
  // Replacing is allowed exactly where writing into the old file would be.
  if (exists && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) return errno;
  // A pipe or a device is written into: renaming over it would put a regular
  // file in its place (with -p /dev/null, for everyone on the machine).
  if (exists && !S_ISREG(existing.st_mode)) return write_in_place(target, text);

  auto temporary = create_temporary(target, exists ? S_IRUSR | S_IWUSR : 0666);
  if (!temporary) {
    const int error = temporary.error();
    if (exists && (error == EACCES || error == EPERM)) return write_in_place(target, text);
    return error;
  }
  auto& [fd, name] = *temporary;

  int error = exists ? take_over_attributes(fd.get(), existing) : 0;
  if (error == EPERM) {
    fd.close();
    ::unlink(name.c_str());
    return write_in_place(target, text);
  }
  if (error == 0) error = write_all(fd.get(), text);
  if (error == 0 && ::fsync(fd.get()) != 0) error = errno;
  const int close_error = fd.close();
  if (error == 0) error = close_error;
  if (error == 0 && ::rename(name.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(name.c_str());
    return error;
  }
  sync_directory_of(target);
  return 0;
}

// A file that cannot be created because its directory is missing (a fresh
// machine has no /opt/quillon/etc) names the directory to make: for a link,
// the directory of the file it leads to.
ConfigReadWriteError not_found(const std::string& path, const std::string& target) {
  const std::filesystem::path directory = std::filesystem::path(target).parent_path();
  struct stat info {};
  if (directory.empty() || ::stat(directory.c_str(), &info) == 0) return ConfigReadWriteError::FileNotFound{path};
  return ConfigReadWriteError::DirectoryMissing{path, directory.string()};
}

}  // namespace

ConfigReadWriteError read_error_from_errno(int error, const std::string& path) {
  if (error == EACCES || error == EPERM) return ConfigReadWriteError::AccessDenied{path};
  return ConfigReadWriteError::OtherOpenFailure{};
}

ConfigReadWriteError write_error_from_errno(int error, const std::string& path) {
  if (error == ENOENT) return ConfigReadWriteError::FileNotFound{path};
  if (error == EACCES || error == EPERM) return ConfigReadWriteError::AccessDenied{path};
  return ConfigReadWriteError::ValueError{ConfigValueError::CannotWrite{path}};
}

std::expected<config::QuillonConfig, ConfigValueError> default_config(std::string_view tool_name) {
  auto config = config::read_config(get_default_json_config(tool_name));
  if (!config) return std::unexpected(ConfigValueError::DoesNotFitModel{});
  return std::move(*config);
}

std::expected<config::QuillonConfig, ConfigReadWriteError> get_quillon_config(const std::string& path,
                                                                              std::string_view tool_name) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno != ENOENT) return std::unexpected(read_error_from_errno(errno, path));
    auto config = default_config(tool_name);
    if (!config) return std::unexpected(ConfigReadWriteError::ValueError{std::move(config.error())});
    return std::move(*config);
  }
  std::string text;
  if (const int error = read_all(fd.get(), text); error != 0) {
    return std::unexpected(unreadable_config_file(path, error));
  }
  auto config = config::read_config(text);
  if (!config) return std::unexpected(unusable_config_file(path, text, config.error()));
  return std::move(*config);
}

std::expected<void, ConfigReadWriteError> write_updated_config_to_file(const std::string& path,
                                                                       const config::QuillonConfig& config) {
  auto text = config::write_pretty(config);
  if (!text) return std::unexpected(ConfigReadWriteError::ValueError{ConfigValueError::CannotSerialise{path}});
  auto target = write_target(path);
  if (!target) return std::unexpected(std::move(target.error()));
  const int error = replace_file(*target, *text);
  if (error == ENOENT) return std::unexpected(not_found(path, *target));
  if (error != 0) return std::unexpected(write_error_from_errno(error, path));
  return {};
}

}  // namespace quillon::configure
