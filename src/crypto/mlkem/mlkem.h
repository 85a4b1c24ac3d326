/* ML-KEM-512, ML-KEM-768 and ML-KEM-1024 (FIPS 203).
 *
 * Keys, ciphertexts and shared secrets are byte strings of the fixed lengths
 * below; no lengths are passed. Every function returns 0 on success and -1 on
 * failure: encapsulation fails for an encapsulation key whose 12-bit values are
 * not all below q (nothing is written then), decapsulation for a decapsulation
 * key whose stored hash does not match its embedded encapsulation key. A
 * ciphertext that does not re-encrypt to itself is not a failure: decapsulation
 * then returns the implicit-rejection key. The working set (up to about 20 KB)
 * lives on the caller's stack; nothing is allocated and every secret
 * intermediate is wiped before return. */
#ifndef QUILLON_CRYPTO_MLKEM_MLKEM_H
#define QUILLON_CRYPTO_MLKEM_MLKEM_H

#include "crypto/base.h"

YWK_BEGIN_DECLS

#define MLKEM512_PUBLIC_KEY_BYTES 800
#define MLKEM512_SECRET_KEY_BYTES 1632
#define MLKEM512_CIPHERTEXT_BYTES 768
#define MLKEM768_PUBLIC_KEY_BYTES 1184
#define MLKEM768_SECRET_KEY_BYTES 2400
#define MLKEM768_CIPHERTEXT_BYTES 1088
#define MLKEM1024_PUBLIC_KEY_BYTES 1568
#define MLKEM1024_SECRET_KEY_BYTES 3168
#define MLKEM1024_CIPHERTEXT_BYTES 1568
#define MLKEM_SHARED_SECRET_BYTES 32
#define MLKEM_KEYGEN_SEED_BYTES 64 /* d || z */
#define MLKEM_ENCAPS_SEED_BYTES 32 /* the message m */

#define YWK_MLKEM_DECLARE(n)                                                                                         \
  int ml_kem_##n##_keypair(uint8_t* public_key, uint8_t* secret_key) YWK_SYM(ml_kem_##n##_keypair);                  \
  int ml_kem_##n##_keypair_deterministic(uint8_t* public_key, uint8_t* secret_key, const uint8_t* seed)              \
      YWK_SYM(ml_kem_##n##_keypair_deterministic);                                                                   \
  int ml_kem_##n##_encapsulate(uint8_t* ciphertext, uint8_t* shared_secret, const uint8_t* public_key)               \
      YWK_SYM(ml_kem_##n##_encapsulate);                                                                             \
  int ml_kem_##n##_encapsulate_deterministic(uint8_t* ciphertext, uint8_t* shared_secret, const uint8_t* public_key, \
                                             const uint8_t* seed) YWK_SYM(ml_kem_##n##_encapsulate_deterministic);   \
  int ml_kem_##n##_decapsulate(uint8_t* shared_secret, const uint8_t* ciphertext, const uint8_t* secret_key)         \
      YWK_SYM(ml_kem_##n##_decapsulate);

YWK_MLKEM_DECLARE(512)
YWK_MLKEM_DECLARE(768)
YWK_MLKEM_DECLARE(1024)
#undef YWK_MLKEM_DECLARE

/* ML-KEM-512 also answers to these names; they run exactly the same code. */
int ml_kem_512_keypair_deterministic_no_self_test(uint8_t* public_key, uint8_t* secret_key, const uint8_t* seed)
    YWK_SYM(ml_kem_512_keypair_deterministic_no_self_test);
int ml_kem_512_encapsulate_deterministic_no_self_test(uint8_t* ciphertext, uint8_t* shared_secret,
                                                      const uint8_t* public_key, const uint8_t* seed)
    YWK_SYM(ml_kem_512_encapsulate_deterministic_no_self_test);
int ml_kem_512_decapsulate_no_self_test(uint8_t* shared_secret, const uint8_t* ciphertext, const uint8_t* secret_key)
    YWK_SYM(ml_kem_512_decapsulate_no_self_test);

YWK_END_DECLS

#endif
