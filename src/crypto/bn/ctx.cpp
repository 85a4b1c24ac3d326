// BN_CTX: a pool of scratch numbers lent out in nested frames. Entries keep
// their words across frames, so steady-state use allocates nothing.
#include "crypto/bn/bn.h"
#include "crypto/bn/internal.h"
#include "crypto/err/err.h"
#include "crypto/mem/mem.h"

#include <string.h>

// Lends scratch numbers by position: used counts those out on loan, BN_CTX_start saves it on an
// index stack, and BN_CTX_end restores it, which takes back the whole frame at once. Each start
// needs a matching end, and a number must not be used after its frame ends. Once error is set,
// later gets return null and start and end do nothing, so a caller can test just the last of
// several gets.
static_assert(offsetof(BN_CTX, stack) == sizeof(void*), "BN_CTX field order");
static_assert(sizeof(BN_STACK) == 3 * sizeof(size_t), "BN_STACK is three machine words");

namespace {

void free_bignum(void* bn) {
  BN_free(static_cast<BIGNUM*>(bn));
}

int stack_push(BN_STACK* st, size_t idx) {
  if (st->depth == st->cap) {
    size_t new_cap;
    if (st->cap == 0) {
      new_cap = 32;
    } else {
      // Keeps new_cap below 2^61, so the byte count cannot wrap. Capacity grows 32, 48, 72 and so
      // on.
      if (st->cap >= (size_t{1} << 62) / 3) return 0;
      new_cap = st->cap * 3 / 2;
      if (new_cap <= st->cap) return 0;
    }
    size_t* grown = static_cast<size_t*>(OPENSSL_realloc(st->indexes, new_cap * sizeof(size_t)));
    if (grown == nullptr) return 0;
    st->indexes = grown;
    st->cap = new_cap;
  }
  st->indexes[st->depth++] = idx;
  return 1;
}

}  // namespace

BN_CTX* BN_CTX_new(void) {
  return static_cast<BN_CTX*>(OPENSSL_zalloc(sizeof(BN_CTX)));
}

void BN_CTX_free(BN_CTX* ctx) {
  if (ctx == nullptr) return;
  YWK_ASSERT(ctx->used == 0 || ctx->error);
  OPENSSL_sk_pop_free_ex(ctx->bignums, sk_BIGNUM_call_free_func, free_bignum);
  OPENSSL_free(ctx->stack.indexes);
  OPENSSL_free(ctx);
}

void BN_CTX_start(BN_CTX* ctx) {
  if (ctx->error) return;
  if (!stack_push(&ctx->stack, ctx->used)) {
    ctx->error = 1;
    // BN_CTX_start returns nothing, so the next BN_CTX_get reports the failure.
    ctx->defer_error = 1;
  }
}

BIGNUM* BN_CTX_get(BN_CTX* ctx) {
  if (ctx->error) {
    if (ctx->defer_error) {
      OPENSSL_PUT_ERROR(BN, BN_R_TOO_MANY_TEMPORARY_VARIABLES);
      ctx->defer_error = 0;
    }
    return nullptr;
  }
  if (ctx->bignums == nullptr) {
    ctx->bignums = OPENSSL_sk_new_null();
    if (ctx->bignums == nullptr) {
      ctx->error = 1;
      return nullptr;
    }
  }
  // The pool grows only when all its numbers are on loan.
  if (ctx->used == OPENSSL_sk_num(ctx->bignums)) {
    BIGNUM* bn = BN_new();
    if (bn == nullptr || !OPENSSL_sk_push(ctx->bignums, bn)) {
      OPENSSL_PUT_ERROR(BN, BN_R_TOO_MANY_TEMPORARY_VARIABLES);
      BN_free(bn);
      ctx->error = 1;
      return nullptr;
    }
  }
  BIGNUM* ret = static_cast<BIGNUM*>(OPENSSL_sk_value(ctx->bignums, ctx->used));
  BN_zero(ret);
  ctx->used++;
  return ret;
}

void BN_CTX_end(BN_CTX* ctx) {
  // After an error some starts may not have pushed, so popping would unbalance the stack.
  if (ctx->error) return;
  YWK_ASSERT(ctx->stack.depth > 0);
  ctx->stack.depth--;
  ctx->used = ctx->stack.indexes[ctx->stack.depth];
}

BIGNUM* bn_resized_from_ctx(const BIGNUM* bn, size_t width, BN_CTX* ctx) {
  if (static_cast<size_t>(bn->width) >= width) {
    // An input that is already wide enough comes back itself, not as a copy, so callers must treat
    // the result as read-only.
    YWK_ASSERT(bn_fits_in_words(bn, width));
    return const_cast<BIGNUM*>(bn);
  }
  BIGNUM* ret = BN_CTX_get(ctx);
  if (ret == nullptr || !BN_copy(ret, bn) || !bn_resize_words(ret, width)) return nullptr;
  return ret;
}
