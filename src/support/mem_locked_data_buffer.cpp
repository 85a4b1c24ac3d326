#include "support/mem_locked_data_buffer.hpp"

#include "log/log.hpp"
#include "support/secure_wipe.hpp"

#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <utility>

namespace quillon::support {

namespace {

constexpr std::string_view kMemLockedDataBufferTarget =
    "quillon_secret_alloc::maybe_mlock_buffer::memlocked_data_buffer";

// The locking calls go straight to the kernel: sanitizer runtimes replace the
// libc wrappers with no-ops, which would hide a refused lock from tests.
int lock_range(void* addr, std::size_t len) noexcept {
  return static_cast<int>(::syscall(SYS_mlock, addr, len));
}
int unlock_range(void* addr, std::size_t len) noexcept {
  return static_cast<int>(::syscall(SYS_munlock, addr, len));
}

}  // namespace

std::optional<std::size_t> maybe_page_size() noexcept {
  static std::once_flag once;
  static std::optional<std::size_t> page_size;
  std::call_once(once, [] {
    long value = ::sysconf(_SC_PAGESIZE);
    if (value > 0) page_size = static_cast<std::size_t>(value);
  });
  return page_size;
}

std::optional<MemLockedDataBuffer> MemLockedDataBuffer::create(std::size_t len) {
  auto page = maybe_page_size();
  if (!page || *page == 0) {
    log::debug(kMemLockedDataBufferTarget, "Unable to determine page size");
    return std::nullopt;
  }
  if (len == 0) return std::nullopt;
  constexpr std::size_t kMaxSigned = static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max());
  if (len > kMaxSigned - (*page - 1)) return std::nullopt;
  std::size_t locked_len = (len + *page - 1) / *page * *page;

  void* memory = nullptr;
  if (::posix_memalign(&memory, *page, locked_len) != 0 || memory == nullptr) return std::nullopt;

  (void)::madvise(memory, locked_len, MADV_DONTDUMP);
  if (lock_range(memory, locked_len) != 0) {
    log::debug(kMemLockedDataBufferTarget, "Unable to memlock allocated memory");
    (void)::madvise(memory, locked_len, MADV_DODUMP);
    std::free(memory);
    return std::nullopt;
  }
  // A child made by fork gets these pages zero-filled: it never inherits the
  // secrets, whose copies there would not even be locked (memory locks are
  // not inherited). Undone on release, before the pages go back to the heap.
  (void)::madvise(memory, locked_len, MADV_WIPEONFORK);
  // Fresh pages may hold whatever the allocator had there before.
  std::memset(memory, 0, locked_len);
  return MemLockedDataBuffer(static_cast<std::uint8_t*>(memory), len, locked_len, *page);
}

MemLockedDataBuffer::MemLockedDataBuffer(MemLockedDataBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      len_(std::exchange(other.len_, 0)),
      locked_len_(std::exchange(other.locked_len_, 0)),
      alignment_(std::exchange(other.alignment_, 0)) {}

MemLockedDataBuffer& MemLockedDataBuffer::operator=(MemLockedDataBuffer&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    len_ = std::exchange(other.len_, 0);
    locked_len_ = std::exchange(other.locked_len_, 0);
    alignment_ = std::exchange(other.alignment_, 0);
  }
  return *this;
}

MemLockedDataBuffer::~MemLockedDataBuffer() {
  release();
}

void MemLockedDataBuffer::release() noexcept {
  if (data_ == nullptr) return;
  wipe_and_verify(data_, locked_len_);
  secure_wipe(data_, locked_len_);
  (void)::madvise(data_, locked_len_, MADV_DODUMP);
  (void)::madvise(data_, locked_len_, MADV_KEEPONFORK);
  if (unlock_range(data_, locked_len_) != 0) {
    try {
      log::warn(kMemLockedDataBufferTarget, "Unable to unlock memlocked memory");
    } catch (...) {
    }
  }
  std::free(data_);
  data_ = nullptr;
  len_ = locked_len_ = alignment_ = 0;
}

}  // namespace quillon::support
