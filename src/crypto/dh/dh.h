/* Finite-field Diffie-Hellman: parameters, key pairs, checks, the shared
 * secret and the PKCS #3 DER form, with the key framework's DH methods. */
#ifndef QUILLON_CRYPTO_DH_DH_H
#define QUILLON_CRYPTO_DH_DH_H

#include "crypto/bn/bn.h"

/* Declares the Diffie-Hellman object, its limits and result codes, and the operations on it. A
   caller creates an object, gives it parameters, generates a key pair and then computes a secret
   from a peer's public value. The object owns its numbers and is released through its reference
   count. The last group sets Diffie-Hellman options on a key framework context rather than on the
   object. */
YWK_BEGIN_DECLS

typedef struct ywk_dh {
  /* The first five members have a fixed order: dh.cpp asserts the offsets of g and priv_key at
     compile time. */
  BIGNUM* p;
  BIGNUM* g;
  /* Optional order of the subgroup generated by g; null skips the subgroup check and changes the
     private key range. */
  BIGNUM* q;
  BIGNUM* pub_key;
  BIGNUM* priv_key;
  /* Wanted private key length in bits, 0 for the default. It is ignored when q is set. */
  unsigned priv_length;
  /* Guards the lazy creation of method_mont_p, which happens even in operations that otherwise
     only read the object. */
  CRYPTO_MUTEX method_mont_p_lock;
  BN_MONT_CTX* method_mont_p;
  CRYPTO_refcount_t references;
} DH;

#define DH_MAX_MODULUS_BITS 10000
#define DH_GENERATOR_2 2
#define DH_GENERATOR_5 5

/* These are bits and can be combined: for p = 23 and q = 11, the value 22 yields 0x2 and 0x4
   together. */
#define DH_PUB_TOO_SMALL 0x1
#define DH_PUB_TOO_LARGE 0x2
#define DH_PUB_NOT_IN_SUBGROUP 0x4

/* Reasons of library 5. */
#define DH_R_BAD_GENERATOR 100
#define DH_R_INVALID_PUBKEY 101
#define DH_R_MODULUS_TOO_LARGE 102
#define DH_R_NO_PRIVATE_VALUE 103
#define DH_R_DECODE_ERROR 104
#define DH_R_ENCODE_ERROR 105
#define DH_R_INVALID_PARAMETERS 107

DH* DH_new(void) YWK_SYM(DH_new);
void DH_free(DH* dh) YWK_SYM(DH_free);
unsigned DH_bits(const DH* dh) YWK_SYM(DH_bits);
int DH_size(const DH* dh) YWK_SYM(DH_size);
/* The four get0 accessors lend the object's own pointer, null if unset; callers must not free it. */
const BIGNUM* DH_get0_pub_key(const DH* dh) YWK_SYM(DH_get0_pub_key);
const BIGNUM* DH_get0_p(const DH* dh) YWK_SYM(DH_get0_p);
const BIGNUM* DH_get0_q(const DH* dh) YWK_SYM(DH_get0_q);
const BIGNUM* DH_get0_g(const DH* dh) YWK_SYM(DH_get0_g);
int DH_set0_pqg(DH* dh, BIGNUM* p, BIGNUM* q, BIGNUM* g) YWK_SYM(DH_set0_pqg);
int DH_generate_parameters_ex(DH* dh, int prime_bits, int generator, BN_GENCB* cb) YWK_SYM(DH_generate_parameters_ex);
int DH_generate_key(DH* dh) YWK_SYM(DH_generate_key);
/* out needs room for DH_size bytes, even though the unpadded result may be shorter. */
int DH_compute_key(uint8_t* out, const BIGNUM* peers_key, DH* dh) YWK_SYM(DH_compute_key);
int DH_compute_key_padded(uint8_t* out, const BIGNUM* peers_key, DH* dh) YWK_SYM(DH_compute_key_padded);
int dh_compute_key_padded_no_self_test(uint8_t* out, const BIGNUM* peers_key, DH* dh)
    YWK_SYM(dh_compute_key_padded_no_self_test);
int dh_check_params_fast(const DH* dh) YWK_SYM(dh_check_params_fast);
int DH_check_pub_key(const DH* dh, const BIGNUM* pub_key, int* out_flags) YWK_SYM(DH_check_pub_key);
DH* DH_parse_parameters(CBS* cbs) YWK_SYM(DH_parse_parameters);
int DH_marshal_parameters(CBB* cbb, const DH* dh) YWK_SYM(DH_marshal_parameters);

/* Key framework. */
#define EVP_CTRL_DH_PAD 4115
#define EVP_CTRL_DH_PARAMGEN_PRIME_BITS 4116
#define EVP_CTRL_DH_PARAMGEN_GENERATOR 4117
#define EVP_R_ENCODE_ERROR 105
int EVP_PKEY_CTX_set_dh_pad(EVP_PKEY_CTX* ctx, int pad) YWK_SYM(EVP_PKEY_CTX_set_dh_pad);
int EVP_PKEY_CTX_set_dh_paramgen_prime_len(EVP_PKEY_CTX* ctx, int bits) YWK_SYM(EVP_PKEY_CTX_set_dh_paramgen_prime_len);
int EVP_PKEY_CTX_set_dh_paramgen_generator(EVP_PKEY_CTX* ctx, int gen) YWK_SYM(EVP_PKEY_CTX_set_dh_paramgen_generator);

YWK_END_DECLS

#endif
