// Stacks own their array, never their elements.
#include "crypto/stack/stack.h"

#include "crypto/err/err.h"
#include "crypto/mem/mem.h"

#include <string.h>

namespace {
// Implements a growable pointer array and, on top of it, the lookup and release of per-object
// extra data. Insertion is the one place that grows the array, and push goes through it. The stack
// struct and its array are separate allocations, released together. Functions that take a stack
// accept null and treat it as empty or do nothing. Nothing here locks, so callers sharing a stack
// must synchronise.
constexpr size_t kMinSlots = 4;
constexpr size_t kMaxElements = 0x7fffffff;
}  // namespace

OPENSSL_STACK* OPENSSL_sk_new(OPENSSL_sk_cmp_func compare) {
  OPENSSL_STACK* stack = static_cast<OPENSSL_STACK*>(OPENSSL_zalloc(sizeof(OPENSSL_STACK)));
  if (stack == nullptr) return nullptr;
  stack->items = static_cast<void**>(OPENSSL_calloc(kMinSlots, sizeof(void*)));
  if (stack->items == nullptr) {
    OPENSSL_free(stack);
    return nullptr;
  }
  stack->compare = compare;
  stack->slots = kMinSlots;
  return stack;
}

OPENSSL_STACK* OPENSSL_sk_new_null(void) {
  return OPENSSL_sk_new(nullptr);
}

size_t OPENSSL_sk_num(const OPENSSL_STACK* stack) {
  return stack == nullptr ? 0 : stack->num;
}

void* OPENSSL_sk_value(const OPENSSL_STACK* stack, size_t index) {
  // An index past the end gives null, which can't be told apart from a stored null element.
  if (stack == nullptr || index >= stack->num) return nullptr;
  return stack->items[index];
}

size_t OPENSSL_sk_insert(OPENSSL_STACK* stack, void* element, size_t index) {
  if (stack == nullptr) return 0;
  if (stack->num >= kMaxElements) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_OVERFLOW);
    return 0;
  }
  // Grows while one slot is still free: with 4 slots, the insert that finds num at 3 doubles them
  // to 8.
  if (stack->slots <= stack->num + 1) {
    size_t slots = stack->slots * 2;
    // If doubling wrapped around, grow by a single slot instead.
    if (slots < stack->slots) slots = stack->slots + 1;
    if (slots > SIZE_MAX / sizeof(void*)) return 0;
    void** grown = static_cast<void**>(OPENSSL_realloc(stack->items, slots * sizeof(void*)));
    if (grown == nullptr) return 0;
    // Stored only after success; a failed realloc leaves the old array valid and the stack
    // unchanged.
    stack->items = grown;
    stack->slots = slots;
  }
  // An index beyond the end appends rather than leaving a gap.
  if (index >= stack->num) {
    stack->items[stack->num] = element;
  } else {
    // With num 3 and index 1, two pointers move up by one. The ranges overlap, so memcpy wouldn't
    // do.
    memmove(&stack->items[index + 1], &stack->items[index], (stack->num - index) * sizeof(void*));
    stack->items[index] = element;
  }
  stack->is_sorted = 0;
  stack->num++;
  return stack->num;
}

size_t OPENSSL_sk_push(OPENSSL_STACK* stack, void* element) {
  return OPENSSL_sk_insert(stack, element, OPENSSL_sk_num(stack));
}

OPENSSL_STACK* OPENSSL_sk_dup(const OPENSSL_STACK* stack) {
  if (stack == nullptr) return nullptr;
  OPENSSL_STACK* copy = static_cast<OPENSSL_STACK*>(OPENSSL_zalloc(sizeof(OPENSSL_STACK)));
  if (copy == nullptr) return nullptr;
  // Copies the pointers, so both stacks refer to the same elements; freeing the elements through
  // both would free them twice.
  copy->items = static_cast<void**>(OPENSSL_memdup(stack->items, stack->slots * sizeof(void*)));
  if (copy->items == nullptr) {
    OPENSSL_free(copy);
    return nullptr;
  }
  copy->num = stack->num;
  copy->is_sorted = stack->is_sorted;
  copy->slots = stack->slots;
  copy->compare = stack->compare;
  return copy;
}

void OPENSSL_sk_free(OPENSSL_STACK* stack) {
  if (stack == nullptr) return;
  OPENSSL_free(stack->items);
  OPENSSL_free(stack);
}

void OPENSSL_sk_pop_free_ex(OPENSSL_STACK* stack, OPENSSL_sk_call_free_func call_free, OPENSSL_sk_free_func free_fn) {
  if (stack == nullptr) return;
  for (size_t i = 0; i < stack->num; i++) {
    // Null elements are skipped, so free_fn isn't called for them.
    if (stack->items[i] != nullptr) call_free(free_fn, stack->items[i]);
  }
  OPENSSL_sk_free(stack);
}

void sk_BIGNUM_call_free_func(OPENSSL_sk_free_func free_fn, void* element) {
  free_fn(element);
}

void CRYPTO_new_ex_data(CRYPTO_EX_DATA* ad) {
  ad->values = nullptr;
}

void* CRYPTO_get_ex_data(const CRYPTO_EX_DATA* ad, int index) {
  if (index < 0 || ad->values == nullptr) return nullptr;
  return OPENSSL_sk_value(ad->values, static_cast<size_t>(index));
}

void CRYPTO_free_ex_data(CRYPTO_EX_DATA_CLASS*, void*, CRYPTO_EX_DATA* ad) {
  if (ad->values == nullptr) return;
  OPENSSL_sk_free(ad->values);
  // Makes a second call harmless and lets later lookups return null.
  ad->values = nullptr;
}
