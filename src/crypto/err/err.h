/* The per-thread error queue: packed codes (library << 24 | reason). */
#ifndef QUILLON_CRYPTO_ERR_ERR_H
#define QUILLON_CRYPTO_ERR_ERR_H

#include "crypto/base.h"

YWK_BEGIN_DECLS

enum {
  ERR_LIB_BN = 3,
  ERR_LIB_RSA = 4,
  ERR_LIB_DH = 5,
  ERR_LIB_EVP = 6,
  ERR_LIB_DSA = 10,
  ERR_LIB_CRYPTO = 14,
  ERR_LIB_EC = 15,
  ERR_LIB_ECDSA = 26,
  ERR_LIB_ECDH = 27,
  ERR_LIB_DIGEST = 29,
  ERR_LIB_CIPHER = 30,
  ERR_LIB_HKDF = 31,
};

/* Reasons every library shares. 1 to 63 name the library that failed beneath. */
enum {
  ERR_R_BN_LIB = ERR_LIB_BN,
  ERR_R_EVP_LIB = ERR_LIB_EVP,
  ERR_R_CRYPTO_LIB = ERR_LIB_CRYPTO,
  ERR_R_EC_LIB = ERR_LIB_EC,
  ERR_R_HMAC_LIB = 28,
  ERR_R_ALLOC_FAILURE = 65,
  ERR_R_NOT_AVAILABLE = 66,
  ERR_R_NULL_ARGUMENT = 67,
  ERR_R_INTERNAL_ERROR = 68,
  ERR_R_OVERFLOW = 69,
};

#define ERR_NUM_ERRORS 16

void ERR_put_error(int library, int unused, int reason, const char* file, unsigned line) YWK_SYM(ERR_put_error);
uint32_t ERR_peek_error(void) YWK_SYM(ERR_peek_error);
uint32_t ERR_peek_last_error(void) YWK_SYM(ERR_peek_last_error);
void ERR_clear_error(void) YWK_SYM(ERR_clear_error);
void ERR_add_error_dataf(const char* format, ...) YWK_SYM(ERR_add_error_dataf) __attribute__((format(printf, 1, 2)));

/* The text attached to the newest record, or NULL; for tests and diagnostics. */
const char* ERR_peek_last_error_data(void) YWK_SYM(ERR_peek_last_error_data);

YWK_END_DECLS

#define ERR_GET_LIB(code) ((int)(((code) >> 24) & 0xff))
#define ERR_GET_REASON(code) ((int)((code)&0xfff))
#define ERR_PACK(lib, reason) ((((uint32_t)(lib)&0xff) << 24) | ((uint32_t)(reason)&0xfff))

#define OPENSSL_PUT_ERROR(library, reason) ERR_put_error(ERR_LIB_##library, 0, reason, __FILE__, __LINE__)

#endif
