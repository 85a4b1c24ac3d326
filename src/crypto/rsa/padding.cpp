// PKCS#1 v1.5 (types 1 and 2), raw blocks, MGF1, PSS and OAEP. The decoders of
// decrypted blocks (OAEP and type 2, in rsa_ops.cpp) run in constant time.
#include "crypto/bn/internal.h"
#include "crypto/err/err.h"
#include "crypto/mem/mem.h"
#include "crypto/obj/obj.h"
#include "crypto/rand/rand.h"
#include "crypto/rsa/internal.h"

#include <string.h>

namespace {

// Ties a digest NID to the exact digest length accepted for it and to the header that goes in
// front of the digest. Headers differ in length, so len says how many of the 19 bytes count; the
// rest are zero filler and must not be copied. A nid of 0 ends the table, so no real entry may use
// it.
struct Pkcs1SigPrefix {
  int nid;
  uint8_t hash_len;
  uint8_t len;
  uint8_t bytes[19];
};

// DigestInfo headers (with NULL parameters) up to the digest's OCTET STRING.
const Pkcs1SigPrefix kPKCS1SigPrefixes[] = {
    {4,
     16,
     18,
     {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x02, 0x05, 0x05, 0x00, 0x04, 0x10}},
    {NID_sha1, 20, 15, {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14}},
    {NID_sha224,
     28,
     19,
     {0x30, 0x2d, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x04, 0x05, 0x00, 0x04,
      0x1c}},
    {NID_sha256,
     32,
     19,
     {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04,
      0x20}},
    {NID_sha384,
     48,
     19,
     {0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04,
      0x30}},
    {NID_sha512,
     64,
     19,
     {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04,
      0x40}},
    {NID_sha512_224,
     28,
     19,
     {0x30, 0x2d, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x05, 0x05, 0x00, 0x04,
      0x1c}},
    {NID_sha512_256,
     32,
     19,
     {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x06, 0x05, 0x00, 0x04,
      0x20}},
    {NID_sha3_224,
     28,
     19,
     {0x30, 0x2d, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x07, 0x05, 0x00, 0x04,
      0x1c}},
    {NID_sha3_256,
     32,
     19,
     {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x08, 0x05, 0x00, 0x04,
      0x20}},
    {NID_sha3_384,
     48,
     19,
     {0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x09, 0x05, 0x00, 0x04,
      0x30}},
    {NID_sha3_512,
     64,
     19,
     {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x0a, 0x05, 0x00, 0x04,
      0x40}},
    {0, 0, 0, {0}},
};

const uint8_t kPSSZeroes[8] = {0};

}  // namespace

// Gatekeeper for RSA_add_pkcs1_prefix: success means hash_nid is either NID_md5_sha1 or present in
// the table, and that digest_len matches exactly. An unknown NID and a wrong length queue
// different errors.
int rsa_check_digest_size(int hash_nid, size_t digest_len) {
  // The 36-byte MD5 and SHA-1 concatenation has no table entry because it is signed without a
  // header, so it must be handled before the search.
  if (hash_nid == NID_md5_sha1) {
    if (digest_len != 36) {
      OPENSSL_PUT_ERROR(RSA, RSA_R_INVALID_MESSAGE_LENGTH);
      return 0;
    }
    return 1;
  }
  for (size_t i = 0; kPKCS1SigPrefixes[i].nid != 0; i++) {
    if (kPKCS1SigPrefixes[i].nid == hash_nid) {
      if (digest_len != kPKCS1SigPrefixes[i].hash_len) {
        OPENSSL_PUT_ERROR(RSA, RSA_R_INVALID_MESSAGE_LENGTH);
        return 0;
      }
      return 1;
    }
  }
  OPENSSL_PUT_ERROR(RSA, RSA_R_UNKNOWN_ALGORITHM_TYPE);
  return 0;
}

// Builds header plus digest. On success the caller must look at *is_alloced: 1 means *out_msg is a
// new buffer to release with OPENSSL_free, 0 means it is the caller's own digest pointer, which
// must stay alive and must not be written through or freed. On failure none of the outputs are
// set.
int RSA_add_pkcs1_prefix(uint8_t** out_msg, size_t* out_msg_len, int* is_alloced, int hash_nid, const uint8_t* digest,
                         size_t digest_len) {
  if (!rsa_check_digest_size(hash_nid, digest_len)) return 0;
  if (hash_nid == NID_md5_sha1) {
    *out_msg = const_cast<uint8_t*>(digest);
    *out_msg_len = digest_len;
    *is_alloced = 0;
    return 1;
  }
  // This search has no end-of-table test; it stops only because rsa_check_digest_size has already
  // found hash_nid in the same table.
  size_t i = 0;
  while (kPKCS1SigPrefixes[i].nid != hash_nid) i++;
  const Pkcs1SigPrefix& sig_prefix = kPKCS1SigPrefixes[i];
  // For SHA-256 this is 19 + 32 = 51 bytes.
  const size_t signed_msg_len = sig_prefix.len + digest_len;
  uint8_t* signed_msg = static_cast<uint8_t*>(OPENSSL_malloc(signed_msg_len));
  if (signed_msg == nullptr) return 0;
  memcpy(signed_msg, sig_prefix.bytes, sig_prefix.len);
  memcpy(signed_msg + sig_prefix.len, digest, digest_len);
  *out_msg = signed_msg;
  *out_msg_len = signed_msg_len;
  *is_alloced = 1;
  return 1;
}

// Checks sizes and writes the two leading bytes; the caller fills in the rest. The 11 bytes of
// overhead are the leading zero, the block type, at least 8 padding bytes and the zero separator.
int rsa_pkcs1_frame(uint8_t* to, size_t to_len, size_t from_len, uint8_t block_type) {
  if (to_len < 11) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_KEY_SIZE_TOO_SMALL);
    return 0;
  }
  // The to_len < 11 test has to come first, or this unsigned subtraction would wrap and let
  // oversized input through.
  if (from_len > to_len - 11) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE);
    return 0;
  }
  to[0] = 0;
  to[1] = block_type;
  return 1;
}

// Produces 00 01 FF..FF 00 followed by the data, filling all of to. With to_len 256 and from_len
// 51, the 0xff run is 202 bytes at 2..204 exclusive, the separator is at 204 and the data starts
// at 205.
int RSA_padding_add_PKCS1_type_1(uint8_t* to, size_t to_len, const uint8_t* from, size_t from_len) {
  if (!rsa_pkcs1_frame(to, to_len, from_len, 1)) return 0;
  memset(to + 2, 0xff, to_len - 3 - from_len);
  to[to_len - from_len - 1] = 0;
  memcpy(to + to_len - from_len, from, from_len);
  return 1;
}

// Reverses RSA_padding_add_PKCS1_type_1. It returns early at the first mismatch, with a distinct
// error for each kind, so its timing depends on the block contents. out and *out_len are written
// only on success.
int RSA_padding_check_PKCS1_type_1(uint8_t* out, size_t* out_len, size_t max_out, const uint8_t* from,
                                   size_t from_len) {
  if (from_len < 2) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_DATA_TOO_SMALL);
    return 0;
  }
  if (from[0] != 0 || from[1] != 1) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BLOCK_TYPE_IS_NOT_01);
    return 0;
  }
  size_t pad;
  // Only 0xff may come before the separator, and the first zero ends the run; later zeros belong
  // to the data.
  for (pad = 2; pad < from_len; pad++) {
    if (from[pad] == 0x00) break;
    if (from[pad] != 0xff) {
      OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_FIXED_HEADER_DECRYPT);
      return 0;
    }
  }
  // Running off the end means no separator was found. This must be ruled out before pad is stepped
  // past it, or the remaining length would wrap.
  if (pad == from_len) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_NULL_BEFORE_BLOCK_MISSING);
    return 0;
  }
  // pad is still the separator's index and padding starts at index 2, so 10 is the smallest index
  // that leaves 8 padding bytes.
  if (pad < 2 + 8) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_PAD_BYTE_COUNT);
    return 0;
  }
  pad++;  // the zero byte
  if (from_len - pad > max_out) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_DATA_TOO_LARGE);
    return 0;
  }
  memcpy(out, from + pad, from_len - pad);
  *out_len = from_len - pad;
  return 1;
}

// Adds nothing, so the input must already be exactly as long as the block; short input is rejected
// rather than zero-extended.
int RSA_padding_add_none(uint8_t* to, size_t to_len, const uint8_t* from, size_t from_len) {
  if (from_len > to_len) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE);
    return 0;
  }
  if (from_len < to_len) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_DATA_TOO_SMALL);
    return 0;
  }
  memcpy(to, from, from_len);
  return 1;
}

// Fills out with Hash(seed || counter) for counter 0, 1, 2 and so on, cutting the last digest to
// fit. A 223-byte mask with SHA-256 takes six full digests (192 bytes) and 31 bytes of a seventh.
// A len of 0 succeeds without writing.
int PKCS1_MGF1(uint8_t* out, size_t len, const uint8_t* seed, size_t seed_len, const EVP_MD* md) {
  int ret = 0;
  EVP_MD_CTX ctx;
  EVP_MD_CTX_init(&ctx);
  const size_t md_len = EVP_MD_size(md);
  for (uint32_t i = 0; len > 0; i++) {
    // The counter is hashed as four big-endian bytes whatever the host byte order; both sides must
    // agree on this to derive the same mask.
    const uint8_t counter[4] = {static_cast<uint8_t>(i >> 24), static_cast<uint8_t>(i >> 16),
                                static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
    if (!EVP_DigestInit_ex(&ctx, md, nullptr) || !EVP_DigestUpdate(&ctx, seed, seed_len) ||
        !EVP_DigestUpdate(&ctx, counter, sizeof(counter))) {
      goto err;
    }
    if (md_len <= len) {
      if (!EVP_DigestFinal_ex(&ctx, out, nullptr)) goto err;
      out += md_len;
      len -= md_len;
    } else {
      // The final partial digest goes through a local buffer because writing it whole would run
      // past out. In PSS encoding, the bytes right after the mask are H, the seed itself.
      uint8_t digest[EVP_MAX_MD_SIZE];
      if (!EVP_DigestFinal_ex(&ctx, digest, nullptr)) goto err;
      memcpy(out, digest, len);
      len = 0;
    }
  }
  ret = 1;
err:
  EVP_MD_CTX_cleanup(&ctx);
  return ret;
}

// Encodes mHash, which must hold hLen bytes, into EM, which must have room for RSA_size(rsa)
// bytes. The result is maskedDB || H || 0xbc, preceded by a zero byte when MSBits is 0. EM may be
// partly written when 0 is returned.
int RSA_padding_add_PKCS1_PSS_mgf1(const RSA* rsa, uint8_t* EM, const uint8_t* mHash, const EVP_MD* Hash,
                                   const EVP_MD* mgf1Hash, int sLen_requested) {
  if (mgf1Hash == nullptr) mgf1Hash = Hash;
  const size_t hLen = EVP_MD_size(Hash);
  // A zero modulus has zero bits, so the bit count minus one below would wrap.
  if (BN_is_zero(rsa->n)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_DIGEST_TOO_BIG_FOR_RSA_KEY);
    return 0;
  }
  // The encoding is one bit shorter than the modulus, which keeps its value below n. MSBits is how
  // many bits of the top byte are usable: 7 for a 2048-bit key. For 1025 bits it is 0, so the
  // first of 129 bytes is set to zero and the encoding uses the other 128.
  const unsigned MSBits = (BN_num_bits(rsa->n) - 1) & 0x7;
  size_t emLen = RSA_size(rsa);
  if (MSBits == 0) {
    *EM++ = 0;
    emLen--;
  }
  if (emLen < hLen + 2) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE);
    return 0;
  }
  size_t sLen;
  if (sLen_requested == RSA_PSS_SALTLEN_DIGEST) {
    sLen = hLen;
  } else if (sLen_requested == RSA_PSS_SALTLEN_AUTO) {
    // Picks the longest salt that fits. With a 2048-bit key and SHA-256 that is 256 - 32 - 2 = 222
    // bytes. The emLen check above keeps the subtraction from wrapping.
    sLen = emLen - hLen - 2;
  } else if (sLen_requested < 0) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_SLEN_CHECK_FAILED);
    return 0;
  } else {
    sLen = static_cast<size_t>(sLen_requested);
  }
  if (sLen > emLen - hLen - 2) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE);
    return 0;
  }
  int ret = 0;
  uint8_t* salt = nullptr;
  EVP_MD_CTX ctx;
  EVP_MD_CTX_init(&ctx);
  // With an empty salt the pointer stays null; the later zero-length hash update and OPENSSL_free
  // both accept that.
  if (sLen > 0) {
    salt = static_cast<uint8_t*>(OPENSSL_malloc(sLen));
    if (salt == nullptr) goto err;
    RAND_bytes(salt, sLen);
  }
  {
    // The inner block keeps these initialized variables out of scope at err, since C++ does not
    // let a goto jump forward past them into their scope.
    const size_t maskedDBLen = emLen - hLen - 1;
    uint8_t* H = EM + maskedDBLen;
    // H covers eight zero bytes, the message digest and the salt. It must be ready before the mask
    // is made, because it is the mask's seed.
    if (!EVP_DigestInit_ex(&ctx, Hash, nullptr) || !EVP_DigestUpdate(&ctx, kPSSZeroes, sizeof(kPSSZeroes)) ||
        !EVP_DigestUpdate(&ctx, mHash, hLen) || !EVP_DigestUpdate(&ctx, salt, sLen) ||
        !EVP_DigestFinal_ex(&ctx, H, nullptr)) {
      goto err;
    }
    // The mask is generated straight into EM. The zero padding of DB needs no XOR, so only the
    // 0x01 and the salt are applied. With 256 bytes, SHA-256 and a 32-byte salt, the 0x01 lands at
    // 190, the salt at 191..222, H at 223..254 and 0xbc at 255.
    if (!PKCS1_MGF1(EM, maskedDBLen, H, hLen, mgf1Hash)) goto err;
    // DB = PS || 0x01 || salt, XORed into the mask.
    uint8_t* p = EM + emLen - sLen - hLen - 2;
    *p++ ^= 0x1;
    for (size_t i = 0; i < sLen; i++) *p++ ^= salt[i];
    // Clears the bits above the encoding's length; MSBits of 7 gives the mask 0x7F. This has to
    // follow the masking, which may have set them.
    if (MSBits) EM[0] &= 0xFF >> (8 - MSBits);
    EM[emLen - 1] = 0xbc;
  }
  ret = 1;
err:
  EVP_MD_CTX_cleanup(&ctx);
  OPENSSL_free(salt);
  return ret;
}

// Recomputes H from mHash and the recovered salt and compares it with the one in EM, which must
// hold RSA_size(rsa) bytes. Hash, mgf1Hash and the salt rule must match those used for signing.
int RSA_verify_PKCS1_PSS_mgf1(const RSA* rsa, const uint8_t* mHash, const EVP_MD* Hash, const EVP_MD* mgf1Hash,
                              const uint8_t* EM, int sLen) {
  if (mgf1Hash == nullptr) mgf1Hash = Hash;
  const size_t hLen = EVP_MD_size(Hash);
  // After this, a non-negative sLen is an exact requirement, while RSA_PSS_SALTLEN_AUTO stays
  // negative and accepts whatever length the padding reveals.
  if (sLen == RSA_PSS_SALTLEN_DIGEST) {
    sLen = static_cast<int>(hLen);
  } else if (sLen < RSA_PSS_SALTLEN_AUTO) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_SLEN_CHECK_FAILED);
    return 0;
  }
  const unsigned MSBits = (BN_num_bits(rsa->n) - 1) & 0x7;
  size_t emLen = RSA_size(rsa);
  // The bits the encoder cleared must be zero. With MSBits of 0 this covers the whole first byte,
  // which is then skipped.
  if (EM[0] & (0xFF << MSBits)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_FIRST_OCTET_INVALID);
    return 0;
  }
  if (MSBits == 0) {
    EM++;
    emLen--;
  }
  // Guarantees that maskedDBLen is at least 1, so the subtractions and the DB accesses below stay
  // in range.
  if (emLen < hLen + 2 || (sLen >= 0 && emLen < hLen + static_cast<size_t>(sLen) + 2)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_DATA_TOO_LARGE);
    return 0;
  }
  if (EM[emLen - 1] != 0xbc) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_LAST_OCTET_INVALID);
    return 0;
  }
  int ret = 0;
  const size_t maskedDBLen = emLen - hLen - 1;
  const uint8_t* H = EM + maskedDBLen;
  uint8_t* DB = static_cast<uint8_t*>(OPENSSL_malloc(maskedDBLen));
  EVP_MD_CTX ctx;
  EVP_MD_CTX_init(&ctx);
  if (DB == nullptr || !PKCS1_MGF1(DB, maskedDBLen, H, hLen, mgf1Hash)) goto err;
  {
    // DB holds the mask at this point; XORing in the masked bytes turns it into zeros || 0x01 ||
    // salt.
    for (size_t i = 0; i < maskedDBLen; i++) DB[i] ^= EM[i];
    if (MSBits) DB[0] &= 0xFF >> (8 - MSBits);
    // Skips the zero padding. The scan stops at the last byte at the latest, so the read of DB[i]
    // stays in bounds even if everything is zero. After the increment, i is where the salt starts,
    // and it may equal maskedDBLen for an empty salt.
    size_t i = 0;
    while (i < maskedDBLen - 1 && DB[i] == 0) i++;
    if (DB[i++] != 0x1) {
      OPENSSL_PUT_ERROR(RSA, RSA_R_SLEN_RECOVERY_FAILED);
      goto err;
    }
    if (sLen >= 0 && maskedDBLen - i != static_cast<size_t>(sLen)) {
      OPENSSL_PUT_ERROR(RSA, RSA_R_SLEN_CHECK_FAILED);
      goto err;
    }
    uint8_t H_[EVP_MAX_MD_SIZE];
    if (!EVP_DigestInit_ex(&ctx, Hash, nullptr) || !EVP_DigestUpdate(&ctx, kPSSZeroes, sizeof(kPSSZeroes)) ||
        !EVP_DigestUpdate(&ctx, mHash, hLen) || !EVP_DigestUpdate(&ctx, DB + i, maskedDBLen - i) ||
        !EVP_DigestFinal_ex(&ctx, H_, nullptr)) {
      goto err;
    }
    if (memcmp(H_, H, hLen) != 0) {
      OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_SIGNATURE);
      goto err;
    }
  }
  ret = 1;
err:
  OPENSSL_free(DB);
  EVP_MD_CTX_cleanup(&ctx);
  return ret;
}

// Lays out to as 00 || seed || DB, where DB is the hash of param, zeros, 0x01 and the message,
// then masks DB and seed. The smallest allowed to_len, 2 * mdlen + 2, leaves room for an empty
// message only.
int RSA_padding_add_PKCS1_OAEP_mgf1(uint8_t* to, size_t to_len, const uint8_t* from, size_t from_len,
                                    const uint8_t* param, size_t param_len, const EVP_MD* md, const EVP_MD* mgf1md) {
  if (md == nullptr) md = EVP_sha1();
  // Must follow the md default, so that leaving both null selects SHA-1 for both.
  if (mgf1md == nullptr) mgf1md = md;
  const size_t mdlen = EVP_MD_size(md);
  if (to_len < 2 * mdlen + 2) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_KEY_SIZE_TOO_SMALL);
    return 0;
  }
  const size_t emlen = to_len - 1;
  // For a 256-byte block and SHA-1 the limit is 255 - 40 - 1 = 214 bytes.
  if (from_len > emlen - 2 * mdlen - 1) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE);
    return 0;
  }
  to[0] = 0;
  uint8_t* seed = to + 1;
  uint8_t* db = to + mdlen + 1;
  const size_t db_len = emlen - mdlen;
  if (!EVP_Digest(param, param_len, db, nullptr, md, nullptr)) return 0;
  // Offsets are relative to db. With 256 bytes, SHA-1 and a 16-byte message, 198 zeros fill
  // 20..217, the 0x01 is at 218 and the message occupies 219..234, the end of DB.
  memset(db + mdlen, 0, emlen - from_len - 2 * mdlen - 1);
  db[emlen - from_len - mdlen - 1] = 0x01;
  memcpy(db + emlen - from_len - mdlen, from, from_len);
  RAND_bytes(seed, mdlen);
  int ret = 0;
  uint8_t* dbmask = static_cast<uint8_t*>(OPENSSL_malloc(db_len));
  uint8_t seedmask[EVP_MAX_MD_SIZE];
  if (dbmask == nullptr || !PKCS1_MGF1(dbmask, db_len, seed, mdlen, mgf1md)) goto out;
  // The order matters: DB is masked from the plain seed, then the seed is masked from the already
  // masked DB. The decoder undoes the two steps in reverse.
  for (size_t i = 0; i < db_len; i++) db[i] ^= dbmask[i];
  if (!PKCS1_MGF1(seedmask, mdlen, db, db_len, mgf1md)) goto out;
  for (size_t i = 0; i < mdlen; i++) seed[i] ^= seedmask[i];
  ret = 1;
out:
  OPENSSL_free(dbmask);
  OPENSSL_cleanse(seedmask, sizeof(seedmask));
  return ret;
}

// Recovers the seed, then DB, and checks the whole structure before reporting anything. md, mgf1md
// and param must match those used for encoding. out and *out_len are set only on success.
int RSA_padding_check_PKCS1_OAEP_mgf1(uint8_t* out, size_t* out_len, size_t max_out, const uint8_t* from,
                                      size_t from_len, const uint8_t* param, size_t param_len, const EVP_MD* md,
                                      const EVP_MD* mgf1md) {
  if (md == nullptr) md = EVP_sha1();
  if (mgf1md == nullptr) mgf1md = md;
  const size_t mdlen = EVP_MD_size(md);
  // The length is public; everything below up to the single bad bit is not.
  if (from_len < 2 * mdlen + 2) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_OAEP_DECODING_ERROR);
    return 0;
  }
  const size_t dblen = from_len - mdlen - 1;
  uint8_t* db = static_cast<uint8_t*>(OPENSSL_malloc(dblen));
  uint8_t seed[EVP_MAX_MD_SIZE], phash[EVP_MAX_MD_SIZE];
  int ret = 0;
  if (db == nullptr) goto err;
  {
    const uint8_t* maskedseed = from + 1;
    const uint8_t* maskeddb = from + 1 + mdlen;
    // The masked DB is available as received, so it yields the seed mask; only with the seed
    // recovered can the DB mask be made.
    if (!PKCS1_MGF1(seed, mdlen, maskeddb, dblen, mgf1md)) goto err;
    for (size_t i = 0; i < mdlen; i++) seed[i] ^= maskedseed[i];
    if (!PKCS1_MGF1(db, dblen, seed, mdlen, mgf1md)) goto err;
    for (size_t i = 0; i < dblen; i++) db[i] ^= maskeddb[i];
    if (!EVP_Digest(param, param_len, phash, nullptr, md, nullptr)) goto err;

    // The _w helpers return all ones for true and zero for false. Failures are ORed into bad
    // instead of returning, so timing does not show which check failed.
    BN_ULONG bad = ~constant_time_is_zero_w(from[0]);
    bad |= ~constant_time_is_zero_w(static_cast<BN_ULONG>(CRYPTO_memcmp(db, phash, mdlen)));
    BN_ULONG looking_for_one_byte = ~BN_ULONG{0};
    BN_ULONG one_index = 0;
    // Visits every byte after the hash, wherever the 0x01 is. one_index takes the position of the
    // first 0x01 only, since looking_for_one_byte then drops to zero; until then, any byte other
    // than 0 sets bad. Leaving the loop early would expose the message length through timing.
    for (size_t i = mdlen; i < dblen; i++) {
      const BN_ULONG equals1 = constant_time_eq_w(db[i], 1);
      const BN_ULONG equals0 = constant_time_eq_w(db[i], 0);
      one_index = constant_time_select_w(looking_for_one_byte & equals1, i, one_index);
      looking_for_one_byte = constant_time_select_w(equals1, 0, looking_for_one_byte);
      bad |= looking_for_one_byte & ~equals0;
    }
    // Still looking after the last byte means there was no 0x01 at all.
    bad |= looking_for_one_byte;
    // First branch on the combined result. One bit is enough because each mask is all ones or all
    // zeros, and every failure gathered in bad gives the same error.
    if (constant_time_declassify_int(static_cast<int>(bad & 1))) {
      OPENSSL_PUT_ERROR(RSA, RSA_R_OAEP_DECODING_ERROR);
      goto err;
    }
    // Steps past the 0x01 to the message. In a 256-byte SHA-1 block with the marker at 218, mlen
    // is 235 - 219 = 16; a marker in the last byte gives an empty message.
    one_index++;
    const size_t mlen = dblen - one_index;
    if (max_out < mlen) {
      OPENSSL_PUT_ERROR(RSA, RSA_R_DATA_TOO_LARGE);
      goto err;
    }
    memcpy(out, db + one_index, mlen);
    *out_len = mlen;
  }
  ret = 1;
err:
  OPENSSL_free(db);
  OPENSSL_cleanse(seed, sizeof(seed));
  return ret;
}
