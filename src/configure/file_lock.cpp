#include "configure/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace quillon::configure {

namespace {

using file_write::FileDescriptor;

std::string lock_error_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// Waits for an exclusive lock of `fd`: 0, or the error number of a file
// system that takes none.
int wait_for_lock(int fd) {
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// Each file that was replaced while this run waited for it is another run's
// change, made and done: the bound is far above any number of runs started
// together, and only stops a run from waiting for ever behind an endless
// stream of them.
constexpr int kReplacedAtMost = 1000;

}  // namespace

ConfigFileLock lock_config_file(const std::string& path) {
  ConfigFileLock lock;
  auto target = file_write::find_target(path);
  if (!target) return lock;
  const std::string directory_text = target->directory_text.empty() ? "." : target->directory_text;
  std::string no_directory_lock;
  // The walk's descriptor (O_PATH) takes no lock: the directory itself,
  // opened through it, does, where this user may read it.
  FileDescriptor directory(::openat(target->directory.get(), ".", O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC));
  if (!directory.valid()) {
    no_directory_lock = errno == EACCES
                            ? "this user may not read the directory " + directory_text
                            : "the directory " + directory_text + " cannot be opened (" + lock_error_text(errno) + ")";
  } else if (const int error = wait_for_lock(directory.get()); error != 0) {
    no_directory_lock = "the directory " + directory_text + " takes no lock (" + lock_error_text(error) + ")";
  } else {
    lock.directory_ = std::move(directory);
    // Made, or replaced, while this run waited.
    target = file_write::find_target(path);
    if (!target) return lock;
  }
  auto without_file_lock = [&](const std::string& why) {
    if (!lock.directory_.valid()) lock.unlocked_ = no_directory_lock + ", and " + why;
    return std::move(lock);
  };
  for (int replaced = 0;; ++replaced) {
    if (!target->status) return without_file_lock("there is no file yet to lock");
    // The read refuses anything else, before it is opened (a pipe would
    // block the open).
    if (!S_ISREG(target->status->st_mode)) return lock;
    FileDescriptor file = support::reopen(*target, O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (!file.valid()) {
      // A file this user may not read is not changed: the read fails.
      if (errno == EACCES) return lock;
      return without_file_lock("the file cannot be opened (" + lock_error_text(errno) + ")");
    }
    if (const int error = wait_for_lock(file.get()); error != 0) {
      return without_file_lock("the file takes no lock (" + lock_error_text(error) + ")");
    }
    // The run that held the lock may have renamed its new file over this
    // one meanwhile: the lock then guards a file no run reads any more.
    struct stat held {};
    struct stat named {};
    if (::fstat(file.get(), &held) == 0 &&
        ::fstatat(target->directory.get(), target->name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      lock.file_ = std::move(file);
      return lock;
    }
    if (replaced == kReplacedAtMost) {
      return without_file_lock("the file was replaced " + std::to_string(kReplacedAtMost) +
                               " times while this run waited for its lock");
    }
    file.reset();
    target = file_write::find_target(path);
    if (!target) return lock;
  }
}

std::string unlocked_warning(const std::string& path, const ConfigFileLock& lock) {
  return "WARNING: the configuration file " + path + " is changed without a lock (" + lock.unlocked() +
         "), so of two runs on it at the same time one may write over the other's change.";
}

}  // namespace quillon::configure
