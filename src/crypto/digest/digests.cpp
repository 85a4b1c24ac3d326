// The digest method records, filled once each, and the callbacks they point to.
#include "crypto/digest/digest.h"
#include "crypto/digest/keccak.h"
#include "crypto/digest/md.h"
#include "crypto/digest/sha.h"
#include "crypto/obj/obj.h"

#include <string.h>

// Callbacks for a digest whose Init/Update/Final work on a state record. A
// failed init or final is a broken invariant: the text names the call.
#define YWK_DIGEST_CALLBACKS(name, CTX, Init, Update, Final)                                                    \
  namespace {                                                                                                   \
  void name##_init(EVP_MD_CTX* ctx) {                                                                           \
    YWK_ASSERT_TEXT(Init(static_cast<CTX*>(ctx->md_data)), YWK_SYMBOL_PREFIX #Init "(ctx->md_data)");           \
  }                                                                                                             \
  int name##_update(EVP_MD_CTX* ctx, const void* data, size_t count) {                                          \
    return Update(static_cast<CTX*>(ctx->md_data), data, count);                                                \
  }                                                                                                             \
  void name##_final(EVP_MD_CTX* ctx, uint8_t* md) {                                                             \
    YWK_ASSERT_TEXT(Final(md, static_cast<CTX*>(ctx->md_data)), YWK_SYMBOL_PREFIX #Final "(md, ctx->md_data)"); \
  }                                                                                                             \
  }

// Supplies the digest getters and the lookup by name. Each digest gets thin callbacks that cast
// the context's state block to the algorithm's own type, and a static record that joins them with
// its sizes. A getter fills its record under a once control on first use and then returns the same
// address each time, which lets EVP_DigestInit_ex recognise an unchanged digest by comparing
// pointers. The name table stores getters, so looking up a digest also triggers that filling.
YWK_DIGEST_CALLBACKS(md4, MD4_CTX, MD4_Init, MD4_Update, MD4_Final)
YWK_DIGEST_CALLBACKS(md5, MD5_CTX, MD5_Init, MD5_Update, MD5_Final)
YWK_DIGEST_CALLBACKS(ripemd160, RIPEMD160_CTX, RIPEMD160_Init, RIPEMD160_Update, RIPEMD160_Final)
YWK_DIGEST_CALLBACKS(sha1, SHA1_CTX, SHA1_Init, SHA1_Update, SHA1_Final)
YWK_DIGEST_CALLBACKS(sha224, SHA256_CTX, SHA224_Init, SHA224_Update, SHA224_Final)
YWK_DIGEST_CALLBACKS(sha256, SHA256_CTX, SHA256_Init, SHA256_Update, SHA256_Final)
YWK_DIGEST_CALLBACKS(sha384, SHA512_CTX, SHA384_Init, SHA384_Update, SHA384_Final)
YWK_DIGEST_CALLBACKS(sha512, SHA512_CTX, SHA512_Init, SHA512_Update, SHA512_Final)
YWK_DIGEST_CALLBACKS(sha512_224, SHA512_CTX, SHA512_224_Init, SHA512_224_Update, SHA512_224_Final)
YWK_DIGEST_CALLBACKS(sha512_256, SHA512_CTX, SHA512_256_Init, SHA512_256_Update, SHA512_256_Final)

namespace {

// Valid only for records whose ctx_size is sizeof(KECCAK1600_CTX), which holds for all the SHA-3
// and SHAKE records below.
KECCAK1600_CTX* keccak(EVP_MD_CTX* ctx) {
  return static_cast<KECCAK1600_CTX*>(ctx->md_data);
}

// The output length in bits is a template argument because the init callback receives nothing but
// the context; sha3_init<256> is thus a distinct function that fits the pointer type.
template <size_t kBits>
void sha3_init(EVP_MD_CTX* ctx) {
  // The initialisation happens inside the assertion, so the macro has to evaluate its argument in
  // every build.
  YWK_ASSERT(SHA3_Init(keccak(ctx), kBits));
}
int sha3_update(EVP_MD_CTX* ctx, const void* data, size_t count) {
  return SHA3_Update(keccak(ctx), data, count);
}
void sha3_final(EVP_MD_CTX* ctx, uint8_t* md) {
  YWK_ASSERT(SHA3_Final(md, keccak(ctx)));
}

// Takes the rate in bytes, unlike sha3_init, which takes the output length in bits.
template <size_t kRate>
void shake_init(EVP_MD_CTX* ctx) {
  YWK_ASSERT(SHAKE_Init(keccak(ctx), kRate));
}
int shake_update(EVP_MD_CTX* ctx, const void* data, size_t count) {
  return SHAKE_Absorb(keccak(ctx), data, count);
}
// Reports failure to the caller, where the fixed-length final callbacks assert, because final_xof
// has a result to return.
int shake_final(EVP_MD_CTX* ctx, uint8_t* md, size_t len) {
  return SHAKE_Final(md, keccak(ctx), len);
}
// Has no result to return, so a failed squeeze is caught by the assertion.
void shake_squeeze(EVP_MD_CTX* ctx, uint8_t* md, size_t len) {
  YWK_ASSERT(SHAKE_Squeeze(md, keccak(ctx), len));
}

// The two hashes run side by side in one state block over the same input.
void md5_sha1_init(EVP_MD_CTX* ctx) {
  MD5_SHA1_CTX* state = static_cast<MD5_SHA1_CTX*>(ctx->md_data);
  YWK_ASSERT_TEXT(MD5_Init(&state->md5) && SHA1_Init(&state->sha1),
                  YWK_SYMBOL_PREFIX "MD5_Init(&ctx->md5) && " YWK_SYMBOL_PREFIX "SHA1_Init(&ctx->sha1)");
}
int md5_sha1_update(EVP_MD_CTX* ctx, const void* data, size_t count) {
  MD5_SHA1_CTX* state = static_cast<MD5_SHA1_CTX*>(ctx->md_data);
  // The && stops at the first failure, so SHA-1 is not fed when the MD5 update fails.
  return MD5_Update(&state->md5, data, count) && SHA1_Update(&state->sha1, data, count);
}
// Writes the 16 MD5 bytes and then the 20 SHA-1 bytes from offset 16, which gives the 36 bytes
// stated in the EVP_md5_sha1 record.
void md5_sha1_final(EVP_MD_CTX* ctx, uint8_t* out) {
  MD5_SHA1_CTX* state = static_cast<MD5_SHA1_CTX*>(ctx->md_data);
  YWK_ASSERT_TEXT(MD5_Final(out, &state->md5) && SHA1_Final(out + 16, &state->sha1), YWK_SYMBOL_PREFIX
                  "MD5_Final(out, &ctx->md5) && " YWK_SYMBOL_PREFIX "SHA1_Final(out + 16, &ctx->sha1)");
}

void fill_md(EVP_MD* md, int type, uint32_t md_size, uint32_t block_size, uint32_t ctx_size, void (*init)(EVP_MD_CTX*),
             int (*update)(EVP_MD_CTX*, const void*, size_t), void (*final)(EVP_MD_CTX*, uint8_t*)) {
  // Clearing first leaves flags at zero and both extendable-output callbacks null, which is what
  // marks a fixed-length digest.
  memset(md, 0, sizeof(*md));
  md->type = type;
  md->md_size = md_size;
  md->block_size = block_size;
  md->ctx_size = ctx_size;
  md->init = init;
  md->update = update;
  md->final = final;
}

}  // namespace

// One record, once control and getter per digest.
#define YWK_DIGEST_RECORD(getter, ...)            \
  namespace {                                     \
  EVP_MD getter##_storage;                        \
  CRYPTO_once_t getter##_once = CRYPTO_ONCE_INIT; \
  void getter##_init() {                          \
    fill_md(&getter##_storage, __VA_ARGS__);      \
  }                                               \
  }                                               \
  const EVP_MD* getter(void) {                    \
    CRYPTO_once(&getter##_once, getter##_init);   \
    return &getter##_storage;                     \
  }

// The numbers are output size and block size in bytes, followed by the size of the state.
// Truncated variants share the wider state type, so SHA-224 uses SHA256_CTX and SHA-384 uses
// SHA512_CTX. For SHA-3 the block size is 200 minus twice the output size: SHA3-256 gives 200 - 64
// = 136, and SHA3-512 gives 200 - 128 = 72. The state type named here must be the one the
// callbacks cast to.
YWK_DIGEST_RECORD(EVP_md4, NID_md4, 16, 64, sizeof(MD4_CTX), md4_init, md4_update, md4_final)
YWK_DIGEST_RECORD(EVP_md5, NID_md5, 16, 64, sizeof(MD5_CTX), md5_init, md5_update, md5_final)
YWK_DIGEST_RECORD(EVP_ripemd160, NID_ripemd160, 20, 64, sizeof(RIPEMD160_CTX), ripemd160_init, ripemd160_update,
                  ripemd160_final)
YWK_DIGEST_RECORD(EVP_sha1, NID_sha1, 20, 64, sizeof(SHA1_CTX), sha1_init, sha1_update, sha1_final)
YWK_DIGEST_RECORD(EVP_sha224, NID_sha224, 28, 64, sizeof(SHA256_CTX), sha224_init, sha224_update, sha224_final)
YWK_DIGEST_RECORD(EVP_sha256, NID_sha256, 32, 64, sizeof(SHA256_CTX), sha256_init, sha256_update, sha256_final)
YWK_DIGEST_RECORD(EVP_sha384, NID_sha384, 48, 128, sizeof(SHA512_CTX), sha384_init, sha384_update, sha384_final)
YWK_DIGEST_RECORD(EVP_sha512, NID_sha512, 64, 128, sizeof(SHA512_CTX), sha512_init, sha512_update, sha512_final)
YWK_DIGEST_RECORD(EVP_sha512_224, NID_sha512_224, 28, 128, sizeof(SHA512_CTX), sha512_224_init, sha512_224_update,
                  sha512_224_final)
YWK_DIGEST_RECORD(EVP_sha512_256, NID_sha512_256, 32, 128, sizeof(SHA512_CTX), sha512_256_init, sha512_256_update,
                  sha512_256_final)
YWK_DIGEST_RECORD(EVP_sha3_224, NID_sha3_224, 28, 144, sizeof(KECCAK1600_CTX), sha3_init<224>, sha3_update, sha3_final)
YWK_DIGEST_RECORD(EVP_sha3_256, NID_sha3_256, 32, 136, sizeof(KECCAK1600_CTX), sha3_init<256>, sha3_update, sha3_final)
YWK_DIGEST_RECORD(EVP_sha3_384, NID_sha3_384, 48, 104, sizeof(KECCAK1600_CTX), sha3_init<384>, sha3_update, sha3_final)
YWK_DIGEST_RECORD(EVP_sha3_512, NID_sha3_512, 64, 72, sizeof(KECCAK1600_CTX), sha3_init<512>, sha3_update, sha3_final)
YWK_DIGEST_RECORD(EVP_md5_sha1, NID_md5_sha1, 36, 64, sizeof(MD5_SHA1_CTX), md5_sha1_init, md5_sha1_update,
                  md5_sha1_final)

namespace {
// Completes a record for an extendable-output digest. The output size is zero and final is null,
// so only EVP_DigestFinalXOF can finish such a digest; EVP_DigestFinal_ex tests the flag before it
// would call final.
void fill_shake(EVP_MD* md, int type, uint32_t rate, void (*init)(EVP_MD_CTX*)) {
  fill_md(md, type, 0, rate, sizeof(KECCAK1600_CTX), init, shake_update, nullptr);
  // These assignments must follow fill_md, which clears the whole record.
  md->flags = EVP_MD_FLAG_XOF;
  md->final_xof = shake_final;
  md->squeeze_xof = shake_squeeze;
}
}  // namespace

// Same pattern as YWK_DIGEST_RECORD. The rate goes both into the record as block size and into
// shake_init as a template argument, so it must be a compile-time constant, and the two uses
// cannot drift apart.
#define YWK_SHAKE_RECORD(getter, nid, rate)                     \
  namespace {                                                   \
  EVP_MD getter##_storage;                                      \
  CRYPTO_once_t getter##_once = CRYPTO_ONCE_INIT;               \
  void getter##_init() {                                        \
    fill_shake(&getter##_storage, nid, rate, shake_init<rate>); \
  }                                                             \
  }                                                             \
  const EVP_MD* getter(void) {                                  \
    CRYPTO_once(&getter##_once, getter##_init);                 \
    return &getter##_storage;                                   \
  }

// The rate constants come from the Keccak header; the capacity left over is what separates the two
// variants.
YWK_SHAKE_RECORD(EVP_shake128, NID_shake128, SHAKE128_BLOCKSIZE)
YWK_SHAKE_RECORD(EVP_shake256, NID_shake256, SHAKE256_BLOCKSIZE)

namespace {

// One row of the name table; either name selects the digest.
struct digest_name {
  // NID_undef marks the rows that are aliases rather than digests of their own. The lookup by name
  // does not read this field.
  int nid;
  // A getter instead of a record address, because a record is empty until its getter has run once.
  const EVP_MD* (*md_func)(void);
  const char* short_name;
  // May be null when a row has a single name, as for "ecdsa-with-SHA1".
  const char* long_name;
};

// Several rows may lead to the same digest: "SHA256", "sha256", "RSA-SHA256" and
// "sha256WithRSAEncryption" all yield EVP_sha256. The search runs from the top, so if a name were
// entered twice the earlier row would win.
const digest_name nid_to_digest_mapping[] = {
    {NID_md4, EVP_md4, "MD4", "md4"},
    {NID_md5, EVP_md5, "MD5", "md5"},
    {NID_ripemd160, EVP_ripemd160, "RIPEMD160", "ripemd160"},
    {NID_sha1, EVP_sha1, "SHA1", "sha1"},
    {NID_sha224, EVP_sha224, "SHA224", "sha224"},
    {NID_sha256, EVP_sha256, "SHA256", "sha256"},
    {NID_sha384, EVP_sha384, "SHA384", "sha384"},
    {NID_sha512, EVP_sha512, "SHA512", "sha512"},
    {NID_sha512_224, EVP_sha512_224, "SHA512-224", "sha512-224"},
    {NID_sha512_256, EVP_sha512_256, "SHA512-256", "sha512-256"},
    {NID_sha3_224, EVP_sha3_224, "SHA3-224", "sha3-224"},
    {NID_sha3_256, EVP_sha3_256, "SHA3-256", "sha3-256"},
    {NID_sha3_384, EVP_sha3_384, "SHA3-384", "sha3-384"},
    {NID_sha3_512, EVP_sha3_512, "SHA3-512", "sha3-512"},
    {NID_shake128, EVP_shake128, "SHAKE128", "shake128"},
    {NID_shake256, EVP_shake256, "SHAKE256", "shake256"},
    {NID_md5_sha1, EVP_md5_sha1, "MD5-SHA1", "md5-sha1"},
    // Signature-algorithm names that resolve to their digest.
    {NID_undef, EVP_sha1, "DSA-SHA", "dsaWithSHA"},
    {NID_undef, EVP_sha1, "DSA-SHA1", "dsaWithSHA1"},
    {NID_undef, EVP_sha1, "ecdsa-with-SHA1", nullptr},
    {NID_undef, EVP_md5, "RSA-MD5", "md5WithRSAEncryption"},
    {NID_undef, EVP_sha1, "RSA-SHA1", "sha1WithRSAEncryption"},
    {NID_undef, EVP_sha224, "RSA-SHA224", "sha224WithRSAEncryption"},
    {NID_undef, EVP_sha256, "RSA-SHA256", "sha256WithRSAEncryption"},
    {NID_undef, EVP_sha384, "RSA-SHA384", "sha384WithRSAEncryption"},
    {NID_undef, EVP_sha512, "RSA-SHA512", "sha512WithRSAEncryption"},
};

}  // namespace

// Compares names exactly, including case: "SHA256" and "sha256" are found, while "Sha256" returns
// null. The name itself must not be null, since it goes straight to strcmp.
const EVP_MD* EVP_get_digestbyname(const char* name) {
  for (const auto& row : nid_to_digest_mapping) {
    // The null test has to precede the second strcmp, which would otherwise read through the
    // missing long name.
    if (strcmp(name, row.short_name) == 0 || (row.long_name != nullptr && strcmp(name, row.long_name) == 0)) {
      return row.md_func();
    }
  }
  return nullptr;
}
