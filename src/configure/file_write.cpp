#include "configure/file_write.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <random>
#include <system_error>
#include <vector>

namespace quillon::configure::file_write {

namespace {

std::string system_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

std::string shown(const std::string& directory) {
  return directory.empty() ? "." : directory;
}

// Every step of the writer answers so: the error says what failed and, where
// the caller can mend it, how.
template <class T = void>
using Written = std::expected<T, ConfigReadWriteError>;

std::unexpected<ConfigReadWriteError> failure(int error, const std::string& path) {
  return std::unexpected(write_error(error, path));
}

using support::reopen;

Written<> write_all(int fd, std::string_view text, const std::string& path) {
  while (!text.empty()) {
    const ssize_t count = ::write(fd, text.data(), text.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return failure(errno, path);
    }
    text.remove_prefix(static_cast<std::size_t>(count));
  }
  return {};
}

// A pipe or a device: renaming over it would put a regular file in its place
// (with -p /dev/null, for everyone on the machine).
Written<> write_into(const Target& target, std::string_view text, const std::string& path) {
  FileDescriptor fd = reopen(target, O_WRONLY | O_NOCTTY);
  if (!fd.valid()) return failure(errno, path);
  if (auto written = write_all(fd.get(), text, path); !written) return written;
  // A pipe or a terminal has nothing to sync and says so with these two.
  if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != EROFS) return failure(errno, path);
  if (const int error = fd.close(); error != 0) return failure(error, path);
  return {};
}

// The names the temporary files of `name` take: ".NAME.XXXXXXXX.tmp", cut to
// fit the longest file name.
std::string temporary_prefix(const std::string& name) {
  return "." + name.substr(0, NAME_MAX - 16) + ".";
}

std::string temporary_name(const std::string& name) {
  static std::random_device random;
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "%08x.tmp", static_cast<unsigned>(random()));
  return temporary_prefix(name) + suffix;
}

bool is_temporary_name(const std::string& candidate, const std::string& prefix) {
  constexpr std::size_t kSuffix = 12;  // eight hex digits and ".tmp"
  if (candidate.size() != prefix.size() + kSuffix || !candidate.starts_with(prefix)) return false;
  if (!candidate.ends_with(".tmp")) return false;
  for (std::size_t i = prefix.size(); i < prefix.size() + 8; ++i) {
    const char c = candidate[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// A run stopped between making its temporary file and renaming it leaves the
// file behind; the next run clears what such runs of this user left for this
// name, and nothing else: a regular file of this user with the name's pattern
// that no run holds locked, as a run does from making the file to renaming it
// (a run still writing lost its file to another's clearing, and failed, its
// rename finding no file).
void clear_stale_temporaries(const Target& target) {
  const int fd = ::openat(target.directory.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;  // a directory this user may not list keeps them
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    ::close(fd);
    return;
  }
  const std::string prefix = temporary_prefix(target.name);
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(listing)) {
    if (is_temporary_name(entry->d_name, prefix)) stale.emplace_back(entry->d_name);
  }
  for (const auto& name : stale) {
    const FileDescriptor candidate(
        ::openat(target.directory.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    if (!candidate.valid() || ::fstat(candidate.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_uid != ::geteuid()) {
      continue;
    }
    // Where the file system takes no locks, every such file counts as left.
    if (::flock(candidate.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) continue;
    struct stat named {};
    if (::fstatat(target.directory.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == info.st_dev && named.st_ino == info.st_ino) {
      ::unlinkat(target.directory.get(), name.c_str(), 0);
    }
  }
  ::closedir(listing);
}

void sync_directory(const Target& target) {
  FileDescriptor fd(::openat(target.directory.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The new file is in place either way; this only hastens its name to disk.
  if (fd.valid()) ::fsync(fd.get());
}

// Why a file is never rewritten in place.
constexpr std::string_view kWholeOnly = "(it is never rewritten in place, which a stopped run would leave cut short)";

// The owner, or else the group, of `file` that this user cannot give a file
// to, and who may.
std::unexpected<ConfigReadWriteError> owner_not_kept(const std::string& path, const struct stat& file) {
  std::vector<char> buffer(16384);
  std::string owner;
  std::string whom;
  std::string remedy;
  if (file.st_uid != ::geteuid()) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    ::getpwuid_r(file.st_uid, &entry, buffer.data(), buffer.size(), &found);
    const std::string id = std::to_string(file.st_uid);
    owner = found != nullptr ? "user " + std::string(found->pw_name) + " (uid " + id + ")" : "user " + id;
    whom = "that user";
    remedy = "run as root or as that user";
  } else {
    struct group entry {};
    struct group* found = nullptr;
    ::getgrgid_r(file.st_gid, &entry, buffer.data(), buffer.size(), &found);
    const std::string id = std::to_string(file.st_gid);
    owner = found != nullptr ? "group " + std::string(found->gr_name) + " (gid " + id + ")" : "group " + id;
    whom = "that group";
    remedy = "run as root or as a member of that group";
  }
  return std::unexpected<ConfigReadWriteError>(ConfigReadWriteError::NotReplaceable{
      path, "it belongs to " + owner + ", and this user cannot give the new file that replaces it whole to " + whom +
                " " + std::string(kWholeOnly) + "; " + remedy});
}

// The attribute that holds a file's access ACL.
constexpr const char* kAccessAcl = "system.posix_acl_access";

// The refusal of a file whose extended attribute `name` (empty where their
// list could not be read) cannot be copied.
std::unexpected<ConfigReadWriteError> attribute_not_kept(const std::string& path, const std::string& name, int error) {
  return std::unexpected<ConfigReadWriteError>(ConfigReadWriteError::NotReplaceable{
      path, "its extended attribute " + name + " cannot be given to the new file that replaces it (" +
                system_text(error) + ")"});
}

// Copies every extended attribute of `from` (POSIX ACLs among them) to `to`:
// a reader that an ACL lets in keeps its access. Whether `from` has an access
// ACL.
Written<bool> copy_attributes(int from, int to, const std::string& path) {
  bool had_acl = false;
  std::vector<char> names;
  for (;;) {
    const ssize_t size = ::flistxattr(from, nullptr, 0);
    if (size < 0) {
      if (errno == ENOTSUP) return false;
      return attribute_not_kept(path, "", errno);
    }
    names.resize(static_cast<std::size_t>(size));
    const ssize_t got = size == 0 ? 0 : ::flistxattr(from, names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<std::size_t>(got));
      break;
    }
    if (errno != ERANGE) return attribute_not_kept(path, "", errno);  // ERANGE: the list grew meanwhile
  }
  std::vector<char> value;
  for (std::size_t start = 0; start < names.size();) {
    const std::string name(names.data() + start);
    start += name.size() + 1;
    if (name == kAccessAcl) had_acl = true;
    ssize_t got = -1;
    for (;;) {
      const ssize_t size = ::fgetxattr(from, name.c_str(), nullptr, 0);
      if (size < 0) break;
      value.resize(static_cast<std::size_t>(size));
      got = size == 0 ? 0 : ::fgetxattr(from, name.c_str(), value.data(), value.size());
      if (got >= 0 || errno != ERANGE) break;  // ERANGE: the value grew meanwhile
    }
    if (got < 0 && errno == ENODATA) {  // removed meanwhile
      if (name == kAccessAcl) had_acl = false;
      continue;
    }
    if (got < 0 || ::fsetxattr(to, name.c_str(), value.data(), static_cast<std::size_t>(got), 0) != 0) {
      return attribute_not_kept(path, name, errno);
    }
  }
  return had_acl;
}

// The new file's attributes from the old one, exactly: owner and group
// first, as they may clear set-id bits and capabilities; then the extended
// attributes, and no ACL where the old file had none; the permission bits
// last, after the ACL, which sets the group bits from its mask.
Written<> take_over_attributes(int fd, const Target& target, const std::string& path) {
  const struct stat& old_file = *target.status;
  struct stat created {};
  if (::fstat(fd, &created) != 0) return failure(errno, path);
  const bool same_owner = created.st_uid == old_file.st_uid && created.st_gid == old_file.st_gid;
  if (!same_owner && ::fchown(fd, old_file.st_uid, old_file.st_gid) != 0) {
    if (errno == EPERM) return owner_not_kept(path, old_file);
    return failure(errno, path);
  }
  const FileDescriptor readable = reopen(target, O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (!readable.valid()) {
    if (errno == EACCES) return std::unexpected(ConfigReadWriteError::AccessDenied{path, "this user may not read it"});
    return failure(errno, path);
  }
  const auto had_acl = copy_attributes(readable.get(), fd, path);
  if (!had_acl) return std::unexpected(had_acl.error());
  // The new file was made with the directory's default ACL, which the old
  // one may never have had: left, it would let in whom the default names and
  // keep out the group the permission bits name.
  if (!*had_acl && ::fremovexattr(fd, kAccessAcl) != 0 && errno != ENODATA && errno != ENOTSUP) {
    return std::unexpected(ConfigReadWriteError::NotReplaceable{
        path, std::string("the ACL its directory gives new files cannot be taken off the new file that replaces it (") +
                  system_text(errno) + ")"});
  }
  if (::fchmod(fd, old_file.st_mode & 07777) != 0) return failure(errno, path);
  return {};
}

// Gives the unnamed file `fd` a fresh temporary name beside the target, now
// that it is whole; false where this system has no way to name it (neither
// /proc nor the capability to link by descriptor).
Written<bool> link_unnamed(int fd, const Target& target, std::string& name, const std::string& path) {
  char proc[32];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  for (int attempt = 0; attempt < 16; ++attempt) {
    name = temporary_name(target.name);
    if (::linkat(AT_FDCWD, proc, target.directory.get(), name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    // Without /proc, the one way left is the capability to link by descriptor.
    if (errno == ENOENT && ::linkat(fd, "", target.directory.get(), name.c_str(), AT_EMPTY_PATH) == 0) return true;
    if (errno == ENOENT || errno == EPERM) return false;
    if (errno != EEXIST) return failure(errno, path);
  }
  return failure(EEXIST, path);
}

struct NewFile {
  FileDescriptor fd;
  std::string name;  // empty while unnamed
};

// Why no file could be made beside the target, error number `error`; where
// one exists, it cannot be replaced whole.
std::unexpected<ConfigReadWriteError> not_created(int error, const Target& target, const std::string& path) {
  const std::string directory = shown(target.directory_text);
  if (error == EACCES && target.status) {
    return std::unexpected<ConfigReadWriteError>(ConfigReadWriteError::NotReplaceable{
        path, "the directory " + directory + " is not writable by this user, so the file cannot be replaced whole " +
                  std::string(kWholeOnly) + "; make " + directory +
                  " writable for this user, or run as a user who may write in it"});
  }
  if (error == EACCES) {
    return std::unexpected<ConfigReadWriteError>(
        ConfigReadWriteError::AccessDenied{path, "this user may not create files in the directory " + directory});
  }
  return failure(error, path);
}

// A rename over a regular file fails so only where the file is a mount point
// of its own (a file bind-mounted alone, as a container's single-file volume
// is): nothing but an unmount takes its name from it.
std::unexpected<ConfigReadWriteError> mount_point_not_replaced(const Target& target, const std::string& path) {
  const std::string directory = shown(target.directory_text);
  return std::unexpected<ConfigReadWriteError>(ConfigReadWriteError::ValueError{ConfigValueError::CannotWrite{
      path, system_text(EBUSY) +
                ": the file is a mount point of its own (a file bind-mounted alone, as a container's single-file "
                "volume is), which cannot be replaced by a new file " +
                std::string(kWholeOnly) + "; mount a directory at " + directory + " instead, with the file in it"}});
}

Written<NewFile> create_temporary(const Target& target, mode_t mode, Temporary kind, const std::string& path) {
  if (kind == Temporary::Unnamed) {
    FileDescriptor fd(::openat(target.directory.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
    if (fd.valid()) return NewFile{std::move(fd), {}};
    // Not every file system has unnamed files (and a kernel too old to know
    // them opens the directory, which fails for writing).
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return not_created(errno, target, path);
  }
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = temporary_name(target.name);
    FileDescriptor fd(::openat(target.directory.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (fd.valid()) return NewFile{std::move(fd), std::move(name)};
    if (errno != EEXIST) return not_created(errno, target, path);
  }
  return not_created(EEXIST, target, path);
}

Written<> replace_regular(const Target& target, std::string_view text, const std::string& path, Temporary kind) {
  const bool exists = target.status.has_value();
  if (exists && ::faccessat(target.file.get(), "", W_OK, AT_EACCESS | AT_EMPTY_PATH) != 0) {
    if (errno == EACCES) return std::unexpected(ConfigReadWriteError::AccessDenied{path, "this user may not write it"});
    return failure(errno, path);
  }
  // A new file gets no write permission for group or others, whatever the
  // umask: anyone who may write it may point the engine elsewhere.
  auto temporary = create_temporary(target, exists ? S_IRUSR | S_IWUSR : 0644, kind, path);
  if (!temporary) return std::unexpected(std::move(temporary.error()));
  auto& [fd, name] = *temporary;
  // Locked until it is renamed, so that another run's clearing of stopped
  // runs' files leaves it; through a second descriptor, as the first is
  // closed before the rename to see a failed close.
  FileDescriptor in_use(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
  if (in_use.valid()) ::flock(in_use.get(), LOCK_EX | LOCK_NB);
  // Any failure from here removes the temporary file; the old one stays.
  auto fail = [&](Written<> error) {
    fd.reset();
    if (!name.empty()) ::unlinkat(target.directory.get(), name.c_str(), 0);
    return error;
  };
  if (exists) {
    if (auto taken = take_over_attributes(fd.get(), target, path); !taken) return fail(std::move(taken));
  }
  if (auto written = write_all(fd.get(), text, path); !written) return fail(std::move(written));
  if (::fsync(fd.get()) != 0) return fail(failure(errno, path));
  if (name.empty()) {
    const auto linked = link_unnamed(fd.get(), target, name, path);
    if (!linked || !*linked) {
      name.clear();  // none was made
      if (!linked) return fail(std::unexpected(linked.error()));
      // No way to name an unnamed file here: a named file, written again.
      fd.reset();
      in_use.reset();
      return replace_regular(target, text, path, Temporary::Named);
    }
  }
  if (const int error = fd.close(); error != 0) return fail(failure(error, path));
  if (::renameat(target.directory.get(), name.c_str(), target.directory.get(), target.name.c_str()) != 0) {
    if (errno == EBUSY) return fail(mount_point_not_replaced(target, path));
    return fail(failure(errno, path));
  }
  in_use.reset();
  clear_stale_temporaries(target);
  sync_directory(target);
  return {};
}

}  // namespace

ConfigReadWriteError write_error(int error, const std::string& path) {
  if (error == ENOENT) return ConfigReadWriteError::FileNotFound{path};
  if (error == EACCES || error == EPERM) return ConfigReadWriteError::AccessDenied{path, system_text(error)};
  return ConfigReadWriteError::ValueError{ConfigValueError::CannotWrite{path, system_text(error)}};
}

std::expected<Target, ConfigReadWriteError> find_target(const std::string& path) {
  auto walked = support::walk_path(path);
  if (walked) return std::move(*walked);
  using Refusal = support::PathError;
  const Refusal& refusal = walked.error();
  if (const auto* missing = refusal.get_if<Refusal::DirectoryMissing>()) {
    return std::unexpected(ConfigReadWriteError::DirectoryMissing{path, missing->directory});
  }
  if (refusal.is<Refusal::DirectoryNotSearchable>()) {
    return std::unexpected(ConfigReadWriteError::AccessDenied{path, refusal.to_string()});
  }
  if (const auto* link = refusal.get_if<Refusal::LinkNotFollowed>()) {
    return std::unexpected(ConfigReadWriteError::LinkNotFollowed{path, link->link, link->directory, link->shared_by});
  }
  if (const auto* planted = refusal.get_if<Refusal::PlantedFile>()) {
    return std::unexpected(
        ConfigReadWriteError::PlantedFileNotWritten{path, planted->file, planted->directory, planted->shared_by});
  }
  return failure(refusal.error_number(), path);
}

std::expected<void, ConfigReadWriteError> replace(const Target& target, std::string_view text, const std::string& path,
                                                  Temporary temporary) {
  if (target.status && !S_ISREG(target.status->st_mode)) return write_into(target, text, path);
  return replace_regular(target, text, path, temporary);
}

}  // namespace quillon::configure::file_write
