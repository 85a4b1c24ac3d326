// Counting allocation functions for the benchmark programs, linked as a
// source of each program that wants them (so that they replace the C
// library's and the global operator new there, for every library loaded into
// the program) and defining allocation_count() and new_count().
//
// Every call of the malloc family is counted (malloc, calloc, realloc,
// reallocarray, the aligned ones): the TLS library's CRYPTO_malloc, Asio's
// frames and handlers, an engine's, ours. The blocks still come from the C
// library's allocator (its __libc_* entry points), so free and the rest stay
// the C library's own. A sanitizer replaces malloc itself, so a sanitized
// build counts operator new alone.
//
// The counts are kept per thread in slots of their own cache line: one shared
// counter, bumped by every thread on every allocation, would add its cache
// line's traffic to the CPU time the benchmarks measure.

#include "common/figures.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUILLON_BENCH_COUNTS_MALLOC 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QUILLON_BENCH_COUNTS_MALLOC 0
#endif
#endif
#ifndef QUILLON_BENCH_COUNTS_MALLOC
#define QUILLON_BENCH_COUNTS_MALLOC 1
#endif

namespace {

struct alignas(64) AllocationSlot {
  std::atomic<std::uint64_t> allocations{0};
  std::atomic<std::uint64_t> news{0};
};
std::array<AllocationSlot, 64> g_allocation_slots;
std::atomic<unsigned> g_next_allocation_slot{0};
// Plain thread-local data (no constructor): reading it allocates nothing,
// which matters inside malloc.
thread_local unsigned t_allocation_slot = 0;

AllocationSlot& my_allocation_slot() {
  if (t_allocation_slot == 0) t_allocation_slot = g_next_allocation_slot.fetch_add(1, std::memory_order_relaxed) + 1;
  return g_allocation_slots[t_allocation_slot % g_allocation_slots.size()];
}

[[maybe_unused]] void count_allocation() {
  my_allocation_slot().allocations.fetch_add(1, std::memory_order_relaxed);
}

void* counted_new(std::size_t size, std::size_t align) {
  auto& slot = my_allocation_slot();
  slot.news.fetch_add(1, std::memory_order_relaxed);
  if (!QUILLON_BENCH_COUNTS_MALLOC) slot.allocations.fetch_add(1, std::memory_order_relaxed);
  if (size == 0) size = 1;
  return align > alignof(std::max_align_t) ? std::aligned_alloc(align, (size + align - 1) / align * align)
                                           : std::malloc(size);
}

}  // namespace

#if QUILLON_BENCH_COUNTS_MALLOC
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t align, std::size_t size);
void* __libc_valloc(std::size_t size);
void* __libc_pvalloc(std::size_t size);

void* malloc(std::size_t size) noexcept {
  count_allocation();
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) noexcept {
  count_allocation();
  return __libc_calloc(count, size);
}
void* realloc(void* block, std::size_t size) noexcept {
  count_allocation();
  return __libc_realloc(block, size);
}
void* reallocarray(void* block, std::size_t count, std::size_t size) noexcept {
  std::size_t total = 0;
  if (__builtin_mul_overflow(count, size, &total)) {
    errno = ENOMEM;
    return nullptr;
  }
  count_allocation();
  return __libc_realloc(block, total);
}
void* memalign(std::size_t align, std::size_t size) noexcept {
  count_allocation();
  return __libc_memalign(align, size);
}
void* aligned_alloc(std::size_t align, std::size_t size) noexcept {
  count_allocation();
  return __libc_memalign(align, size);
}
int posix_memalign(void** out, std::size_t align, std::size_t size) noexcept {
  if (align < sizeof(void*) || (align & (align - 1)) != 0) return EINVAL;
  count_allocation();
  void* block = __libc_memalign(align, size);
  if (block == nullptr) return ENOMEM;
  *out = block;
  return 0;
}
void* valloc(std::size_t size) noexcept {
  count_allocation();
  return __libc_valloc(size);
}
void* pvalloc(std::size_t size) noexcept {
  count_allocation();
  return __libc_pvalloc(size);
}
}
#endif

void* operator new(std::size_t size) {
  if (void* p = counted_new(size, 0)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  return operator new(size);
}
void* operator new(std::size_t size, std::align_val_t align) {
  if (void* p = counted_new(size, static_cast<std::size_t>(align))) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t align) {
  return operator new(size, align);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return counted_new(size, 0);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return counted_new(size, 0);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}

std::uint64_t quillon::bench::allocation_count() {
  std::uint64_t total = 0;
  for (const auto& slot : g_allocation_slots) total += slot.allocations.load(std::memory_order_relaxed);
  return total;
}

std::uint64_t quillon::bench::new_count() {
  std::uint64_t total = 0;
  for (const auto& slot : g_allocation_slots) total += slot.news.load(std::memory_order_relaxed);
  return total;
}

bool quillon::bench::allocations_cover_malloc() {
  return QUILLON_BENCH_COUNTS_MALLOC != 0;
}
