/* Method records of the key types, the HKDF and HMAC key methods, and the few
 * services of the key types that the framework calls. */
#ifndef QUILLON_CRYPTO_EVP_METHODS_H
#define QUILLON_CRYPTO_EVP_METHODS_H

#include "crypto/evp/pkey.h"
#include "crypto/evp/pq_reasons.h"
#include "crypto/hmac/hmac.h"

/* Declares the tables through which the framework reaches a key type: operation records hold what
   a context can do, encoding records what can be done with a key object. Nine operation records
   come through getters; the other three are static objects, which key_types.cpp registers beside
   the eleven encoding records. HKDF has an operation record but no encoding record, and its key
   arrives by control command. HMAC_KEY serves both as the key inside an EVP_PKEY and as the
   pending key of a context. */
YWK_BEGIN_DECLS

/* Operation records (filled once by their getters, or static). */
const EVP_PKEY_METHOD* EVP_PKEY_rsa_pkey_meth(void) YWK_SYM(EVP_PKEY_rsa_pkey_meth);
const EVP_PKEY_METHOD* EVP_PKEY_rsa_pss_pkey_meth(void) YWK_SYM(EVP_PKEY_rsa_pss_pkey_meth);
const EVP_PKEY_METHOD* EVP_PKEY_ec_pkey_meth(void) YWK_SYM(EVP_PKEY_ec_pkey_meth);
const EVP_PKEY_METHOD* EVP_PKEY_hkdf_pkey_meth(void) YWK_SYM(EVP_PKEY_hkdf_pkey_meth);
const EVP_PKEY_METHOD* EVP_PKEY_hmac_pkey_meth(void) YWK_SYM(EVP_PKEY_hmac_pkey_meth);
const EVP_PKEY_METHOD* EVP_PKEY_ed25519_pkey_meth(void) YWK_SYM(EVP_PKEY_ed25519_pkey_meth);
const EVP_PKEY_METHOD* EVP_PKEY_kem_pkey_meth(void) YWK_SYM(EVP_PKEY_kem_pkey_meth);
const EVP_PKEY_METHOD* EVP_PKEY_pqdsa_pkey_meth(void) YWK_SYM(EVP_PKEY_pqdsa_pkey_meth);
const EVP_PKEY_METHOD* EVP_PKEY_ed25519ph_pkey_meth(void) YWK_SYM(EVP_PKEY_ed25519ph_pkey_meth);
/* These three are objects rather than getters, so the constant registry in key_types.cpp can take
   their addresses. */
extern const EVP_PKEY_METHOD x25519_pkey_meth YWK_SYM(x25519_pkey_meth);
extern const EVP_PKEY_METHOD dh_pkey_meth YWK_SYM(dh_pkey_meth);
extern const EVP_PKEY_METHOD dsa_pkey_meth YWK_SYM(dsa_pkey_meth);

/* Encoding and key-management records. */
extern const EVP_PKEY_ASN1_METHOD rsa_asn1_meth YWK_SYM(rsa_asn1_meth);
extern const EVP_PKEY_ASN1_METHOD rsa_pss_asn1_meth YWK_SYM(rsa_pss_asn1_meth);
extern const EVP_PKEY_ASN1_METHOD ec_asn1_meth YWK_SYM(ec_asn1_meth);
extern const EVP_PKEY_ASN1_METHOD dsa_asn1_meth YWK_SYM(dsa_asn1_meth);
extern const EVP_PKEY_ASN1_METHOD ed25519_asn1_meth YWK_SYM(ed25519_asn1_meth);
extern const EVP_PKEY_ASN1_METHOD x25519_asn1_meth YWK_SYM(x25519_asn1_meth);
extern const EVP_PKEY_ASN1_METHOD pqdsa_asn1_meth YWK_SYM(pqdsa_asn1_meth);
extern const EVP_PKEY_ASN1_METHOD kem_asn1_meth YWK_SYM(kem_asn1_meth);
extern const EVP_PKEY_ASN1_METHOD hmac_asn1_meth YWK_SYM(hmac_asn1_meth);
extern const EVP_PKEY_ASN1_METHOD dh_asn1_meth YWK_SYM(dh_asn1_meth);
extern const EVP_PKEY_ASN1_METHOD ed25519ph_asn1_meth YWK_SYM(ed25519ph_asn1_meth);

/* Services of the key types. */
int EVP_PKEY_assign_RSA(EVP_PKEY* pkey, void* rsa) YWK_SYM(EVP_PKEY_assign_RSA);
int EVP_PKEY_assign_DSA(EVP_PKEY* pkey, void* dsa) YWK_SYM(EVP_PKEY_assign_DSA);
int EVP_PKEY_assign_DH(EVP_PKEY* pkey, void* dh) YWK_SYM(EVP_PKEY_assign_DH);
int EVP_PKEY_assign_EC_KEY(EVP_PKEY* pkey, void* key) YWK_SYM(EVP_PKEY_assign_EC_KEY);
/* Gives the one shared PQDSA record for ids 994, 995 and 996, and null for other ids. */
const EVP_PKEY_ASN1_METHOD* PQDSA_find_asn1_by_nid(int nid) YWK_SYM(PQDSA_find_asn1_by_nid);

/* Big-number progress callbacks. */
struct ywk_bn_gencb {
  int type;
  /* A callback gets this back by calling BN_GENCB_get_arg on the cb it is handed. */
  void* arg;
  int (*callback)(int event, int n, BN_GENCB* cb);
};
#define BN_GENCB_GENERATED 1
void BN_GENCB_set(BN_GENCB* cb, int (*callback)(int event, int n, BN_GENCB* cb), void* arg) YWK_SYM(BN_GENCB_set);
void* BN_GENCB_get_arg(const BN_GENCB* cb) YWK_SYM(BN_GENCB_get_arg);

/* HMAC keys. */
typedef struct ywk_hmac_key {
  /* Heap copy owned by this struct; null with length 0 means no key material. */
  uint8_t* key;
  size_t key_len;
} HMAC_KEY;

typedef struct ywk_hmac_pkey_state {
  /* Set by EVP_PKEY_CTRL_MD and borrowed: cleanup does not free it. */
  const EVP_MD* md;
  HMAC_CTX ctx;
  /* Source for key generation. The MAC computation reads the key of the context's EVP_PKEY
     instead. */
  HMAC_KEY key;
} HMAC_PKEY_STATE;

#define EVP_PKEY_CTRL_HKDF_MODE 4110
#define EVP_PKEY_CTRL_HKDF_MD 4111
#define EVP_PKEY_CTRL_HKDF_KEY 4112
#define EVP_PKEY_CTRL_HKDF_SALT 4113
#define EVP_PKEY_CTRL_HKDF_INFO 4114
/* Takes the bytes in p2 and their length in p1, whereas the HKDF byte commands take a CBS in p2. */
#define EVP_PKEY_CTRL_SET_MAC_KEY 4118
#define EVP_PKEY_HKDF_MODE_EXTRACT_AND_EXPAND 0
#define EVP_PKEY_HKDF_MODE_EXTRACT_ONLY 1
#define EVP_PKEY_HKDF_MODE_EXPAND_ONLY 2

HMAC_KEY* HMAC_KEY_new(void) YWK_SYM(HMAC_KEY_new);
int HMAC_KEY_set(HMAC_KEY* key, const uint8_t* bytes, size_t len) YWK_SYM(HMAC_KEY_set);
int HMAC_KEY_copy(HMAC_KEY* dest, const HMAC_KEY* src) YWK_SYM(HMAC_KEY_copy);
int hmac_update(EVP_MD_CTX* ctx, const void* data, size_t len) YWK_SYM(hmac_update);

int EVP_PKEY_CTX_hkdf_mode(EVP_PKEY_CTX* ctx, int mode) YWK_SYM(EVP_PKEY_CTX_hkdf_mode);
int EVP_PKEY_CTX_set1_hkdf_key(EVP_PKEY_CTX* ctx, const uint8_t* key, size_t key_len)
    YWK_SYM(EVP_PKEY_CTX_set1_hkdf_key);
int EVP_PKEY_CTX_set1_hkdf_salt(EVP_PKEY_CTX* ctx, const uint8_t* salt, size_t salt_len)
    YWK_SYM(EVP_PKEY_CTX_set1_hkdf_salt);
/* Appends, where the two set1 calls replace: info "ab" followed by "cd" derives with "abcd". */
int EVP_PKEY_CTX_add1_hkdf_info(EVP_PKEY_CTX* ctx, const uint8_t* info, size_t info_len)
    YWK_SYM(EVP_PKEY_CTX_add1_hkdf_info);

YWK_END_DECLS

#endif
