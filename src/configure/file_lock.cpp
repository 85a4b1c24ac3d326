#include "configure/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace quillon::configure {

ConfigFileLock lock_config_file(const std::string& path) {
  auto target = file_write::find_target(path);
  if (!target) return {};
  // The walk's descriptor (O_PATH) takes no lock: the directory itself,
  // opened through it, does.
  file_write::FileDescriptor directory(
      ::openat(target->directory.get(), ".", O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC));
  if (!directory.valid()) return {};
  while (::flock(directory.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return {};
  }
  return ConfigFileLock(std::move(directory));
}

}  // namespace quillon::configure
