/* RSA keys: the key object with its caches, the private transform with
 * blinding and a check against the public key, PKCS#1 v1.5, PSS and OAEP,
 * key generation, DER encodings and RSASSA-PSS parameters. */
#ifndef QUILLON_CRYPTO_RSA_RSA_H
#define QUILLON_CRYPTO_RSA_RSA_H

#include "crypto/bn/bn.h"
#include "crypto/digest/digest.h"
#include "crypto/stack/stack.h"

/* Declares the RSA key structure, the method table that can replace its operations, the flags and
   error reasons, and the C interface for checking, using, generating and encoding keys. A key
   carries its components together with values derived from them: the components are the source,
   and the rest is built on the first private operation and can be thrown away and rebuilt.
   Behaviour is chosen in two places, by the function slots of the method and by the flags, which a
   new key copies from its method. Keys are shared by reference count, and the lock inside the key
   protects the building of the derived values. */
YWK_BEGIN_DECLS

typedef struct ywk_rsa RSA;
typedef struct ywk_bn_blinding BN_BLINDING;
typedef struct ywk_rsassa_pss_params RSASSA_PSS_PARAMS;

/* Padding modes. */
#define RSA_PAD_PKCS1 1
/* The four mode numbers are distinct but not consecutive, so they cannot serve as indexes into a
   dense table. */
#define RSA_PAD_NONE 3
#define RSA_PAD_OAEP 4
#define RSA_PAD_PSS 6

/* PSS salt lengths: the digest length, and the largest possible (any, when verifying). */
#define RSA_PSS_SALTLEN_DIGEST (-1)
#define RSA_PSS_SALTLEN_AUTO (-2)

/* Key flags. */
#define RSA_OPAQUE_KEY 0x01
/* Each flag is its own bit, so they combine with OR. This one makes the private transform skip the
   blinding, while the check of the result still runs. */
#define RSA_BLINDING_OFF 0x08
/* Lets a key with a null e pass the public check and be blinded with a pair built from d. Without
   it, a blinded private operation on such a key fails with RSA_R_NO_PUBLIC_EXPONENT. */
#define RSA_PUBLIC_EXPONENT_ABSENT 0x40
/* Replaces the 33-bit limit on e with the rule that e must be below n. */
#define RSA_LARGE_EXPONENT_ALLOWED 0x80

/* The replaceable operation table; every empty slot runs the default code. */
typedef struct ywk_rsa_meth {
  void* header;
  /* Called at the end of RSA_new_method; returning 0 makes the creation fail, and finish is then
     not called. */
  int (*init)(RSA* rsa);
  /* Called by RSA_free before anything is released, once the last reference is gone; its return
     value is ignored. */
  int (*finish)(RSA* rsa);
  /* Overrides the byte length that RSA_size reports, which otherwise comes from n. */
  size_t (*size)(const RSA* rsa);
  int (*sign)(int type, const uint8_t* m, unsigned m_length, uint8_t* sigret, unsigned* siglen, const RSA* rsa);
  int (*sign_raw)(int max_out, const uint8_t* in, uint8_t* out, RSA* rsa, int padding);
  int (*verify_raw)(int max_out, const uint8_t* in, uint8_t* out, RSA* rsa, int padding);
  int (*decrypt)(int max_out, const uint8_t* in, uint8_t* out, RSA* rsa, int padding);
  int (*encrypt)(int max_out, const uint8_t* in, uint8_t* out, RSA* rsa, int padding);
  /* When set, it takes over the whole private operation, including the blinding and the check of
     the result that the default does. */
  int (*private_transform)(RSA* rsa, uint8_t* out, const uint8_t* in, size_t len);
  /* Copied into each new key, except that RSA_is_opaque reads it here directly. */
  int flags;
} RSA_METHOD;

/* The order from meth to pss is fixed by a static_assert in rsa.cpp: n sits one pointer from the
   start, iqmp eight and pss nine. A field inserted or moved among them stops the build. */
struct ywk_rsa {
  /* Not null after RSA_new_method, so RSA_size and RSA_free use it unchecked. */
  const RSA_METHOD* meth;
  BIGNUM* n;
  /* May be null in a key that has n and d only. */
  BIGNUM* e;
  BIGNUM* d;
  /* p and q come as a pair: the checks refuse a key that has just one of them. */
  BIGNUM* p;
  BIGNUM* q;
  /* d mod (p-1); dmq1 is likewise d mod (q-1). Both are needed for the CRT path. */
  BIGNUM* dmp1;
  BIGNUM* dmq1;
  /* The inverse of q modulo p. freeze_private_key computes it when it is null but dmp1 and dmq1
     are present. */
  BIGNUM* iqmp;
  /* Owned by the key and released with it. */
  RSASSA_PSS_PARAMS* pss;
  CRYPTO_EX_DATA ex_data;
  /* Starts at 1; RSA_up_ref adds an owner and RSA_free removes one. */
  CRYPTO_refcount_t references;
  int flags;
  /* Held for writing while the derived values are built and while a blinding is taken or given
     back. The exponentiations themselves run without it. */
  CRYPTO_MUTEX lock;
  /* The contexts from here to iqmp_mont are derived from the components; they are valid once
     private_key_frozen is set and are cleared by rsa_invalidate_key. */
  BN_MONT_CTX* mont_n;
  BN_MONT_CTX* mont_p;
  BN_MONT_CTX* mont_q;
  /* Copy of d padded to the word width of n. dmp1_fixed and dmq1_fixed are padded to the widths of
     p and q, so the length of an exponent does not depend on its value. */
  BIGNUM* d_fixed;
  BIGNUM* dmp1_fixed;
  BIGNUM* dmq1_fixed;
  /* iqmp in Montgomery form for p, ready for a single multiplication in the CRT recombination. */
  BIGNUM* iqmp_mont;
  /* Length of both arrays below, which grow together; it goes 1, 2, 4 and so on up to 1024. */
  size_t num_blindings;
  BN_BLINDING** blindings;
  /* One byte per blinding, 1 while an operation holds it. Read and written under the write lock. */
  unsigned char* blindings_inuse;
  /* The fork generation the cached blindings belong to; a different current value makes them all
     refresh before use. */
  uint64_t blinding_fork_generation;
  /* Set only after each derived value that the present components allow has been built. */
  unsigned private_key_frozen : 1;
};

/* Reasons of library 4. */
#define RSA_R_BAD_ENCODING 100
#define RSA_R_BAD_E_VALUE 101
#define RSA_R_BAD_FIXED_HEADER_DECRYPT 102
#define RSA_R_BAD_PAD_BYTE_COUNT 103
#define RSA_R_BAD_RSA_PARAMETERS 104
#define RSA_R_BAD_SIGNATURE 105
#define RSA_R_BAD_VERSION 106
#define RSA_R_BLOCK_TYPE_IS_NOT_01 107
#define RSA_R_D_E_NOT_CONGRUENT_TO_1 119
/* Covers a wrong dmp1 or dmq1, an iqmp not below p, and an iqmp that is not the inverse of q. */
#define RSA_R_CRT_VALUES_INCORRECT 111
#define RSA_R_DATA_LEN_NOT_EQUAL_TO_MOD_LEN 112
#define RSA_R_DATA_TOO_LARGE 113
/* Raised by the private transform when the input, read as a big-endian number, is not below n. */
#define RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE 114
#define RSA_R_DATA_TOO_LARGE_FOR_MODULUS 115
#define RSA_R_DATA_TOO_SMALL 116
#define RSA_R_DATA_TOO_SMALL_FOR_KEY_SIZE 118
#define RSA_R_DIGEST_TOO_BIG_FOR_RSA_KEY 120
#define RSA_R_ENCODE_ERROR 121
#define RSA_R_FIRST_OCTET_INVALID 122
#define RSA_R_INCONSISTENT_SET_OF_CRT_VALUES 123
#define RSA_R_INTERNAL_ERROR 124
#define RSA_R_INVALID_MESSAGE_LENGTH 125
#define RSA_R_KEY_SIZE_TOO_SMALL 126
#define RSA_R_LAST_OCTET_INVALID 127
#define RSA_R_MODULUS_TOO_LARGE 128
#define RSA_R_NO_PUBLIC_EXPONENT 130
#define RSA_R_NULL_BEFORE_BLOCK_MISSING 131
#define RSA_R_N_NOT_EQUAL_P_Q 132
#define RSA_R_OAEP_DECODING_ERROR 133
#define RSA_R_OUTPUT_BUFFER_TOO_SMALL 135
#define RSA_R_PADDING_CHECK_FAILED 136
#define RSA_R_PKCS_DECODING_ERROR 137
#define RSA_R_SLEN_CHECK_FAILED 138
#define RSA_R_SLEN_RECOVERY_FAILED 139
#define RSA_R_TOO_LONG 140
#define RSA_R_TOO_MANY_ITERATIONS 141
#define RSA_R_UNKNOWN_ALGORITHM_TYPE 142
#define RSA_R_UNKNOWN_PADDING_TYPE 143
/* Raised for a missing n or an undeclared missing e, and by the private transform when n or d is
   missing. */
#define RSA_R_VALUE_MISSING 144
#define RSA_R_WRONG_SIGNATURE_LENGTH 145
/* Raised by RSA_check_fips alone in rsa.cpp, for a public part that fails its tests and for a
   failed trial signature. */
#define RSA_R_PUBLIC_KEY_VALIDATION_FAILED 146
#define RSA_R_MISMATCHED_SIGNATURE 248
#define RSA_R_INVALID_PSS_SALT_LEN 501
#define RSA_R_INVALID_PSS_TRAILER 502

/* Key object. */
RSA* RSA_new(void) YWK_SYM(RSA_new);
RSA* RSA_new_method(const ENGINE* engine) YWK_SYM(RSA_new_method);
/* Always returns 1; each call has to be matched by one RSA_free. */
int RSA_up_ref(RSA* rsa) YWK_SYM(RSA_up_ref);
void RSA_free(RSA* rsa) YWK_SYM(RSA_free);
/* Points to static storage shared by keys, so it must not be freed. */
const RSA_METHOD* RSA_get_default_method(void) YWK_SYM(RSA_get_default_method);
unsigned RSA_size(const RSA* rsa) YWK_SYM(RSA_size);
unsigned RSA_bits(const RSA* rsa) YWK_SYM(RSA_bits);
int RSA_is_opaque(const RSA* rsa) YWK_SYM(RSA_is_opaque);
int RSA_check_key(const RSA* rsa) YWK_SYM(RSA_check_key);
/* Takes a non-const key because it hands the key to an EVP_PKEY for the trial signature, whereas
   RSA_check_key only reads. */
int RSA_check_fips(RSA* rsa) YWK_SYM(RSA_check_fips);

/* Operations. */
int RSA_sign(int hash_nid, const uint8_t* digest, size_t digest_len, uint8_t* out, unsigned* out_len, RSA* rsa)
    YWK_SYM(RSA_sign);
int RSA_verify(int hash_nid, const uint8_t* digest, size_t digest_len, const uint8_t* sig, size_t sig_len, RSA* rsa)
    YWK_SYM(RSA_verify);
int RSA_sign_raw(RSA* rsa, size_t* out_len, uint8_t* out, size_t max_out, const uint8_t* in, size_t in_len, int padding)
    YWK_SYM(RSA_sign_raw);
int RSA_verify_raw(RSA* rsa, size_t* out_len, uint8_t* out, size_t max_out, const uint8_t* in, size_t in_len,
                   int padding) YWK_SYM(RSA_verify_raw);
int RSA_sign_pss_mgf1(RSA* rsa, size_t* out_len, uint8_t* out, size_t max_out, const uint8_t* digest, size_t digest_len,
                      const EVP_MD* md, const EVP_MD* mgf1_md, int salt_len) YWK_SYM(RSA_sign_pss_mgf1);
int RSA_verify_pss_mgf1(RSA* rsa, const uint8_t* digest, size_t digest_len, const EVP_MD* md, const EVP_MD* mgf1_md,
                        int salt_len, const uint8_t* sig, size_t sig_len) YWK_SYM(RSA_verify_pss_mgf1);
int RSA_encrypt(RSA* rsa, size_t* out_len, uint8_t* out, size_t max_out, const uint8_t* in, size_t in_len, int padding)
    YWK_SYM(RSA_encrypt);
int RSA_decrypt(RSA* rsa, size_t* out_len, uint8_t* out, size_t max_out, const uint8_t* in, size_t in_len, int padding)
    YWK_SYM(RSA_decrypt);

/* Padding. */
int RSA_add_pkcs1_prefix(uint8_t** out_msg, size_t* out_msg_len, int* is_alloced, int hash_nid, const uint8_t* digest,
                         size_t digest_len) YWK_SYM(RSA_add_pkcs1_prefix);
int RSA_padding_add_PKCS1_type_1(uint8_t* to, size_t to_len, const uint8_t* from, size_t from_len)
    YWK_SYM(RSA_padding_add_PKCS1_type_1);
int RSA_padding_check_PKCS1_type_1(uint8_t* out, size_t* out_len, size_t max_out, const uint8_t* from, size_t from_len)
    YWK_SYM(RSA_padding_check_PKCS1_type_1);
int RSA_padding_add_none(uint8_t* to, size_t to_len, const uint8_t* from, size_t from_len)
    YWK_SYM(RSA_padding_add_none);
int PKCS1_MGF1(uint8_t* out, size_t len, const uint8_t* seed, size_t seed_len, const EVP_MD* md) YWK_SYM(PKCS1_MGF1);
int RSA_padding_add_PKCS1_PSS_mgf1(const RSA* rsa, uint8_t* EM, const uint8_t* mHash, const EVP_MD* Hash,
                                   const EVP_MD* mgf1Hash, int sLen) YWK_SYM(RSA_padding_add_PKCS1_PSS_mgf1);
int RSA_verify_PKCS1_PSS_mgf1(const RSA* rsa, const uint8_t* mHash, const EVP_MD* Hash, const EVP_MD* mgf1Hash,
                              const uint8_t* EM, int sLen) YWK_SYM(RSA_verify_PKCS1_PSS_mgf1);
int RSA_padding_add_PKCS1_OAEP_mgf1(uint8_t* to, size_t to_len, const uint8_t* from, size_t from_len,
                                    const uint8_t* param, size_t param_len, const EVP_MD* md, const EVP_MD* mgf1md)
    YWK_SYM(RSA_padding_add_PKCS1_OAEP_mgf1);
int RSA_padding_check_PKCS1_OAEP_mgf1(uint8_t* out, size_t* out_len, size_t max_out, const uint8_t* from,
                                      size_t from_len, const uint8_t* param, size_t param_len, const EVP_MD* md,
                                      const EVP_MD* mgf1md) YWK_SYM(RSA_padding_check_PKCS1_OAEP_mgf1);

/* Key generation. */
int RSA_generate_key_ex(RSA* rsa, int bits, const BIGNUM* e_value, BN_GENCB* cb) YWK_SYM(RSA_generate_key_ex);
int RSA_generate_key_fips(RSA* rsa, int bits, BN_GENCB* cb) YWK_SYM(RSA_generate_key_fips);

/* DER encodings (PKCS#1). */
RSA* RSA_parse_public_key(CBS* cbs) YWK_SYM(RSA_parse_public_key);
RSA* RSA_public_key_from_bytes(const uint8_t* in, size_t in_len) YWK_SYM(RSA_public_key_from_bytes);
int RSA_marshal_public_key(CBB* cbb, const RSA* rsa) YWK_SYM(RSA_marshal_public_key);
int RSA_public_key_to_bytes(uint8_t** out_bytes, size_t* out_len, const RSA* rsa) YWK_SYM(RSA_public_key_to_bytes);
RSA* RSA_parse_private_key(CBS* cbs) YWK_SYM(RSA_parse_private_key);
int RSA_marshal_private_key(CBB* cbb, const RSA* rsa) YWK_SYM(RSA_marshal_private_key);

/* Key holders. */
int EVP_PKEY_set1_RSA(EVP_PKEY* pkey, RSA* rsa) YWK_SYM(EVP_PKEY_set1_RSA);
/* By the get0 convention the caller borrows the key and must not free it; set1 takes a reference
   of its own. */
RSA* EVP_PKEY_get0_RSA(const EVP_PKEY* pkey) YWK_SYM(EVP_PKEY_get0_RSA);

/* EVP controls. */
#define EVP_PKEY_CTRL_GET_MD 2
#define EVP_PKEY_CTRL_RSA_PADDING 4097
#define EVP_PKEY_CTRL_GET_RSA_PADDING 4098
#define EVP_PKEY_CTRL_RSA_PSS_SALTLEN 4099
#define EVP_PKEY_CTRL_GET_RSA_PSS_SALTLEN 4100
#define EVP_PKEY_CTRL_RSA_KEYGEN_BITS 4101
#define EVP_PKEY_CTRL_RSA_KEYGEN_PUBEXP 4102
#define EVP_PKEY_CTRL_RSA_OAEP_MD 4103
#define EVP_PKEY_CTRL_GET_RSA_OAEP_MD 4104
#define EVP_PKEY_CTRL_RSA_MGF1_MD 4105
#define EVP_PKEY_CTRL_GET_RSA_MGF1_MD 4106
#define EVP_PKEY_CTRL_RSA_OAEP_LABEL 4107
#define EVP_PKEY_CTRL_GET_RSA_OAEP_LABEL 4108
int EVP_RSA_PKEY_CTX_ctrl(EVP_PKEY_CTX* ctx, int optype, int cmd, int p1, void* p2) YWK_SYM(EVP_RSA_PKEY_CTX_ctrl);
int EVP_PKEY_CTX_set_rsa_padding(EVP_PKEY_CTX* ctx, int padding) YWK_SYM(EVP_PKEY_CTX_set_rsa_padding);
int EVP_PKEY_CTX_get_rsa_padding(EVP_PKEY_CTX* ctx, int* out_padding) YWK_SYM(EVP_PKEY_CTX_get_rsa_padding);
int EVP_PKEY_CTX_set_rsa_pss_saltlen(EVP_PKEY_CTX* ctx, int salt_len) YWK_SYM(EVP_PKEY_CTX_set_rsa_pss_saltlen);
int EVP_PKEY_CTX_get_rsa_pss_saltlen(EVP_PKEY_CTX* ctx, int* out_salt_len) YWK_SYM(EVP_PKEY_CTX_get_rsa_pss_saltlen);
int EVP_PKEY_CTX_set_rsa_keygen_bits(EVP_PKEY_CTX* ctx, int bits) YWK_SYM(EVP_PKEY_CTX_set_rsa_keygen_bits);
int EVP_PKEY_CTX_set_rsa_keygen_pubexp(EVP_PKEY_CTX* ctx, BIGNUM* e) YWK_SYM(EVP_PKEY_CTX_set_rsa_keygen_pubexp);
int EVP_PKEY_CTX_set_rsa_oaep_md(EVP_PKEY_CTX* ctx, const EVP_MD* md) YWK_SYM(EVP_PKEY_CTX_set_rsa_oaep_md);
int EVP_PKEY_CTX_set_rsa_mgf1_md(EVP_PKEY_CTX* ctx, const EVP_MD* md) YWK_SYM(EVP_PKEY_CTX_set_rsa_mgf1_md);
int EVP_PKEY_CTX_set0_rsa_oaep_label(EVP_PKEY_CTX* ctx, uint8_t* label, size_t label_len)
    YWK_SYM(EVP_PKEY_CTX_set0_rsa_oaep_label);
int EVP_PKEY_CTX_get0_rsa_oaep_label(EVP_PKEY_CTX* ctx, const uint8_t** out_label)
    YWK_SYM(EVP_PKEY_CTX_get0_rsa_oaep_label);

/* Reasons of library 6 used by the RSA key methods. */
#define EVP_R_EXPECTING_AN_RSA_KEY 107
#define EVP_R_INVALID_KEYBITS 112
#define EVP_R_INVALID_MGF1_MD 113
#define EVP_R_INVALID_PADDING_MODE 109
#define EVP_R_INVALID_PSS_SALTLEN 116
#define EVP_R_INVALID_OPERATION 115
#define EVP_R_INVALID_PSS_MD 500
#define EVP_R_INVALID_PSS_SALT_LEN 501
#define EVP_R_ENCODE_ERROR 105
#define EVP_R_INVALID_CONTROL_VALUE 124
#define EVP_R_UNKNOWN_PADDING_NAME 143
#define EVP_R_VALUE_MISSING_FOR_CONTROL 144

YWK_END_DECLS

#endif
