// Fork and snapshot detection: a page the kernel wipes in a forked child, and
// the generation counter of "/dev/sysgenid" when the machine offers one.
#include "crypto/rand/rand.h"
#include "crypto/thread/thread.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Gives callers two numbers to compare with remembered ones: a change means the process was forked
// or the machine was restored from a snapshot. Each source is set up once, on first query, and a
// failed setup is reported through the return value rather than by ending the process.
constexpr int kMadvWipeOnFork = 18;

CRYPTO_once_t g_fork_detect_once = CRYPTO_ONCE_INIT;
volatile uint8_t* g_fork_detect_addr = nullptr;
uint64_t g_fork_generation = 0;
CRYPTO_STATIC_MUTEX g_fork_detect_lock = CRYPTO_STATIC_MUTEX_INIT;

// Any failure leaves the address null, which the query reports as generation 0.
void init_fork_detect() {
  const long page_size = sysconf(_SC_PAGESIZE);
  if (page_size <= 0) return;
  void* addr =
      mmap(nullptr, static_cast<size_t>(page_size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (addr == MAP_FAILED) return;
  // A kernel that accepts an invalid advice would prove nothing by accepting
  // the wipe-on-fork advice either.
  if (madvise(addr, static_cast<size_t>(page_size), -1) == 0 ||
      madvise(addr, static_cast<size_t>(page_size), kMadvWipeOnFork) != 0) {
    munmap(addr, static_cast<size_t>(page_size));
    return;
  }
  g_fork_detect_addr = static_cast<volatile uint8_t*>(addr);
  *g_fork_detect_addr = 1;
  // Starts at 1 because 0 means that forks cannot be detected.
  g_fork_generation = 1;
}

CRYPTO_once_t g_snapsafe_once = CRYPTO_ONCE_INIT;
// 1: counter mapped; 2: the path could not be found by stat, taken as no snapshot support; 0:
// present but not opened or mapped.
int snapsafety_state = 0;
volatile uint32_t* sgc_addr = nullptr;

void do_snapsafe_init() {
  sgc_addr = nullptr;
  snapsafety_state = 2;
  struct stat st;
  if (stat(CRYPTO_get_sysgenid_path(), &st) != 0) return;
  snapsafety_state = 0;
  const int fd = open(CRYPTO_get_sysgenid_path(), O_RDONLY);
  if (fd < 0) return;
  void* addr = mmap(nullptr, sizeof(uint32_t), PROT_READ, MAP_SHARED, fd, 0);
  // The mapping outlives the descriptor.
  close(fd);
  if (addr == MAP_FAILED) return;
  sgc_addr = static_cast<volatile uint32_t*>(addr);
  snapsafety_state = 1;
}

}  // namespace

uint64_t CRYPTO_get_fork_generation(void) {
  CRYPTO_once(&g_fork_detect_once, init_fork_detect);
  if (g_fork_detect_addr == nullptr) return 0;
  CRYPTO_STATIC_MUTEX_lock_read(&g_fork_detect_lock);
  uint64_t generation = g_fork_generation;
  const bool same_process = *g_fork_detect_addr != 0;
  CRYPTO_STATIC_MUTEX_unlock_read(&g_fork_detect_lock);
  if (same_process) return generation;

  // Several threads may have seen the zero byte, so it is tested again under the write lock and
  // one of them does the increment. A child of a process at generation 1 thus moves to 2, while
  // the parent stays at 1.
  CRYPTO_STATIC_MUTEX_lock_write(&g_fork_detect_lock);
  generation = g_fork_generation;
  if (*g_fork_detect_addr == 0) {
    *g_fork_detect_addr = 1;
    generation++;
    if (generation == 0) generation = 1;
    g_fork_generation = generation;
  }
  CRYPTO_STATIC_MUTEX_unlock_write(&g_fork_detect_lock);
  return generation;
}

const char* CRYPTO_get_sysgenid_path(void) {
  return "/dev/sysgenid";
}

// Returns 0 just when the device exists but is unusable.
int CRYPTO_get_snapsafe_generation(uint32_t* out_generation) {
  CRYPTO_once(&g_snapsafe_once, do_snapsafe_init);
  switch (snapsafety_state) {
    case 1: *out_generation = *sgc_addr; return 1;
    case 2: *out_generation = 0; return 1;
    case 0: *out_generation = 0; return 0;
    default: abort();
  }
}
