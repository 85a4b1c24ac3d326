#pragma once
// Runs on one configuration file wait for each other from reading it to
// replacing it, so that none writes back a file that another has changed
// since it read it.

#include "configure/file_write.hpp"

#include <string>
#include <utility>

namespace quillon::configure {

// An advisory lock (flock) on the directory that holds the file the path
// leads to, held while the object lives. The directory is reached through the
// same walk as the write, so another user's link is never followed to it, and
// no lock file exists for another user to make first, remove or replace: one
// who may read the directory can only make a run wait, never write
// meanwhile. Runs on other files of the same directory wait too.
class ConfigFileLock {
 public:
  ConfigFileLock() = default;
  explicit ConfigFileLock(file_write::FileDescriptor directory) : directory_(std::move(directory)) {}

 private:
  file_write::FileDescriptor directory_;  // closing it lets the lock go
};

// Waits for the lock of the file `path` leads to. None is held where the
// walk fails (reading or writing the file then fails with the walk's own
// error), where this user may not read the file's directory, or where the
// file system takes no locks: such a run goes on as it would without one.
ConfigFileLock lock_config_file(const std::string& path);

}  // namespace quillon::configure
