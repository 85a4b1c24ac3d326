// The RSA key object: life cycle, sizes, the checks of its components, and the
// private values cached once under the key's lock.
#include "crypto/rsa/rsa.h"

#include "crypto/bn/internal.h"
#include "crypto/err/err.h"
#include "crypto/evp/pkey.h"
#include "crypto/mem/mem.h"
#include "crypto/rsa/internal.h"

#include <string.h>

// Manages the life of an RSA key object, from a zeroed allocation with one reference to the
// release of its parts when the last reference goes, and judges whether a key's numbers fit
// together. RSA_check_key tests the arithmetic between n, e, d and the primes; RSA_check_fips adds
// limits on e, a compositeness test on n and a trial signature. freeze_private_key derives the
// fixed-width exponents and Montgomery contexts of a private operation once, under the key's write
// lock. rsa_invalidate_key drops those derived values, so that the next freeze rebuilds them.
static_assert(offsetof(RSA, n) == sizeof(void*) && offsetof(RSA, iqmp) == 8 * sizeof(void*) &&
                  offsetof(RSA, pss) == 9 * sizeof(void*),
              "RSA field order: method, n, e, d, p, q, dmp1, dmq1, iqmp, pss");

namespace {

CRYPTO_EX_DATA_CLASS g_rsa_ex_data_class = {0};
// Stays all zero: each slot is null, which sends callers such as RSA_size to the built-in code,
// and a default key starts with no flags.
RSA_METHOD g_default_method;
CRYPTO_once_t g_default_method_once = CRYPTO_ONCE_INIT;

void RSA_get_default_method_init() {
  memset(&g_default_method, 0, sizeof(g_default_method));
}

}  // namespace

const RSA_METHOD* RSA_get_default_method(void) {
  CRYPTO_once(&g_default_method_once, RSA_get_default_method_init);
  return &g_default_method;
}

RSA* RSA_new(void) {
  return RSA_new_method(nullptr);
}

// Works on zeroed memory, so components and caches start null and private_key_frozen starts clear,
// as RSA_free and freeze_private_key require. Returns null when allocation or the method's init
// fails.
RSA* RSA_new_method(const ENGINE* engine) {
  RSA* rsa = static_cast<RSA*>(OPENSSL_zalloc(sizeof(RSA)));
  if (rsa == nullptr) return nullptr;
  if (engine != nullptr) rsa->meth = static_cast<const RSA_METHOD*>(ENGINE_get_RSA(engine));
  // Covers a null engine as well as an engine without an RSA table, so meth is not null from here
  // on.
  if (rsa->meth == nullptr) rsa->meth = RSA_get_default_method();
  rsa->references = 1;
  rsa->flags = rsa->meth->flags;
  CRYPTO_MUTEX_init(&rsa->lock);
  CRYPTO_new_ex_data(&rsa->ex_data);
  // init runs last, when the lock, count and ex_data are usable. A failure is undone by hand
  // because RSA_free would call finish on a key whose init did not succeed.
  if (rsa->meth->init != nullptr && !rsa->meth->init(rsa)) {
    CRYPTO_free_ex_data(&g_rsa_ex_data_class, rsa, &rsa->ex_data);
    CRYPTO_MUTEX_cleanup(&rsa->lock);
    OPENSSL_free(rsa);
    return nullptr;
  }
  return rsa;
}

int RSA_up_ref(RSA* rsa) {
  CRYPTO_refcount_inc(&rsa->references);
  return 1;
}

// Accepts null. Only the caller that brings the count to zero goes on, so the teardown takes no
// lock.
void RSA_free(RSA* rsa) {
  if (rsa == nullptr || !CRYPTO_refcount_dec_and_test_zero(&rsa->references)) return;
  // finish runs first, while the components are still there for it to read.
  if (rsa->meth->finish != nullptr) rsa->meth->finish(rsa);
  CRYPTO_free_ex_data(&g_rsa_ex_data_class, rsa, &rsa->ex_data);
  BN_free(rsa->n);
  BN_free(rsa->e);
  BN_free(rsa->d);
  BN_free(rsa->p);
  BN_free(rsa->q);
  BN_free(rsa->dmp1);
  BN_free(rsa->dmq1);
  BN_free(rsa->iqmp);
  RSASSA_PSS_PARAMS_free(rsa->pss);
  rsa_invalidate_key(rsa);
  CRYPTO_MUTEX_cleanup(&rsa->lock);
  OPENSSL_free(rsa);
}

// Takes no lock, yet frees objects that a running private operation reads without one, so the
// caller must be the key's only user. Pointers are nulled because freeze_private_key rebuilds only
// what it finds null.
void rsa_invalidate_key(RSA* rsa) {
  rsa->private_key_frozen = 0;
  BN_MONT_CTX_free(rsa->mont_n);
  rsa->mont_n = nullptr;
  BN_MONT_CTX_free(rsa->mont_p);
  rsa->mont_p = nullptr;
  BN_MONT_CTX_free(rsa->mont_q);
  rsa->mont_q = nullptr;
  BN_free(rsa->d_fixed);
  rsa->d_fixed = nullptr;
  BN_free(rsa->dmp1_fixed);
  rsa->dmp1_fixed = nullptr;
  BN_free(rsa->dmq1_fixed);
  rsa->dmq1_fixed = nullptr;
  BN_free(rsa->iqmp_mont);
  rsa->iqmp_mont = nullptr;
  for (size_t i = 0; i < rsa->num_blindings; i++) BN_BLINDING_free(rsa->blindings[i]);
  OPENSSL_free(rsa->blindings);
  rsa->blindings = nullptr;
  rsa->num_blindings = 0;
  OPENSSL_free(rsa->blindings_inuse);
  rsa->blindings_inuse = nullptr;
  rsa->blinding_fork_generation = 0;
}

size_t rsa_default_size(const RSA* rsa) {
  return BN_num_bytes(rsa->n);
}

unsigned RSA_size(const RSA* rsa) {
  const size_t ret = rsa->meth->size != nullptr ? rsa->meth->size(rsa) : rsa_default_size(rsa);
  // Guards the narrowing below from size_t to unsigned.
  YWK_ASSERT(ret < UINT32_MAX);
  return static_cast<unsigned>(ret);
}

unsigned RSA_bits(const RSA* rsa) {
  return BN_num_bits(rsa->n);
}

// Reads the method's flags, not the key's copy, so setting this bit in rsa->flags has no effect
// here.
int RSA_is_opaque(const RSA* rsa) {
  return rsa->meth != nullptr && (rsa->meth->flags & RSA_OPAQUE_KEY) != 0;
}

// Judges n and e alone and queues an error for each refusal. It says nothing about the factors of
// n.
int is_public_component_of_rsa_key_good(const RSA* key) {
  if (key->n == nullptr) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_VALUE_MISSING);
    return 0;
  }
  if (BN_num_bits(key->n) > 16384) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_MODULUS_TOO_LARGE);
    return 0;
  }
  if (!BN_is_odd(key->n) || BN_is_negative(key->n)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_RSA_PARAMETERS);
    return 0;
  }
  if (key->e == nullptr) {
    if (key->flags & RSA_PUBLIC_EXPONENT_ABSENT) return 1;
    OPENSSL_PUT_ERROR(RSA, RSA_R_VALUE_MISSING);
    return 0;
  }
  const unsigned e_bits = BN_num_bits(key->e);
  // At least two bits excludes 1, which makes 3 the smallest exponent accepted.
  if (!BN_is_odd(key->e) || BN_is_negative(key->e) || e_bits < 2) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_E_VALUE);
    return 0;
  }
  // With this flag e may have any size below n; without it the limit is 33 bits, so 65537 (17
  // bits) and 2^32+1 (33 bits) both pass.
  if (key->flags & RSA_LARGE_EXPONENT_ALLOWED) {
    if (BN_ucmp(key->n, key->e) <= 0) {
      OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_E_VALUE);
      return 0;
    }
    return 1;
  }
  if (e_bits > 33) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_E_VALUE);
    return 0;
  }
  return 1;
}

// Accepts three shapes: n and e with an optional d, n and d without e, or a full key with both
// primes. Only the last has its arithmetic tested. It reads the components without taking the
// lock.
int RSA_check_key(const RSA* key) {
  if (key->n == nullptr) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_RSA_PARAMETERS);
    return 0;
  }
  const bool crt_any = key->dmp1 != nullptr || key->dmq1 != nullptr || key->iqmp != nullptr;
  const bool crt_all = key->dmp1 != nullptr && key->dmq1 != nullptr && key->iqmp != nullptr;
  // Without primes d cannot be tested against e here, so a lone d is accepted unverified, while a
  // stray q or CRT value is refused.
  if (key->e != nullptr && key->p == nullptr) {
    if (key->q != nullptr || crt_any) {
      OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_RSA_PARAMETERS);
      return 0;
    }
    return is_public_component_of_rsa_key_good(key);
  }
  if (key->e == nullptr) {
    if (key->d == nullptr || key->p != nullptr || key->q != nullptr || crt_any) {
      OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_RSA_PARAMETERS);
      return 0;
    }
    return is_public_component_of_rsa_key_good(key);
  }
  if (key->d == nullptr || key->q == nullptr || (crt_any && !crt_all)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_RSA_PARAMETERS);
    return 0;
  }
  if (!is_public_component_of_rsa_key_good(key)) return 0;

  BN_CTX* ctx = BN_CTX_new();
  if (ctx == nullptr) {
    OPENSSL_PUT_ERROR(RSA, ERR_R_BN_LIB);
    return 0;
  }
  int ok = 0;
  BIGNUM tmp, de, pm1, qm1, dmp1, dmq1;
  BN_init(&tmp);
  BN_init(&de);
  BN_init(&pm1);
  BN_init(&qm1);
  BN_init(&dmp1);
  BN_init(&dmq1);
  // Together with p·q = n, this rules out a factor of 1, so p-1 and q-1 are non-zero divisors
  // further down.
  if (BN_is_negative(key->p) || BN_cmp(key->p, key->n) >= 0 || BN_is_negative(key->q) || BN_cmp(key->q, key->n) >= 0) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_RSA_PARAMETERS);
    goto out;
  }
  if (!bn_mul_consttime(&tmp, key->p, key->q, ctx)) {
    OPENSSL_PUT_ERROR(RSA, ERR_LIB_BN);
    goto out;
  }
  if (BN_cmp(&tmp, key->n) != 0) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_N_NOT_EQUAL_P_Q);
    goto out;
  }
  // d·e must leave 1 modulo p-1 and modulo q-1, which admits a d reduced by (p-1)(q-1) or by their
  // least common multiple. With p=3, q=11, e=3 and d=7, d·e is 21, leaving 1 modulo both 2 and 10.
  // The first remainder goes to tmp because de is still needed for the second division.
  if (!bn_usub_consttime(&pm1, key->p, BN_value_one()) || !bn_usub_consttime(&qm1, key->q, BN_value_one()) ||
      !bn_mul_consttime(&de, key->d, key->e, ctx) ||
      !bn_div_consttime(nullptr, &tmp, &de, &pm1, BN_num_bits(&pm1), ctx) ||
      !bn_div_consttime(nullptr, &de, &de, &qm1, BN_num_bits(&qm1), ctx)) {
    OPENSSL_PUT_ERROR(RSA, ERR_LIB_BN);
    goto out;
  }
  if (!BN_is_one(&tmp) || !BN_is_one(&de)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_D_E_NOT_CONGRUENT_TO_1);
    goto out;
  }
  // For the same key dmp1 is 7 mod 2 = 1, dmq1 is 7 mod 10 = 7, and iqmp is 2, since 11·2 = 22
  // leaves 1 modulo 3.
  if (crt_all) {
    if (!bn_div_consttime(nullptr, &dmp1, key->d, &pm1, BN_num_bits(&pm1), ctx) ||
        !bn_div_consttime(nullptr, &dmq1, key->d, &qm1, BN_num_bits(&qm1), ctx)) {
      OPENSSL_PUT_ERROR(RSA, ERR_LIB_BN);
      goto out;
    }
    if (BN_cmp(&dmp1, key->dmp1) != 0 || BN_cmp(&dmq1, key->dmq1) != 0) {
      OPENSSL_PUT_ERROR(RSA, RSA_R_CRT_VALUES_INCORRECT);
      goto out;
    }
    // iqmp has to be fully reduced: 5 would also pass the product test for p=3, as 55 leaves 1.
    if (BN_cmp(key->iqmp, key->p) >= 0) {
      OPENSSL_PUT_ERROR(RSA, RSA_R_CRT_VALUES_INCORRECT);
      goto out;
    }
    if (!bn_mul_consttime(&tmp, key->q, key->iqmp, ctx) ||
        !bn_div_consttime(nullptr, &tmp, &tmp, key->p, BN_num_bits(key->p), ctx)) {
      OPENSSL_PUT_ERROR(RSA, ERR_LIB_BN);
      goto out;
    }
    if (!BN_is_one(&tmp)) {
      OPENSSL_PUT_ERROR(RSA, RSA_R_CRT_VALUES_INCORRECT);
      goto out;
    }
  }
  ok = 1;
// Success and failure both end here; the temporaries are initialised before the first jump, so
// they can be freed from any of them.
out:
  BN_free(&tmp);
  BN_free(&de);
  BN_free(&pm1);
  BN_free(&qm1);
  BN_free(&dmp1);
  BN_free(&dmq1);
  BN_CTX_free(ctx);
  return ok;
}

int RSA_check_fips(RSA* key) {
  if (key->n == nullptr || key->e == nullptr) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_RSA_PARAMETERS);
    return 0;
  }
  const bool factors = key->p != nullptr || key->q != nullptr;
  const bool crt_any = key->dmp1 != nullptr || key->dmq1 != nullptr || key->iqmp != nullptr;
  const bool crt_all = key->dmp1 != nullptr && key->dmq1 != nullptr && key->iqmp != nullptr;
  // The allowed shapes are public only, n/e/d, those plus both primes, and those plus all three
  // CRT values.
  const bool valid_set = (key->d == nullptr && !factors && !crt_any) || (key->d != nullptr && !factors && !crt_any) ||
                         (key->d != nullptr && key->p != nullptr && key->q != nullptr && !crt_any) ||
                         (key->d != nullptr && key->p != nullptr && key->q != nullptr && crt_all);
  if (!valid_set) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_RSA_PARAMETERS);
    return 0;
  }
  if (!RSA_check_key(key)) return 0;

  BN_CTX* ctx = BN_CTX_new();
  if (ctx == nullptr) return 0;
  BIGNUM small_gcd;
  BN_init(&small_gcd);
  int ret = 1;
  int primality_result;
  // FIPS 186-4 / SP 800-89: 2^16 < e < 2^256, odd n and e, no small factors, and
  // n composite and not a prime power.
  const unsigned e_bits = BN_num_bits(key->e);
  // Over 16 bits and odd makes 65537 the smallest e. RSA_check_key has already held e to 33 bits
  // unless RSA_LARGE_EXPONENT_ALLOWED is set, so the 256-bit limit matters only for flagged keys.
  if (e_bits <= 16 || e_bits > 256 || !BN_is_odd(key->n) || !BN_is_odd(key->e) ||
      !BN_gcd(&small_gcd, key->n, bn_small_factors(), ctx) || !BN_is_one(&small_gcd) ||
      !BN_enhanced_miller_rabin_primality_test(&primality_result, key->n, 0, ctx, nullptr) ||
      primality_result != PRIMALITY_COMPOSITE_NOT_PRIME_POWER) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_PUBLIC_KEY_VALIDATION_FAILED);
    ret = 0;
  }
  BN_free(&small_gcd);
  BN_CTX_free(ctx);
  if (!ret || key->d == nullptr) return ret;

  // Pairwise consistency: sign one zero byte with SHA-256 and verify it.
  EVP_PKEY* pkey = EVP_PKEY_new();
  EVP_MD_CTX md_ctx;
  EVP_MD_CTX_init(&md_ctx);
  uint8_t* sig = nullptr;
  size_t sig_len = 0;
  const uint8_t msg = 0;
  // The first EVP_DigestSign has a null output and only reports the size to allocate; the second
  // writes the signature and its length.
  if (pkey == nullptr || !EVP_PKEY_set1_RSA(pkey, key) ||
      !EVP_DigestSignInit(&md_ctx, nullptr, EVP_sha256(), nullptr, pkey) ||
      !EVP_DigestSign(&md_ctx, nullptr, &sig_len, &msg, 1) ||
      (sig = static_cast<uint8_t*>(OPENSSL_malloc(sig_len))) == nullptr ||
      !EVP_DigestSign(&md_ctx, sig, &sig_len, &msg, 1)) {
    OPENSSL_PUT_ERROR(RSA, ERR_R_INTERNAL_ERROR);
    ret = 0;
  } else {
    EVP_MD_CTX_cleanse(&md_ctx);
    EVP_MD_CTX_init(&md_ctx);
    if (!EVP_DigestVerifyInit(&md_ctx, nullptr, EVP_sha256(), nullptr, pkey) ||
        !EVP_DigestVerify(&md_ctx, sig, sig_len, &msg, 1)) {
      ret = 0;
    }
  }
  // A failure while signing has already queued an internal error, so that case leaves two errors.
  if (!ret) OPENSSL_PUT_ERROR(RSA, RSA_R_PUBLIC_KEY_VALIDATION_FAILED);
  EVP_MD_CTX_cleanse(&md_ctx);
  OPENSSL_free(sig);
  EVP_PKEY_free(pkey);
  return ret;
}

// Returns 1 once the derived values are ready. On failure the finished ones stay and the flag
// stays clear, so a later call resumes at the first null one. Components changed after a freeze
// need rsa_invalidate_key, or the old values stay in use.
int freeze_private_key(RSA* rsa, BN_CTX* ctx) {
  CRYPTO_MUTEX_lock_read(&rsa->lock);
  const bool frozen = rsa->private_key_frozen;
  CRYPTO_MUTEX_unlock_read(&rsa->lock);
  if (frozen) return 1;
  CRYPTO_MUTEX_lock_write(&rsa->lock);
  int ret = 0;
  // Another thread may have finished the work between the two locks.
  if (rsa->private_key_frozen) {
    ret = 1;
    goto err;
  }
  if (rsa->mont_n == nullptr) {
    rsa->mont_n = BN_MONT_CTX_new_for_modulus(rsa->n, ctx);
    if (rsa->mont_n == nullptr) goto err;
  }
  // Private exponents at the full public width keep every later exponentiation
  // at a fixed width.
  if (rsa->d != nullptr && rsa->d_fixed == nullptr) {
    BIGNUM* d_fixed = BN_dup(rsa->d);
    if (d_fixed == nullptr || !bn_resize_words(d_fixed, rsa->mont_n->N.width)) {
      BN_free(d_fixed);
      goto err;
    }
    rsa->d_fixed = d_fixed;
  }
  // The CRT values are built only when e is present, matching the transform, which takes the CRT
  // path only then.
  if (rsa->e != nullptr && rsa->p != nullptr && rsa->q != nullptr) {
    if (rsa->mont_p == nullptr) {
      rsa->mont_p = BN_MONT_CTX_new_consttime(rsa->p, ctx);
      if (rsa->mont_p == nullptr) goto err;
    }
    if (rsa->mont_q == nullptr) {
      rsa->mont_q = BN_MONT_CTX_new_consttime(rsa->q, ctx);
      if (rsa->mont_q == nullptr) goto err;
    }
    if (rsa->dmp1 != nullptr && rsa->dmq1 != nullptr) {
      // The result goes into the key's own iqmp, not a cache field, so rsa_invalidate_key leaves
      // it in place.
      if (rsa->iqmp == nullptr) {
        BIGNUM* iqmp = BN_new();
        if (iqmp == nullptr || !bn_mod_inverse_secret_prime(iqmp, rsa->q, rsa->p, ctx, rsa->mont_p)) {
          BN_free(iqmp);
          goto err;
        }
        rsa->iqmp = iqmp;
      }
      if (rsa->dmp1_fixed == nullptr) {
        BIGNUM* dmp1_fixed = BN_dup(rsa->dmp1);
        if (dmp1_fixed == nullptr || !bn_resize_words(dmp1_fixed, rsa->mont_p->N.width)) {
          BN_free(dmp1_fixed);
          goto err;
        }
        rsa->dmp1_fixed = dmp1_fixed;
      }
      if (rsa->dmq1_fixed == nullptr) {
        BIGNUM* dmq1_fixed = BN_dup(rsa->dmq1);
        if (dmq1_fixed == nullptr || !bn_resize_words(dmq1_fixed, rsa->mont_q->N.width)) {
          BN_free(dmq1_fixed);
          goto err;
        }
        rsa->dmq1_fixed = dmq1_fixed;
      }
      if (rsa->iqmp_mont == nullptr) {
        BIGNUM* iqmp_mont = BN_new();
        if (iqmp_mont == nullptr || !BN_to_montgomery(iqmp_mont, rsa->iqmp, rsa->mont_p, ctx)) {
          BN_free(iqmp_mont);
          goto err;
        }
        rsa->iqmp_mont = iqmp_mont;
      }
    }
  }
  // Set last, under the write lock: whoever sees it may then read the derived values without
  // locking.
  rsa->private_key_frozen = 1;
  ret = 1;
err:
  CRYPTO_MUTEX_unlock_write(&rsa->lock);
  return ret;
}
