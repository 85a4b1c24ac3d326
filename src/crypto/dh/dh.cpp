// Diffie-Hellman over a prime field: the object, checks, parameter and key
// generation, the shared secret, and PKCS #3 DHParameter.
#include "crypto/dh/dh.h"

#include "crypto/bn/internal.h"
#include "crypto/err/err.h"
#include "crypto/mem/mem.h"

#include <string.h>

// Keeps a reference-counted Diffie-Hellman object and runs key generation and key agreement on it.
// Parameters arrive through DH_set0_pqg, DH_parse_parameters or DH_generate_parameters_ex;
// dh_check_params_fast then gates each operation that exponentiates. DH_generate_key fills in the
// key pair, and the compute functions check the peer value, raise it to the private key and reject
// degenerate results. The secret-exponent operations share one Montgomery context for p, cached in
// the object under a lock, so it must be dropped whenever p is replaced.
static_assert(offsetof(DH, g) == sizeof(void*) && offsetof(DH, priv_key) == 4 * sizeof(void*),
              "DH field order: p, g, q, pub_key, priv_key");

DH* DH_new(void) {
  // Zeroed memory makes every number null and priv_length 0, which later code reads as "not set"
  // and "default private key range".
  DH* dh = static_cast<DH*>(OPENSSL_zalloc(sizeof(DH)));
  if (dh == nullptr) return nullptr;
  CRYPTO_MUTEX_init(&dh->method_mont_p_lock);
  dh->references = 1;
  return dh;
}

void DH_free(DH* dh) {
  // Only the call that drops the last reference goes on to release the members.
  if (dh == nullptr || !CRYPTO_refcount_dec_and_test_zero(&dh->references)) return;
  BN_MONT_CTX_free(dh->method_mont_p);
  BN_clear_free(dh->p);
  BN_clear_free(dh->g);
  BN_clear_free(dh->q);
  BN_clear_free(dh->pub_key);
  BN_clear_free(dh->priv_key);
  CRYPTO_MUTEX_cleanup(&dh->method_mont_p_lock);
  OPENSSL_free(dh);
}

unsigned DH_bits(const DH* dh) {
  return BN_num_bits(dh->p);
}

int DH_size(const DH* dh) {
  return static_cast<int>(BN_num_bytes(dh->p));
}

const BIGNUM* DH_get0_pub_key(const DH* dh) {
  return dh->pub_key;
}
const BIGNUM* DH_get0_p(const DH* dh) {
  return dh->p;
}
const BIGNUM* DH_get0_q(const DH* dh) {
  return dh->q;
}
const BIGNUM* DH_get0_g(const DH* dh) {
  return dh->g;
}

// On success the object owns each non-null argument. A null argument keeps the present value, but
// p and g must each be set already or supplied now. On a 0 return nothing has changed and the
// caller still owns all three.
int DH_set0_pqg(DH* dh, BIGNUM* p, BIGNUM* q, BIGNUM* g) {
  if ((dh->p == nullptr && p == nullptr) || (dh->g == nullptr && g == nullptr)) return 0;
  if (p != nullptr) {
    BN_free(dh->p);
    dh->p = p;
  }
  if (q != nullptr) {
    BN_free(dh->q);
    dh->q = q;
  }
  if (g != nullptr) {
    BN_free(dh->g);
    dh->g = g;
  }
  // The cached context belongs to the old p.
  BN_MONT_CTX_free(dh->method_mont_p);
  // BN_MONT_CTX_set_locked rebuilds the context for the new p at the next key operation.
  dh->method_mont_p = nullptr;
  return 1;
}

// Cheap range checks only; primality is not tested. p must be odd for Montgomery arithmetic and at
// most DH_MAX_MODULUS_BITS long, which bounds the work. g must lie in 1 to p - 1, and q, when
// present, must not exceed p.
int dh_check_params_fast(const DH* dh) {
  if (dh->p == nullptr || dh->g == nullptr || BN_is_negative(dh->p) || !BN_is_odd(dh->p) ||
      BN_num_bits(dh->p) > DH_MAX_MODULUS_BITS ||
      (dh->q != nullptr && (BN_is_negative(dh->q) || BN_ucmp(dh->q, dh->p) > 0)) || BN_is_negative(dh->g) ||
      BN_is_zero(dh->g) || BN_ucmp(dh->g, dh->p) >= 0) {
    OPENSSL_PUT_ERROR(DH, DH_R_INVALID_PARAMETERS);
    return 0;
  }
  return 1;
}

// The return value says whether the check could run; the verdict is in out_flags, where 0 means
// acceptable. Callers must test both. With p = 23 and q = 11, the value 2 gives no flag since 2^11
// mod 23 = 1, while 5 gives 22 and so DH_PUB_NOT_IN_SUBGROUP.
int DH_check_pub_key(const DH* dh, const BIGNUM* pub_key, int* out_flags) {
  *out_flags = 0;
  if (!dh_check_params_fast(dh)) return 0;
  BN_CTX* ctx = BN_CTX_new();
  if (ctx == nullptr) return 0;
  int ok = 0;
  BN_CTX_start(ctx);
  BIGNUM* tmp = BN_CTX_get(ctx);
  if (tmp == nullptr || !BN_set_word(tmp, 1)) goto err;
  if (BN_cmp(pub_key, tmp) <= 0) *out_flags |= DH_PUB_TOO_SMALL;
  if (!BN_copy(tmp, dh->p) || !BN_sub_word(tmp, 1)) goto err;
  if (BN_cmp(pub_key, tmp) >= 0) *out_flags |= DH_PUB_TOO_LARGE;
  if (dh->q != nullptr) {
    // A value of the order-q subgroup satisfies y^q = 1 (mod p); y is public.
    if (!BN_mod_exp_mont(tmp, pub_key, dh->q, dh->p, ctx, nullptr)) {
      // The exponentiation may refuse an out-of-range value. That is already recorded in the
      // flags, so its error is cleared; a failure on an in-range value is a real one.
      if ((*out_flags & (DH_PUB_TOO_SMALL | DH_PUB_TOO_LARGE)) == 0) goto err;
      ERR_clear_error();
    } else if (!BN_is_one(tmp)) {
      *out_flags |= DH_PUB_NOT_IN_SUBGROUP;
    }
  }
  ok = 1;
err:
  BN_CTX_end(ctx);
  BN_CTX_free(ctx);
  return ok;
}

// An existing private key is kept and only the public value is recomputed from it; otherwise a
// fresh private key is drawn. New numbers are attached to dh only after everything has succeeded.
int DH_generate_key(DH* dh) {
  if (!dh_check_params_fast(dh)) return 0;
  int ok = 0;
  bool generate_new_key = false;
  BIGNUM* pub_key = nullptr;
  BIGNUM* priv_key = nullptr;
  BN_CTX* ctx = BN_CTX_new();
  if (ctx == nullptr) goto err;
  if (dh->priv_key == nullptr) {
    priv_key = BN_new();
    if (priv_key == nullptr) goto err;
    generate_new_key = true;
  } else {
    priv_key = dh->priv_key;
  }
  if (dh->pub_key == nullptr) {
    pub_key = BN_new();
    if (pub_key == nullptr) goto err;
  } else {
    pub_key = dh->pub_key;
  }
  // The context is created on first use under the lock and reused by later operations on this
  // object.
  if (!BN_MONT_CTX_set_locked(&dh->method_mont_p, &dh->method_mont_p_lock, dh->p, ctx)) goto err;
  if (generate_new_key) {
    if (dh->q != nullptr) {
      // With a known subgroup order the private key is drawn from 1 to q - 1.
      if (!BN_rand_range_ex(priv_key, 1, dh->q)) goto err;
    } else {
      // Below (p-1)/2 by default, or below 2^priv_length when that is shorter.
      BIGNUM bound;
      BN_init(&bound);
      const unsigned p_bits = BN_num_bits(dh->p);
      int bound_ok;
      // For a 2048-bit p, a priv_length of 256 gives keys from 1 to 2^256 - 1, while 0 or anything
      // from 2047 up falls back to half of p. With p = 23 that bound is 11, so keys run from 1 to
      // 10.
      if (dh->priv_length == 0 || dh->priv_length >= p_bits - 1) {
        bound_ok = BN_rshift1(&bound, dh->p);
      } else {
        bound_ok = BN_set_bit(&bound, static_cast<int>(dh->priv_length));
      }
      // The outcome is held in bound_ok so that bound's storage is released before any jump to the
      // error path.
      bound_ok = bound_ok && BN_rand_range_ex(priv_key, 1, &bound);
      BN_free(&bound);
      if (!bound_ok) goto err;
    }
  }
  // The exponent is secret, hence the constant-time variant here, unlike the public check in
  // DH_check_pub_key.
  if (!BN_mod_exp_mont_consttime(pub_key, dh->g, priv_key, dh->p, ctx, dh->method_mont_p)) goto err;
  dh->pub_key = pub_key;
  dh->priv_key = priv_key;
  ok = 1;
err:
  if (ok != 1) {
    OPENSSL_PUT_ERROR(DH, ERR_R_BN_LIB);
    // A null member means the number was allocated in this call. One that was already attached
    // still belongs to dh and must survive the failure.
    if (dh->pub_key == nullptr) BN_free(pub_key);
    if (dh->priv_key == nullptr) BN_free(priv_key);
  }
  BN_CTX_free(ctx);
  return ok;
}

namespace {

int dh_compute_key(DH* dh, BIGNUM* out_shared_key, const BIGNUM* peers_key, BN_CTX* ctx) {
  if (!dh_check_params_fast(dh)) return 0;
  if (dh->priv_key == nullptr) {
    OPENSSL_PUT_ERROR(DH, DH_R_NO_PRIVATE_VALUE);
    return 0;
  }
  int check_result;
  // Any flag rejects the peer value before the private key is used with it.
  if (!DH_check_pub_key(dh, peers_key, &check_result) || check_result) {
    OPENSSL_PUT_ERROR(DH, DH_R_INVALID_PUBKEY);
    return 0;
  }
  int ret = 0;
  BN_CTX_start(ctx);
  BIGNUM* p_minus_1 = BN_CTX_get(ctx);
  if (p_minus_1 == nullptr || !BN_MONT_CTX_set_locked(&dh->method_mont_p, &dh->method_mont_p_lock, dh->p, ctx)) {
    goto err;
  }
  if (!BN_mod_exp_mont_consttime(out_shared_key, peers_key, dh->priv_key, dh->p, ctx, dh->method_mont_p) ||
      !BN_copy(p_minus_1, dh->p) || !BN_sub_word(p_minus_1, 1)) {
    OPENSSL_PUT_ERROR(DH, ERR_R_BN_LIB);
    goto err;
  }
  // A secret of 1 or p-1 means the peer value lay in a small subgroup.
  if (constant_time_declassify_int(int{BN_cmp_word(out_shared_key, 1) <= 0} |
                                   int{BN_cmp(out_shared_key, p_minus_1) == 0})) {
    OPENSSL_PUT_ERROR(DH, DH_R_INVALID_PUBKEY);
    goto err;
  }
  ret = 1;
err:
  BN_CTX_end(ctx);
  return ret;
}

// Returns the number of bytes written, or -1 on failure. Unpadded output drops leading zero bytes,
// so its length can vary from one exchange to the next; padded output always has DH_size bytes.
int compute_key_with(uint8_t* out, const BIGNUM* peers_key, DH* dh, bool padded) {
  BN_CTX* ctx = BN_CTX_new();
  if (ctx == nullptr) return -1;
  int ret = -1;
  BN_CTX_start(ctx);
  BIGNUM* shared_key = BN_CTX_get(ctx);
  if (shared_key != nullptr && dh_compute_key(dh, shared_key, peers_key, ctx)) {
    if (padded) {
      const int dh_size = DH_size(dh);
      if (BN_bn2bin_padded(out, dh_size, shared_key)) ret = dh_size;
    } else {
      ret = static_cast<int>(BN_bn2bin(shared_key, out));
    }
  }
  BN_CTX_end(ctx);
  BN_CTX_free(ctx);
  return ret;
}

}  // namespace

int DH_compute_key(uint8_t* out, const BIGNUM* peers_key, DH* dh) {
  return compute_key_with(out, peers_key, dh, false);
}

int dh_compute_key_padded_no_self_test(uint8_t* out, const BIGNUM* peers_key, DH* dh) {
  return compute_key_with(out, peers_key, dh, true);
}

int DH_compute_key_padded(uint8_t* out, const BIGNUM* peers_key, DH* dh) {
  return dh_compute_key_padded_no_self_test(out, peers_key, dh);
}

int DH_generate_parameters_ex(DH* dh, int prime_bits, int generator, BN_GENCB* cb) {
  if (prime_bits <= 0 || prime_bits > DH_MAX_MODULUS_BITS) {
    OPENSSL_PUT_ERROR(DH, DH_R_MODULUS_TOO_LARGE);
    return 0;
  }
  int ok = 0;
  BN_CTX* ctx = BN_CTX_new();
  BIGNUM* t1;
  BIGNUM* t2;
  if (ctx == nullptr) goto err;
  BN_CTX_start(ctx);
  t1 = BN_CTX_get(ctx);
  t2 = BN_CTX_get(ctx);
  if (t2 == nullptr) goto err;
  if (dh->p == nullptr && (dh->p = BN_new()) == nullptr) goto err;
  if (dh->g == nullptr && (dh->g = BN_new()) == nullptr) goto err;
  if (generator <= 1) {
    OPENSSL_PUT_ERROR(DH, DH_R_BAD_GENERATOR);
    goto err;
  }
  if (generator == DH_GENERATOR_2) {
    // p = 11 mod 24 implies p = 3 mod 8, where 2 is not a square. For a safe prime, 2 then
    // generates the whole group; p = 59 is an example.
    if (!BN_set_word(t1, 24) || !BN_set_word(t2, 11)) goto err;
  } else if (generator == DH_GENERATOR_5) {
    // p = 3 mod 10 implies p = 3 mod 5, which makes 5 a non-square in the same way.
    if (!BN_set_word(t1, 10) || !BN_set_word(t2, 3)) goto err;
  } else {
    // For other generators only oddness is asked of p, so nothing is ensured about the order of g.
    if (!BN_set_word(t1, 2) || !BN_set_word(t2, 1)) goto err;
  }
  // The argument 1 asks for a safe prime, meaning (p - 1)/2 is prime too.
  if (!BN_generate_prime_ex(dh->p, prime_bits, 1, t1, t2, cb) || !BN_GENCB_call(cb, 3, 0) ||
      !BN_set_word(dh->g, static_cast<BN_ULONG>(generator))) {
    goto err;
  }
  ok = 1;
err:
  if (!ok) OPENSSL_PUT_ERROR(DH, ERR_R_BN_LIB);
  if (ctx != nullptr) {
    BN_CTX_end(ctx);
    BN_CTX_free(ctx);
  }
  return ok;
}

// Reads p, g and an optional private key length from one SEQUENCE. The format carries no q, so it
// stays null. The caller owns the result.
DH* DH_parse_parameters(CBS* cbs) {
  DH* ret = DH_new();
  if (ret == nullptr) return nullptr;
  CBS child;
  if (!CBS_get_asn1(cbs, &child, CBS_ASN1_SEQUENCE) || (ret->p = BN_new()) == nullptr ||
      !BN_parse_asn1_unsigned(&child, ret->p) || (ret->g = BN_new()) == nullptr ||
      !BN_parse_asn1_unsigned(&child, ret->g)) {
    goto err;
  }
  if (CBS_len(&child) != 0) {
    uint64_t priv_length;
    if (!CBS_get_asn1_uint64(&child, &priv_length) || priv_length > UINT32_MAX) goto err;
    ret->priv_length = static_cast<unsigned>(priv_length);
  }
  // Leftover bytes in the SEQUENCE are refused, and so are parameters that fail the fast checks.
  if (CBS_len(&child) != 0 || !dh_check_params_fast(ret)) goto err;
  return ret;
err:
  OPENSSL_PUT_ERROR(DH, DH_R_DECODE_ERROR);
  DH_free(ret);
  return nullptr;
}

// A zero priv_length is omitted, matching what the parser leaves when the field is absent. A q
// held by dh is not written.
int DH_marshal_parameters(CBB* cbb, const DH* dh) {
  if (dh->p == nullptr || dh->g == nullptr) {
    OPENSSL_PUT_ERROR(DH, ERR_R_NULL_ARGUMENT);
    OPENSSL_PUT_ERROR(DH, DH_R_ENCODE_ERROR);
    return 0;
  }
  CBB child;
  if (!CBB_add_asn1(cbb, &child, CBS_ASN1_SEQUENCE) || !BN_marshal_asn1(&child, dh->p) ||
      !BN_marshal_asn1(&child, dh->g) || (dh->priv_length != 0 && !CBB_add_asn1_uint64(&child, dh->priv_length)) ||
      !CBB_flush(cbb)) {
    OPENSSL_PUT_ERROR(DH, DH_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}
