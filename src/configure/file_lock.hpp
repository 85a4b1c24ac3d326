#pragma once
// Runs on one configuration file wait for each other from reading it to
// replacing it, so that none writes back a file that another has changed
// since it read it.

#include "configure/file_write.hpp"

#include <string>

namespace quillon::configure {

// Advisory locks (flock) held while the object lives: on the directory that
// holds the file the path leads to, where this user may open it, and on the
// file itself, where it exists. Both are reached through the same walk as
// the write, so another user's link is never followed to them, and no lock
// file exists for another user to make first, remove or replace: one who may
// read the file or the directory can only make a run wait, never write
// meanwhile. The directory's lock serialises runs that make the file; the
// file's serialises runs that may not read the directory (one that is 0311,
// a drop-box) with each other and with those that may. Runs on other files
// of the same directory wait too, where the directory is locked.
class ConfigFileLock {
 public:
  ConfigFileLock() = default;

  // Why this run holds no lock at all, where it goes on to write without one
  // (a missing file in a directory it may not read, a file system that takes
  // no locks); empty where it holds one, or where it has no file to change
  // anyway (the walk failed, the file is no regular file or unreadable: the
  // read then fails with its own error).
  const std::string& unlocked() const { return unlocked_; }

 private:
  friend ConfigFileLock lock_config_file(const std::string& path);

  file_write::FileDescriptor directory_;  // closing it lets the lock go
  file_write::FileDescriptor file_;       // the file the name named once locked
  std::string unlocked_;
};

// Waits for the locks of the file `path` leads to. The file's lock is taken
// on the file the name names once it is held: one that was replaced (renamed
// over by another run) while this one waited is let go, and the file that
// replaced it is locked instead.
ConfigFileLock lock_config_file(const std::string& path);

// The warning a run that holds no lock writes on standard error, once.
std::string unlocked_warning(const std::string& path, const ConfigFileLock& lock);

}  // namespace quillon::configure
