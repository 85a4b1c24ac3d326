// POSIX locks, once controls, thread-local slots and saturating reference counts.
#include "crypto/thread/thread.h"

#include <stdio.h>
#include <stdlib.h>

// Wraps POSIX threads for the library: read-write locks, run-once calls, one table of slots per
// thread, and shared reference counts. A failing lock or once call aborts the process, so callers
// get no error to handle. The thread-local functions first create one pthread key through
// CRYPTO_once; each thread's table hangs on that key, while the destructors are shared by all
// threads under a mutex. That mutex failing is reported to the caller instead.
void ywk_assert_fail(const char* condition, const char* function, const char* file, int line) {
  fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", file, line, function, condition);
  fflush(stderr);
  abort();
}

namespace {

void check(int result) {
  if (result != 0) abort();
}

}  // namespace

void CRYPTO_MUTEX_init(CRYPTO_MUTEX* lock) {
  check(pthread_rwlock_init(lock, nullptr));
}
void CRYPTO_MUTEX_lock_read(CRYPTO_MUTEX* lock) {
  check(pthread_rwlock_rdlock(lock));
}
void CRYPTO_MUTEX_lock_write(CRYPTO_MUTEX* lock) {
  check(pthread_rwlock_wrlock(lock));
}
void CRYPTO_MUTEX_unlock_read(CRYPTO_MUTEX* lock) {
  check(pthread_rwlock_unlock(lock));
}
void CRYPTO_MUTEX_unlock_write(CRYPTO_MUTEX* lock) {
  check(pthread_rwlock_unlock(lock));
}
void CRYPTO_MUTEX_cleanup(CRYPTO_MUTEX* lock) {
  // Unlike the other lock calls, the result is ignored. No thread may hold the lock at this point.
  pthread_rwlock_destroy(lock);
}

void CRYPTO_STATIC_MUTEX_lock_read(CRYPTO_STATIC_MUTEX* lock) {
  check(pthread_rwlock_rdlock(&lock->lock));
}
void CRYPTO_STATIC_MUTEX_lock_write(CRYPTO_STATIC_MUTEX* lock) {
  check(pthread_rwlock_wrlock(&lock->lock));
}
void CRYPTO_STATIC_MUTEX_unlock_read(CRYPTO_STATIC_MUTEX* lock) {
  check(pthread_rwlock_unlock(&lock->lock));
}
void CRYPTO_STATIC_MUTEX_unlock_write(CRYPTO_STATIC_MUTEX* lock) {
  check(pthread_rwlock_unlock(&lock->lock));
}

void CRYPTO_once(CRYPTO_once_t* once, void (*init)(void)) {
  check(pthread_once(once, init));
}

namespace {

pthread_once_t g_thread_local_init_once = PTHREAD_ONCE_INIT;
pthread_key_t g_thread_local_key;
int g_thread_local_key_created = 0;
// One destructor per slot index for the whole process; the latest CRYPTO_set_thread_local call for
// an index decides it for every thread.
thread_local_destructor_t g_destructors[NUM_OPENSSL_THREAD_LOCALS];
pthread_mutex_t g_destructors_lock = PTHREAD_MUTEX_INITIALIZER;

void thread_local_destructor(void* arg) {
  if (arg == nullptr) return;
  thread_local_destructor_t destructors[NUM_OPENSSL_THREAD_LOCALS];
  if (pthread_mutex_lock(&g_destructors_lock) != 0) return;
  // Works from a copy so that the destructors run without the mutex held. One that calls
  // CRYPTO_set_thread_local would otherwise block on it.
  for (int i = 0; i < NUM_OPENSSL_THREAD_LOCALS; i++) destructors[i] = g_destructors[i];
  pthread_mutex_unlock(&g_destructors_lock);

  void** slots = static_cast<void**>(arg);
  for (int i = 0; i < NUM_OPENSSL_THREAD_LOCALS; i++) {
    // Runs for slots this thread never set as well, so a registered destructor must accept null.
    if (destructors[i] != nullptr) destructors[i](slots[i]);
  }
  free(slots);
}

void thread_local_init() {
  // Records failure instead of aborting; the get and set calls then fail each time, because the
  // once control doesn't run this again.
  g_thread_local_key_created = pthread_key_create(&g_thread_local_key, thread_local_destructor) == 0;
}

}  // namespace

void* CRYPTO_get_thread_local(int index) {
  CRYPTO_once(&g_thread_local_init_once, thread_local_init);
  if (!g_thread_local_key_created) return nullptr;
  void** slots = static_cast<void**>(pthread_getspecific(g_thread_local_key));
  if (slots == nullptr) return nullptr;
  // index isn't checked and must be from 0 to NUM_OPENSSL_THREAD_LOCALS - 1.
  return slots[index];
}

// Takes ownership of value even on failure: each path that returns 0 has already passed it to
// destructor, so the caller must not use or free it afterwards. An old value in the slot is
// overwritten without being destroyed.
int CRYPTO_set_thread_local(int index, void* value, thread_local_destructor_t destructor) {
  CRYPTO_once(&g_thread_local_init_once, thread_local_init);
  if (!g_thread_local_key_created) {
    destructor(value);
    return 0;
  }
  void** slots = static_cast<void**>(pthread_getspecific(g_thread_local_key));
  if (slots == nullptr) {
    // Zeroed, so slots not yet set read as null.
    slots = static_cast<void**>(calloc(NUM_OPENSSL_THREAD_LOCALS, sizeof(void*)));
    if (slots == nullptr) {
      destructor(value);
      return 0;
    }
    if (pthread_setspecific(g_thread_local_key, slots) != 0) {
      free(slots);
      destructor(value);
      return 0;
    }
  }
  if (pthread_mutex_lock(&g_destructors_lock) != 0) {
    destructor(value);
    return 0;
  }
  // Registered before the value is stored, so a stored value has a destructor by the time its
  // thread exits.
  g_destructors[index] = destructor;
  pthread_mutex_unlock(&g_destructors_lock);
  slots[index] = value;
  return 1;
}

void CRYPTO_refcount_inc(CRYPTO_refcount_t* count) {
  uint32_t expected = __atomic_load_n(count, __ATOMIC_RELAXED);
  // A count that reaches the maximum stays there: 0xfffffffe becomes 0xffffffff and then no longer
  // changes. The object is leaked rather than freed early after a wrap.
  while (expected != CRYPTO_REFCOUNT_MAX) {
    // The weak exchange may fail without cause; on failure it reloads expected, and the loop tries
    // again.
    if (__atomic_compare_exchange_n(count, &expected, expected + 1, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) break;
  }
}

int CRYPTO_refcount_dec_and_test_zero(CRYPTO_refcount_t* count) {
  uint32_t expected = __atomic_load_n(count, __ATOMIC_RELAXED);
  for (;;) {
    // Dropping a reference that doesn't exist is a caller error and ends the process.
    if (expected == 0) abort();
    if (expected == CRYPTO_REFCOUNT_MAX) return 0;
    // Release ordering publishes this owner's writes, and acquire lets the last owner see them
    // before it destroys the object.
    if (__atomic_compare_exchange_n(count, &expected, expected - 1, true, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED)) {
      // expected holds the value before the decrement, so going from 1 to 0 returns 1 and going
      // from 2 to 1 returns 0.
      return expected == 1;
    }
  }
}

void CRYPTO_library_init(void) {}
int FIPS_mode(void) {
  return 0;
}
int is_fips_build(void) {
  return 0;
}
void* ENGINE_get_RSA(const ENGINE* engine) {
  return engine == nullptr ? nullptr : engine->rsa_method;
}
void* ENGINE_get_EC(const ENGINE* engine) {
  return engine == nullptr ? nullptr : engine->ec_method;
}
