/* ECDSA over a caller's digest with an EC key, and the DER form of its
 * signatures (a SEQUENCE of the INTEGERs r and s). Signing is hedged: each
 * nonce is fresh randomness with a hash of the key and digest mixed in. */
#ifndef QUILLON_CRYPTO_ECDSA_ECDSA_H
#define QUILLON_CRYPTO_ECDSA_ECDSA_H

#include "crypto/bytestring/bytestring.h"
#include "crypto/ec_key/ec_key.h"

YWK_BEGIN_DECLS

/* Reasons of library 26. */
#define ECDSA_R_BAD_SIGNATURE 100
#define ECDSA_R_MISSING_PARAMETERS 101
#define ECDSA_R_ENCODE_ERROR 105
#define ECDSA_R_TOO_MANY_ITERATIONS 106
#define ECDSA_R_INVALID_GROUP_ORDER 112
#define ECDSA_R_MISMATCHED_SIGNATURE 205

struct ywk_ecdsa_sig {
  BIGNUM* r;
  BIGNUM* s;
};

ECDSA_SIG* ECDSA_SIG_new(void) YWK_SYM(ECDSA_SIG_new);
void ECDSA_SIG_free(ECDSA_SIG* sig) YWK_SYM(ECDSA_SIG_free);
const BIGNUM* ECDSA_SIG_get0_r(const ECDSA_SIG* sig) YWK_SYM(ECDSA_SIG_get0_r);
const BIGNUM* ECDSA_SIG_get0_s(const ECDSA_SIG* sig) YWK_SYM(ECDSA_SIG_get0_s);
/* Takes both numbers; 0 (nothing changed) unless both are given. */
int ECDSA_SIG_set0(ECDSA_SIG* sig, BIGNUM* r, BIGNUM* s) YWK_SYM(ECDSA_SIG_set0);

ECDSA_SIG* ECDSA_do_sign(const uint8_t* digest, size_t digest_len, const EC_KEY* key) YWK_SYM(ECDSA_do_sign);
/* DER into sig, which holds at least ECDSA_size(key) bytes; type is ignored. */
int ECDSA_sign(int type, const uint8_t* digest, size_t digest_len, uint8_t* sig, unsigned* sig_len, const EC_KEY* key)
    YWK_SYM(ECDSA_sign);
int ECDSA_do_verify(const uint8_t* digest, size_t digest_len, const ECDSA_SIG* sig, const EC_KEY* key)
    YWK_SYM(ECDSA_do_verify);
int ecdsa_do_verify_no_self_test(const uint8_t* digest, size_t digest_len, const ECDSA_SIG* sig, const EC_KEY* key)
    YWK_SYM(ecdsa_do_verify_no_self_test);
/* Accepts only the one DER form of a signature. */
int ECDSA_verify(int type, const uint8_t* digest, size_t digest_len, const uint8_t* sig, size_t sig_len,
                 const EC_KEY* key) YWK_SYM(ECDSA_verify);

ECDSA_SIG* ECDSA_SIG_parse(CBS* cbs) YWK_SYM(ECDSA_SIG_parse);
ECDSA_SIG* ECDSA_SIG_from_bytes(const uint8_t* in, size_t in_len) YWK_SYM(ECDSA_SIG_from_bytes);
int ECDSA_SIG_marshal(CBB* cbb, const ECDSA_SIG* sig) YWK_SYM(ECDSA_SIG_marshal);
/* *out is allocated; free it with OPENSSL_free. */
int ECDSA_SIG_to_bytes(uint8_t** out, size_t* out_len, const ECDSA_SIG* sig) YWK_SYM(ECDSA_SIG_to_bytes);
size_t ECDSA_SIG_max_len(size_t order_len) YWK_SYM(ECDSA_SIG_max_len);
size_t ECDSA_size(const EC_KEY* key) YWK_SYM(ECDSA_size);

YWK_END_DECLS

#endif
