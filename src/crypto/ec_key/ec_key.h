/* EC keys: a curve, an optional public point and an optional private scalar,
 * reference counted, with the settings their DER encodings use. */
#ifndef QUILLON_CRYPTO_EC_KEY_EC_KEY_H
#define QUILLON_CRYPTO_EC_KEY_EC_KEY_H

#include "crypto/bytestring/bytestring.h"
#include "crypto/ec/ec.h"
#include "crypto/stack/stack.h"
#include "crypto/thread/thread.h"

YWK_BEGIN_DECLS

#define EC_KEY_OMIT_CURVE 1
#define EC_KEY_OMIT_PUBLIC 2
#define EC_KEY_METHOD_OPAQUE 1

#define EC_R_INVALID_GROUP_ORDER 112
#define EC_R_INVALID_PRIVATE_KEY 113
#define EC_R_MISSING_PARAMETERS 114
#define EC_R_GROUP_MISMATCH 130
#define EC_R_PUBLIC_KEY_VALIDATION_FAILED 132

typedef struct ywk_ec_private_scalar EC_PRIVATE_SCALAR;
typedef struct ywk_ecdsa_sig ECDSA_SIG;
typedef struct ywk_ec_key EC_KEY;

/* Hooks replacing the built-in signing; an empty slot runs the built-in code. */
typedef struct ywk_ec_key_method {
  int (*init)(EC_KEY* key);
  void (*finish)(EC_KEY* key);
  int (*sign)(int type, const uint8_t* digest, int digest_len, uint8_t* sig, unsigned* sig_len, const BIGNUM* k_inv,
              const BIGNUM* r, EC_KEY* key);
  ECDSA_SIG* (*sign_to_sig)(const uint8_t* digest, int digest_len, const BIGNUM* k_inv, const BIGNUM* r, EC_KEY* key);
  int flags;
} EC_KEY_METHOD;

struct ywk_ec_key {
  EC_GROUP* group;
  EC_POINT* pub_key;
  EC_PRIVATE_SCALAR* priv_key;
  unsigned enc_flags;
  int encoding_form;
  CRYPTO_refcount_t ref_count;
  const EC_KEY_METHOD* method;
  CRYPTO_EX_DATA ex_data;
};

EC_KEY* EC_KEY_new(void) YWK_SYM(EC_KEY_new);
EC_KEY* EC_KEY_new_method(const ENGINE* engine) YWK_SYM(EC_KEY_new_method);
void EC_KEY_free(EC_KEY* key) YWK_SYM(EC_KEY_free);
int EC_KEY_up_ref(EC_KEY* key) YWK_SYM(EC_KEY_up_ref);
int EC_KEY_is_opaque(const EC_KEY* key) YWK_SYM(EC_KEY_is_opaque);
const EC_GROUP* EC_KEY_get0_group(const EC_KEY* key) YWK_SYM(EC_KEY_get0_group);
const EC_POINT* EC_KEY_get0_public_key(const EC_KEY* key) YWK_SYM(EC_KEY_get0_public_key);
/* A view of the scalar at the order's width in words; no copy. */
const BIGNUM* EC_KEY_get0_private_key(const EC_KEY* key) YWK_SYM(EC_KEY_get0_private_key);
unsigned EC_KEY_get_enc_flags(const EC_KEY* key) YWK_SYM(EC_KEY_get_enc_flags);
const EC_KEY_METHOD* EC_KEY_OpenSSL(void) YWK_SYM(EC_KEY_OpenSSL);
const EC_KEY_METHOD* EC_KEY_get_default_method(void) YWK_SYM(EC_KEY_get_default_method);
/* The group is set once; setting the same curve again succeeds. */
int EC_KEY_set_group(EC_KEY* key, const EC_GROUP* group) YWK_SYM(EC_KEY_set_group);
/* 1 <= bn < n; on failure the previous scalar stays. */
int EC_KEY_set_private_key(EC_KEY* key, const BIGNUM* bn) YWK_SYM(EC_KEY_set_private_key);
/* A copy of the point (not validated); NULL clears the public key and gives 0. */
int EC_KEY_set_public_key(EC_KEY* key, const EC_POINT* point) YWK_SYM(EC_KEY_set_public_key);
/* The public point is finite, on the curve and, with a private scalar, d·G. */
int EC_KEY_check_key(const EC_KEY* key) YWK_SYM(EC_KEY_check_key);
/* EC_KEY_check_key, the public point's coordinates below p when it is held
 * in affine form, and with a private scalar a sign-and-verify test. */
int EC_KEY_check_fips(const EC_KEY* key) YWK_SYM(EC_KEY_check_fips);
/* A fresh key pair; on failure the key is left as it was. */
int EC_KEY_generate_key(EC_KEY* key) YWK_SYM(EC_KEY_generate_key);
/* Generation and the check above; on failure the key has neither half. */
int EC_KEY_generate_key_fips(EC_KEY* key) YWK_SYM(EC_KEY_generate_key_fips);

/* DER forms (RFC 5915 private keys, named and explicit curves). Readers
 * consume one element and leave what follows; groups come back static. */
#define EC_R_UNKNOWN_FORM_SEEN 111
#define EC_R_ENCODE_ERROR 129
EC_GROUP* EC_KEY_parse_curve_name(CBS* cbs) YWK_SYM(EC_KEY_parse_curve_name);
int EC_KEY_marshal_curve_name(CBB* cbb, const EC_GROUP* group) YWK_SYM(EC_KEY_marshal_curve_name);
EC_GROUP* EC_KEY_parse_parameters(CBS* cbs) YWK_SYM(EC_KEY_parse_parameters);
/* group may be NULL; when given, encoded parameters must name the same curve. */
EC_KEY* EC_KEY_parse_private_key(CBS* cbs, const EC_GROUP* group) YWK_SYM(EC_KEY_parse_private_key);
int EC_KEY_marshal_private_key(CBB* cbb, const EC_KEY* key, unsigned enc_flags) YWK_SYM(EC_KEY_marshal_private_key);
int EC_POINT_point2cbb(CBB* cbb, const EC_GROUP* group, const EC_POINT* point, point_conversion_form_t form,
                       BN_CTX* ctx) YWK_SYM(EC_POINT_point2cbb);

/* The EC key of the key framework. */
typedef struct ywk_evp_pkey EVP_PKEY;
typedef struct ywk_evp_pkey_ctx EVP_PKEY_CTX;
int EVP_PKEY_set1_EC_KEY(EVP_PKEY* pkey, EC_KEY* key) YWK_SYM(EVP_PKEY_set1_EC_KEY);
EC_KEY* EVP_PKEY_get0_EC_KEY(const EVP_PKEY* pkey) YWK_SYM(EVP_PKEY_get0_EC_KEY);
#define EVP_PKEY_CTRL_EC_PARAMGEN_CURVE_NID 4109
#define EVP_R_INVALID_CURVE 109
#define EVP_R_EXPECTING_AN_EC_KEY_KEY 106
#define EVP_R_NO_PARAMETERS_SET 124
#define EVP_R_INVALID_PARAMETERS 133
int EVP_PKEY_CTX_set_ec_paramgen_curve_nid(EVP_PKEY_CTX* ctx, int nid) YWK_SYM(EVP_PKEY_CTX_set_ec_paramgen_curve_nid);
int EVP_PKEY_CTX_set_ec_param_enc(EVP_PKEY_CTX* ctx, int encoding) YWK_SYM(EVP_PKEY_CTX_set_ec_param_enc);

YWK_END_DECLS

#endif
