#include "simulator/base/file_set.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/crypto.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace quillon::simulator {
namespace {

// A name beside `path` that no other writer uses: this process's id and a
// count, so that two simulators (or two in one process) writing into one
// directory never share a file.
std::filesystem::path temporary_beside(const std::filesystem::path& path) {
  static std::atomic<unsigned long> made{0};
  return path.parent_path() / fmt::format(".{}.{}.{}.new", path.filename().string(), ::getpid(), ++made);
}

std::string write_new(const std::filesystem::path& path, const std::string& bytes, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return fmt::format("cannot create {}: {}", path.string(), std::strerror(errno));
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      ::close(fd);
      return fmt::format("cannot write {}: {}", path.string(), std::strerror(error));
    }
    written += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return fmt::format("cannot write {}: {}", path.string(), std::strerror(errno));
  return {};
}

}  // namespace

FileSet::~FileSet() {
  for (auto& entry : entries_) OPENSSL_cleanse(entry.bytes.data(), entry.bytes.size());
}

void FileSet::add(std::filesystem::path path, std::string bytes, mode_t mode) {
  entries_.push_back({std::move(path), std::move(bytes), mode});
}

std::string FileSet::commit() {
  std::vector<std::filesystem::path> made;
  const auto discard = [&made] {
    std::error_code ignored;
    for (const auto& path : made) std::filesystem::remove(path, ignored);
  };
  for (const auto& entry : entries_) {
    std::error_code ec;
    std::filesystem::create_directories(entry.path.parent_path(), ec);
    if (ec) {
      discard();
      return fmt::format("cannot create {}: {}", entry.path.parent_path().string(), ec.message());
    }
    made.push_back(temporary_beside(entry.path));
    if (auto error = write_new(made.back(), entry.bytes, entry.mode); !error.empty()) {
      discard();
      return error;
    }
  }
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (::rename(made[i].c_str(), entries_[i].path.c_str()) != 0) {
      // Only a rename the file system refuses outright comes here; the files
      // before it are in place already.
      const int error = errno;
      made.erase(made.begin(), made.begin() + static_cast<std::ptrdiff_t>(i));
      discard();
      return fmt::format("cannot replace {}: {}", entries_[i].path.string(), std::strerror(error));
    }
  }
  return {};
}

}  // namespace quillon::simulator
