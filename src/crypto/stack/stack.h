/* Growable arrays of pointers, and the per-object extra-data lists. */
#ifndef QUILLON_CRYPTO_STACK_STACK_H
#define QUILLON_CRYPTO_STACK_STACK_H

#include "crypto/base.h"

/* Declares a pointer array with an optional comparison function, and an extra-data record that is
   a thin wrapper around one such array. A stack comes from one of the new calls or from dup and
   ends with free, or with pop_free_ex when its elements must go too. Extra data must be
   initialised before lookup or release, since both read its pointer. */
YWK_BEGIN_DECLS

typedef int (*OPENSSL_sk_cmp_func)(const void* const* a, const void* const* b);
typedef void (*OPENSSL_sk_free_func)(void* element);
/* Receives the element's free function and applies it, which leaves a place for a per-type adapter
   such as sk_BIGNUM_call_free_func. */
typedef void (*OPENSSL_sk_call_free_func)(OPENSSL_sk_free_func free_fn, void* element);

typedef struct ywk_stack {
  size_t num;
  void** items;
  /* Cleared by each successful insert, even one that happens to keep the order. */
  int is_sorted;
  /* Allocated length of items; num counts the entries in use. */
  size_t slots;
  OPENSSL_sk_cmp_func compare;
} OPENSSL_STACK;

typedef struct ywk_ex_data {
  OPENSSL_STACK* values;
} CRYPTO_EX_DATA;

/* The class record of an object type that carries extra data. */
typedef struct ywk_ex_data_class {
  int num_reserved;
} CRYPTO_EX_DATA_CLASS;

OPENSSL_STACK* OPENSSL_sk_new(OPENSSL_sk_cmp_func compare) YWK_SYM(OPENSSL_sk_new);
OPENSSL_STACK* OPENSSL_sk_new_null(void) YWK_SYM(OPENSSL_sk_new_null);
size_t OPENSSL_sk_num(const OPENSSL_STACK* stack) YWK_SYM(OPENSSL_sk_num);
void* OPENSSL_sk_value(const OPENSSL_STACK* stack, size_t index) YWK_SYM(OPENSSL_sk_value);
/* Returns the new element count, or 0 on failure. */
size_t OPENSSL_sk_insert(OPENSSL_STACK* stack, void* element, size_t index) YWK_SYM(OPENSSL_sk_insert);
size_t OPENSSL_sk_push(OPENSSL_STACK* stack, void* element) YWK_SYM(OPENSSL_sk_push);
OPENSSL_STACK* OPENSSL_sk_dup(const OPENSSL_STACK* stack) YWK_SYM(OPENSSL_sk_dup);
void OPENSSL_sk_free(OPENSSL_STACK* stack) YWK_SYM(OPENSSL_sk_free);
void OPENSSL_sk_pop_free_ex(OPENSSL_STACK* stack, OPENSSL_sk_call_free_func call_free, OPENSSL_sk_free_func free_fn)
    YWK_SYM(OPENSSL_sk_pop_free_ex);
void sk_BIGNUM_call_free_func(OPENSSL_sk_free_func free_fn, void* element) YWK_SYM(sk_BIGNUM_call_free_func);

void CRYPTO_new_ex_data(CRYPTO_EX_DATA* ad) YWK_SYM(CRYPTO_new_ex_data);
void* CRYPTO_get_ex_data(const CRYPTO_EX_DATA* ad, int index) YWK_SYM(CRYPTO_get_ex_data);
void CRYPTO_free_ex_data(CRYPTO_EX_DATA_CLASS* ex_data_class, void* parent, CRYPTO_EX_DATA* ad)
    YWK_SYM(CRYPTO_free_ex_data);

YWK_END_DECLS

#endif
