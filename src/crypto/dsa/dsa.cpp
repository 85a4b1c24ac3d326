// DSA: the key object and its checks, parameter generation (FIPS 186-2
// appendix 2, with SHA-224 and SHA-256 for the longer q), key generation,
// signing and verification, and the DER forms.
#include "crypto/dsa/dsa.h"

#include "crypto/bn/internal.h"
#include "crypto/err/err.h"
#include "crypto/mem/mem.h"
#include "crypto/rand/rand.h"

#include <string.h>

// Parameters come from dsa_internal_paramgen or DSA_parse_parameters, DSA_generate_key adds the
// key pair, and signing and verification then read the same object. Key generation, signing,
// verification and parameter parsing each go through dsa_check_key, which tests sizes and ranges
// but not primality. Signing and verification take a const key yet may fill its cached Montgomery
// contexts, which is why those writes go through the key's lock. Functions with several resources
// release them at a single err label, so everything freed there must be initialised before the
// first jump.
static_assert(offsetof(DSA, q) == sizeof(void*) && offsetof(DSA, priv_key) == 4 * sizeof(void*),
              "DSA field order: p, q, g, pub_key, priv_key");

namespace {
CRYPTO_EX_DATA_CLASS g_ex_data_class = {0};
// Attempts 0 to 32 do the work; reaching 33 reports an error.
constexpr int kMaxSignAttempts = 33;
}  // namespace

DSA* DSA_new(void) {
  // Zeroed memory leaves every number and Montgomery context null, which the rest of the code
  // reads as "not set".
  DSA* dsa = static_cast<DSA*>(OPENSSL_zalloc(sizeof(DSA)));
  if (dsa == nullptr) return nullptr;
  dsa->references = 1;
  CRYPTO_MUTEX_init(&dsa->method_mont_lock);
  CRYPTO_new_ex_data(&dsa->ex_data);
  return dsa;
}

void DSA_free(DSA* dsa) {
  // Only the call that drops the last reference goes on to release anything.
  if (dsa == nullptr || !CRYPTO_refcount_dec_and_test_zero(&dsa->references)) return;
  // Runs first, while the key's fields are still intact, because the key itself is passed along.
  CRYPTO_free_ex_data(&g_ex_data_class, dsa, &dsa->ex_data);
  BN_clear_free(dsa->p);
  BN_clear_free(dsa->q);
  BN_clear_free(dsa->g);
  BN_clear_free(dsa->pub_key);
  BN_clear_free(dsa->priv_key);
  BN_MONT_CTX_free(dsa->method_mont_p);
  BN_MONT_CTX_free(dsa->method_mont_q);
  CRYPTO_MUTEX_cleanup(&dsa->method_mont_lock);
  OPENSSL_free(dsa);
}

int dsa_check_key(const DSA* dsa) {
  if (dsa->p == nullptr || dsa->q == nullptr || dsa->g == nullptr) {
    OPENSSL_PUT_ERROR(DSA, DSA_R_MISSING_PARAMETERS);
    return 0;
  }
  // Both moduli must be odd because Montgomery arithmetic works only with an odd modulus. Zero and
  // values at or above the modulus are refused for g as well.
  if (BN_is_negative(dsa->p) || BN_is_negative(dsa->q) || BN_is_zero(dsa->p) || BN_is_zero(dsa->q) ||
      !BN_is_odd(dsa->p) || !BN_is_odd(dsa->q) || BN_cmp(dsa->q, dsa->p) >= 0 || BN_is_negative(dsa->g) ||
      BN_is_zero(dsa->g) || BN_cmp(dsa->g, dsa->p) >= 0) {
    OPENSSL_PUT_ERROR(DSA, DSA_R_INVALID_PARAMETERS);
    return 0;
  }
  // Whole-byte sizes matter later: signing and verification cut the digest to q's byte length and
  // rely on that matching its bit length.
  const unsigned q_bits = BN_num_bits(dsa->q);
  if (q_bits != 160 && q_bits != 224 && q_bits != 256) {
    OPENSSL_PUT_ERROR(DSA, DSA_R_BAD_Q_VALUE);
    return 0;
  }
  // Bounds the cost of the exponentiations modulo p.
  if (BN_num_bits(dsa->p) > DSA_MAX_MODULUS_BITS) {
    OPENSSL_PUT_ERROR(DSA, DSA_R_MODULUS_TOO_LARGE);
    return 0;
  }
  // A missing public or private key is accepted here, since an object may hold parameters only.
  // Functions that need one test for it themselves.
  if (dsa->pub_key != nullptr &&
      (BN_is_negative(dsa->pub_key) || BN_is_zero(dsa->pub_key) || BN_cmp(dsa->pub_key, dsa->p) >= 0)) {
    OPENSSL_PUT_ERROR(DSA, DSA_R_INVALID_PARAMETERS);
    return 0;
  }
  // Whether x is in range is public; x is not.
  if (dsa->priv_key != nullptr &&
      (BN_is_negative(dsa->priv_key) ||
       !constant_time_declassify_int(int{!BN_is_zero(dsa->priv_key)} & int{BN_cmp(dsa->priv_key, dsa->q) < 0}))) {
    OPENSSL_PUT_ERROR(DSA, DSA_R_INVALID_PARAMETERS);
    return 0;
  }
  return 1;
}

namespace {

// The seed as a big-endian number plus one, modulo 2^(8·len).
void seed_increment(uint8_t* seed, size_t len) {
  // A byte that wraps to zero carries into the one before it: 00 FF becomes 01 00, and FF FF
  // becomes 00 00.
  for (size_t i = len; i > 0; i--) {
    if (++seed[i - 1] != 0) break;
  }
}

}  // namespace

int dsa_internal_paramgen(DSA* dsa, size_t bits, const EVP_MD* evpmd, const uint8_t* seed_in, size_t seed_len,
                          int* out_counter, unsigned long* out_h, BN_GENCB* cb) {
  if (bits > DSA_MAX_MODULUS_BITS) {
    OPENSSL_PUT_ERROR(DSA, DSA_R_INVALID_PARAMETERS);
    return 0;
  }
  // The digest size sets the size of q: a 20-byte digest gives 160 bits. The assertion keeps it
  // within the 32-byte buffers below.
  const size_t qsize = EVP_MD_size(evpmd);
  YWK_ASSERT(qsize <= 32);
  uint8_t seed[32], md[32], buf[32], buf2[32];
  if (seed_in != nullptr) {
    // A longer seed is accepted, but only its first qsize bytes are used.
    if (seed_len < qsize) return 0;
    memcpy(seed, seed_in, qsize);
  }
  // Rounds up to a multiple of 64 with a floor of 512, so 1000 becomes 1024.
  bits = bits < 512 ? 512 : (bits + 63) / 64 * 64;
  int ok = 0, counter = 0, h = 2;
  bool seed_given = seed_in != nullptr;
  BN_MONT_CTX* mont = nullptr;
  BN_CTX* ctx = BN_CTX_new();
  if (ctx == nullptr) return 0;
  BN_CTX_start(ctx);
  BIGNUM* r0 = BN_CTX_get(ctx);
  BIGNUM* g = BN_CTX_get(ctx);
  BIGNUM* W = BN_CTX_get(ctx);
  BIGNUM* q = BN_CTX_get(ctx);
  BIGNUM* X = BN_CTX_get(ctx);
  BIGNUM* c = BN_CTX_get(ctx);
  BIGNUM* p = BN_CTX_get(ctx);
  BIGNUM* test = BN_CTX_get(ctx);
  // test is 2^(bits-1), the smallest number with the wanted length. BN_CTX_get keeps failing once
  // it has failed, so checking the last result covers the earlier ones.
  if (test == nullptr || !BN_lshift(test, BN_value_one(), static_cast<int>(bits) - 1)) goto err;
  {
    // Blocks 0 to n are hashed to build W. For 1024 bits and a 20-byte digest, n is 6, and seven
    // blocks give 1120 bits, enough to fill the 1023 kept by the mask.
    const size_t n = (bits - 1) / 160;
    for (;;) {
      // q from a seed: U = H(seed) XOR H(seed + 1), top and bottom bits set.
      for (int attempt = 0;; attempt++) {
        if (!BN_GENCB_call(cb, 0, attempt)) goto err;
        if (!seed_given) RAND_bytes(seed, qsize);
        memcpy(buf, seed, qsize);
        memcpy(buf2, seed, qsize);
        seed_increment(buf, qsize);
        if (!EVP_Digest(seed, qsize, md, nullptr, evpmd, nullptr) ||
            !EVP_Digest(buf, qsize, buf2, nullptr, evpmd, nullptr)) {
          goto err;
        }
        for (size_t i = 0; i < qsize; i++) md[i] ^= buf2[i];
        md[0] |= 0x80;
        md[qsize - 1] |= 0x01;
        if (!BN_bin2bn(md, qsize, q)) goto err;
        // A positive result means probably prime, zero composite and a negative one an error, so
        // the three cases are handled apart.
        const int r = BN_is_prime_fasttest_ex(q, 50, ctx, !seed_given, cb);
        if (r > 0) break;
        if (r != 0) goto err;
        seed_given = false;  // a caller's seed gets one chance
      }
      if (!BN_GENCB_call(cb, 2, 0) || !BN_GENCB_call(cb, 3, 0)) goto err;
      // p ≡ 1 (mod 2q) from V = seed + 1, seed + 2, ...
      memcpy(buf, seed, qsize);
      // This leaves buf at seed + 1, and the loop below increments again before hashing, so the
      // first block of W comes from seed + 2. buf is not reset between counters, so each candidate
      // continues where the last one stopped.
      seed_increment(buf, qsize);
      bool found = false;
      for (counter = 0; counter < 4096; counter++) {
        BN_zero(W);
        for (size_t k = 0; k <= n; k++) {
          seed_increment(buf, qsize);
          if (!EVP_Digest(buf, qsize, md, nullptr, evpmd, nullptr) || !BN_bin2bn(md, qsize, r0) ||
              !BN_lshift(r0, r0, static_cast<int>(qsize * 8 * k)) || !BN_add(W, W, r0)) {
            goto err;
          }
        }
        // X is W with the top bit added, c is X mod 2q, and p = X - (c - 1). For example, q = 11
        // and X = 150 give c = 18 and p = 133, which is 6·22 + 1.
        if (!BN_mask_bits(W, static_cast<int>(bits) - 1) || !BN_copy(X, W) || !BN_add(X, X, test) ||
            !BN_lshift1(r0, q) || !BN_mod_mul(c, X, BN_value_one(), r0, ctx) || !BN_sub(r0, c, BN_value_one()) ||
            !BN_sub(p, X, r0)) {
          goto err;
        }
        // Subtracting c - 1 can drop p below the wanted length; such a candidate is skipped
        // without a primality test.
        if (BN_cmp(p, test) >= 0) {
          const int r = BN_is_prime_fasttest_ex(p, 50, ctx, 1, cb);
          if (r > 0) {
            found = true;
            break;
          }
          if (r != 0) goto err;
        }
        if (counter + 1 < 4096 && !BN_GENCB_call(cb, 0, counter + 1)) goto err;
      }
      if (found) break;
      // After 4096 failed candidates the search starts over with a new random seed and a new q.
      seed_given = false;
    }
  }
  if (!BN_GENCB_call(cb, 2, 1)) goto err;
  // g = h^((p-1)/q) for the first h that does not give 1.
  if (!BN_sub(test, p, BN_value_one()) || !BN_div(r0, nullptr, test, q, ctx)) goto err;
  mont = BN_MONT_CTX_new_for_modulus(p, ctx);
  if (mont == nullptr || !BN_set_word(test, h)) goto err;
  for (;;) {
    if (!BN_mod_exp_mont(g, test, r0, p, ctx, mont)) goto err;
    if (!BN_is_one(g)) break;
    if (!BN_add_word(test, 1)) goto err;
    h++;
  }
  if (!BN_GENCB_call(cb, 3, 1)) goto err;
  {
    // The results belong to ctx and go away with it, so the key needs copies. All three are made
    // before the old values are freed, so a failed allocation leaves the key's parameters
    // untouched.
    BIGNUM* new_p = BN_dup(p);
    BIGNUM* new_q = BN_dup(q);
    BIGNUM* new_g = BN_dup(g);
    if (new_p == nullptr || new_q == nullptr || new_g == nullptr) {
      BN_free(new_p);
      BN_free(new_q);
      BN_free(new_g);
      goto err;
    }
    BN_free(dsa->p);
    BN_free(dsa->q);
    BN_free(dsa->g);
    dsa->p = new_p;
    dsa->q = new_q;
    dsa->g = new_g;
  }
  if (out_counter != nullptr) *out_counter = counter;
  if (out_h != nullptr) *out_h = static_cast<unsigned long>(h);
  ok = 1;
err:
  BN_CTX_end(ctx);
  BN_CTX_free(ctx);
  BN_MONT_CTX_free(mont);
  OPENSSL_cleanse(seed, sizeof(seed));
  return ok;
}

int DSA_generate_key(DSA* dsa) {
  if (!dsa_check_key(dsa)) return 0;
  int ok = 0;
  BN_CTX* ctx = BN_CTX_new();
  // New numbers throughout: a failure leaves the key as it was.
  BIGNUM* priv_key = BN_new();
  BIGNUM* pub_key = BN_new();
  // The private key is drawn from [1, q) and the public key is g^priv_key mod p. The exponent is
  // secret, hence the constant-time exponentiation.
  if (ctx == nullptr || priv_key == nullptr || pub_key == nullptr || !BN_rand_range_ex(priv_key, 1, dsa->q) ||
      !BN_MONT_CTX_set_locked(&dsa->method_mont_p, const_cast<CRYPTO_MUTEX*>(&dsa->method_mont_lock), dsa->p, ctx) ||
      !BN_mod_exp_mont_consttime(pub_key, dsa->g, priv_key, dsa->p, ctx, dsa->method_mont_p)) {
    goto err;
  }
  BN_free(dsa->priv_key);
  BN_free(dsa->pub_key);
  dsa->priv_key = priv_key;
  dsa->pub_key = pub_key;
  // The key owns both numbers now; clearing the locals stops the cleanup below from freeing them.
  priv_key = pub_key = nullptr;
  ok = 1;
err:
  BN_free(priv_key);
  BN_free(pub_key);
  BN_CTX_free(ctx);
  return ok;
}

DSA_SIG* DSA_SIG_new(void) {
  return static_cast<DSA_SIG*>(OPENSSL_zalloc(sizeof(DSA_SIG)));
}

void DSA_SIG_free(DSA_SIG* sig) {
  if (sig == nullptr) return;
  BN_free(sig->r);
  BN_free(sig->s);
  OPENSSL_free(sig);
}

namespace {

// r = a mod m for a < 2m with m at a's width (q has a multiple of 8 bits).
int mod_once(BIGNUM* r, const BIGNUM* a, const BIGNUM* m, BN_CTX* ctx) {
  BN_CTX_start(ctx);
  BIGNUM* tmp = BN_CTX_get(ctx);
  // One subtraction is enough because q has its top bit set: a digest cut to q's length is below
  // 2^160 for a 160-bit q, which is at most 2q.
  const int ok = tmp != nullptr && bn_wexpand(tmp, m->width) && BN_copy(r, a) && bn_resize_words(r, m->width);
  if (ok) bn_reduce_once_in_place(r->d, 0, m->d, tmp->d, m->width);
  BN_CTX_end(ctx);
  return ok;
}

}  // namespace

DSA_SIG* DSA_do_sign(const uint8_t* digest, size_t digest_len, const DSA* dsa) {
  if (!dsa_check_key(dsa)) return nullptr;
  if (dsa->priv_key == nullptr) {
    OPENSSL_PUT_ERROR(DSA, DSA_R_MISSING_PARAMETERS);
    return nullptr;
  }
  BIGNUM m, xr, kinv, r, s, k;
  // All six are initialised before the first jump to err, where each one is cleared.
  BN_init(&m);
  BN_init(&xr);
  BN_init(&kinv);
  BN_init(&r);
  BN_init(&s);
  BN_init(&k);
  DSA_SIG* ret = nullptr;
  BN_CTX* ctx = BN_CTX_new();
  CRYPTO_MUTEX* lock = const_cast<CRYPTO_MUTEX*>(&dsa->method_mont_lock);
  DSA* mutable_dsa = const_cast<DSA*>(dsa);
  if (ctx == nullptr) goto err;
  // Each attempt draws a fresh k. Malformed parameters that pass dsa_check_key could give a zero r
  // or s every time, and the bound turns that into an error instead of an endless loop.
  for (int attempt = 0;; attempt++) {
    if (attempt == kMaxSignAttempts) {
      OPENSSL_PUT_ERROR(DSA, DSA_R_TOO_MANY_ITERATIONS);
      goto err;
    }
    // k uniform in [1, q); r = (g^k mod p) mod q, public from here on.
    if (!BN_rand_range_ex(&k, 1, dsa->q) || !BN_MONT_CTX_set_locked(&mutable_dsa->method_mont_p, lock, dsa->p, ctx) ||
        !BN_MONT_CTX_set_locked(&mutable_dsa->method_mont_q, lock, dsa->q, ctx) ||
        !BN_mod_exp_mont_consttime(&r, dsa->g, &k, dsa->p, ctx, dsa->method_mont_p)) {
      OPENSSL_PUT_ERROR(DSA, ERR_R_BN_LIB);
      goto err;
    }
    // The inverse is taken by an exponentiation that relies on q being prime, so that its timing
    // does not depend on k. Anyone who learns k can compute the private key from the signature.
    if (!BN_div(nullptr, &r, &r, dsa->q, ctx) ||
        !bn_mod_inverse_secret_prime(&kinv, &k, dsa->q, ctx, dsa->method_mont_q)) {
      OPENSSL_PUT_ERROR(DSA, ERR_R_BN_LIB);
      goto err;
    }
    // m = leftmost bytes of the digest, reduced once modulo q.
    size_t q_len = BN_num_bytes(dsa->q);
    if (digest_len > q_len) digest_len = q_len;
    // Multiplying one operand in Montgomery form by a plain one cancels the factor, so xr and s
    // come out as ordinary numbers. The addition needs both inputs below q, which is why m is
    // reduced first.
    if (BN_bin2bn(digest, digest_len, &m) == nullptr || !mod_once(&m, &m, dsa->q, ctx) ||
        // s = k^-1·(m + x·r) mod q in Montgomery form at q's width.
        !BN_to_montgomery(&xr, dsa->priv_key, dsa->method_mont_q, ctx) ||
        !BN_mod_mul_montgomery(&xr, &xr, &r, dsa->method_mont_q, ctx) ||
        !bn_mod_add_consttime(&s, &xr, &m, dsa->q, ctx) || !BN_to_montgomery(&kinv, &kinv, dsa->method_mont_q, ctx) ||
        !BN_mod_mul_montgomery(&s, &s, &kinv, dsa->method_mont_q, ctx)) {
      OPENSSL_PUT_ERROR(DSA, ERR_R_BN_LIB);
      goto err;
    }
    // The single & evaluates both tests without a branch between them, so only the combined
    // outcome is revealed.
    if (constant_time_declassify_int(int{!BN_is_zero(&r)} & int{!BN_is_zero(&s)})) break;
  }
  // r and s are the public signature.
  CONSTTIME_DECLASSIFY(r.d, r.width * sizeof(BN_ULONG));
  CONSTTIME_DECLASSIFY(s.d, s.width * sizeof(BN_ULONG));
  ret = DSA_SIG_new();
  if (ret == nullptr) goto err;
  ret->r = BN_dup(&r);
  ret->s = BN_dup(&s);
  if (ret->r == nullptr || ret->s == nullptr) {
    DSA_SIG_free(ret);
    ret = nullptr;
    goto err;
  }
  bn_set_minimal_width(ret->r);
  bn_set_minimal_width(ret->s);
err:
  if (ret == nullptr) OPENSSL_PUT_ERROR(DSA, ERR_R_BN_LIB);
  BN_CTX_free(ctx);
  BN_clear_free(&m);
  BN_clear_free(&xr);
  BN_clear_free(&kinv);
  BN_clear_free(&r);
  BN_clear_free(&s);
  BN_clear_free(&k);
  return ret;
}

int DSA_do_verify(const uint8_t* digest, size_t digest_len, const DSA_SIG* sig, const DSA* dsa) {
  int valid;
  // The result is 1 for a valid signature, 0 for an invalid one and -1 for an error. As -1 also
  // counts as true, callers must compare with 1.
  if (!DSA_do_check_signature(&valid, digest, digest_len, sig, dsa)) return -1;
  return valid;
}

int DSA_do_check_signature(int* out_valid, const uint8_t* digest, size_t digest_len, const DSA_SIG* sig,
                           const DSA* dsa) {
  *out_valid = 0;
  if (!dsa_check_key(dsa)) return 0;
  if (dsa->pub_key == nullptr) {
    OPENSSL_PUT_ERROR(DSA, DSA_R_MISSING_PARAMETERS);
    return 0;
  }
  if (sig->r == nullptr || sig->s == nullptr) {
    OPENSSL_PUT_ERROR(DSA, DSA_R_MISSING_PARAMETERS);
    return 0;
  }
  // A value out of range is a bad signature, not an error.
  if (BN_is_zero(sig->r) || BN_is_negative(sig->r) || BN_ucmp(sig->r, dsa->q) >= 0 || BN_is_zero(sig->s) ||
      BN_is_negative(sig->s) || BN_ucmp(sig->s, dsa->q) >= 0) {
    return 1;
  }
  int ret = 0;
  BN_CTX* ctx = BN_CTX_new();
  BIGNUM u1, u2, t1;
  BN_init(&u1);
  BN_init(&u2);
  BN_init(&t1);
  if (ctx == nullptr) goto err;
  {
    // With w = s^-1, u1 = m·w and u2 = r·w, the signature holds if (g^u1 · pub_key^u2 mod p) mod q
    // equals r. In toy numbers, p = 23, q = 11, g = 4, pub_key = 18, m = 2, r = s = 1 give u1 = 2,
    // u2 = 1, then 16·18 mod 23 = 12, and 12 mod 11 = 1.
    if (BN_mod_inverse(&u2, sig->s, dsa->q, ctx) == nullptr) goto err;
    const size_t q_bits = BN_num_bits(dsa->q);
    // Must match the truncation done when signing.
    if (digest_len > q_bits / 8) digest_len = q_bits / 8;
    if (BN_bin2bn(digest, digest_len, &u1) == nullptr || !BN_mod_mul(&u1, &u1, &u2, dsa->q, ctx) ||
        !BN_mod_mul(&u2, sig->r, &u2, dsa->q, ctx) ||
        !BN_MONT_CTX_set_locked(&const_cast<DSA*>(dsa)->method_mont_p,
                                const_cast<CRYPTO_MUTEX*>(&dsa->method_mont_lock), dsa->p, ctx) ||
        !BN_mod_exp2_mont(&t1, dsa->g, &u1, dsa->pub_key, &u2, dsa->p, ctx, dsa->method_mont_p) ||
        !BN_div(nullptr, &u1, &t1, dsa->q, ctx)) {
      goto err;
    }
    *out_valid = BN_ucmp(&u1, sig->r) == 0;
    ret = 1;
  }
err:
  if (ret != 1) OPENSSL_PUT_ERROR(DSA, ERR_R_BN_LIB);
  BN_CTX_free(ctx);
  BN_free(&u1);
  BN_free(&u2);
  BN_free(&t1);
  return ret;
}

namespace {

size_t der_len_len(size_t len) {
  // Short form takes one byte; longer lengths take a count byte plus the length itself, so 200
  // needs 2 bytes and 300 needs 3.
  if (len < 0x80) return 1;
  size_t ret = 1;
  while (len > 0) {
    ret++;
    len >>= 8;
  }
  return ret;
}

int parse_integer(CBS* cbs, BIGNUM** out) {
  // The new number is stored in the caller's structure even if parsing then fails, so freeing that
  // structure releases it. A non-null *out would be overwritten and leaked.
  YWK_ASSERT(*out == nullptr);
  *out = BN_new();
  return *out != nullptr && BN_parse_asn1_unsigned(cbs, *out);
}

int marshal_integer(CBB* cbb, const BIGNUM* bn) {
  if (bn == nullptr) {
    OPENSSL_PUT_ERROR(DSA, ERR_R_NULL_ARGUMENT);
    return 0;
  }
  return BN_marshal_asn1(cbb, bn);
}

}  // namespace

int DSA_size(const DSA* dsa) {
  if (dsa->q == nullptr) return 0;
  const size_t order_len = BN_num_bytes(dsa->q);
  // An INTEGER of up to order_len + 1 bytes, twice, in a SEQUENCE.
  const size_t integer_len = 1 + der_len_len(order_len + 1) + 1 + order_len;
  if (integer_len < order_len) return 0;
  const size_t value_len = 2 * integer_len;
  if (value_len < integer_len) return 0;
  const size_t ret = 1 + der_len_len(value_len) + value_len;
  if (ret < value_len || ret > 0x7fffffff) return 0;
  return static_cast<int>(ret);
}

DSA_SIG* DSA_SIG_parse(CBS* cbs) {
  DSA_SIG* ret = DSA_SIG_new();
  if (ret == nullptr) return nullptr;
  CBS child;
  // Bytes left inside the SEQUENCE are an error; bytes after it stay in cbs for the caller.
  if (!CBS_get_asn1(cbs, &child, CBS_ASN1_SEQUENCE) || !parse_integer(&child, &ret->r) ||
      !parse_integer(&child, &ret->s) || CBS_len(&child) != 0) {
    OPENSSL_PUT_ERROR(DSA, DSA_R_DECODE_ERROR);
    DSA_SIG_free(ret);
    return nullptr;
  }
  return ret;
}

int DSA_SIG_marshal(CBB* cbb, const DSA_SIG* sig) {
  CBB child;
  // The flush fills in the length of the SEQUENCE, so it has to follow both integers.
  if (!CBB_add_asn1(cbb, &child, CBS_ASN1_SEQUENCE) || !marshal_integer(&child, sig->r) ||
      !marshal_integer(&child, sig->s) || !CBB_flush(cbb)) {
    OPENSSL_PUT_ERROR(DSA, DSA_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

DSA* DSA_parse_parameters(CBS* cbs) {
  DSA* ret = DSA_new();
  if (ret == nullptr) return nullptr;
  CBS child;
  if (!CBS_get_asn1(cbs, &child, CBS_ASN1_SEQUENCE) || !parse_integer(&child, &ret->p) ||
      !parse_integer(&child, &ret->q) || !parse_integer(&child, &ret->g) || CBS_len(&child) != 0) {
    OPENSSL_PUT_ERROR(DSA, DSA_R_DECODE_ERROR);
    DSA_free(ret);
    return nullptr;
  }
  // dsa_check_key has already queued its own error, so none is added here.
  if (!dsa_check_key(ret)) {
    DSA_free(ret);
    return nullptr;
  }
  return ret;
}

int DSA_marshal_parameters(CBB* cbb, const DSA* dsa) {
  CBB child;
  // The order p, q, g must stay the same as in DSA_parse_parameters.
  if (!CBB_add_asn1(cbb, &child, CBS_ASN1_SEQUENCE) || !marshal_integer(&child, dsa->p) ||
      !marshal_integer(&child, dsa->q) || !marshal_integer(&child, dsa->g) || !CBB_flush(cbb)) {
    OPENSSL_PUT_ERROR(DSA, DSA_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}
