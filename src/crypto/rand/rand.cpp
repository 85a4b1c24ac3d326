// RAND_bytes: the common path makes no system call. Each thread owns its
// generator (slot 1); additional input comes from RDRAND on Intel processors
// or, where forks or snapshots could go unnoticed, from the kernel.
#include "crypto/rand/rand.h"

#include "crypto/cpu/cpu.h"
#include "crypto/mem/mem.h"
#include "crypto/rand/ctr_drbg.h"
#include "crypto/thread/thread.h"

#include <immintrin.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Serves random bytes from a generator kept in thread-local storage. A request first reads the
// fork and snapshot generations, then gathers 32 bytes of additional input, then creates or
// reseeds the thread's state if needed, and finally generates in pieces. Failures inside the
// generator abort the process instead of reaching the caller. The generators themselves need no
// lock, as each thread uses its own.
constexpr uint32_t kReseedInterval = 4096;
constexpr int kRdrandAttempts = 10;

// Besides the generator, this records the conditions at its last seeding; a difference from the
// current ones forces a reseed.
struct rand_thread_state {
  CTR_DRBG drbg;
  uint64_t fork_generation;
  uint32_t calls;
  int fork_unsafe_buffering;
  uint32_t snapsafe_generation;
};

int g_buffering_enabled = 0;
CRYPTO_STATIC_MUTEX g_lock = CRYPTO_STATIC_MUTEX_INIT;

// Destructor for the thread-local slot; free matches the calloc that made the state.
void rand_thread_state_free(void* arg) {
  if (arg == nullptr) return;
  OPENSSL_cleanse(arg, sizeof(rand_thread_state));
  free(arg);
}

// A failed attempt starts all 32 bytes over.
bool rdrand_fill(uint8_t ad[32]) {
  for (int i = 0; i < kRdrandAttempts; i++) {
    if (CRYPTO_rdrand_multiple8_buf(ad, 32)) return true;
  }
  return false;
}

}  // namespace

int rand_fork_unsafe_buffering_enabled(void) {
  CRYPTO_STATIC_MUTEX_lock_read(&g_lock);
  const int enabled = g_buffering_enabled;
  CRYPTO_STATIC_MUTEX_unlock_read(&g_lock);
  return enabled;
}

__attribute__((target("rdrnd"))) int CRYPTO_rdrand(uint8_t out[8]) {
  unsigned long long value = 0;
  // All-zero and all-one results count as failures, even when the instruction reports success.
  if (!_rdrand64_step(&value) || value == 0 || value == ~0ull) return 0;
  memcpy(out, &value, 8);
  return 1;
}

// len must be a multiple of 8, since each step writes eight bytes: 32 takes four draws. On
// failure, out may be partly written.
__attribute__((target("rdrnd"))) int CRYPTO_rdrand_multiple8_buf(uint8_t* out, size_t len) {
  for (size_t i = 0; i < len; i += 8) {
    if (!CRYPTO_rdrand(out + i)) return 0;
  }
  return 1;
}

uint32_t rand_thread_calls(void) {
  const rand_thread_state* state = static_cast<rand_thread_state*>(CRYPTO_get_thread_local(OPENSSL_THREAD_LOCAL_RAND));
  return state == nullptr ? 0 : state->calls;
}

// Fills out completely or aborts. The caller's 32 bytes are mixed in as additional input and do
// not replace the seed.
void RAND_bytes_with_additional_data(uint8_t* out, size_t len, const uint8_t user_additional_data[32]) {
  if (len == 0) return;
  const uint64_t fork_generation = CRYPTO_get_fork_generation();
  const int fork_unsafe_buffering = rand_fork_unsafe_buffering_enabled();
  uint32_t snapsafe_generation = 0;
  const int snapsafe_status = CRYPTO_get_snapsafe_generation(&snapsafe_generation);

  uint8_t ad[32];
  const bool have_rdrand = YWK_CAP_RDRAND();
  if (!(have_rdrand && YWK_CAP_INTEL() && rdrand_fill(ad))) {
    // Zeros are enough when forks and snapshots would be noticed, since the reseed check below
    // then separates the copies.
    if ((fork_generation != 0 && snapsafe_status != 0) || fork_unsafe_buffering) {
      memset(ad, 0, sizeof(ad));
    } else if (!have_rdrand) {
      // Without RDRAND there is no fallback, so this may block; the next branch first tries the
      // kernel without blocking, then RDRAND, then blocks.
      CRYPTO_sysrand(ad, sizeof(ad));
    } else if (!CRYPTO_sysrand_if_available(ad, sizeof(ad)) && !rdrand_fill(ad)) {
      CRYPTO_sysrand(ad, sizeof(ad));
    }
  }
  for (size_t i = 0; i < sizeof(ad); i++) ad[i] ^= user_additional_data[i];

  rand_thread_state stack_state;
  bool on_stack = false;
  rand_thread_state* state = static_cast<rand_thread_state*>(CRYPTO_get_thread_local(OPENSSL_THREAD_LOCAL_RAND));
  if (state == nullptr) {
    state = static_cast<rand_thread_state*>(calloc(1, sizeof(rand_thread_state)));
    if (state == nullptr || !CRYPTO_set_thread_local(OPENSSL_THREAD_LOCAL_RAND, state, rand_thread_state_free)) {
      // The store released the state itself; this call works on its own.
      state = &stack_state;
      on_stack = true;
    }
    uint8_t seed[CTR_DRBG_ENTROPY_LEN];
    CRYPTO_sysrand_for_seed(seed, sizeof(seed));
    if (!CTR_DRBG_init(&state->drbg, seed, nullptr, 0)) abort();
    OPENSSL_cleanse(seed, sizeof(seed));
    state->calls = 0;
    state->fork_generation = fork_generation;
    state->fork_unsafe_buffering = fork_unsafe_buffering;
    state->snapsafe_generation = snapsafe_generation;
  } else if (state->calls >= kReseedInterval || state->snapsafe_generation != snapsafe_generation ||
             state->fork_generation != fork_generation || state->fork_unsafe_buffering != fork_unsafe_buffering) {
    // The count is tested once per request, so a long request can run past 4096 before the next
    // one reseeds.
    uint8_t seed[CTR_DRBG_ENTROPY_LEN];
    CRYPTO_sysrand_for_seed(seed, sizeof(seed));
    if (!CTR_DRBG_reseed(&state->drbg, seed, nullptr, 0)) abort();
    OPENSSL_cleanse(seed, sizeof(seed));
    state->calls = 0;
    state->fork_generation = fork_generation;
    state->fork_unsafe_buffering = fork_unsafe_buffering;
    state->snapsafe_generation = snapsafe_generation;
  }

  bool first = true;
  while (len > 0) {
    // 200000 bytes become three pieces of 65536 and one of 3392, adding 4 to calls. The additional
    // input goes into the first piece alone.
    const size_t todo = len < CTR_DRBG_MAX_GENERATE_LENGTH ? len : CTR_DRBG_MAX_GENERATE_LENGTH;
    if (!CTR_DRBG_generate(&state->drbg, out, todo, first ? ad : nullptr, first ? sizeof(ad) : 0)) abort();
    first = false;
    state->calls++;
    out += todo;
    len -= todo;
  }
  const uint32_t recorded_snapsafe = state->snapsafe_generation;
  if (on_stack) CTR_DRBG_clear(&state->drbg);
  OPENSSL_cleanse(ad, sizeof(ad));

  uint32_t now = 0;
  // A snapshot taken during generation could let two machines return the same bytes, so a changed
  // counter ends the process before out is used.
  if (CRYPTO_get_snapsafe_generation(&now) == 1 && now != recorded_snapsafe) abort();
}

// Returns 1 whenever it returns.
int RAND_bytes(uint8_t* out, size_t len) {
  static const uint8_t kZeroAdditionalData[32] = {0};
  RAND_bytes_with_additional_data(out, len, kZeroAdditionalData);
  return 1;
}
