// ECDSA signing (hedged nonces) and verification on fixed-width scalars.
#include "crypto/ecdsa/ecdsa.h"

#include "crypto/digest/sha.h"
#include "crypto/ec_key/internal.h"
#include "crypto/err/err.h"
#include "crypto/mem/mem.h"

#include <string.h>

namespace {

// Signs and verifies digests with EC keys. Signing hashes the private scalar and digest into extra
// nonce input, then draws nonces until one yields a usable signature, up to this many tries. A
// method hook on the key replaces that path. Verification decodes the signature, insists on its
// exact encoding, and recomputes the point whose x coordinate must match r. Both directions turn
// the digest into a scalar in the same way, and keep one Montgomery factor per product so that
// results come out in plain form.
constexpr int kEcdsaMaxSignAttempts = 33;

// The leftmost order-bit-length bits of the digest, reduced once modulo n.
void digest_to_scalar(const EC_GROUP* group, EC_SCALAR_VALUE* out, const uint8_t* digest, size_t digest_len) {
  const BIGNUM* order = &group->order.N;
  const size_t num_bits = BN_num_bits(order);
  const size_t num_bytes = (num_bits + 7) / 8;
  // Cutting to whole bytes comes first, then a shift drops the spare bits. A 64-byte digest with a
  // 256-bit order keeps 32 bytes and needs no shift. With a 521-bit order, 66 bytes make 528 bits,
  // so a digest that long is shifted right by 8 - (521 & 7) = 7.
  if (digest_len > num_bytes) digest_len = num_bytes;
  const size_t width = static_cast<size_t>(order->width);
  memset(out, 0, sizeof(*out));
  bn_big_endian_to_words(out->words, width, digest, digest_len);
  if (8 * digest_len > num_bits) bn_rshift_words(out->words, out->words, 8 - (num_bits & 7), width);
  BN_ULONG tmp[EC_MAX_FIELD_WORDS];
  // One conditional subtraction is enough: the value has no more bits than the order, whose top
  // bit is set, so it is below 2n.
  bn_reduce_once_in_place(out->words, 0, order->d, tmp, width);
}

// Makes one signing attempt with the given nonce. A null result with out_retry set means that
// another nonce may work; with out_retry at 0 the failure is final.
ECDSA_SIG* ecdsa_sign_impl(const EC_GROUP* group, int* out_retry, const EC_SCALAR_VALUE* priv_key,
                           const EC_SCALAR_VALUE* k, const uint8_t* digest, size_t digest_len) {
  *out_retry = 0;
  if (EC_GROUP_order_bits(group) < 160) {
    OPENSSL_PUT_ERROR(ECDSA, ECDSA_R_INVALID_GROUP_ORDER);
    return nullptr;
  }
  EC_JACOBIAN_POINT point;
  EC_SCALAR_VALUE r;
  if (!ec_point_mul_scalar_base(group, &point, k) || !ec_get_x_coordinate_as_scalar(group, &r, &point)) return nullptr;
  // Only whether r is zero is released for branching, not r itself. A zero r would drop the
  // private key from the equation, so a new nonce is needed.
  if (constant_time_declassify_int(ec_scalar_is_zero(group, &r))) {
    *out_retry = 1;
    return nullptr;
  }
  // s = k^-1 · (m + r·d) mod n. r·R times d is r·d in normal form.
  EC_SCALAR_VALUE s, m, tmp;
  ec_scalar_to_montgomery(group, &s, &r);
  ec_scalar_mul_montgomery(group, &s, &s, priv_key);
  digest_to_scalar(group, &m, digest, digest_len);
  ec_scalar_add(group, &s, &s, &m);
  // inv0 of k (plain, read as k·R^-1) gives k^-1·R^2; one step out leaves
  // the Montgomery form of k^-1.
  ec_scalar_inv0_montgomery(group, &tmp, k);
  ec_scalar_from_montgomery(group, &tmp, &tmp);
  // Here tmp is k^-1·R, and the multiplication removes one R, so s ends up in plain form.
  ec_scalar_mul_montgomery(group, &s, &s, &tmp);
  // Both the inverse and the digest scalar are wiped before the first branch on s, so the retry
  // path is covered too.
  OPENSSL_cleanse(&tmp, sizeof(tmp));
  OPENSSL_cleanse(&m, sizeof(m));
  if (constant_time_declassify_int(ec_scalar_is_zero(group, &s))) {
    *out_retry = 1;
    return nullptr;
  }
  // From here r and s are public output, so the big-number code below may handle them without
  // constant-time limits.
  CONSTTIME_DECLASSIFY(r.words, sizeof(r.words));
  CONSTTIME_DECLASSIFY(s.words, sizeof(s.words));
  ECDSA_SIG* sig = ECDSA_SIG_new();
  const size_t width = static_cast<size_t>(group->order.N.width);
  if (sig == nullptr || !bn_set_words(sig->r, r.words, width) || !bn_set_words(sig->s, s.words, width)) {
    ECDSA_SIG_free(sig);
    return nullptr;
  }
  return sig;
}

}  // namespace

ECDSA_SIG* ECDSA_SIG_new(void) {
  ECDSA_SIG* sig = static_cast<ECDSA_SIG*>(OPENSSL_zalloc(sizeof(ECDSA_SIG)));
  if (sig == nullptr) return nullptr;
  sig->r = BN_new();
  sig->s = BN_new();
  // The zeroed allocation means a half-built signature has null in the slot that failed, so the
  // ordinary free routine can clean it up.
  if (sig->r == nullptr || sig->s == nullptr) {
    ECDSA_SIG_free(sig);
    return nullptr;
  }
  return sig;
}

void ECDSA_SIG_free(ECDSA_SIG* sig) {
  if (sig == nullptr) return;
  BN_free(sig->r);
  BN_free(sig->s);
  OPENSSL_free(sig);
}

// Borrowed from the signature: it stays valid until the signature is freed or its numbers are
// replaced.
const BIGNUM* ECDSA_SIG_get0_r(const ECDSA_SIG* sig) {
  return sig->r;
}

const BIGNUM* ECDSA_SIG_get0_s(const ECDSA_SIG* sig) {
  return sig->s;
}

// On success the signature takes ownership of both numbers and frees the old pair. If either is
// null nothing changes, and the caller still owns what it passed.
int ECDSA_SIG_set0(ECDSA_SIG* sig, BIGNUM* r, BIGNUM* s) {
  if (r == nullptr || s == nullptr) return 0;
  BN_free(sig->r);
  BN_free(sig->s);
  sig->r = r;
  sig->s = s;
  return 1;
}

ECDSA_SIG* ECDSA_do_sign(const uint8_t* digest, size_t digest_len, const EC_KEY* key) {
  // The hook is consulted before the group and private scalar are checked, so a key whose scalar
  // is held elsewhere can still sign.
  if (key->method != nullptr && key->method->sign_to_sig != nullptr)
    return key->method->sign_to_sig(digest, static_cast<int>(digest_len), nullptr, nullptr, const_cast<EC_KEY*>(key));
  const EC_GROUP* group = EC_KEY_get0_group(key);
  if (group == nullptr || key->priv_key == nullptr) {
    OPENSSL_PUT_ERROR(ECDSA, ERR_R_NULL_ARGUMENT);
    return nullptr;
  }
  const EC_SCALAR_VALUE* priv_key = &key->priv_key->scalar;

  // A hash of the key and the digest hedges every nonce draw against a weak
  // random source.
  SHA512_CTX sha;
  uint8_t additional_data[SHA512_DIGEST_LENGTH];
  SHA512_Init(&sha);
  SHA512_Update(&sha, priv_key->words, static_cast<size_t>(group->order.N.width) * sizeof(BN_ULONG));
  SHA512_Update(&sha, digest, digest_len);
  SHA512_Final(additional_data, &sha);
  OPENSSL_cleanse(&sha, sizeof(sha));

  EC_SCALAR_VALUE k;
  ECDSA_SIG* sig = nullptr;
  // Each pass draws a new nonce; the hash input stays the same. Only a zero r or s leads to
  // another pass. The counter starts at 0, so the error is raised after the 33rd failed attempt,
  // at attempt 32.
  for (int attempt = 0;; attempt++) {
    if (!ec_random_nonzero_scalar(group, &k, additional_data)) break;
    int retry;
    sig = ecdsa_sign_impl(group, &retry, priv_key, &k, digest, digest_len);
    if (sig != nullptr || !retry) break;
    if (attempt + 1 >= kEcdsaMaxSignAttempts) {
      OPENSSL_PUT_ERROR(ECDSA, ECDSA_R_TOO_MANY_ITERATIONS);
      break;
    }
  }
  // The nonce must be wiped on every way out: together with the signature, it reveals the private
  // scalar.
  OPENSSL_cleanse(&k, sizeof(k));
  OPENSSL_cleanse(additional_data, sizeof(additional_data));
  return sig;
}

// The caller's buffer must hold ECDSA_size(key) bytes, since no capacity is passed in. On the
// built-in path sig_len is 0 after a failure.
int ECDSA_sign(int type, const uint8_t* digest, size_t digest_len, uint8_t* sig, unsigned* sig_len, const EC_KEY* key) {
  if (key->method != nullptr && key->method->sign != nullptr)
    return key->method->sign(type, digest, static_cast<int>(digest_len), sig, sig_len, nullptr, nullptr,
                             const_cast<EC_KEY*>(key));
  *sig_len = 0;
  ECDSA_SIG* s = ECDSA_do_sign(digest, digest_len, key);
  if (s == nullptr) return 0;
  CBB cbb;
  size_t len;
  int ok = CBB_init_fixed(&cbb, sig, ECDSA_size(key)) && ECDSA_SIG_marshal(&cbb, s) && CBB_finish(&cbb, nullptr, &len);
  if (!ok) {
    OPENSSL_PUT_ERROR(ECDSA, ECDSA_R_ENCODE_ERROR);
    CBB_cleanup(&cbb);
  } else {
    *sig_len = static_cast<unsigned>(len);
  }
  ECDSA_SIG_free(s);
  return ok;
}

int ecdsa_do_verify_no_self_test(const uint8_t* digest, size_t digest_len, const ECDSA_SIG* sig, const EC_KEY* key) {
  const EC_GROUP* group = EC_KEY_get0_group(key);
  const EC_POINT* pub_key = EC_KEY_get0_public_key(key);
  if (group == nullptr || pub_key == nullptr || sig == nullptr) {
    OPENSSL_PUT_ERROR(ECDSA, ECDSA_R_MISSING_PARAMETERS);
    return 0;
  }
  EC_SCALAR_VALUE r, s, u1, u2, s_inv_mont, m;
  // Zero is refused for both values: s must have an inverse, and a zero r would remove the public
  // key from the sum.
  if (BN_is_zero(sig->r) || !ec_bignum_to_scalar(group, &r, sig->r) || BN_is_zero(sig->s) ||
      !ec_bignum_to_scalar(group, &s, sig->s)) {
    OPENSSL_PUT_ERROR(ECDSA, ECDSA_R_BAD_SIGNATURE);
    return 0;
  }
  // Variable time is acceptable because a signature is public. The result is s^-1·R, so each
  // product below loses its R: u1 = m·s^-1 and u2 = r·s^-1, both plain.
  if (!ec_scalar_to_montgomery_inv_vartime(group, &s_inv_mont, &s)) {
    OPENSSL_PUT_ERROR(ECDSA, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  digest_to_scalar(group, &m, digest, digest_len);
  ec_scalar_mul_montgomery(group, &u1, &m, &s_inv_mont);
  ec_scalar_mul_montgomery(group, &u2, &r, &s_inv_mont);
  EC_JACOBIAN_POINT point;
  if (!ec_point_mul_scalar_public(group, &point, &u1, &pub_key->coords, &u2)) {
    OPENSSL_PUT_ERROR(ECDSA, ERR_R_EC_LIB);
    return 0;
  }
  // The point u1·G + u2·Q is compared with r in its projective form, by its x coordinate modulo
  // the order.
  if (!ec_cmp_x_coordinate(group, &point, &r)) {
    OPENSSL_PUT_ERROR(ECDSA, ECDSA_R_MISMATCHED_SIGNATURE);
    return 0;
  }
  return 1;
}

int ECDSA_do_verify(const uint8_t* digest, size_t digest_len, const ECDSA_SIG* sig, const EC_KEY* key) {
  return ecdsa_do_verify_no_self_test(digest, digest_len, sig, key);
}

int ECDSA_verify(int, const uint8_t* digest, size_t digest_len, const uint8_t* sig, size_t sig_len, const EC_KEY* key) {
  // Decoding alone is not enough: the signature is encoded again and must match the input byte for
  // byte. The lengths are compared first, so memcmp stays within both buffers. A mismatch returns
  // 0 without running the curve arithmetic.
  ECDSA_SIG* s = ECDSA_SIG_from_bytes(sig, sig_len);
  if (s == nullptr) return 0;
  // Only the one DER form of a signature is accepted.
  uint8_t* der = nullptr;
  size_t der_len = 0;
  int ret = 0;
  if (!ECDSA_SIG_to_bytes(&der, &der_len, s) || der_len != sig_len || memcmp(der, sig, sig_len) != 0)
    OPENSSL_PUT_ERROR(ECDSA, ERR_R_INTERNAL_ERROR);
  else
    ret = ECDSA_do_verify(digest, digest_len, s, key);
  OPENSSL_free(der);
  ECDSA_SIG_free(s);
  return ret;
}
