/* X25519 key agreement (RFC 7748) and Ed25519 / Ed25519ph signatures
 * (RFC 8032), and the key records the key framework keeps for them. */
#ifndef QUILLON_CRYPTO_CURVE25519_CURVE25519_H
#define QUILLON_CRYPTO_CURVE25519_CURVE25519_H

#include "crypto/base.h"

YWK_BEGIN_DECLS

#define X25519_PRIVATE_KEY_LEN 32
#define X25519_PUBLIC_VALUE_LEN 32
#define X25519_SHARED_KEY_LEN 32

#define ED25519_SEED_LEN 32
#define ED25519_PRIVATE_KEY_LEN 64
#define ED25519_PUBLIC_KEY_LEN 32
#define ED25519_SIGNATURE_LEN 64
#define ED25519PH_DIGEST_LEN 64
#define ED25519PH_MAX_CONTEXT_LEN 255

/* The shared key of a private key and a peer's public value; 0 when it is all
 * zero (a peer point of small order), the output then holding zeros. */
int X25519(uint8_t out_shared_key[32], const uint8_t private_key[32], const uint8_t peer_public_value[32])
    YWK_SYM(X25519);
void X25519_public_from_private(uint8_t out_public_value[32], const uint8_t private_key[32])
    YWK_SYM(X25519_public_from_private);
/* A fresh private key (stored with bits 0-2 and 255 set, bit 254 clear; every
 * use clamps) and its public value. */
void X25519_keypair(uint8_t out_public_value[32], uint8_t out_private_key[32]) YWK_SYM(X25519_keypair);
/* The kernels' callers: clamp a copy of the scalar and pick the build. */
void x25519_scalar_mult_generic_zelb_bignum(uint8_t out[32], const uint8_t scalar[32], const uint8_t point[32])
    YWK_SYM(x25519_scalar_mult_generic_zelb_bignum);
void x25519_public_from_private_zelb_bignum(uint8_t out[32], const uint8_t scalar[32])
    YWK_SYM(x25519_public_from_private_zelb_bignum);

/* Ed25519 private keys are 64 bytes: the seed, then the public key. Signing
 * takes the public half from the seed, never from the stored second half. */
void ED25519_keypair_from_seed(uint8_t out_public_key[32], uint8_t out_private_key[64], const uint8_t seed[32])
    YWK_SYM(ED25519_keypair_from_seed);
int ED25519_keypair_internal(uint8_t out_public_key[32], uint8_t out_private_key[64]) YWK_SYM(ED25519_keypair_internal);
int ED25519_sign(uint8_t out_sig[64], const uint8_t* message, size_t message_len, const uint8_t private_key[64])
    YWK_SYM(ED25519_sign);
int ED25519_verify(const uint8_t* message, size_t message_len, const uint8_t signature[64],
                   const uint8_t public_key[32]) YWK_SYM(ED25519_verify);
/* Ed25519ph over a 64-byte SHA-512 digest with a context string of up to 255
 * bytes (the pointer may be NULL when the length is 0). */
int ED25519ph_sign_digest(uint8_t out_sig[64], const uint8_t digest[64], const uint8_t private_key[64],
                          const uint8_t* context, size_t context_len) YWK_SYM(ED25519ph_sign_digest);
int ED25519ph_verify_digest(const uint8_t digest[64], const uint8_t signature[64], const uint8_t public_key[32],
                            const uint8_t* context, size_t context_len) YWK_SYM(ED25519ph_verify_digest);

int ED25519_sign_no_self_test(uint8_t out_sig[64], const uint8_t* message, size_t message_len,
                              const uint8_t private_key[64]) YWK_SYM(ED25519_sign_no_self_test);
int ED25519_verify_no_self_test(const uint8_t* message, size_t message_len, const uint8_t signature[64],
                                const uint8_t public_key[32]) YWK_SYM(ED25519_verify_no_self_test);
int ED25519ph_sign_digest_no_self_test(uint8_t out_sig[64], const uint8_t digest[64], const uint8_t private_key[64],
                                       const uint8_t* context, size_t context_len)
    YWK_SYM(ED25519ph_sign_digest_no_self_test);
int ED25519ph_verify_digest_no_self_test(const uint8_t digest[64], const uint8_t signature[64],
                                         const uint8_t public_key[32], const uint8_t* context, size_t context_len)
    YWK_SYM(ED25519ph_verify_digest_no_self_test);

/* Key records behind an EVP_PKEY of type X25519 (948) or Ed25519 and
 * Ed25519ph (949, 997). */
typedef struct ywk_x25519_key {
  uint8_t pub[32];
  uint8_t priv[32];
  uint8_t has_private;
} X25519_KEY;

typedef struct ywk_ed25519_key {
  /* The seed then the public key; only the public half when has_private is 0. */
  uint8_t key[64];
  uint8_t has_private;
} ED25519_KEY;

/* The per-context state of an Ed25519ph operation: its context string. */
typedef struct ywk_ed25519ph_context_data {
  uint8_t context[255];
  uint64_t context_len;
} ED25519PH_CONTEXT_DATA;

/* Control commands of Ed25519ph contexts; the pointer argument is a CBS (data
 * pointer and length). */
#define EVP_PKEY_CTRL_SET_ED25519PH_CONTEXT 3
#define EVP_PKEY_CTRL_GET_ED25519PH_CONTEXT 4

YWK_END_DECLS

#ifdef __cplusplus
static_assert(sizeof(X25519_KEY) == 65, "pub, priv, flag");
static_assert(sizeof(ED25519_KEY) == 65, "seed and public key, flag");
static_assert(__builtin_offsetof(ED25519_KEY, has_private) == 64, "the flag follows the 64 key bytes");
static_assert(__builtin_offsetof(ED25519PH_CONTEXT_DATA, context_len) == 256, "the length follows the string");
#endif

#endif
