/* Every public header compiles as C, and the layouts the interface fixes hold. */
#include "crypto/aes/aes.h"
#include "crypto/bytestring/bytestring.h"
#include "crypto/cpu/cpu.h"
#include "crypto/digest/digest.h"
#include "crypto/digest/keccak.h"
#include "crypto/digest/md.h"
#include "crypto/digest/sha.h"
#include "crypto/ec/ec.h"
#include "crypto/err/err.h"
#include "crypto/evp/methods.h"
#include "crypto/evp/pkey.h"
#include "crypto/hmac/hmac.h"
#include "crypto/kdf/kdf.h"
#include "crypto/mem/mem.h"
#include "crypto/obj/obj.h"
#include "crypto/rand/ctr_drbg.h"
#include "crypto/rand/rand.h"
#include "crypto/stack/stack.h"
#include "crypto/thread/thread.h"

#include <stddef.h>

/* These assertions are evaluated while compiling, so a member that moves stops the build instead
   of failing a test run. Offsets are in bytes and hold for a 64-bit target. */
_Static_assert(offsetof(SHA256_CTX, md_len) == 108, "SHA256_CTX layout");
_Static_assert(offsetof(SHA512_CTX, data) == 80 && offsetof(SHA512_CTX, md_len) == 212, "SHA512_CTX layout");
_Static_assert(offsetof(SHA1_CTX, num) == 92, "SHA1_CTX layout");
/* The SHA-1 state must follow the MD5 state with no padding between them. */
_Static_assert(offsetof(MD5_SHA1_CTX, sha1) == sizeof(MD5_CTX), "MD5_SHA1_CTX layout");
_Static_assert(offsetof(KECCAK1600_CTX, block_size) == 200 && offsetof(KECCAK1600_CTX, buf) == 224, "Keccak layout");
/* Two eight-byte members and nothing else: another field would break the size check even if len
   stayed put. */
_Static_assert(offsetof(CBS, len) == 8 && sizeof(CBS) == 16, "CBS layout");
_Static_assert(offsetof(CBB, is_child) == 8 && offsetof(CBB, u) == 16, "CBB layout");
_Static_assert(offsetof(EVP_MD, block_size) == 40 && offsetof(EVP_MD, squeeze_xof) == 56, "EVP_MD layout");
_Static_assert(offsetof(EVP_MD_CTX, pctx_ops) == 32 && offsetof(EVP_MD_CTX, flags) == 40, "EVP_MD_CTX layout");
_Static_assert(offsetof(EVP_PKEY, asn1_method) == 16, "EVP_PKEY layout");
/* Offsets 15 and 16 leave a single byte for oid_len. */
_Static_assert(offsetof(EVP_PKEY_ASN1_METHOD, oid_len) == 15 && offsetof(EVP_PKEY_ASN1_METHOD, name) == 16,
               "EVP_PKEY_ASN1_METHOD layout");
_Static_assert(offsetof(EVP_PKEY_CTX, operation) == 32 && offsetof(EVP_PKEY_CTX, keygen_info) == 64,
               "EVP_PKEY_CTX layout");
_Static_assert(offsetof(ASN1_OBJECT, oid_data) == 24, "ASN1_OBJECT layout");
_Static_assert(offsetof(OPENSSL_STACK, slots) == 24, "stack layout");
/* This and the next check are relative: they require two members to be adjacent, while whatever
   comes before them may change size. */
_Static_assert(offsetof(CTR_DRBG, counter) == offsetof(CTR_DRBG, ctr) + sizeof(aes_ctr32_f), "CTR_DRBG layout");
_Static_assert(offsetof(HMAC_CTX, state) == offsetof(HMAC_CTX, outer_ctx) + sizeof(md_ctx_union), "HMAC_CTX layout");

/* The capability word is multiplied by zero, so the result is the digest type alone and does not
   vary with the processor. */
int crypto_c_interface_probe(void) {
  return EVP_MD_type(EVP_sha256()) + (int)OPENSSL_ia32cap_P[0] * 0;
}
