#pragma once
// Shows that secrets are wiped before their memory is given back: while a
// `FreedBlockScan` lives, every heap block freed through `operator delete` is
// searched for the scan's marker, and the blocks that still hold it are
// counted. A test program opts in by expanding
// QUILLON_SCAN_FREED_BLOCKS() once, at namespace scope of one of its files:
// it replaces the global allocation functions.
//
// Blocks freed with `std::free` directly (OpenSSL's own, the page-aligned
// locked buffers) are not seen; the locked buffers wipe themselves.

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <thread>

namespace quillon::testing {

namespace freed_block_scan_detail {
inline constexpr std::size_t kMaxMarker = 64;
inline char marker[kMaxMarker];
inline std::size_t marker_length = 0;
inline std::atomic<bool> scanning{false};
inline std::atomic<int> found{0};
// When set, only blocks freed on threads that called `count_this_thread`
// are searched.
inline std::atomic<bool> marked_threads_only{false};
// A mark holds for the scan it was made in only: each scan has a number of
// its own, and a thread counts while its mark carries the current one. A
// mark left from an earlier scan (the test's own thread outlives its tests)
// must not make a later scan watch a thread it chose to leave out.
inline std::atomic<unsigned> scan_number{0};
inline thread_local unsigned thread_marked_in = 0;
// Frees being searched right now: a new scan writes its marker only once none
// is, so that a thread still searching for the last marker never reads the
// next one while it is written.
inline std::atomic<int> searching{0};
// Every `operator new` of the program, for tests that compare what two roads
// allocate.
inline std::atomic<std::uint64_t> allocations{0};

inline void scan_and_free(void* p) noexcept {
  if (p != nullptr && scanning.load() && (!marked_threads_only.load() || thread_marked_in == scan_number.load())) {
    searching.fetch_add(1);
    if (scanning.load()) {
      std::size_t n = malloc_usable_size(p);
      if (n >= marker_length && memmem(p, n, marker, marker_length) != nullptr) found.fetch_add(1);
    }
    searching.fetch_sub(1);
  }
  std::free(p);
}
}  // namespace freed_block_scan_detail

// The allocations made through `operator new` so far, in a program that
// expands QUILLON_SCAN_FREED_BLOCKS().
inline std::uint64_t allocation_count() {
  return freed_block_scan_detail::allocations.load(std::memory_order_relaxed);
}

inline void* counted_malloc(std::size_t n) noexcept {
  freed_block_scan_detail::allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(n ? n : 1);
}

class FreedBlockScan {
 public:
  // At most 64 bytes; a marker should be long enough not to occur by chance.
  explicit FreedBlockScan(std::string_view marker) {
    namespace d = freed_block_scan_detail;
    d::scanning = false;
    while (d::searching.load() != 0) std::this_thread::yield();
    d::marker_length = std::min(marker.size(), d::kMaxMarker);
    std::copy_n(marker.data(), d::marker_length, d::marker);
    d::found = 0;
    d::scan_number.fetch_add(1);
    d::scanning = true;
  }
  ~FreedBlockScan() {
    freed_block_scan_detail::scanning = false;
    freed_block_scan_detail::marked_threads_only = false;
  }
  FreedBlockScan(const FreedBlockScan&) = delete;
  FreedBlockScan& operator=(const FreedBlockScan&) = delete;

  // Freed blocks that still held the marker so far.
  int found() const { return freed_block_scan_detail::found.load(); }

  // From now on only the threads that call `count_this_thread` (while this
  // scan lives) are watched: for a process that also hosts a peer (a
  // simulated HSM) whose own copies of the secret are not the code under test.
  void watch_marked_threads_only() { freed_block_scan_detail::marked_threads_only = true; }
  static void count_this_thread() {
    freed_block_scan_detail::thread_marked_in = freed_block_scan_detail::scan_number.load();
  }
};

}  // namespace quillon::testing

// Array and nothrow forms are replaced as well: sanitizer runtimes supply
// their own, which would bypass the scan (and mix allocators).
#define QUILLON_SCAN_FREED_BLOCKS()                                     \
  void* operator new(std::size_t n) {                                   \
    if (void* p = ::quillon::testing::counted_malloc(n)) return p;      \
    throw std::bad_alloc();                                             \
  }                                                                     \
  void* operator new[](std::size_t n) {                                 \
    return ::operator new(n);                                           \
  }                                                                     \
  void* operator new(std::size_t n, const std::nothrow_t&) noexcept {   \
    return ::quillon::testing::counted_malloc(n);                       \
  }                                                                     \
  void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { \
    return ::quillon::testing::counted_malloc(n);                       \
  }                                                                     \
  void operator delete(void* p) noexcept {                              \
    ::quillon::testing::freed_block_scan_detail::scan_and_free(p);      \
  }                                                                     \
  void operator delete(void* p, std::size_t) noexcept {                 \
    ::quillon::testing::freed_block_scan_detail::scan_and_free(p);      \
  }                                                                     \
  void operator delete[](void* p) noexcept {                            \
    ::quillon::testing::freed_block_scan_detail::scan_and_free(p);      \
  }                                                                     \
  void operator delete[](void* p, std::size_t) noexcept {               \
    ::quillon::testing::freed_block_scan_detail::scan_and_free(p);      \
  }                                                                     \
  void operator delete(void* p, const std::nothrow_t&) noexcept {       \
    ::quillon::testing::freed_block_scan_detail::scan_and_free(p);      \
  }                                                                     \
  void operator delete[](void* p, const std::nothrow_t&) noexcept {     \
    ::quillon::testing::freed_block_scan_detail::scan_and_free(p);      \
  }                                                                     \
  static_assert(true, "QUILLON_SCAN_FREED_BLOCKS() ends with a semicolon")
