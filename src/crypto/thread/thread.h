/* Locks, run-once initialisation, thread-local slots and reference counts. */
#ifndef QUILLON_CRYPTO_THREAD_THREAD_H
#define QUILLON_CRYPTO_THREAD_THREAD_H

#include "crypto/base.h"

#include <pthread.h>

/* Declares the threading layer: locks, one-time setup, per-thread slots and reference counts, plus
   a few small library queries. A CRYPTO_MUTEX needs init before use and cleanup after it, while
   the static kind is ready through its initialiser. Each lock call must be paired with the unlock
   of the same kind. */
YWK_BEGIN_DECLS

typedef pthread_rwlock_t CRYPTO_MUTEX;
typedef struct {
  pthread_rwlock_t lock;
} CRYPTO_STATIC_MUTEX;
/* For locks with static storage, which need no init call. */
#define CRYPTO_STATIC_MUTEX_INIT \
  { PTHREAD_RWLOCK_INITIALIZER }

typedef pthread_once_t CRYPTO_once_t;
#define CRYPTO_ONCE_INIT PTHREAD_ONCE_INIT

typedef uint32_t CRYPTO_refcount_t;
/* A saturated count is permanent: neither increment nor decrement changes it. */
#define CRYPTO_REFCOUNT_MAX 0xffffffffu

/* The two slots in use: the error queue and the random generator. */
enum {
  OPENSSL_THREAD_LOCAL_ERR = 0,
  OPENSSL_THREAD_LOCAL_RAND = 1,
  /* Sizes both the destructor table and each thread's slot table, so a new slot index must stay
     below it. */
  NUM_OPENSSL_THREAD_LOCALS = 5,
};
typedef void (*thread_local_destructor_t)(void*);

/* Engine record: the RSA method and the EC key method, in this order. */
typedef struct ywk_engine {
  /* Untyped; the caller of ENGINE_get_RSA must convert it to the right method type. */
  void* rsa_method;
  void* ec_method;
} ENGINE;

void CRYPTO_MUTEX_init(CRYPTO_MUTEX* lock) YWK_SYM(CRYPTO_MUTEX_init);
void CRYPTO_MUTEX_lock_read(CRYPTO_MUTEX* lock) YWK_SYM(CRYPTO_MUTEX_lock_read);
void CRYPTO_MUTEX_lock_write(CRYPTO_MUTEX* lock) YWK_SYM(CRYPTO_MUTEX_lock_write);
void CRYPTO_MUTEX_unlock_read(CRYPTO_MUTEX* lock) YWK_SYM(CRYPTO_MUTEX_unlock_read);
void CRYPTO_MUTEX_unlock_write(CRYPTO_MUTEX* lock) YWK_SYM(CRYPTO_MUTEX_unlock_write);
void CRYPTO_MUTEX_cleanup(CRYPTO_MUTEX* lock) YWK_SYM(CRYPTO_MUTEX_cleanup);

void CRYPTO_STATIC_MUTEX_lock_read(CRYPTO_STATIC_MUTEX* lock) YWK_SYM(CRYPTO_STATIC_MUTEX_lock_read);
void CRYPTO_STATIC_MUTEX_lock_write(CRYPTO_STATIC_MUTEX* lock) YWK_SYM(CRYPTO_STATIC_MUTEX_lock_write);
void CRYPTO_STATIC_MUTEX_unlock_read(CRYPTO_STATIC_MUTEX* lock) YWK_SYM(CRYPTO_STATIC_MUTEX_unlock_read);
void CRYPTO_STATIC_MUTEX_unlock_write(CRYPTO_STATIC_MUTEX* lock) YWK_SYM(CRYPTO_STATIC_MUTEX_unlock_write);

/* Runs init once per control, and concurrent callers wait until it has finished. */
void CRYPTO_once(CRYPTO_once_t* once, void (*init)(void)) YWK_SYM(CRYPTO_once);

void* CRYPTO_get_thread_local(int index) YWK_SYM(CRYPTO_get_thread_local);
/* Returns 1 on success. On 0, value has already been handed to destructor. */
int CRYPTO_set_thread_local(int index, void* value, thread_local_destructor_t destructor)
    YWK_SYM(CRYPTO_set_thread_local);

void CRYPTO_refcount_inc(CRYPTO_refcount_t* count) YWK_SYM(CRYPTO_refcount_inc);
/* Returns 1 just to the caller that removed the last reference, who must then destroy the object. */
int CRYPTO_refcount_dec_and_test_zero(CRYPTO_refcount_t* count) YWK_SYM(CRYPTO_refcount_dec_and_test_zero);

void CRYPTO_library_init(void) YWK_SYM(CRYPTO_library_init);
int FIPS_mode(void) YWK_SYM(FIPS_mode);
int is_fips_build(void) YWK_SYM(is_fips_build);
/* Gives null for a null engine, as does ENGINE_get_EC. */
void* ENGINE_get_RSA(const ENGINE* engine) YWK_SYM(ENGINE_get_RSA);
void* ENGINE_get_EC(const ENGINE* engine) YWK_SYM(ENGINE_get_EC);

YWK_END_DECLS

#endif
