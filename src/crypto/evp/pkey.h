/* The public-key framework: key handles, operation contexts and the per-type
 * method tables that key types register. */
#ifndef QUILLON_CRYPTO_EVP_PKEY_H
#define QUILLON_CRYPTO_EVP_PKEY_H

#include "crypto/base.h"
#include "crypto/bytestring/bytestring.h"
#include "crypto/digest/digest.h"
#include "crypto/thread/thread.h"

/* Defines the handles and tables that tie generic key calls to per-type code. An EVP_PKEY pairs an
   untyped key object with the encoding record that knows its layout; an EVP_PKEY_CTX pairs an
   operation record with the state of one running operation. Callers create a context, choose an
   operation with an init call, adjust it with control commands and then run it. Key types fill in
   the table entries they support and leave the rest null. The layouts are visible because the key
   types read and write these fields directly. */
YWK_BEGIN_DECLS

typedef struct ywk_evp_pkey EVP_PKEY;
typedef struct ywk_evp_pkey_asn1_method EVP_PKEY_ASN1_METHOD;
typedef struct ywk_evp_pkey_method EVP_PKEY_METHOD;
typedef struct ywk_bn_gencb BN_GENCB;
/* Progress callback of key generation. It receives the context, whose keygen_info and app_data can
   carry the details. */
typedef int EVP_PKEY_gen_cb(EVP_PKEY_CTX* ctx);

#define EVP_PKEY_NONE 0
#define EVP_PKEY_RSA 6
#define EVP_PKEY_DH 28
#define EVP_PKEY_DSA 116
#define EVP_PKEY_EC 408
#define EVP_PKEY_HMAC 855
#define EVP_PKEY_RSA_PSS 912
#define EVP_PKEY_X25519 948
#define EVP_PKEY_ED25519 949
/* Names a derivation method without key objects of its own, so this id has no record in the
   encoding registry. */
#define EVP_PKEY_HKDF 969
#define EVP_PKEY_KEM 970
/* The id of the key type as a whole; the separate ids 994 to 996 lead to its encoding record
   through PQDSA_find_asn1_by_nid. */
#define EVP_PKEY_PQDSA 993
#define EVP_PKEY_ED25519PH 997

#define EVP_PKEY_OP_UNDEFINED 0
/* Operations are single bits, so one mask can name several. A context's current operation is
   tested against it with a bitwise and. */
#define EVP_PKEY_OP_KEYGEN (1 << 2)
#define EVP_PKEY_OP_SIGN (1 << 3)
#define EVP_PKEY_OP_VERIFY (1 << 4)
#define EVP_PKEY_OP_VERIFYRECOVER (1 << 5)
#define EVP_PKEY_OP_ENCRYPT (1 << 6)
#define EVP_PKEY_OP_DECRYPT (1 << 7)
#define EVP_PKEY_OP_DERIVE (1 << 8)
#define EVP_PKEY_OP_PARAMGEN (1 << 9)
/* Works out to 8 | 16 | 32 = 56, so sign (8) matches the mask while derive (256) does not. */
#define EVP_PKEY_OP_TYPE_SIG (EVP_PKEY_OP_SIGN | EVP_PKEY_OP_VERIFY | EVP_PKEY_OP_VERIFYRECOVER)

/* Command numbers common to several key types. The HKDF and HMAC commands in methods.h start at
   4110, clear of these. */
#define EVP_PKEY_CTRL_MD 1
#define EVP_PKEY_CTRL_PEER_KEY 3

/* Reasons of library 6. */
#define EVP_R_BUFFER_TOO_SMALL 100
/* Raised by the control handlers of HKDF and HMAC for an unknown command, with different return
   values: 0 from HKDF and -2 from HMAC. */
#define EVP_R_COMMAND_NOT_SUPPORTED 101
#define EVP_R_DECODE_ERROR 102
#define EVP_R_DIFFERENT_KEY_TYPES 103
#define EVP_R_DIFFERENT_PARAMETERS 104
#define EVP_R_ENCODE_ERROR 105
#define EVP_R_INVALID_DIGEST_NAME 111
#define EVP_R_OPERATION_MISMATCH 114
#define EVP_R_KEYS_NOT_SET 117
#define EVP_R_MISSING_PARAMETERS 118
#define EVP_R_NO_DIGEST_SET 119
/* HKDF derivation and HMAC key generation both raise this for a missing or empty key. */
#define EVP_R_NO_KEY_SET 120
#define EVP_R_NO_OPERATION_SET 123
#define EVP_R_OPERATION_NOT_SUPPORTED_FOR_KEY 125
#define EVP_R_OPERATION_NOT_INITIALIZED 126
#define EVP_R_UNSUPPORTED_ALGORITHM 128
#define EVP_R_NOT_A_PRIVATE_KEY 130
#define EVP_R_INVALID_SIGNATURE 131
#define EVP_R_INVALID_PEER_KEY 134

struct ywk_evp_pkey {
  /* Number of owners sharing the handle; EVP_PKEY_up_ref adds one and EVP_PKEY_free drops one. */
  CRYPTO_refcount_t references;
  int type;
  /* The concrete type depends on asn1_method, for example HMAC_KEY for type 855. Casting it
     without checking the type would misread memory. */
  void* key;
  const EVP_PKEY_ASN1_METHOD* asn1_method;
};

struct ywk_evp_pkey_asn1_method {
  int pkey_id;
  /* Content bytes of the OID without tag or length, which is why the encoders add the OBJECT
     header themselves. */
  uint8_t oid[11];
  /* How many bytes of oid are in use; 0 for HMAC, which has no OID. */
  uint8_t oid_len;
  const char* name;
  const char* info;
  int (*pub_decode)(EVP_PKEY* out, CBS* oid, CBS* params, CBS* key);
  int (*pub_encode)(CBB* out, const EVP_PKEY* key);
  int (*pub_cmp)(const EVP_PKEY* a, const EVP_PKEY* b);
  int (*priv_decode)(EVP_PKEY* out, CBS* oid, CBS* params, CBS* key, CBS* public_key);
  int (*priv_encode)(CBB* out, const EVP_PKEY* key);
  int (*priv_encode_v2)(CBB* out, const EVP_PKEY* key);
  /* Builds the key object from raw bytes and attaches it to pkey. The public half is a separate
     argument that a type may ignore, as HMAC does. */
  int (*set_priv_raw)(EVP_PKEY* pkey, const uint8_t* priv, size_t priv_len, const uint8_t* pub, size_t pub_len);
  int (*set_pub_raw)(EVP_PKEY* pkey, const uint8_t* in, size_t len);
  /* A null out asks for the length. Otherwise *out_len is the buffer size on entry and the written
     length on return. */
  int (*get_priv_raw)(const EVP_PKEY* pkey, uint8_t* out, size_t* out_len);
  int (*get_pub_raw)(const EVP_PKEY* pkey, uint8_t* out, size_t* out_len);
  int (*opaque)(const EVP_PKEY* pkey);
  /* An upper bound on the output size, not always the exact length: HMAC returns EVP_MAX_MD_SIZE. */
  int (*size)(const EVP_PKEY* pkey);
  int (*bits)(const EVP_PKEY* pkey);
  int (*param_missing)(const EVP_PKEY* pkey);
  int (*param_copy)(EVP_PKEY* to, const EVP_PKEY* from);
  int (*param_cmp)(const EVP_PKEY* a, const EVP_PKEY* b);
  /* Releases the object in pkey->key; the handle itself is not this function's to free. */
  void (*free)(EVP_PKEY* pkey);
};

struct ywk_evp_pkey_method {
  int pkey_id;
  /* Allocates the type's private state and stores it in ctx->data; returns 0 on failure. */
  int (*init)(EVP_PKEY_CTX* ctx);
  /* Gives dst its own state, so both contexts can later be cleaned up independently. */
  int (*copy)(EVP_PKEY_CTX* dst, EVP_PKEY_CTX* src);
  /* Must accept a null ctx->data, since init or copy may have failed before storing a state. */
  void (*cleanup)(EVP_PKEY_CTX* ctx);
  /* Puts the new key into the handle passed as out. HMAC does so with EVP_PKEY_assign, which hands
     over ownership. */
  int (*keygen)(EVP_PKEY_CTX* ctx, EVP_PKEY* out);
  int (*sign_init)(EVP_PKEY_CTX* ctx);
  int (*sign)(EVP_PKEY_CTX* ctx, uint8_t* sig, size_t* sig_len, const uint8_t* digest, size_t digest_len);
  int (*sign_message)(EVP_PKEY_CTX* ctx, uint8_t* sig, size_t* sig_len, const uint8_t* msg, size_t msg_len);
  int (*verify_init)(EVP_PKEY_CTX* ctx);
  int (*verify)(EVP_PKEY_CTX* ctx, const uint8_t* sig, size_t sig_len, const uint8_t* digest, size_t digest_len);
  int (*verify_message)(EVP_PKEY_CTX* ctx, const uint8_t* sig, size_t sig_len, const uint8_t* msg, size_t msg_len);
  int (*verify_recover)(EVP_PKEY_CTX* ctx, uint8_t* out, size_t* out_len, const uint8_t* sig, size_t sig_len);
  int (*encrypt)(EVP_PKEY_CTX* ctx, uint8_t* out, size_t* out_len, const uint8_t* in, size_t in_len);
  int (*decrypt)(EVP_PKEY_CTX* ctx, uint8_t* out, size_t* out_len, const uint8_t* in, size_t in_len);
  /* A null out is a size query. With a buffer, *out_len gives its size on entry; HKDF's expanding
     modes fill exactly that many bytes. */
  int (*derive)(EVP_PKEY_CTX* ctx, uint8_t* out, size_t* out_len);
  int (*paramgen)(EVP_PKEY_CTX* ctx, EVP_PKEY* out);
  /* The meaning of p1 and p2 depends on cmd: an HKDF mode travels in p1, while an HKDF key arrives
     as a CBS in p2. */
  int (*ctrl)(EVP_PKEY_CTX* ctx, int cmd, int p1, void* p2);
  /* Text form of ctrl, taking a setting name and its value. HKDF and HMAC answer -2 for a name
     they do not know. */
  int (*ctrl_str)(EVP_PKEY_CTX* ctx, const char* type, const char* value);
  /* The seed length is a pointer, so it can be written back as well as read. */
  int (*keygen_deterministic)(EVP_PKEY_CTX* ctx, EVP_PKEY* out, const uint8_t* seed, size_t* seed_len);
  int (*encapsulate_deterministic)(EVP_PKEY_CTX* ctx, uint8_t* ciphertext, size_t* ciphertext_len,
                                   uint8_t* shared_secret, size_t* shared_secret_len, const uint8_t* seed,
                                   size_t* seed_len);
  int (*encapsulate)(EVP_PKEY_CTX* ctx, uint8_t* ciphertext, size_t* ciphertext_len, uint8_t* shared_secret,
                     size_t* shared_secret_len);
  int (*decapsulate)(EVP_PKEY_CTX* ctx, uint8_t* shared_secret, size_t* shared_secret_len, const uint8_t* ciphertext,
                     size_t ciphertext_len);
};

/* State of one operation. The fields up to app_data are generic, except data, whose layout belongs
   to the method. */
struct ywk_evp_pkey_ctx {
  const EVP_PKEY_METHOD* method;
  void* engine;
  /* Stays null for a context made from a type id alone, as HKDF uses it, so methods that need a
     key must check it. */
  EVP_PKEY* pkey;
  EVP_PKEY* peer_key;
  int operation;
  /* Created by the method's init or copy and freed by its cleanup, which also resets it to null. */
  void* data;
  void* app_data;
  EVP_PKEY_gen_cb* gen_cb;
  int keygen_info[2];
};

/* Keys. */
EVP_PKEY* EVP_PKEY_new(void) YWK_SYM(EVP_PKEY_new);
void EVP_PKEY_free(EVP_PKEY* pkey) YWK_SYM(EVP_PKEY_free);
int EVP_PKEY_up_ref(EVP_PKEY* pkey) YWK_SYM(EVP_PKEY_up_ref);
int EVP_PKEY_id(const EVP_PKEY* pkey) YWK_SYM(EVP_PKEY_id);
int EVP_PKEY_size(const EVP_PKEY* pkey) YWK_SYM(EVP_PKEY_size);
int EVP_PKEY_bits(const EVP_PKEY* pkey) YWK_SYM(EVP_PKEY_bits);
int EVP_PKEY_missing_parameters(const EVP_PKEY* pkey) YWK_SYM(EVP_PKEY_missing_parameters);
int EVP_PKEY_cmp_parameters(const EVP_PKEY* a, const EVP_PKEY* b) YWK_SYM(EVP_PKEY_cmp_parameters);
int EVP_PKEY_copy_parameters(EVP_PKEY* to, const EVP_PKEY* from) YWK_SYM(EVP_PKEY_copy_parameters);
void evp_pkey_set_method(EVP_PKEY* pkey, const EVP_PKEY_ASN1_METHOD* method) YWK_SYM(evp_pkey_set_method);
int EVP_PKEY_set_type(EVP_PKEY* pkey, int type) YWK_SYM(EVP_PKEY_set_type);
/* On success the handle owns key. On failure the caller still does and must free it, as
   hmac_keygen shows. */
int EVP_PKEY_assign(EVP_PKEY* pkey, int type, void* key) YWK_SYM(EVP_PKEY_assign);
EVP_PKEY* EVP_PKEY_new_raw_public_key(int type, void* engine, const uint8_t* in, size_t len)
    YWK_SYM(EVP_PKEY_new_raw_public_key);
int EVP_PKEY_get_raw_public_key(const EVP_PKEY* pkey, uint8_t* out, size_t* out_len)
    YWK_SYM(EVP_PKEY_get_raw_public_key);

/* Registries. */
const EVP_PKEY_ASN1_METHOD* const* ROZUZ_non_fips_pkey_evp_asn1_methods(void)
    YWK_SYM(ROZUZ_non_fips_pkey_evp_asn1_methods);
const EVP_PKEY_METHOD* const* ROZUZ_non_fips_pkey_evp_methods(void) YWK_SYM(ROZUZ_non_fips_pkey_evp_methods);
/* Length of the encoding registry. The array has no end marker, so loops must stop at this count,
   and adding a record means raising it. */
#define ASN1_EVP_PKEY_METHODS 11
/* Matches the nine getters in methods.h; with the three static records that makes twelve operation
   methods. */
#define FIPS_EVP_PKEY_METHODS 9
#define NON_FIPS_EVP_PKEY_METHODS 3

/* Contexts. */
EVP_PKEY_CTX* EVP_PKEY_CTX_new(EVP_PKEY* pkey, void* engine) YWK_SYM(EVP_PKEY_CTX_new);
EVP_PKEY_CTX* EVP_PKEY_CTX_new_id(int id, void* engine) YWK_SYM(EVP_PKEY_CTX_new_id);
EVP_PKEY_CTX* EVP_PKEY_CTX_dup(EVP_PKEY_CTX* ctx) YWK_SYM(EVP_PKEY_CTX_dup);
void EVP_PKEY_CTX_free(EVP_PKEY_CTX* ctx) YWK_SYM(EVP_PKEY_CTX_free);
/* Common entry for control commands. Besides the command, callers state the key type and operation
   it is meant for, as the HKDF setters do with type 969 and derive. */
int EVP_PKEY_CTX_ctrl(EVP_PKEY_CTX* ctx, int keytype, int optype, int cmd, int p1, void* p2) YWK_SYM(EVP_PKEY_CTX_ctrl);
int EVP_PKEY_CTX_set_signature_md(EVP_PKEY_CTX* ctx, const EVP_MD* md) YWK_SYM(EVP_PKEY_CTX_set_signature_md);
/* Variant for digest settings that takes the digest by name; HKDF uses it for its "md" text
   setting. */
int EVP_PKEY_CTX_md(EVP_PKEY_CTX* ctx, int optype, int cmd, const char* md_name) YWK_SYM(EVP_PKEY_CTX_md);
void evp_pkey_set_cb_translate(BN_GENCB* cb, EVP_PKEY_CTX* ctx) YWK_SYM(evp_pkey_set_cb_translate);
int EVP_PKEY_sign_init(EVP_PKEY_CTX* ctx) YWK_SYM(EVP_PKEY_sign_init);
int EVP_PKEY_sign(EVP_PKEY_CTX* ctx, uint8_t* sig, size_t* sig_len, const uint8_t* digest, size_t digest_len)
    YWK_SYM(EVP_PKEY_sign);
int EVP_PKEY_verify_init(EVP_PKEY_CTX* ctx) YWK_SYM(EVP_PKEY_verify_init);
int EVP_PKEY_verify(EVP_PKEY_CTX* ctx, const uint8_t* sig, size_t sig_len, const uint8_t* digest, size_t digest_len)
    YWK_SYM(EVP_PKEY_verify);
int EVP_PKEY_derive_init(EVP_PKEY_CTX* ctx) YWK_SYM(EVP_PKEY_derive_init);
int EVP_PKEY_derive_set_peer(EVP_PKEY_CTX* ctx, EVP_PKEY* peer) YWK_SYM(EVP_PKEY_derive_set_peer);
int EVP_PKEY_derive(EVP_PKEY_CTX* ctx, uint8_t* out, size_t* out_len) YWK_SYM(EVP_PKEY_derive);
int EVP_PKEY_keygen_init(EVP_PKEY_CTX* ctx) YWK_SYM(EVP_PKEY_keygen_init);
int EVP_PKEY_keygen(EVP_PKEY_CTX* ctx, EVP_PKEY** out_pkey) YWK_SYM(EVP_PKEY_keygen);
int EVP_PKEY_encapsulate(EVP_PKEY_CTX* ctx, uint8_t* ciphertext, size_t* ciphertext_len, uint8_t* shared_secret,
                         size_t* shared_secret_len) YWK_SYM(EVP_PKEY_encapsulate);
int EVP_PKEY_decapsulate(EVP_PKEY_CTX* ctx, uint8_t* shared_secret, size_t* shared_secret_len,
                         const uint8_t* ciphertext, size_t ciphertext_len) YWK_SYM(EVP_PKEY_decapsulate);

/* Digest-and-sign. */
int EVP_DigestSignInit(EVP_MD_CTX* ctx, EVP_PKEY_CTX** out_pctx, const EVP_MD* md, void* engine, EVP_PKEY* pkey)
    YWK_SYM(EVP_DigestSignInit);
int EVP_DigestVerifyInit(EVP_MD_CTX* ctx, EVP_PKEY_CTX** out_pctx, const EVP_MD* md, void* engine, EVP_PKEY* pkey)
    YWK_SYM(EVP_DigestVerifyInit);
int EVP_DigestSignUpdate(EVP_MD_CTX* ctx, const void* data, size_t len) YWK_SYM(EVP_DigestSignUpdate);
int EVP_DigestVerifyUpdate(EVP_MD_CTX* ctx, const void* data, size_t len) YWK_SYM(EVP_DigestVerifyUpdate);
int EVP_DigestSignFinal(EVP_MD_CTX* ctx, uint8_t* sig, size_t* sig_len) YWK_SYM(EVP_DigestSignFinal);
int EVP_DigestVerifyFinal(EVP_MD_CTX* ctx, const uint8_t* sig, size_t sig_len) YWK_SYM(EVP_DigestVerifyFinal);
int EVP_DigestSign(EVP_MD_CTX* ctx, uint8_t* sig, size_t* sig_len, const uint8_t* msg, size_t msg_len)
    YWK_SYM(EVP_DigestSign);
int EVP_DigestVerify(EVP_MD_CTX* ctx, const uint8_t* sig, size_t sig_len, const uint8_t* msg, size_t msg_len)
    YWK_SYM(EVP_DigestVerify);
/* Lets digest code tell contexts in HMAC mode apart, which run on hmac_update and the HMAC state
   instead of a plain digest. */
int used_for_hmac(const EVP_MD_CTX* ctx) YWK_SYM(used_for_hmac);

/* Key parsing (DER SubjectPublicKeyInfo and PrivateKeyInfo). */
EVP_PKEY* EVP_parse_public_key(CBS* cbs) YWK_SYM(EVP_parse_public_key);
EVP_PKEY* EVP_parse_private_key(CBS* cbs) YWK_SYM(EVP_parse_private_key);

YWK_END_DECLS

#endif
