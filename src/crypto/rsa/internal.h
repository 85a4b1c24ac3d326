/* Internal routines of the RSA code shared between its source files. */
#ifndef QUILLON_CRYPTO_RSA_INTERNAL_H
#define QUILLON_CRYPTO_RSA_INTERNAL_H

#include "crypto/rsa/rsa.h"

YWK_BEGIN_DECLS

/* RSASSA-PSS parameter records; an empty field means the RFC 8017 default. */
typedef struct ywk_rsa_integer {
  int64_t value;
} RSA_INTEGER;
typedef struct ywk_rsa_algor_identifier {
  int nid;
} RSA_ALGOR_IDENTIFIER;
typedef struct ywk_rsa_mga_identifier {
  RSA_ALGOR_IDENTIFIER* mask_function;
  RSA_ALGOR_IDENTIFIER* mask_hash;
} RSA_MGA_IDENTIFIER;
struct ywk_rsassa_pss_params {
  RSA_ALGOR_IDENTIFIER* hash_algor;
  RSA_MGA_IDENTIFIER* mask_gen_algor;
  RSA_INTEGER* salt_len;
  RSA_INTEGER* trailer_field;
};

struct ywk_bn_blinding {
  BIGNUM* A;
  BIGNUM* Ai;
  unsigned counter;
};

#define NID_mgf1 911
#define NID_rsaEncryption 6
#define NID_rsassaPss 912
#define NID_md5_sha1 114

RSA_INTEGER* RSA_INTEGER_new(void) YWK_SYM(RSA_INTEGER_new);
void RSA_INTEGER_free(RSA_INTEGER* ptr) YWK_SYM(RSA_INTEGER_free);
RSA_ALGOR_IDENTIFIER* RSA_ALGOR_IDENTIFIER_new(void) YWK_SYM(RSA_ALGOR_IDENTIFIER_new);
void RSA_ALGOR_IDENTIFIER_free(RSA_ALGOR_IDENTIFIER* ptr) YWK_SYM(RSA_ALGOR_IDENTIFIER_free);
RSA_MGA_IDENTIFIER* RSA_MGA_IDENTIFIER_new(void) YWK_SYM(RSA_MGA_IDENTIFIER_new);
void RSA_MGA_IDENTIFIER_free(RSA_MGA_IDENTIFIER* ptr) YWK_SYM(RSA_MGA_IDENTIFIER_free);
RSASSA_PSS_PARAMS* RSASSA_PSS_PARAMS_new(void) YWK_SYM(RSASSA_PSS_PARAMS_new);
void RSASSA_PSS_PARAMS_free(RSASSA_PSS_PARAMS* params) YWK_SYM(RSASSA_PSS_PARAMS_free);
int RSASSA_PSS_parse_params(CBS* params, RSASSA_PSS_PARAMS** pss) YWK_SYM(RSASSA_PSS_parse_params);
int RSASSA_PSS_PARAMS_create(const EVP_MD* sigmd, const EVP_MD* mgf1md, int saltlen, RSASSA_PSS_PARAMS** out)
    YWK_SYM(RSASSA_PSS_PARAMS_create);
int RSASSA_PSS_PARAMS_get(const RSASSA_PSS_PARAMS* pss, const EVP_MD** md, const EVP_MD** mgf1md, int* saltlen)
    YWK_SYM(RSASSA_PSS_PARAMS_get);

size_t rsa_default_size(const RSA* rsa) YWK_SYM(rsa_default_size);
void rsa_invalidate_key(RSA* rsa) YWK_SYM(rsa_invalidate_key);
int is_public_component_of_rsa_key_good(const RSA* key) YWK_SYM(is_public_component_of_rsa_key_good);
int freeze_private_key(RSA* rsa, BN_CTX* ctx) YWK_SYM(freeze_private_key);
int rsa_private_transform(RSA* rsa, uint8_t* out, const uint8_t* in, size_t len) YWK_SYM(rsa_private_transform);
int rsa_private_transform_no_self_test(RSA* rsa, uint8_t* out, const uint8_t* in, size_t len)
    YWK_SYM(rsa_private_transform_no_self_test);
int rsa_default_private_transform(RSA* rsa, uint8_t* out, const uint8_t* in, size_t len)
    YWK_SYM(rsa_default_private_transform);
int rsa_default_sign_raw(RSA* rsa, size_t* out_len, uint8_t* out, size_t max_out, const uint8_t* in, size_t in_len,
                         int padding) YWK_SYM(rsa_default_sign_raw);

/* Blinding: factor and inverse are Montgomery forms modulo n. With e the pair is
 * (A^e, A^-1); for a key without e it is (A, (A^d)^-1), which needs one private
 * exponentiation per refresh. */
#define BN_BLINDING_COUNTER 32
BN_BLINDING* BN_BLINDING_new(void) YWK_SYM(BN_BLINDING_new);
void BN_BLINDING_free(BN_BLINDING* b) YWK_SYM(BN_BLINDING_free);
void BN_BLINDING_invalidate(BN_BLINDING* b) YWK_SYM(BN_BLINDING_invalidate);
int BN_BLINDING_convert(BIGNUM* n, BN_BLINDING* b, const BIGNUM* e, const BIGNUM* d_fixed, const BN_MONT_CTX* mont_ctx,
                        BN_CTX* ctx) YWK_SYM(BN_BLINDING_convert);
int BN_BLINDING_invert(BIGNUM* n, const BN_BLINDING* b, BN_MONT_CTX* mont_ctx, BN_CTX* ctx) YWK_SYM(BN_BLINDING_invert);

int rsa_check_digest_size(int hash_nid, size_t digest_len) YWK_SYM(rsa_check_digest_size);
/* Checks that from_len bytes fit a PKCS#1 v1.5 block of to_len bytes and
 * writes its first two bytes (0, block_type). */
int rsa_pkcs1_frame(uint8_t* to, size_t to_len, size_t from_len, uint8_t block_type) YWK_SYM(rsa_pkcs1_frame);
int RSA_generate_key_ex_maybe_fips(RSA* rsa, int bits, const BIGNUM* e_value, BN_GENCB* cb, int check_fips)
    YWK_SYM(RSA_generate_key_ex_maybe_fips);

YWK_END_DECLS

#endif
