#include "support/owned_path.hpp"

#include "error/variant_error_bodies.hpp"
#include "support/descriptor_read.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace quillon::support {

int UniqueFd::close() {
  const int result = ::close(std::exchange(fd_, -1));
  return result == 0 ? 0 : errno;
}

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

namespace path_error {

std::string SystemError::text() const {
  return std::error_code(error, std::generic_category()).message();
}

std::string TooLarge::text() const {
  const std::string size =
      limit % (std::size_t{1} << 20) == 0 ? std::to_string(limit >> 20) + " MiB" : std::to_string(limit) + " bytes";
  return "the file " + file + " holds more than " + size + ", the most a configuration file is read up to";
}

}  // namespace path_error

bool PathError::missing() const {
  return is<DirectoryMissing>() || error_number() == ENOENT;
}

int PathError::error_number() const {
  const auto* system = get_if<SystemError>();
  return system != nullptr ? system->error : 0;
}

namespace {

// The kernel's own limit on links followed in one lookup.
constexpr int kMaxLinksFollowed = 40;

std::unexpected<PathError> walk_failure(int error) {
  return std::unexpected(PathError{PathError::SystemError{error}});
}

std::string joined_path(const std::string& directory, std::string_view name) {
  if (directory.empty()) return std::string(name);
  if (directory.back() == '/') return directory + std::string(name);
  return directory + "/" + std::string(name);
}

// A directory as the errors name it: the working directory as ".".
std::string shown(const std::string& directory) {
  return directory.empty() ? "." : directory;
}

// The names of `text` in order; empty ones (of "//" or a final "/") are none.
std::deque<std::string> path_names(std::string_view text) {
  std::deque<std::string> names;
  while (!text.empty()) {
    const std::size_t end = text.find('/');
    const std::string_view name = text.substr(0, end);
    if (!name.empty()) names.emplace_back(name);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return names;
}

// Who else may have a hand in what `directory` holds, as the rest of a
// "which ..." clause; none when only this user and root may. A directory
// that another user owns, or that its group or any user may write, may hold
// a link or a file that someone other than this user and root put there:
// followed, such a link would open what its maker chose with this user's
// rights; used, such a file would read what its maker wrote, or hand this
// user's writing to its maker.
std::optional<std::string> shared_by(const struct stat& directory) {
  if (directory.st_uid != 0 && directory.st_uid != ::geteuid()) {
    return "another user (uid " + std::to_string(directory.st_uid) + ") owns";
  }
  if ((directory.st_mode & S_IWOTH) != 0) return std::string("any user may write");
  if ((directory.st_mode & S_IWGRP) != 0) return "its group (gid " + std::to_string(directory.st_gid) + ") may write";
  return std::nullopt;
}

// In such a directory only what this user or root made is used: no one else
// can make a link or a file that belongs to them.
bool trusted_owner(const struct stat& node) {
  return node.st_uid == 0 || node.st_uid == ::geteuid();
}

// The links of /proc (a descriptor's, a process's) are the kernel's own: no
// user plants them, and what they lead to ("pipe:[…]", "socket:[…]", a
// deleted file) is often no path that a walk could follow, only the kernel.
bool on_procfs(int directory) {
  struct statfs info {};
  return ::fstatfs(directory, &info) == 0 && info.f_type == PROC_SUPER_MAGIC;
}

const char* kind_of(mode_t mode) {
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISDIR(mode)) return "a directory";
  return "not a plain file";
}

}  // namespace

std::expected<WalkedPath, PathError> walk_path(const std::string& path, MissingDirectories missing) {
  // As opening the path would fail.
  if (path.empty()) return walk_failure(ENOENT);
  if (path.back() == '/') return walk_failure(EISDIR);
  const bool absolute = path.front() == '/';
  WalkedPath walked;
  walked.directory = UniqueFd(::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!walked.directory.valid()) return walk_failure(errno);
  walked.directory_text = absolute ? "/" : "";
  std::deque<std::string> names = path_names(path);
  int links = 0;
  int raced = 0;
  while (!names.empty()) {
    const std::string name = std::move(names.front());
    names.pop_front();
    const bool last = names.empty();
    if (last && (name == "." || name == "..")) return walk_failure(EISDIR);
    if (name == ".") continue;
    UniqueFd node(::openat(walked.directory.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!node.valid()) {
      const int error = errno;
      if (error == ENOENT && last) {
        walked.name = name;
        return walked;
      }
      if (error == ENOENT && missing == MissingDirectories::Created) {
        // Looked at again as any other name: another one may have come in
        // its place meanwhile (a bounded number of times).
        if (::mkdirat(walked.directory.get(), name.c_str(), 0777) == 0 ||
            (errno == EEXIST && ++raced <= kMaxLinksFollowed)) {
          names.push_front(name);
          continue;
        }
        return walk_failure(errno);
      }
      if (error == ENOENT) {
        // The directory to make is named, for a link the directory of the
        // file it leads to.
        std::string directory = joined_path(walked.directory_text, name);
        for (std::size_t i = 0; i + 1 < names.size(); ++i) directory = joined_path(directory, names[i]);
        return std::unexpected(PathError{PathError::DirectoryMissing{directory}});
      }
      if (error == EACCES) {
        return std::unexpected(PathError{PathError::DirectoryNotSearchable{shown(walked.directory_text)}});
      }
      return walk_failure(error);
    }
    struct stat info {};
    struct stat directory_info {};
    if (::fstat(node.get(), &info) != 0 || ::fstat(walked.directory.get(), &directory_info) != 0) {
      return walk_failure(errno);
    }
    if (S_ISLNK(info.st_mode) && on_procfs(walked.directory.get())) {
      if (++links > kMaxLinksFollowed) return walk_failure(ELOOP);
      node = UniqueFd(::openat(walked.directory.get(), name.c_str(), O_PATH | O_CLOEXEC));
      if (!node.valid() || ::fstat(node.get(), &info) != 0) return walk_failure(errno);
    }
    if (S_ISLNK(info.st_mode)) {
      if (++links > kMaxLinksFollowed) return walk_failure(ELOOP);
      if (const auto shared = shared_by(directory_info); shared && !trusted_owner(info)) {
        return std::unexpected(PathError{PathError::LinkNotFollowed{joined_path(walked.directory_text, name),
                                                                    shown(walked.directory_text), *shared}});
      }
      std::string text(PATH_MAX, '\0');
      const ssize_t length = ::readlinkat(node.get(), "", text.data(), text.size());
      if (length < 0) return walk_failure(errno);
      if (static_cast<std::size_t>(length) == text.size()) return walk_failure(ENAMETOOLONG);
      text.resize(static_cast<std::size_t>(length));
      if (text.empty()) return walk_failure(ENOENT);
      if (last && text.back() == '/') return walk_failure(EISDIR);
      // Nothing is folded lexically: ".." after a linked directory means what
      // it means to the kernel.
      std::deque<std::string> followed = path_names(text);
      names.insert(names.begin(), followed.begin(), followed.end());
      if (text.front() == '/') {
        walked.directory = UniqueFd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!walked.directory.valid()) return walk_failure(errno);
        walked.directory_text = "/";
      }
      continue;
    }
    if (last) {
      if (S_ISDIR(info.st_mode)) return walk_failure(EISDIR);
      if (const auto shared = shared_by(directory_info); shared && !trusted_owner(info)) {
        return std::unexpected(PathError{
            PathError::PlantedFile{joined_path(walked.directory_text, name), shown(walked.directory_text), *shared}});
      }
      walked.name = name;
      walked.file = std::move(node);
      walked.status = info;
      return walked;
    }
    if (!S_ISDIR(info.st_mode)) return walk_failure(ENOTDIR);
    walked.directory = std::move(node);
    walked.directory_text = joined_path(walked.directory_text, name);
  }
  return walk_failure(EISDIR);  // a path of "." and ".." only
}

UniqueFd reopen(const WalkedPath& walked, int flags) {
  char proc[32];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", walked.file.get());
  UniqueFd fd(::open(proc, flags | O_CLOEXEC));
  if (fd.valid() || errno != ENOENT) return fd;
  fd = UniqueFd(::openat(walked.directory.get(), walked.name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
  struct stat opened {};
  if (fd.valid() && (::fstat(fd.get(), &opened) != 0 || opened.st_dev != walked.status->st_dev ||
                     opened.st_ino != walked.status->st_ino)) {
    fd.reset();
    errno = ESTALE;
  }
  return fd;
}

std::expected<std::string, PathError> read_owned_file(const std::string& path, std::size_t limit) {
  auto walked = walk_path(path);
  if (!walked) return std::unexpected(std::move(walked.error()));
  if (!walked->status) return walk_failure(ENOENT);
  const std::string file = joined_path(walked->directory_text, walked->name);
  // Judged before it is opened: opening a pipe waits for a writer.
  if (!S_ISREG(walked->status->st_mode)) {
    return std::unexpected(PathError{PathError::NotRegular{file, kind_of(walked->status->st_mode)}});
  }
  const UniqueFd fd = reopen(*walked, O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (!fd.valid()) return walk_failure(errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return walk_failure(errno);
  if (static_cast<std::size_t>(info.st_size) > limit)
    return std::unexpected(PathError{PathError::TooLarge{file, limit}});
  auto text = read_to_end(fd.get(), limit);
  // A file that grows while it is read is not read on past the limit.
  if (!text && text.error() == 0) return std::unexpected(PathError{PathError::TooLarge{file, limit}});
  if (!text) return walk_failure(text.error());
  return std::move(*text);
}

}  // namespace quillon::support

#include "support/owned_path.gen.inc"
