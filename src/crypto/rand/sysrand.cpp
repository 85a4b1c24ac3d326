// Entropy from the kernel: getrandom, or /dev/urandom on kernels without it.
// Every failure ends the process: callers of the generator never see one.
#include "crypto/rand/rand.h"
#include "crypto/thread/thread.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/auxv.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace {

// Picks the kernel source once, then fills buffers from it in a loop that handles short and
// interrupted reads. The chosen source is kept in urandom_fd, which holds either an open
// descriptor or a marker for getrandom. Blocking callers also pass a one-time wait for the entropy
// pool; the non-blocking path skips it and can report that nothing is ready.
constexpr int kHaveGetrandom = -3;
constexpr unsigned kGrndNonblock = 1;
constexpr int kMaxAttempts = 10;

CRYPTO_once_t rand_once = CRYPTO_ONCE_INIT;
int urandom_fd = kHaveGetrandom;
// Set when the first probe already delivered a byte, which lets wait_for_entropy return at once.
int getrandom_ready = 0;
CRYPTO_once_t wait_for_entropy_once = CRYPTO_ONCE_INIT;

long getrandom_call(void* buf, size_t len, unsigned flags) {
  return syscall(SYS_getrandom, buf, len, flags);
}

[[noreturn]] void fatal(const char* text) {
  perror(text);
  abort();
}

// Sleeps before the k-th retry: 10^k ns, capped just below a second.
void backoff(int attempt) {
  long ns = 1;
  for (int i = 0; i < attempt && ns < 1000000000L; i++) ns *= 10;
  if (ns > 999999999L) ns = 999999999L;
  timespec ts{0, ns};
  nanosleep(&ts, nullptr);
}

// Probes with a one-byte non-blocking request. EAGAIN still proves that the call exists, so
// getrandom is chosen; ENOSYS leads to the file, and other errors except EINTR are fatal.
void init_once() {
  uint8_t dummy = 0;
  for (;;) {
    const long r = getrandom_call(&dummy, 1, kGrndNonblock);
    if (r == 1) {
      getrandom_ready = 1;
      urandom_fd = kHaveGetrandom;
      return;
    }
    if (r == -1 && errno == EINTR) continue;
    if (r == -1 && errno == EAGAIN) {
      urandom_fd = kHaveGetrandom;
      return;
    }
    if (r == -1 && errno == ENOSYS) break;
    fatal("getrandom");
  }
  int fd = -1;
  do {
    fd = open("/dev/urandom", O_RDONLY);
  } while (fd == -1 && errno == EINTR);
  if (fd < 0) fatal("failed to open /dev/urandom");
  // Close-on-exec keeps the descriptor out of programs the process starts. It stays open for later
  // reads.
  const int flags = fcntl(fd, F_GETFD);
  if (flags == -1) {
    if (errno != ENOSYS) fatal("failed to get flags from urandom fd");
  } else if (fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == -1) {
    fatal("failed to set FD_CLOEXEC on urandom fd");
  }
  urandom_fd = fd;
}

void wait_for_entropy() {
  if (urandom_fd != kHaveGetrandom || getrandom_ready) return;
  uint8_t dummy = 0;
  for (;;) {
    // Asks without blocking first, so the message below appears just when the process is really
    // about to wait.
    const long r = getrandom_call(&dummy, 1, kGrndNonblock);
    if (r == 1) return;
    if (r == -1 && errno == EINTR) continue;
    if (r == -1 && errno == EAGAIN) break;
    fatal("getrandom");
  }
  const char* name = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
  fprintf(stderr,
          "%s: getrandom indicates that the entropy pool has not been initialized. Rather than continue with poor "
          "entropy, this process will block until entropy is available.\n",
          name != nullptr ? name : "<unknown>");
  for (int attempt = 0;; attempt++) {
    const long r = getrandom_call(&dummy, 1, 0);
    if (r == 1) return;
    if (r == -1 && errno == EINTR) {
      // Cancels the loop's increment, so interruptions do not use up attempts.
      attempt--;
      continue;
    }
    if (attempt + 1 >= kMaxAttempts) fatal("getrandom");
    backoff(attempt + 1);
  }
}

// Returns 1 once all len bytes are written. On 0 a front part may already be filled, and errno
// tells the caller why a system call failed.
int fill_with_entropy(uint8_t* out, size_t len, bool block) {
  CRYPTO_init_sysrand();
  if (block) CRYPTO_once(&wait_for_entropy_once, wait_for_entropy);
  const unsigned flags = block ? 0 : kGrndNonblock;
  // Clears a stale value, since CRYPTO_sysrand_if_available decides by errno after a failure.
  errno = 0;
  while (len > 0) {
    long r = 0;
    for (int attempt = 0;; attempt++) {
      if (urandom_fd == kHaveGetrandom) {
        r = getrandom_call(out, len, flags);
      } else {
        r = read(urandom_fd, out, len);
      }
      if (r >= 0) break;
      if (errno == EINTR) {
        attempt--;
        continue;
      }
      // Not retried: a non-blocking caller has its own fallback.
      if (urandom_fd == kHaveGetrandom && !block) return 0;
      // Ten tries with nine sleeps between them: the first failure waits 10 ns, the ninth just
      // under a second.
      if (attempt + 1 >= kMaxAttempts) return 0;
      backoff(attempt + 1);
    }
    // Zero bytes means end of file, and looping on it would never finish.
    if (r == 0) return 0;
    out += r;
    len -= static_cast<size_t>(r);
  }
  return 1;
}

}  // namespace

void CRYPTO_init_sysrand(void) {
  CRYPTO_once(&rand_once, init_once);
}

void CRYPTO_sysrand(uint8_t* out, size_t len) {
  if (len == 0) return;
  if (!fill_with_entropy(out, len, true)) fatal("entropy fill failed");
}

// Same source as CRYPTO_sysrand, under its own name for seeding.
void CRYPTO_sysrand_for_seed(uint8_t* out, size_t len) {
  CRYPTO_sysrand(out, len);
}

int CRYPTO_sysrand_if_available(uint8_t* out, size_t len) {
  if (len == 0) return 1;
  if (fill_with_entropy(out, len, false)) return 1;
  if (errno == EAGAIN) {
    // Clears the whole buffer, because an earlier round may have filled its front before the pool
    // reported EAGAIN.
    for (size_t i = 0; i < len; i++) out[i] = 0;
    return 0;
  }
  fatal("opportunistic entropy fill failed");
}
