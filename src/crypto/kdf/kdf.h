/* HKDF (RFC 5869) and the TLS 1.0-1.2 pseudo-random function. */
#ifndef QUILLON_CRYPTO_KDF_KDF_H
#define QUILLON_CRYPTO_KDF_KDF_H

#include "crypto/base.h"
#include "crypto/digest/digest.h"

/* Declares key derivation built on HMAC: the caller picks the digest and supplies the output
   buffer, and a return of 1 means success, 0 failure. */
YWK_BEGIN_DECLS

/* Reasons of the HKDF library (31). */
#define HKDF_R_OUTPUT_TOO_LARGE 100

int HKDF(uint8_t* out_key, size_t out_len, const EVP_MD* digest, const uint8_t* secret, size_t secret_len,
         const uint8_t* salt, size_t salt_len, const uint8_t* info, size_t info_len) YWK_SYM(HKDF);
/* out_key needs room for a full digest, as no capacity is passed in. */
int HKDF_extract(uint8_t* out_key, size_t* out_len, const EVP_MD* digest, const uint8_t* secret, size_t secret_len,
                 const uint8_t* salt, size_t salt_len) YWK_SYM(HKDF_extract);
int HKDF_expand(uint8_t* out_key, size_t out_len, const EVP_MD* digest, const uint8_t* prk, size_t prk_len,
                const uint8_t* info, size_t info_len) YWK_SYM(HKDF_expand);
/* EVP_md5_sha1() as digest selects the split-secret form; out is overwritten, not combined with
   its old bytes. */
int CRYPTO_tls1_prf(const EVP_MD* digest, uint8_t* out, size_t out_len, const uint8_t* secret, size_t secret_len,
                    const char* label, size_t label_len, const uint8_t* seed1, size_t seed1_len, const uint8_t* seed2,
                    size_t seed2_len) YWK_SYM(CRYPTO_tls1_prf);

YWK_END_DECLS

#endif
