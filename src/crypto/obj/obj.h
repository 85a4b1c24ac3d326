/* The built-in object table: NIDs, names and OBJECT IDENTIFIER encodings. */
#ifndef QUILLON_CRYPTO_OBJ_OBJ_H
#define QUILLON_CRYPTO_OBJ_OBJ_H

#include "crypto/base.h"
#include "crypto/bytestring/bytestring.h"

YWK_BEGIN_DECLS

typedef struct ywk_asn1_object {
  const char* short_name;
  const char* long_name;
  int nid;
  int length;
  const uint8_t* oid_data;
  int flags;
} ASN1_OBJECT;

#define NID_undef 0
#define NID_md5 4
#define NID_rsaEncryption 6
#define NID_dhKeyAgreement 28
#define NID_sha1 64
#define NID_rsa 19
#define NID_md5_sha1 114
#define NID_dsa 116
#define NID_ripemd160 117
#define NID_md4 257
#define NID_X9_62_id_ecPublicKey 408
#define NID_sha256 672
#define NID_sha384 673
#define NID_sha512 674
#define NID_sha224 675
#define NID_hmac 855
#define NID_rsassaPss 912
#define NID_X25519 948
#define NID_ED25519 949
#define NID_sha512_256 962
#define NID_sha3_224 965
#define NID_sha3_256 966
#define NID_sha3_384 967
#define NID_sha3_512 968
#define NID_hkdf 969
#define NID_kem 970
#define NID_sha512_224 978
#define NID_shake128 979
#define NID_shake256 980
#define NID_PQDSA 993
#define NID_MLDSA44 994
#define NID_MLDSA65 995
#define NID_MLDSA87 996
#define NID_ED25519ph 997

int OBJ_cmp(const ASN1_OBJECT* a, const ASN1_OBJECT* b) YWK_SYM(OBJ_cmp);
int OBJ_obj2nid(const ASN1_OBJECT* object) YWK_SYM(OBJ_obj2nid);
int OBJ_cbs2nid(const CBS* cbs) YWK_SYM(OBJ_cbs2nid);
int OBJ_sn2nid(const char* short_name) YWK_SYM(OBJ_sn2nid);
int OBJ_ln2nid(const char* long_name) YWK_SYM(OBJ_ln2nid);

/* The built-in object of a NID (1 to 998), for the table's own checks. */
const ASN1_OBJECT* obj_builtin(int nid) YWK_SYM(obj_builtin);
/* The index of the objects with an OID encoding in OBJ_cmp order, which
 * OBJ_obj2nid searches, and its length; for the table's own checks. */
const uint16_t* obj_nids_in_oid_order(size_t* out_count) YWK_SYM(obj_nids_in_oid_order);

YWK_END_DECLS

#endif
