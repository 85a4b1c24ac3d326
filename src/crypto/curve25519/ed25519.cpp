// Ed25519 and Ed25519ph (RFC 8032): key pairs from a seed, signing and
// verification over the kernels, with the dom2 prefix of the pre-hashed
// variant.
#include "crypto/curve25519/curve25519.h"
#include "crypto/curve25519/kernels.h"
#include "crypto/digest/sha.h"
#include "crypto/err/err.h"
#include "crypto/mem/mem.h"
#include "crypto/rand/rand.h"

#include <string.h>

namespace {

// Hashes a 32-byte seed into a clamped scalar and a nonce prefix, derives public keys from it, and
// signs and verifies with arithmetic modulo the group order n. The public entry points are thin
// wrappers that fix the variant and context, then go through ed25519_sign_internal or
// ed25519_verify_internal. Those build the domain prefix, check or derive the inputs and call the
// *_zelb_bignum functions, which pick the MULX or the base kernels at run time. No state is kept
// between calls, and the prefix must be the same in both hashes of a signature and in
// verification.
enum Ed25519Variant { kPure = 0, kPrehash = 2 };

constexpr char kDom2Prefix[] = "SigEd25519 no Ed25519 collisions";
// Counts the characters only; the array itself is one byte longer because of its terminating zero,
// which must not be hashed.
constexpr size_t kDom2PrefixLen = 32;
constexpr size_t kDom2MaxLen = kDom2PrefixLen + 2 + ED25519PH_MAX_CONTEXT_LEN;
// The group order n, most significant word last.
constexpr uint64_t kOrder[4] = {0x5812631a5cf5d3ed, 0x14def9dea2f79cd6, 0, 0x1000000000000000};

// Only the first len bytes count. With len 0 the prefix adds nothing to a hash, which is how the
// pure variant shares the code path of the pre-hashed one.
struct Dom2 {
  uint8_t bytes[kDom2MaxLen];
  size_t len;
};

// RFC 8032's dom2(F, C): none for pure Ed25519, whose context must be empty.
int build_dom2(Dom2* dom2, Ed25519Variant variant, const uint8_t* context, size_t context_len) {
  memset(dom2->bytes, 0, sizeof(dom2->bytes));
  dom2->len = 0;
  if (variant == kPure) return context_len == 0;
  if (context_len > 0 && context == nullptr) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_NULL_ARGUMENT);
    return 0;
  }
  // The length has to fit the single byte written below.
  if (context_len > ED25519PH_MAX_CONTEXT_LEN) return 0;
  memcpy(dom2->bytes, kDom2Prefix, kDom2PrefixLen);
  // This is the pre-hash flag F of dom2, which is 1 and not the enumerator's value 2.
  dom2->bytes[kDom2PrefixLen] = 1;
  dom2->bytes[kDom2PrefixLen + 1] = static_cast<uint8_t>(context_len);
  if (context_len > 0) memcpy(dom2->bytes + kDom2PrefixLen + 2, context, context_len);
  // A 3-byte context gives bytes[33] = 3 and len = 32 + 2 + 3 = 37.
  dom2->len = kDom2PrefixLen + 2 + context_len;
  return 1;
}

// Copying bytes accepts unaligned input and yields the right words because the host is
// little-endian; 4 words take 32 bytes.
void load_words(uint64_t* out, const uint8_t* in, size_t words) {
  memcpy(out, in, 8 * words);
}

}  // namespace

YWK_BEGIN_DECLS

void ed25519_sha512(uint8_t out[64], const void* in1, size_t len1, const void* in2, size_t len2, const void* in3,
                    size_t len3, const void* in4, size_t len4) YWK_SYM(ed25519_sha512);
void ed25519_public_key_from_hashed_seed_zelb_bignum(uint8_t out_public_key[32], const uint8_t h[64])
    YWK_SYM(ed25519_public_key_from_hashed_seed_zelb_bignum);
void ed25519_sign_zelb_bignum(uint8_t out_sig[64], const uint8_t r_hash[64], const uint8_t a[32],
                              const uint8_t public_key[32], const uint8_t* message, size_t message_len,
                              const uint8_t* dom2, size_t dom2_len) YWK_SYM(ed25519_sign_zelb_bignum);
int ed25519_verify_zelb_bignum(uint8_t out_r[32], const uint8_t public_key[32], const uint8_t r[32],
                               const uint8_t s[32], const uint8_t* message, size_t message_len, const uint8_t* dom2,
                               size_t dom2_len) YWK_SYM(ed25519_verify_zelb_bignum);
int ed25519_sign_internal(int variant, uint8_t out_sig[64], const uint8_t* message, size_t message_len,
                          const uint8_t private_key[64], const uint8_t* context, size_t context_len)
    YWK_SYM(ed25519_sign_internal);
int ed25519_verify_internal(int variant, const uint8_t* message, size_t message_len, const uint8_t signature[64],
                            const uint8_t public_key[32], const uint8_t* context, size_t context_len)
    YWK_SYM(ed25519_verify_internal);

YWK_END_DECLS

void ed25519_sha512(uint8_t out[64], const void* in1, size_t len1, const void* in2, size_t len2, const void* in3,
                    size_t len3, const void* in4, size_t len4) {
  SHA512_CTX ctx;
  SHA512_Init(&ctx);
  SHA512_Update(&ctx, in1, len1);
  SHA512_Update(&ctx, in2, len2);
  // The last two inputs may be null when their length is zero, as in the nonce hash, which has
  // only three parts.
  if (len3 != 0) SHA512_Update(&ctx, in3, len3);
  if (len4 != 0) SHA512_Update(&ctx, in4, len4);
  SHA512_Final(out, &ctx);
  OPENSSL_cleanse(&ctx, sizeof(ctx));
}

// Only h[0..31] is read, and the caller must have clamped it already. The scalar goes to the
// kernel as it stands, without reduction modulo n.
void ed25519_public_key_from_hashed_seed_zelb_bignum(uint8_t out_public_key[32], const uint8_t h[64]) {
  uint64_t a[4];
  uint64_t point[8];
  load_words(a, h, 4);
  if (curve25519_use_mulx()) {
    edwards25519_scalarmulbase(point, a);
  } else {
    edwards25519_scalarmulbase_alt(point, a);
  }
  edwards25519_encode(out_public_key, point);
  OPENSSL_cleanse(a, sizeof(a));
}

void ED25519_keypair_from_seed(uint8_t out_public_key[32], uint8_t out_private_key[64], const uint8_t seed[32]) {
  uint8_t h[SHA512_DIGEST_LENGTH];
  SHA512(seed, ED25519_SEED_LEN, h);
  // Clamping clears the low three bits, making the scalar a multiple of 8, then clears bit 255 and
  // sets bit 254. Signing must arrive at the same scalar, or its signatures would not match this
  // public key.
  h[0] &= 0xf8;
  h[31] = (h[31] & 0x7f) | 0x40;
  ed25519_public_key_from_hashed_seed_zelb_bignum(out_public_key, h);
  OPENSSL_cleanse(h, sizeof(h));
  // The move tolerates a seed that already lies in out_private_key. The stored layout is seed
  // first, then public key.
  memmove(out_private_key, seed, ED25519_SEED_LEN);
  memcpy(out_private_key + ED25519_SEED_LEN, out_public_key, ED25519_PUBLIC_KEY_LEN);
}

int ED25519_keypair_internal(uint8_t out_public_key[32], uint8_t out_private_key[64]) {
  uint8_t seed[ED25519_SEED_LEN];
  RAND_bytes(seed, sizeof(seed));
  ED25519_keypair_from_seed(out_public_key, out_private_key, seed);
  OPENSSL_cleanse(seed, sizeof(seed));
  return 1;
}

// R = [r mod n] B and S = (k a + r) mod n with k = H(dom2 || R || A || M).
void ed25519_sign_zelb_bignum(uint8_t out_sig[64], const uint8_t r_hash[64], const uint8_t a[32],
                              const uint8_t public_key[32], const uint8_t* message, size_t message_len,
                              const uint8_t* dom2, size_t dom2_len) {
  const bool mulx = curve25519_use_mulx();
  uint64_t wide[8], r[4], k[4], a_words[4], s[4], point[8];
  load_words(wide, r_hash, 8);
  // Reducing all 512 bits of the hash, rather than 256, keeps r very close to uniform modulo n.
  bignum_mod_n25519(r, 8, wide);
  if (mulx) {
    edwards25519_scalarmulbase(point, r);
  } else {
    edwards25519_scalarmulbase_alt(point, r);
  }
  // R has to be in out_sig before the next hash, which reads it from there. The message is also
  // read after this write, so it must not overlap out_sig.
  edwards25519_encode(out_sig, point);

  uint8_t k_hash[SHA512_DIGEST_LENGTH];
  ed25519_sha512(k_hash, dom2, dom2_len, out_sig, 32, public_key, 32, message, message_len);
  load_words(wide, k_hash, 8);
  bignum_mod_n25519(k, 8, wide);
  load_words(a_words, a, 4);
  if (mulx) {
    bignum_madd_n25519(s, k, a_words, r);
  } else {
    bignum_madd_n25519_alt(s, k, a_words, r);
  }
  // S is already reduced modulo n, so it passes the range check in ed25519_verify_internal.
  memcpy(out_sig + 32, s, 32);
  // S and k can be computed from public data, so anyone who learned r could solve S = k a + r for
  // a. That makes r as secret as the key.
  OPENSSL_cleanse(wide, sizeof(wide));
  OPENSSL_cleanse(r, sizeof(r));
  OPENSSL_cleanse(a_words, sizeof(a_words));
  OPENSSL_cleanse(point, sizeof(point));
}

// Writes the encoding of [k](-A) + [S]B, k = H(dom2 || R || A || M) mod n;
// 0 when A does not decode.
int ed25519_verify_zelb_bignum(uint8_t out_r[32], const uint8_t public_key[32], const uint8_t r[32],
                               const uint8_t s[32], const uint8_t* message, size_t message_len, const uint8_t* dom2,
                               size_t dom2_len) {
  const bool mulx = curve25519_use_mulx();
  uint64_t a[8];
  const uint64_t bad = mulx ? edwards25519_decode(a, public_key) : edwards25519_decode_alt(a, public_key);
  // A nonzero result from the decoder means the 32 bytes are not a valid point encoding.
  if (bad != 0) return 0;
  uint8_t k_hash[SHA512_DIGEST_LENGTH];
  ed25519_sha512(k_hash, dom2, dom2_len, r, 32, public_key, 32, message, message_len);
  uint64_t wide[8], k[4], s_words[4], point[8];
  load_words(wide, k_hash, 8);
  bignum_mod_n25519(k, 8, wide);
  // The point is held as x in a[0..3] and y in a[4..7]. Negating a point maps (x, y) to (-x, y),
  // so only the first four words change.
  bignum_neg_p25519(a, a);
  load_words(s_words, s, 4);
  // A valid signature satisfies [S]B = R + [k]A, so [k](-A) + [S]B must give R back. One
  // double-scalar multiplication is enough and R need not be decoded.
  if (mulx) {
    edwards25519_scalarmuldouble(point, k, a, s_words);
  } else {
    edwards25519_scalarmuldouble_alt(point, k, a, s_words);
  }
  edwards25519_encode(out_r, point);
  // Success here means only that out_r was filled; the caller still has to compare it with R.
  return 1;
}

int ed25519_sign_internal(int variant, uint8_t out_sig[64], const uint8_t* message, size_t message_len,
                          const uint8_t private_key[64], const uint8_t* context, size_t context_len) {
  Dom2 dom2;
  if (!build_dom2(&dom2, static_cast<Ed25519Variant>(variant), context, context_len)) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_CRYPTO_LIB);
    return 0;
  }
  uint8_t h[SHA512_DIGEST_LENGTH];
  // The first 32 bytes of the private key are the seed. Its hash gives the scalar in h[0..31] and
  // the secret nonce prefix in h[32..63].
  SHA512(private_key, ED25519_SEED_LEN, h);
  h[0] &= 0xf8;
  // The mask differs from the one in ED25519_keypair_from_seed, but bit 6 is set afterwards in
  // both, so the result is equal: 0xff becomes 0x7f either way.
  h[31] = (h[31] & 0x3f) | 0x40;
  // The public half comes from the seed, never from the stored second half: a
  // signature under a mismatched stored A would hand out k a for two different
  // k with one nonce, which reveals a.
  uint8_t public_key[ED25519_PUBLIC_KEY_LEN];
  ed25519_public_key_from_hashed_seed_zelb_bignum(public_key, h);
  uint8_t r_hash[SHA512_DIGEST_LENGTH];
  // The nonce depends only on the key, the prefix and the message, so signing the same input twice
  // gives the same signature and needs no random numbers.
  ed25519_sha512(r_hash, dom2.bytes, dom2.len, h + 32, 32, message, message_len, nullptr, 0);
  ed25519_sign_zelb_bignum(out_sig, r_hash, h, public_key, message, message_len, dom2.bytes, dom2.len);
  OPENSSL_cleanse(h, sizeof(h));
  OPENSSL_cleanse(r_hash, sizeof(r_hash));
  return 1;
}

int ed25519_verify_internal(int variant, const uint8_t* message, size_t message_len, const uint8_t signature[64],
                            const uint8_t public_key[32], const uint8_t* context, size_t context_len) {
  uint8_t sig[ED25519_SIGNATURE_LEN];
  // The range check, the hash and the final comparison all work on this one copy.
  memcpy(sig, signature, sizeof(sig));
  // Any of the top three bits means S >= 2^253, which is above n. A last byte of 0x20 is already
  // refused.
  if ((sig[63] & 0xe0) != 0) return 0;
  uint64_t s[4];
  load_words(s, sig + 32, 4);
  // Compares S with n from the most significant word and accepts only S < n. For S = n - 1 the
  // upper three words are equal and word 0 is smaller, so the loop breaks; for S = n it reaches i
  // = 0 and refuses. Without this, S + n would verify wherever S does. Early exits are harmless
  // because signatures are public.
  for (int i = 3;; i--) {
    if (s[i] > kOrder[i]) return 0;
    if (s[i] < kOrder[i]) break;
    if (i == 0) return 0;
  }
  Dom2 dom2;
  if (!build_dom2(&dom2, static_cast<Ed25519Variant>(variant), context, context_len)) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_CRYPTO_LIB);
    return 0;
  }
  uint8_t recomputed[32];
  if (!ed25519_verify_zelb_bignum(recomputed, public_key, sig, sig + 32, message, message_len, dom2.bytes, dom2.len)) {
    return 0;
  }
  // CRYPTO_memcmp gives 0 for equal bytes, so this turns equality of the two encodings into 1.
  return CRYPTO_memcmp(recomputed, sig, 32) == 0;
}

int ED25519_sign_no_self_test(uint8_t out_sig[64], const uint8_t* message, size_t message_len,
                              const uint8_t private_key[64]) {
  // An empty context makes build_dom2 succeed with an empty prefix.
  return ed25519_sign_internal(kPure, out_sig, message, message_len, private_key, nullptr, 0);
}

int ED25519_sign(uint8_t out_sig[64], const uint8_t* message, size_t message_len, const uint8_t private_key[64]) {
  return ED25519_sign_no_self_test(out_sig, message, message_len, private_key);
}

int ED25519_verify_no_self_test(const uint8_t* message, size_t message_len, const uint8_t signature[64],
                                const uint8_t public_key[32]) {
  return ed25519_verify_internal(kPure, message, message_len, signature, public_key, nullptr, 0);
}

int ED25519_verify(const uint8_t* message, size_t message_len, const uint8_t signature[64],
                   const uint8_t public_key[32]) {
  return ED25519_verify_no_self_test(message, message_len, signature, public_key);
}

int ED25519ph_sign_digest_no_self_test(uint8_t out_sig[64], const uint8_t digest[64], const uint8_t private_key[64],
                                       const uint8_t* context, size_t context_len) {
  // The 64-byte digest takes the place of the message in both hashes; the caller has already
  // hashed the real message.
  return ed25519_sign_internal(kPrehash, out_sig, digest, ED25519PH_DIGEST_LEN, private_key, context, context_len);
}

int ED25519ph_sign_digest(uint8_t out_sig[64], const uint8_t digest[64], const uint8_t private_key[64],
                          const uint8_t* context, size_t context_len) {
  return ED25519ph_sign_digest_no_self_test(out_sig, digest, private_key, context, context_len);
}

int ED25519ph_verify_digest_no_self_test(const uint8_t digest[64], const uint8_t signature[64],
                                         const uint8_t public_key[32], const uint8_t* context, size_t context_len) {
  // The context must be the one used for signing, since it enters k through the prefix; a
  // different one gives another R and a result of 0.
  return ed25519_verify_internal(kPrehash, digest, ED25519PH_DIGEST_LEN, signature, public_key, context, context_len);
}

int ED25519ph_verify_digest(const uint8_t digest[64], const uint8_t signature[64], const uint8_t public_key[32],
                            const uint8_t* context, size_t context_len) {
  return ED25519ph_verify_digest_no_self_test(digest, signature, public_key, context, context_len);
}
