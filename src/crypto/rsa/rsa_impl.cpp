// The RSA private transform (blinded, CRT through the dual exponentiation,
// checked before release), the blinding cache, and the public operation.
#include "crypto/bn/internal.h"
#include "crypto/err/err.h"
#include "crypto/mem/mem.h"
#include "crypto/rand/rand.h"
#include "crypto/rsa/internal.h"

#include <string.h>

namespace {
// Runs the private operation c^d mod n so that the exponentiation sees a randomised input and a
// result leaves only after it has been checked. The transform freezes the key, takes a blinding
// from the key's cache, multiplies the input by one half of the pair, exponentiates through CRT or
// directly, checks, and multiplies by the other half. Convert and invert must therefore use the
// same pair, with nobody else touching it in between, which the in-use marks ensure. This limit
// caps the cache; past it operations work with temporary blindings, and the same number serves as
// their index.
constexpr size_t kMaxBlindingsPerRsa = 1024;
}

BN_BLINDING* BN_BLINDING_new(void) {
  BN_BLINDING* ret = static_cast<BN_BLINDING*>(OPENSSL_zalloc(sizeof(BN_BLINDING)));
  if (ret == nullptr) return nullptr;
  ret->A = BN_new();
  ret->Ai = BN_new();
  if (ret->A == nullptr || ret->Ai == nullptr) {
    BN_BLINDING_free(ret);
    return nullptr;
  }
  // The last counter value means that the pair is not usable yet, so the first convert draws a
  // fresh one.
  ret->counter = BN_BLINDING_COUNTER - 1;
  return ret;
}

void BN_BLINDING_free(BN_BLINDING* b) {
  if (b == nullptr) return;
  BN_free(b->A);
  BN_free(b->Ai);
  OPENSSL_free(b);
}

void BN_BLINDING_invalidate(BN_BLINDING* b) {
  // Only marks the pair; the new values are drawn at the next convert, where e, d and the context
  // are at hand.
  b->counter = BN_BLINDING_COUNTER - 1;
}

namespace {

// Sets up a matched pair in Montgomery form, so that one Montgomery multiplication with an
// ordinary number gives an ordinary product. With n=33, e=3, d=7 and A=2, the factor is 2^3 = 8:
// input 5 becomes 40 mod 33 = 7, 7^7 mod 33 is 28, and 28 times the inverse of 2, which is 17,
// gives 14, the same as 5^7 mod 33.
int blinding_refresh(BN_BLINDING* b, const BIGNUM* e, const BIGNUM* d_fixed, const BN_MONT_CTX* mont, BN_CTX* ctx) {
  int no_inverse;
  // The range starts at 1 because zero has no inverse.
  if (!BN_rand_range_ex(b->A, 1, &mont->N)) return 0;
  if (e != nullptr) {
    // Ai = A^-1·R: the inverse of A·R^-1, then A = (A^e)·R.
    if (!BN_from_montgomery(b->Ai, b->A, mont, ctx) || !BN_mod_inverse_blinded(b->Ai, &no_inverse, b->Ai, mont, ctx) ||
        !BN_mod_exp_mont(b->A, b->A, e, &mont->N, ctx, mont) || !BN_to_montgomery(b->A, b->A, mont, ctx)) {
      return 0;
    }
    return 1;
  }
  // Without e: Ai = (A^d)^-1·R and A = A·R.
  if (!BN_mod_exp_mont_consttime(b->Ai, b->A, d_fixed, &mont->N, ctx, mont) ||
      !BN_from_montgomery(b->Ai, b->Ai, mont, ctx) || !BN_mod_inverse_blinded(b->Ai, &no_inverse, b->Ai, mont, ctx) ||
      !BN_to_montgomery(b->A, b->A, mont, ctx)) {
    return 0;
  }
  return 1;
}

}  // namespace

// Blinds n in place and moves the pair on by one use. If the limit were 4, the uses would run
// refresh, square, square, square, refresh.
int BN_BLINDING_convert(BIGNUM* n, BN_BLINDING* b, const BIGNUM* e, const BIGNUM* d_fixed, const BN_MONT_CTX* mont,
                        BN_CTX* ctx) {
  const unsigned counter = b->counter;
  b->counter = counter + 1;
  int ok;
  if (counter == BN_BLINDING_COUNTER - 1) {
    ok = blinding_refresh(b, e, d_fixed, mont, ctx);
    if (ok) b->counter = 0;
  } else {
    // Squaring both halves keeps them matched, since (A^e)^2 = (A^2)^e, and costs far less than a
    // new exponentiation and inverse.
    ok = BN_mod_mul_montgomery(b->A, b->A, b->A, mont, ctx) && BN_mod_mul_montgomery(b->Ai, b->Ai, b->Ai, mont, ctx);
  }
  if (ok) ok = BN_mod_mul_montgomery(n, n, b->A, mont, ctx);
  if (!ok) {
    // One half may have changed without the other, so the pair is marked for a refresh before its
    // next use.
    b->counter = BN_BLINDING_COUNTER - 1;
    OPENSSL_PUT_ERROR(RSA, ERR_R_INTERNAL_ERROR);
  }
  return ok;
}

// Needs the same b as the preceding convert, with no other convert on it in between, because each
// convert changes Ai.
int BN_BLINDING_invert(BIGNUM* n, const BN_BLINDING* b, BN_MONT_CTX* mont, BN_CTX* ctx) {
  return BN_mod_mul_montgomery(n, n, b->Ai, mont, ctx);
}

namespace {

// Takes a blinding of the key's cache under its write lock; index
// kMaxBlindingsPerRsa marks a temporary one outside the cache.
BN_BLINDING* rsa_blinding_get(RSA* rsa, size_t* index_used) {
  CRYPTO_MUTEX_lock_write(&rsa->lock);
  const uint64_t fork_generation = CRYPTO_get_fork_generation();
  if (fork_generation != rsa->blinding_fork_generation) {
    // A child process never reuses its parent's blinding values.
    for (size_t i = 0; i < rsa->num_blindings; i++) {
      // The refresh assumes that no cached blinding is handed out when the generation changes.
      YWK_ASSERT(rsa->blindings_inuse[i] == 0);
      BN_BLINDING_invalidate(rsa->blindings[i]);
    }
    rsa->blinding_fork_generation = fork_generation;
  }
  for (size_t i = 0; i < rsa->num_blindings; i++) {
    if (rsa->blindings_inuse[i] == 0) {
      rsa->blindings_inuse[i] = 1;
      *index_used = i;
      BN_BLINDING* ret = rsa->blindings[i];
      CRYPTO_MUTEX_unlock_write(&rsa->lock);
      return ret;
    }
  }
  // Grows by doubling when all are taken. The new arrays are filled completely before the old ones
  // are replaced, so a failed allocation leaves the cache as it was.
  if (rsa->num_blindings < kMaxBlindingsPerRsa) {
    size_t new_num = rsa->num_blindings == 0 ? 1 : rsa->num_blindings * 2;
    if (new_num > kMaxBlindingsPerRsa) new_num = kMaxBlindingsPerRsa;
    BN_BLINDING** new_blindings = static_cast<BN_BLINDING**>(OPENSSL_calloc(new_num, sizeof(BN_BLINDING*)));
    unsigned char* new_inuse = static_cast<unsigned char*>(OPENSSL_zalloc(new_num));
    bool ok = new_blindings != nullptr && new_inuse != nullptr;
    size_t made = rsa->num_blindings;
    if (ok) {
      if (rsa->num_blindings > 0) {
        // Copies the pointers, not the blindings, so operations that hold one keep a valid object
        // while the arrays are swapped.
        memcpy(new_blindings, rsa->blindings, rsa->num_blindings * sizeof(BN_BLINDING*));
        memcpy(new_inuse, rsa->blindings_inuse, rsa->num_blindings);
      }
      for (; made < new_num; made++) {
        new_blindings[made] = BN_BLINDING_new();
        if (new_blindings[made] == nullptr) {
          ok = false;
          break;
        }
      }
    }
    if (!ok) {
      if (new_blindings != nullptr) {
        // Frees only the newly made blindings; those below num_blindings still belong to the key.
        for (size_t i = rsa->num_blindings; i < made; i++) BN_BLINDING_free(new_blindings[i]);
      }
      OPENSSL_free(new_blindings);
      OPENSSL_free(new_inuse);
      CRYPTO_MUTEX_unlock_write(&rsa->lock);
      OPENSSL_PUT_ERROR(RSA, ERR_R_INTERNAL_ERROR);
      return nullptr;
    }
    *index_used = rsa->num_blindings;
    new_inuse[*index_used] = 1;
    BN_BLINDING* ret = new_blindings[*index_used];
    OPENSSL_free(rsa->blindings);
    OPENSSL_free(rsa->blindings_inuse);
    rsa->blindings = new_blindings;
    rsa->blindings_inuse = new_inuse;
    rsa->num_blindings = new_num;
    CRYPTO_MUTEX_unlock_write(&rsa->lock);
    return ret;
  }
  CRYPTO_MUTEX_unlock_write(&rsa->lock);
  // The cache is full and busy, so this one is made outside the lock and freed on release.
  BN_BLINDING* ret = BN_BLINDING_new();
  if (ret == nullptr) {
    OPENSSL_PUT_ERROR(RSA, ERR_R_INTERNAL_ERROR);
    return nullptr;
  }
  *index_used = kMaxBlindingsPerRsa;
  return ret;
}

// Cached blindings go back with their counter kept, so the next holder continues the squaring
// sequence. The index must be the one rsa_blinding_get returned.
void rsa_blinding_release(RSA* rsa, BN_BLINDING* blinding, size_t blinding_index) {
  if (blinding_index == kMaxBlindingsPerRsa) {
    BN_BLINDING_free(blinding);
    return;
  }
  CRYPTO_MUTEX_lock_write(&rsa->lock);
  rsa->blindings_inuse[blinding_index] = 0;
  CRYPTO_MUTEX_unlock_write(&rsa->lock);
}

// r = I mod p by one Montgomery reduction and one conversion back; exact when
// I < p·q and q < R of p's context.
int mod_montgomery(BIGNUM* r, const BIGNUM* I, const BIGNUM* p, const BN_MONT_CTX* mont_p, const BIGNUM* q,
                   BN_CTX* ctx) {
  // A Montgomery reduction needs its input below p·R. I < p·q with q < R ensures that, without a
  // division whose time could depend on the primes.
  if (!bn_less_than_montgomery_R(q, mont_p)) {
    OPENSSL_PUT_ERROR(RSA, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  (void)p;
  return BN_from_montgomery(r, I, mont_p, ctx) && BN_to_montgomery(r, r, mont_p, ctx);
}

int mod_exp_crt(BIGNUM* r0, const BIGNUM* I, RSA* rsa, BN_CTX* ctx) {
  YWK_ASSERT(constant_time_declassify_int(BN_ucmp(I, rsa->n) < 0));
  int ret = 0;
  BN_CTX_start(ctx);
  BIGNUM* r1 = BN_CTX_get(ctx);
  BIGNUM* m1 = BN_CTX_get(ctx);
  BIGNUM* mq = BN_CTX_get(ctx);
  BIGNUM* mp = BN_CTX_get(ctx);
  const BIGNUM* n = rsa->n;
  const BIGNUM* p = rsa->p;
  const BIGNUM* q = rsa->q;
  // Testing the last BN_CTX_get is enough, because once one fails the later ones fail too.
  if (mp == nullptr || !mod_montgomery(r1, I, q, rsa->mont_q, p, ctx) ||
      !mod_montgomery(m1, I, p, rsa->mont_p, q, ctx) ||
      !BN_mod_exp_mont_consttime_x2(mq, r1, rsa->dmq1_fixed, q, rsa->mont_q, mp, m1, rsa->dmp1_fixed, p, rsa->mont_p,
                                    ctx) ||
      // Garner: r0 = ((mp - mq mod p)·iqmp mod p)·q + mq.
      !mod_montgomery(r1, mq, p, rsa->mont_p, q, ctx) || !bn_mod_sub_consttime(r0, mp, r1, p, ctx) ||
      !BN_mod_mul_montgomery(r0, r0, rsa->iqmp_mont, rsa->mont_p, ctx) || !bn_mul_consttime(r0, r0, q, ctx) ||
      !bn_uadd_consttime(r0, r0, mq)) {
    goto err;
  }
  bn_assert_fits_in_bytes(r0, BN_num_bytes(n));
  // The sum is at most (p-1)·q + q-1 = n-1, so it needs no reduction and fits the width of n.
  if (!bn_resize_words(r0, n->width)) goto err;
  ret = 1;
err:
  BN_CTX_end(ctx);
  return ret;
}

}  // namespace

// Returns 1 with the result in out, padded to len bytes, or 0 on failure. The key's caches may be
// filled as a side effect.
int rsa_default_private_transform(RSA* rsa, uint8_t* out, const uint8_t* in, size_t len) {
  if (rsa->n == nullptr || rsa->d == nullptr) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_VALUE_MISSING);
    return 0;
  }
  BN_CTX* ctx = BN_CTX_new();
  if (ctx == nullptr) return 0;
  int ret = 0;
  BN_BLINDING* blinding = nullptr;
  size_t blinding_index = 0;
  BN_CTX_start(ctx);
  BIGNUM* f = BN_CTX_get(ctx);
  BIGNUM* result = BN_CTX_get(ctx);
  BIGNUM* check = BN_CTX_get(ctx);
  bool do_blinding;
  if (check == nullptr || BN_bin2bn(in, len, f) == nullptr) goto err;
  // The input is public, so an ordinary comparison will do.
  if (BN_ucmp(f, rsa->n) >= 0) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_DATA_TOO_LARGE_FOR_MODULUS);
    goto err;
  }
  // Must come before the blinding and the exponentiation, which use mont_n and d_fixed, and before
  // iqmp is tested, since freezing may supply it.
  if (!freeze_private_key(rsa, ctx)) {
    OPENSSL_PUT_ERROR(RSA, ERR_R_INTERNAL_ERROR);
    goto err;
  }
  // A key flagged as lacking e is still blinded (with a pair built from d) and
  // its result still checked (by a second exponentiation); only an explicit
  // request turns blinding off.
  do_blinding = (rsa->flags & RSA_BLINDING_OFF) == 0;
  if (rsa->e == nullptr && (rsa->flags & RSA_PUBLIC_EXPONENT_ABSENT) == 0 && do_blinding) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_NO_PUBLIC_EXPONENT);
    goto err;
  }
  if (do_blinding) {
    blinding = rsa_blinding_get(rsa, &blinding_index);
    if (blinding == nullptr) {
      OPENSSL_PUT_ERROR(RSA, ERR_R_INTERNAL_ERROR);
      goto err;
    }
    if (!BN_BLINDING_convert(f, blinding, rsa->e, rsa->d_fixed, rsa->mont_n, ctx)) goto err;
  }
  // The last two conditions are what mod_montgomery demands in each direction. Primes of very
  // different size fail them, and the key then takes the slower path with d alone.
  if (rsa->p != nullptr && rsa->q != nullptr && rsa->e != nullptr && rsa->dmp1 != nullptr && rsa->dmq1 != nullptr &&
      rsa->iqmp != nullptr && bn_less_than_montgomery_R(rsa->q, rsa->mont_p) &&
      bn_less_than_montgomery_R(rsa->p, rsa->mont_q)) {
    if (!mod_exp_crt(result, f, rsa, ctx)) goto err;
  } else {
    if (!BN_mod_exp_mont_consttime(result, f, rsa->d_fixed, rsa->n, ctx, rsa->mont_n)) goto err;
  }
  // Never release a faulty result: check it against e, or without e against a
  // second computation.
  if (rsa->e != nullptr) {
    if (!BN_mod_exp_mont(check, result, rsa->e, rsa->n, ctx, rsa->mont_n)) goto err;
    if (!constant_time_declassify_int(BN_equal_consttime(check, f))) {
      OPENSSL_PUT_ERROR(RSA, ERR_R_INTERNAL_ERROR);
      goto err;
    }
  } else {
    if (!BN_mod_exp_mont_consttime(check, f, rsa->d_fixed, rsa->n, ctx, rsa->mont_n)) goto err;
    if (!constant_time_declassify_int(BN_equal_consttime(check, result))) {
      OPENSSL_PUT_ERROR(RSA, ERR_R_INTERNAL_ERROR);
      goto err;
    }
  }
  if (blinding != nullptr && !BN_BLINDING_invert(result, blinding, rsa->mont_n, ctx)) goto err;
  // The result is at n's width, so it always fits in len bytes.
  if (!BN_bn2bin_padded(out, len, result)) {
    OPENSSL_PUT_ERROR(RSA, ERR_R_INTERNAL_ERROR);
    goto err;
  }
  ret = 1;
err:
  BN_CTX_end(ctx);
  BN_CTX_free(ctx);
  // Runs on failure too; otherwise the cache slot would stay marked in use.
  if (blinding != nullptr) rsa_blinding_release(rsa, blinding, blinding_index);
  return ret;
}

// A method's own transform replaces everything above, so blinding and checking are then up to that
// method.
int rsa_private_transform_no_self_test(RSA* rsa, uint8_t* out, const uint8_t* in, size_t len) {
  if (rsa->meth->private_transform != nullptr) return rsa->meth->private_transform(rsa, out, in, len);
  return rsa_default_private_transform(rsa, out, in, len);
}

int rsa_private_transform(RSA* rsa, uint8_t* out, const uint8_t* in, size_t len) {
  return rsa_private_transform_no_self_test(rsa, out, in, len);
}
