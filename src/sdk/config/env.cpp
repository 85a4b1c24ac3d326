/*
 * Looks up environment variables and reads or replaces whole files, against either a fixed
 * in-memory map or the real process and file system. Each call chooses by whether `fixed_` is set,
 * so a default-constructed object goes to the system. The variable map is const and needs no lock,
 * while the file map can be written through one copy and read through another, so its users hold
 * the mutex in `Files`. Failures come back as error values taken from the lookup or from errno.
 * The secret readers wipe the stack blocks that system reads pass through.
 */
#include "sdk/config/env.hpp"

#include "crypto/api/wipe.hpp"
#include "sdk/types/utf8.hpp"
#include "support/secure_wipe.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <vector>

namespace quillon::sdk::config {

Env Env::from_map(std::map<std::string, std::string, std::less<>> vars) {
  Env env;
  env.fixed_ = std::make_shared<const std::map<std::string, std::string, std::less<>>>(std::move(vars));
  return env;
}

// A variable set to empty text is found and returned as an empty string, not as NotPresent.
std::expected<std::string, EnvError> Env::get(std::string_view name) const {
  // Fixed values are returned as given, without the UTF-8 check, so NotUnicode can come only from
  // the real environment.
  if (fixed_) {
    auto it = fixed_->find(name);
    if (it == fixed_->end()) return std::unexpected(EnvError::NotPresent);
    return it->second;
  }
  // getenv needs a terminated string, which a string_view does not promise.
  const std::string key(name);
  const char* value = std::getenv(key.c_str());
  if (value == nullptr) return std::unexpected(EnvError::NotPresent);
  // Checked before it is copied: the value may be a secret, and a refused
  // copy would be freed unwiped.
  if (!is_valid_utf8(std::string_view(value))) return std::unexpected(EnvError::NotUnicode);
  return std::string(value);
}

void Env::debug(Formatter& f) const {
  if (fixed_) {
    // Values may be secrets (keys, tokens): only the names are shown.
    f.write("Env(Fixed(");
    auto list = f.debug_list();
    for (const auto& [name, value] : *fixed_) list.entry(name);
    list.finish();
    f.write("))");
  } else {
    f.write("Env(Real)");
  }
}

// The map must stay ordered, because write_private finds directories by key prefix. Both read
// methods take the mutex themselves and it is not recursive, so they must not be called with it
// held.
struct Fs::Files {
  std::mutex mutex;
  std::map<std::string, std::string, std::less<>> files;

  std::expected<std::string, std::error_code> read(std::string_view path) {
    std::lock_guard lock(mutex);
    auto it = files.find(path);
    if (it == files.end()) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
    return it->second;
  }
  // Straight into wiped storage: no plain copy of a secret's text is made.
  std::expected<WipedString, std::error_code> read_wiped(std::string_view path) {
    std::lock_guard lock(mutex);
    auto it = files.find(path);
    if (it == files.end()) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
    return wiped_copy(it->second);
  }
};

Fs Fs::from_map(std::map<std::string, std::string, std::less<>> files) {
  Fs fs;
  fs.fixed_ = std::make_shared<Files>();
  fs.fixed_->files = std::move(files);
  return fs;
}

std::expected<std::string, std::error_code> Fs::read_to_end(const std::string& path) const {
  if (fixed_) return fixed_->read(path);
  // The stream tells only that opening failed, so the cause is taken from errno. Clearing it first
  // keeps a stale code from being reported, and ENOENT stands in when nothing was set.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const int err = errno != 0 ? errno : ENOENT;
    return std::unexpected(std::error_code(err, std::generic_category()));
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(std::make_error_code(std::errc::io_error));
  return text;
}

std::expected<WipedString, std::error_code> Fs::read_secret_to_end(const std::string& path) const {
  if (fixed_) return fixed_->read_wiped(path);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  WipedString out;
  struct stat st {};
  // The size is a hint only: the file may change while it is read.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size) + 1);
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved before the wipe, so the code returned is that of the failed read.
      const std::error_code ec(errno, std::generic_category());
      crypto::wipe(chunk, sizeof chunk);
      return std::unexpected(ec);
    }
    if (n == 0) break;
    out.append(chunk, static_cast<std::size_t>(n));
  }
  // The whole block is wiped, not just the last read's length: after reads of 4096 and 904 bytes,
  // 3192 bytes of the first are still behind the second.
  crypto::wipe(chunk, sizeof chunk);
  return out;
}

namespace {

std::error_code last_error() {
  return std::error_code(errno, std::generic_category());
}

// Owns one descriptor and closes it on every return path. It cannot be copied, since two owners
// would close the same number twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const noexcept { return fd_; }
  // Closing can report a failed delayed write.
  std::error_code close() {
    const int fd = fd_;
    // Given up before closing, so the destructor does not close the number again, when another
    // thread may already have been handed it.
    fd_ = -1;
    return ::close(fd) == 0 ? std::error_code() : last_error();
  }

 private:
  int fd_;
};

}  // namespace

std::expected<support::SecretString, std::error_code> Fs::read_secret(const std::string& path) const {
  if (fixed_) {
    auto text = fixed_->read(path);
    if (!text) return std::unexpected(text.error());
    return support::SecretString(std::move(*text));
  }
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(last_error());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_error());
  // Sized from the file once, grown (into a fresh wiped buffer) only when
  // the file grew meanwhile.
  support::SecretVec bytes = support::SecretVec::with_capacity(static_cast<std::size_t>(st.st_size) + 1);
  for (;;) {
    std::uint8_t block[4096];
    const ssize_t n = ::read(fd.get(), block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      support::secure_wipe(block, sizeof block);
      return std::unexpected(last_error());
    }
    if (n == 0) break;
    bytes.extend_from_slice(std::span<const std::uint8_t>(block, static_cast<std::size_t>(n)));
    support::secure_wipe(block, static_cast<std::size_t>(n));
  }
  return support::SecretString(std::move(bytes));
}

std::expected<void, std::error_code> Fs::write_private(const std::string& path, std::string_view contents) const {
  if (fixed_) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    std::lock_guard lock(fixed_->mutex);
    if (!parent.empty()) {
      // A directory exists in the map when some file lives below it.
      const std::string prefix = parent.string() + "/";
      // Keys with the prefix sort together, starting at the first key not below it, so one look is
      // enough. For "/a/b/t.json" the prefix is "/a/b/", and a stored "/a/b/x" proves the
      // directory. A bare "t.json" has no parent and skips this test.
      auto below = fixed_->files.lower_bound(prefix);
      if (below == fixed_->files.end() || below->first.compare(0, prefix.size(), prefix) != 0) {
        return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
      }
    }
    fixed_->files.insert_or_assign(path, std::string(contents));
    return {};
  }
  // Made in the target's directory because rename cannot cross file systems. mkstemp overwrites
  // the six X's in place, so `temp` then holds the real name.
  std::string temp = path + ".XXXXXX";
  // mkstemp creates the file with mode 0600.
  Fd fd(::mkstemp(temp.data()));
  if (fd.get() < 0) return std::unexpected(last_error());
  // Removes the temporary file on any later failure. The error is passed in already captured, so
  // unlink cannot change it.
  auto fail = [&](std::error_code e) -> std::expected<void, std::error_code> {
    ::unlink(temp.c_str());
    return std::unexpected(e);
  };
  // A write may take fewer bytes than asked: if 4096 of 10000 are accepted, the next one starts at
  // 4096 with 5904 left. Empty contents skip the loop and give an empty file.
  for (std::size_t done = 0; done < contents.size();) {
    const ssize_t n = ::write(fd.get(), contents.data() + done, contents.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(last_error());
    done += static_cast<std::size_t>(n);
  }
  // Flushed and closed before the rename, so a failure in either leaves the old file in place.
  if (::fsync(fd.get()) != 0) return fail(last_error());
  if (auto e = fd.close()) return fail(e);
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(last_error());
  return {};
}

void Fs::debug(Formatter& f) const {
  f.write(fixed_ ? "Fs(Fixed)" : "Fs(Real)");
}

}  // namespace quillon::sdk::config
