#include "simulator/base/file_set.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace quillon::simulator {
namespace {

namespace fs = std::filesystem;

std::string failure(std::string_view what, const fs::path& path, int error) {
  return fmt::format("{} {}: {}", what, path.string(), std::strerror(error));
}

// Makes `dir` and the parents it lacks, adding each one made here to `made`.
std::string make_directories(const fs::path& dir, std::vector<fs::path>& made) {
  std::vector<fs::path> missing;
  for (fs::path at = dir; !at.empty(); at = at.parent_path()) {
    struct stat info {};
    if (::stat(at.c_str(), &info) == 0) {
      if (!S_ISDIR(info.st_mode)) return failure("cannot create", dir, ENOTDIR);
      break;
    }
    if (errno != ENOENT) return failure("cannot create", dir, errno);
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  for (auto at = missing.rbegin(); at != missing.rend(); ++at) {
    if (::mkdir(at->c_str(), 0777) == 0) {
      made.push_back(*at);
    } else if (errno != EEXIST) {  // made by another writer meanwhile: its own, and no fault
      return failure("cannot create", *at, errno);
    }
  }
  return {};
}

// A new file beside `path` under a name no other writer holds, its name in
// `name`; -1 with errno when none can be made. This process's id and a count
// keep two writers (two simulators, or two in one process) apart; O_EXCL
// makes sure, and a name held already, as one left by a start that was
// killed while it wrote and had this process's id (as every start in a fresh
// container has), is passed for the next count.
int create_beside(const fs::path& path, mode_t mode, fs::path& name) {
  static std::atomic<unsigned long> made{0};
  constexpr int kNamesTried = 1000;
  for (int tried = 0; tried < kNamesTried; ++tried) {
    name = path.parent_path() / fmt::format(".{}.{}.{}.new", path.filename().string(), ::getpid(), ++made);
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;  // errno is EEXIST
}

int write_all(int fd, const std::string& bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    written += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

FileSet::~FileSet() {
  discard();
  for (auto& entry : entries_) OPENSSL_cleanse(entry.bytes.data(), entry.bytes.size());
}

void FileSet::add(std::filesystem::path path, std::string bytes, mode_t mode) {
  entries_.push_back({std::move(path), std::move(bytes), mode, {}});
}

void FileSet::discard() {
  std::error_code ignored;
  for (auto& entry : entries_) {
    if (!entry.temporary.empty()) fs::remove(entry.temporary, ignored);
    entry.temporary.clear();
  }
  // Deepest first; one that holds another writer's files (or files renamed
  // into it) is not empty and stays.
  for (auto dir = made_directories_.rbegin(); dir != made_directories_.rend(); ++dir) ::rmdir(dir->c_str());
  made_directories_.clear();
}

std::string FileSet::write() {
  const auto refuse = [this](std::string error) {
    discard();
    return error;
  };
  for (auto& entry : entries_) {
    if (const auto dir = entry.path.parent_path(); !dir.empty()) {
      if (auto e = make_directories(dir, made_directories_); !e.empty()) return refuse(std::move(e));
    }
    // The one refusal of a rename that can be seen now, before any is made.
    struct stat place {};
    if (::lstat(entry.path.c_str(), &place) == 0 && S_ISDIR(place.st_mode)) {
      return refuse(failure("cannot replace", entry.path, EISDIR));
    }
    const int fd = create_beside(entry.path, entry.mode, entry.temporary);
    if (fd < 0) {
      const int error = errno;
      entry.temporary.clear();
      return refuse(failure("cannot write", entry.path, error));
    }
    int error = write_all(fd, entry.bytes);
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) return refuse(failure("cannot write", entry.path, error));
  }
  return {};
}

std::string FileSet::replace() {
  for (const auto& entry : entries_) {
    if (entry.temporary.empty()) {
      discard();
      return fmt::format("{} is not written", entry.path.string());
    }
  }
  for (auto& entry : entries_) {
    if (::rename(entry.temporary.c_str(), entry.path.c_str()) != 0) {
      const int error = errno;
      discard();
      return failure("cannot replace", entry.path, error);
    }
    entry.temporary.clear();
  }
  made_directories_.clear();  // they hold the files now
  return {};
}

std::string FileSet::commit() {
  if (auto e = write(); !e.empty()) return e;
  return replace();
}

}  // namespace quillon::simulator
