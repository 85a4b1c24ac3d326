// The EC key object: life cycle, accessors, setting the halves, the key check
// and key generation.
#include "crypto/ec_key/ec_key.h"

#include "crypto/digest/digest.h"
#include "crypto/ec_key/internal.h"
#include "crypto/err/err.h"
#include "crypto/evp/pkey.h"
#include "crypto/mem/mem.h"

#include <string.h>

namespace {

CRYPTO_EX_DATA_CLASS g_ec_ex_data_class = {0};

// The default method is all zeros: no init or finish hook runs, and its flags do not mark a key as
// opaque.
EC_KEY_METHOD g_ec_key_default_method;
CRYPTO_once_t g_ec_key_default_method_once = CRYPTO_ONCE_INIT;

void EC_KEY_OpenSSL_init() {
  memset(&g_ec_key_default_method, 0, sizeof(g_ec_key_default_method));
}

constexpr uint8_t kEcKeyAdditionalData[32] = {0};

// Allocates one block holding the scalar and a BIGNUM view of the same words, so both show one
// value and a single OPENSSL_free releases them. bignum.d points into the block, so copying the
// struct by value would leave the copy's view on the original's words.
EC_PRIVATE_SCALAR* new_private_scalar(const EC_GROUP* group) {
  EC_PRIVATE_SCALAR* priv = static_cast<EC_PRIVATE_SCALAR*>(OPENSSL_zalloc(sizeof(EC_PRIVATE_SCALAR)));
  if (priv == nullptr) return nullptr;
  priv->bignum.d = priv->scalar.words;
  // The width stays that of the order even for a small scalar, so it does not reveal the scalar's
  // size.
  priv->bignum.width = group->order.N.width;
  priv->bignum.dmax = group->order.N.width;
  priv->bignum.neg = 0;
  // Tells the bignum code that it does not own the words and must not free them.
  priv->bignum.flags = BN_FLAG_STATIC_WORDS;
  return priv;
}

}  // namespace

// The once guard makes the setup run a single time even if several threads make the first call
// together.
const EC_KEY_METHOD* EC_KEY_OpenSSL(void) {
  CRYPTO_once(&g_ec_key_default_method_once, EC_KEY_OpenSSL_init);
  return &g_ec_key_default_method;
}

const EC_KEY_METHOD* EC_KEY_get_default_method(void) {
  return EC_KEY_OpenSSL();
}

EC_KEY* EC_KEY_new(void) {
  return EC_KEY_new_method(nullptr);
}

// Creates a key with one reference, no group and neither half. A method supplied by the engine
// takes precedence over the default one.
EC_KEY* EC_KEY_new_method(const ENGINE* engine) {
  EC_KEY* key = static_cast<EC_KEY*>(OPENSSL_zalloc(sizeof(EC_KEY)));
  if (key == nullptr) return nullptr;
  const EC_KEY_METHOD* method = engine != nullptr ? static_cast<const EC_KEY_METHOD*>(ENGINE_get_EC(engine)) : nullptr;
  key->method = method != nullptr ? method : EC_KEY_get_default_method();
  key->encoding_form = POINT_CONVERSION_UNCOMPRESSED;
  key->ref_count = 1;
  CRYPTO_new_ex_data(&key->ex_data);
  // init runs last, when method, form, count and ex_data are in place. If it fails, the parts are
  // released directly and finish is not called.
  if (key->method->init != nullptr && !key->method->init(key)) {
    CRYPTO_free_ex_data(&g_ec_ex_data_class, key, &key->ex_data);
    OPENSSL_free(key);
    return nullptr;
  }
  return key;
}

// Drops one reference, and the last one releases the parts. finish runs first, while the group and
// both halves still exist.
void EC_KEY_free(EC_KEY* key) {
  if (key == nullptr || !CRYPTO_refcount_dec_and_test_zero(&key->ref_count)) return;
  if (key->method->finish != nullptr) key->method->finish(key);
  CRYPTO_free_ex_data(&g_ec_ex_data_class, key, &key->ex_data);
  EC_GROUP_free(key->group);
  EC_POINT_free(key->pub_key);
  OPENSSL_free(key->priv_key);  // the allocator wipes the scalar
  OPENSSL_free(key);
}

int EC_KEY_up_ref(EC_KEY* key) {
  CRYPTO_refcount_inc(&key->ref_count);
  return 1;
}

int EC_KEY_is_opaque(const EC_KEY* key) {
  return key->method != nullptr && (key->method->flags & EC_KEY_METHOD_OPAQUE);
}

const EC_GROUP* EC_KEY_get0_group(const EC_KEY* key) {
  return key->group;
}

const EC_POINT* EC_KEY_get0_public_key(const EC_KEY* key) {
  return key->pub_key;
}

// The returned BIGNUM lies inside the key's private scalar, so it becomes invalid once that
// private key is replaced or the key is freed.
const BIGNUM* EC_KEY_get0_private_key(const EC_KEY* key) {
  return key->priv_key != nullptr ? &key->priv_key->bignum : nullptr;
}

unsigned EC_KEY_get_enc_flags(const EC_KEY* key) {
  return key->enc_flags;
}

// The group can be set once. A later call succeeds only with an equal group and changes nothing,
// which keeps existing halves on the curve they were made for.
int EC_KEY_set_group(EC_KEY* key, const EC_GROUP* group) {
  if (key->group != nullptr) {
    if (EC_GROUP_cmp(key->group, group, nullptr) != 0) {
      OPENSSL_PUT_ERROR(EC, EC_R_GROUP_MISMATCH);
      return 0;
    }
    return 1;
  }
  YWK_ASSERT(key->priv_key == nullptr && key->pub_key == nullptr);
  key->group = EC_GROUP_dup(group);
  return key->group != nullptr;
}

// Replaces the private key once the new scalar has been converted and found nonzero, so a failure
// keeps the old one. The public key is neither updated nor compared; EC_KEY_check_key does that.
int EC_KEY_set_private_key(EC_KEY* key, const BIGNUM* bn) {
  if (key->group == nullptr) {
    OPENSSL_PUT_ERROR(EC, EC_R_MISSING_PARAMETERS);
    return 0;
  }
  EC_PRIVATE_SCALAR* scalar = new_private_scalar(key->group);
  if (scalar == nullptr) return 0;
  // The zero test reveals only its verdict.
  if (!ec_bignum_to_scalar(key->group, &scalar->scalar, bn) ||
      constant_time_declassify_int(ec_scalar_is_zero(key->group, &scalar->scalar))) {
    OPENSSL_PUT_ERROR(EC, EC_R_INVALID_PRIVATE_KEY);
    OPENSSL_free(scalar);
    return 0;
  }
  OPENSSL_free(key->priv_key);
  key->priv_key = scalar;
  return 1;
}

int EC_KEY_set_public_key(EC_KEY* key, const EC_POINT* point) {
  if (key->group == nullptr) {
    OPENSSL_PUT_ERROR(EC, EC_R_MISSING_PARAMETERS);
    return 0;
  }
  if (point != nullptr && EC_GROUP_cmp(key->group, point->group, nullptr) != 0) {
    OPENSSL_PUT_ERROR(EC, EC_R_GROUP_MISMATCH);
    return 0;
  }
  // The old point is released before the copy is made, so if the copy fails the key is left
  // without a public key.
  EC_POINT_free(key->pub_key);
  key->pub_key = EC_POINT_dup(point, key->group);
  return key->pub_key != nullptr;
}

// The public half is required, must not be infinity and must lie on the curve. A key without a
// private half passes at that point; otherwise scalar·G is recomputed and has to equal the stored
// point.
int EC_KEY_check_key(const EC_KEY* key) {
  if (key == nullptr || key->group == nullptr || key->pub_key == nullptr) {
    OPENSSL_PUT_ERROR(EC, ERR_R_NULL_ARGUMENT);
    return 0;
  }
  if (EC_POINT_is_at_infinity(key->group, key->pub_key)) {
    OPENSSL_PUT_ERROR(EC, EC_R_POINT_AT_INFINITY);
    return 0;
  }
  if (!EC_POINT_is_on_curve(key->group, key->pub_key, nullptr)) {
    OPENSSL_PUT_ERROR(EC, EC_R_POINT_IS_NOT_ON_CURVE);
    return 0;
  }
  if (key->priv_key == nullptr) return 1;
  // The same point can be held under different Z values, so the two are compared by a point
  // comparison and not byte by byte.
  EC_JACOBIAN_POINT point;
  if (!ec_point_mul_scalar_base(key->group, &point, &key->priv_key->scalar)) {
    OPENSSL_PUT_ERROR(EC, ERR_R_EC_LIB);
    return 0;
  }
  // Both points are public: the comparison may reveal its verdict.
  if (!constant_time_declassify_int(ec_GFp_simple_points_equal(key->group, &point, &key->pub_key->coords))) {
    OPENSSL_PUT_ERROR(EC, EC_R_INVALID_PRIVATE_KEY);
    return 0;
  }
  return 1;
}

// Draws from 1 up to the order minus 1: the lower bound rules out zero, and the order itself is an
// exclusive upper bound.
int ec_random_nonzero_scalar(const EC_GROUP* group, EC_SCALAR_VALUE* out, const uint8_t additional_data[32]) {
  return bn_rand_range_words(out->words, 1, group->order.N.d, static_cast<size_t>(group->order.N.width),
                             additional_data);
}

int EC_KEY_generate_key(EC_KEY* key) {
  if (key == nullptr || key->group == nullptr) {
    OPENSSL_PUT_ERROR(EC, ERR_R_NULL_ARGUMENT);
    return 0;
  }
  if (EC_GROUP_order_bits(key->group) < 160) {
    OPENSSL_PUT_ERROR(EC, EC_R_INVALID_GROUP_ORDER);
    return 0;
  }
  EC_PRIVATE_SCALAR* priv = new_private_scalar(key->group);
  EC_POINT* pub = EC_POINT_new(key->group);
  // Any failure leaves the key as it was.
  if (priv == nullptr || pub == nullptr || !ec_random_nonzero_scalar(key->group, &priv->scalar, kEcKeyAdditionalData) ||
      !ec_point_mul_scalar_base(key->group, &pub->coords, &priv->scalar)) {
    EC_POINT_free(pub);
    OPENSSL_free(priv);
    return 0;
  }
  // Both new halves are complete here, so they replace the old ones together and no old half stays
  // beside a new one.
  OPENSSL_free(key->priv_key);
  key->priv_key = priv;
  EC_POINT_free(key->pub_key);
  key->pub_key = pub;
  return 1;
}

namespace {

// Signs 16 zero bytes with SHA-256 and verifies the signature.
bool pairwise_consistent(const EC_KEY* key) {
  EVP_PKEY* pkey = EVP_PKEY_new();
  EVP_MD_CTX ctx;
  EVP_MD_CTX_init(&ctx);
  uint8_t* sig = nullptr;
  size_t sig_len = 0;
  const uint8_t msg[16] = {0};
  // set1 takes a reference of its own, so EVP_PKEY_free below does not destroy the caller's key.
  // Signing without a buffer gives the largest signature size.
  bool ok = pkey != nullptr && EVP_PKEY_set1_EC_KEY(pkey, const_cast<EC_KEY*>(key)) &&
            EVP_DigestSignInit(&ctx, nullptr, EVP_sha256(), nullptr, pkey) &&
            EVP_DigestSign(&ctx, nullptr, &sig_len, msg, sizeof(msg));
  if (ok) {
    sig = static_cast<uint8_t*>(OPENSSL_malloc(sig_len));
    // sig_len is updated to the actual length, which for a DER-encoded ECDSA signature can be
    // below the maximum, and verification must use that length.
    ok = sig != nullptr && EVP_DigestSign(&ctx, sig, &sig_len, msg, sizeof(msg));
  }
  EVP_MD_CTX_cleanse(&ctx);
  // The context is used again for verifying, so it is initialised anew. If signing failed, ok
  // skips the verify calls and the last cleanse still gets an initialised context.
  EVP_MD_CTX_init(&ctx);
  ok = ok && EVP_DigestVerifyInit(&ctx, nullptr, EVP_sha256(), nullptr, pkey) &&
       EVP_DigestVerify(&ctx, sig, sig_len, msg, sizeof(msg));
  EVP_MD_CTX_cleanse(&ctx);
  OPENSSL_free(sig);
  EVP_PKEY_free(pkey);
  return ok;
}

}  // namespace

// Adds two tests to EC_KEY_check_key: the range of affine coordinates and, if there is a private
// half, a trial signature. Opaque keys are refused at once.
int EC_KEY_check_fips(const EC_KEY* key) {
  if (EC_KEY_is_opaque(key)) {
    OPENSSL_PUT_ERROR(EC, EC_R_PUBLIC_KEY_VALIDATION_FAILED);
    return 0;
  }
  if (!EC_KEY_check_key(key)) return 0;
  const EC_GROUP* group = key->group;
  const EC_JACOBIAN_POINT* pub = &key->pub_key->coords;
  // A point held in affine form (as decoded) has its coordinates checked.
  if (ec_felem_equal(group, &pub->Z, ec_felem_one(group))) {
    if (group->method->felem_to_bytes == nullptr) {
      OPENSSL_PUT_ERROR(EC, ERR_R_NOT_AVAILABLE);
      return 0;
    }
    BIGNUM* x = BN_new();
    BIGNUM* y = BN_new();
    int ok =
        x != nullptr && y != nullptr && ec_felem_to_bignum(group, x, &pub->X) && ec_felem_to_bignum(group, y, &pub->Y);
    if (ok && (BN_is_negative(x) || BN_is_negative(y) || BN_cmp(x, &group->field.N) >= 0 ||
               BN_cmp(y, &group->field.N) >= 0)) {
      OPENSSL_PUT_ERROR(EC, EC_R_COORDINATES_OUT_OF_RANGE);
      ok = 0;
    }
    BN_free(x);
    BN_free(y);
    if (!ok) return 0;
  }
  // A public-only key is done here, since the trial signature needs the private half.
  if (key->priv_key == nullptr) return 1;
  if (!pairwise_consistent(key)) {
    OPENSSL_PUT_ERROR(EC, EC_R_PUBLIC_KEY_VALIDATION_FAILED);
    return 0;
  }
  return 1;
}

int EC_KEY_generate_key_fips(EC_KEY* key) {
  // If either step fails both halves are dropped, including a pair the key held before the call,
  // whereas EC_KEY_generate_key keeps the old pair on failure. The group stays set.
  if (EC_KEY_generate_key(key) && EC_KEY_check_fips(key)) return 1;
  EC_POINT_free(key->pub_key);
  key->pub_key = nullptr;
  OPENSSL_free(key->priv_key);
  key->priv_key = nullptr;
  return 0;
}
