/* Preloaded into the compiler and the linker (never into what they build):
 * puts their large anonymous mappings on transparent huge pages.
 *
 * GCC maps its collected heap itself, in chunks of a few megabytes, and a
 * heavy source grows it past a gigabyte; clang and lld allocate through
 * malloc, which the launcher puts on huge pages with glibc's hugetlb tunable.
 * Where the kernel only gives huge pages to regions that ask for them, every
 * 4 KB page of that heap is a fault of its own: a third of a million faults
 * per heavy source, at about 11 microseconds each on a virtual machine, and a
 * TLB that misses all through template instantiation. Here each such region
 * is aligned to 2 MB and advised, which takes a sixth to a quarter off a
 * compile's CPU time.
 *
 * Only fresh private anonymous mappings of at least 2 MB with no address
 * hint change; every other call, and every failure, goes to the C library's
 * mmap untouched. If the kernel refuses the advice, the mapping is as the
 * caller asked, only aligned. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

enum { huge_page = 2 << 20 };

typedef void* (*mmap_fn)(void*, size_t, int, int, int, off_t);

/* The linker maps from several threads at once. */
static mmap_fn next_mmap(void) {
  static mmap_fn next;
  mmap_fn found = __atomic_load_n(&next, __ATOMIC_ACQUIRE);
  if (found == NULL) {
    found = (mmap_fn)dlsym(RTLD_NEXT, "mmap");
    __atomic_store_n(&next, found, __ATOMIC_RELEASE);
  }
  return found;
}

static int wants_huge_pages(void* addr, size_t length, int flags, int fd) {
  int kind = flags & (MAP_PRIVATE | MAP_SHARED | MAP_ANONYMOUS | MAP_FIXED);
  return addr == NULL && fd == -1 && kind == (MAP_PRIVATE | MAP_ANONYMOUS) &&
         (flags & (MAP_GROWSDOWN | MAP_HUGETLB)) == 0 && length >= huge_page && length <= SIZE_MAX / 2;
}

void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
  mmap_fn next = next_mmap();
  if (next == NULL) {
    errno = ENOSYS;
    return MAP_FAILED;
  }
  if (!wants_huge_pages(addr, length, flags, fd)) return next(addr, length, prot, flags, fd, offset);

  /* Map a huge page more than asked, then give back the unaligned ends. The
   * kernel maps whole pages, so the tail starts after the last page asked for. */
  size_t page = (size_t)getpagesize();
  size_t rounded = (length + page - 1) & ~(page - 1);
  size_t span = rounded + huge_page;
  char* start = next(NULL, span, prot, flags, -1, 0);
  if (start == MAP_FAILED) return start;
  uintptr_t aligned = ((uintptr_t)start + huge_page - 1) & ~(uintptr_t)(huge_page - 1);
  size_t head = aligned - (uintptr_t)start;
  size_t tail = span - head - rounded;
  if (head != 0) munmap(start, head);
  if (tail != 0) munmap((char*)aligned + rounded, tail);
  madvise((void*)aligned, rounded, MADV_HUGEPAGE);
  return (void*)aligned;
}

/* The same function under its large-file name (one and the same on 64-bit
 * systems), so that a caller of either is served alike. */
void* mmap64(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
  return mmap(addr, length, prot, flags, fd, offset);
}
