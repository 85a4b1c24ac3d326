// Run under valgrind memcheck: keys, hash keys and texts are marked undefined,
// so a branch or a memory index that depends on them is reported as a use of
// uninitialised memory. Covers the bitsliced and vector-permutation AES (key
// schedules, both directions, CBC and CTR), the portable and SSSE3 GHASH
// multiplications, and Poly1305 from key set-up to the final tag.
#include "crypto/aes/internal.h"
#include "crypto/modes/gcm.h"
#include "crypto/poly1305/poly1305.h"

#include <stdio.h>
#include <string.h>
#include <valgrind/memcheck.h>

namespace {

void ct_check_symmetric_secret(const void* p, size_t len) {
  VALGRIND_MAKE_MEM_UNDEFINED(p, len);
}
void ct_check_symmetric_public_now(const void* p, size_t len) {
  VALGRIND_MAKE_MEM_DEFINED(p, len);
}

void fill(uint8_t* p, size_t len, unsigned seed) {
  for (size_t i = 0; i < len; i++) p[i] = static_cast<uint8_t>(i * 31 + seed * 17 + 5);
}

bool report(const char* what, bool good) {
  printf("%s: %s\n", what, good ? "agreed" : "MISMATCH");
  return good;
}

// FIPS 197 appendix C.3 (AES-256): the known answer every back end must give.
constexpr uint8_t kFips197Out[16] = {0x8e, 0xa2, 0xb7, 0xca, 0x51, 0x67, 0x45, 0xbf,
                                     0xea, 0xfc, 0x49, 0x90, 0x4b, 0x49, 0x60, 0x89};

struct AesBackEnd {
  const char* name;
  int (*set_encrypt_key)(const uint8_t*, unsigned, AES_KEY*);
  int (*set_decrypt_key)(const uint8_t*, unsigned, AES_KEY*);
  void (*encrypt)(const uint8_t*, uint8_t*, const AES_KEY*);
  void (*decrypt)(const uint8_t*, uint8_t*, const AES_KEY*);
  void (*ctr32)(const uint8_t*, uint8_t*, size_t, const AES_KEY*, const uint8_t*);
};

// One back end over every key size: the FIPS 197 block, a decryption round
// trip and five CTR blocks, with key and text secret throughout. The CTR
// output of each key size is returned for the comparison between back ends.
bool run_aes(const AesBackEnd& b, uint8_t ctr_out[3][80]) {
  bool good = true;
  for (unsigned bits = 128; bits <= 256; bits += 64) {
    uint8_t key[32], block[16], out[16], back[16], iv[16], text[80];
    for (int i = 0; i < 32; i++) key[i] = static_cast<uint8_t>(i);
    for (int i = 0; i < 16; i++) block[i] = static_cast<uint8_t>(i * 0x11);
    fill(iv, sizeof(iv), bits);
    fill(text, sizeof(text), 3);
    iv[12] = iv[13] = iv[14] = 0xff;  // the counter wraps inside the five blocks
    ct_check_symmetric_secret(key, sizeof(key));
    ct_check_symmetric_secret(block, sizeof(block));
    ct_check_symmetric_secret(text, sizeof(text));
    AES_KEY enc, dec;
    int ok = b.set_encrypt_key(key, bits, &enc);
    ok += b.set_decrypt_key(key, bits, &dec);
    b.encrypt(block, out, &enc);
    b.decrypt(out, back, &dec);
    uint8_t* ctr = ctr_out[bits / 64 - 2];
    b.ctr32(text, ctr, 5, &enc, iv);
    ct_check_symmetric_public_now(key, sizeof(key));
    ct_check_symmetric_public_now(block, sizeof(block));
    ct_check_symmetric_public_now(out, sizeof(out));
    ct_check_symmetric_public_now(back, sizeof(back));
    ct_check_symmetric_public_now(text, sizeof(text));
    ct_check_symmetric_public_now(ctr, 80);
    ct_check_symmetric_public_now(&ok, sizeof(ok));
    ct_check_symmetric_public_now(&enc, sizeof(enc));
    ct_check_symmetric_public_now(&dec, sizeof(dec));
    good = good && ok == 0 && memcmp(back, block, 16) == 0;
    if (bits == 256) good = good && memcmp(out, kFips197Out, 16) == 0;
  }
  return report(b.name, good);
}

bool run_vpaes_cbc() {
  uint8_t key[32], iv[16], iv_copy[16], text[64], enc_out[64], dec_out[64];
  fill(key, sizeof(key), 1);
  fill(iv, sizeof(iv), 2);
  fill(text, sizeof(text), 4);
  memcpy(iv_copy, iv, sizeof(iv));
  ct_check_symmetric_secret(key, sizeof(key));
  ct_check_symmetric_secret(text, sizeof(text));
  AES_KEY enc, dec;
  int ok = vpaes_set_encrypt_key(key, 256, &enc);
  ok += vpaes_set_decrypt_key(key, 256, &dec);
  vpaes_cbc_encrypt(text, enc_out, sizeof(text), &enc, iv, 1);
  vpaes_cbc_encrypt(enc_out, dec_out, sizeof(text), &dec, iv_copy, 0);
  ct_check_symmetric_public_now(&ok, sizeof(ok));
  ct_check_symmetric_public_now(text, sizeof(text));
  ct_check_symmetric_public_now(dec_out, sizeof(dec_out));
  ct_check_symmetric_public_now(iv, sizeof(iv));
  ct_check_symmetric_public_now(iv_copy, sizeof(iv_copy));
  return report("vpaes cbc", ok == 0 && memcmp(dec_out, text, sizeof(text)) == 0 && memcmp(iv, iv_copy, 16) == 0);
}

// The multiplication by H and the whole-buffer hash, H and the data secret;
// the results are compared between back ends by the caller.
void run_ghash(void (*init)(u128*, const uint64_t*), void (*gmult)(uint8_t*, const u128*),
               void (*ghash)(uint8_t*, const u128*, const uint8_t*, size_t), uint8_t out[32]) {
  uint64_t h[2] = {0x66e94bd4ef8a2c3bull, 0x884cfa59ca342b2eull};
  uint8_t data[80], xi[16];
  fill(data, sizeof(data), 9);
  fill(xi, sizeof(xi), 6);
  ct_check_symmetric_secret(h, sizeof(h));
  ct_check_symmetric_secret(data, sizeof(data));
  ct_check_symmetric_secret(xi, sizeof(xi));
  u128 table[16];
  init(table, h);
  gmult(xi, table);
  memcpy(out, xi, 16);
  ghash(xi, table, data, sizeof(data));
  memcpy(out + 16, xi, 16);
  ct_check_symmetric_public_now(out, 32);
  ct_check_symmetric_public_now(h, sizeof(h));
  ct_check_symmetric_public_now(data, sizeof(data));
  ct_check_symmetric_public_now(table, sizeof(table));
}

// RFC 8439 section 2.5.2.
bool run_poly1305() {
  static const uint8_t kKey[32] = {0x85, 0xd6, 0xbe, 0x78, 0x57, 0x55, 0x6d, 0x33, 0x7f, 0x44, 0x52,
                                   0xfe, 0x42, 0xd5, 0x06, 0xa8, 0x01, 0x03, 0x80, 0x8a, 0xfb, 0x0d,
                                   0xb2, 0xfd, 0x4a, 0xbf, 0xf6, 0xaf, 0x41, 0x49, 0xf5, 0x1b};
  static const uint8_t kTag[16] = {0xa8, 0x06, 0x1d, 0xc1, 0x30, 0x51, 0x36, 0xc6,
                                   0xc2, 0x2b, 0x8b, 0xaf, 0x0c, 0x01, 0x27, 0xa9};
  static const char kMessage[] = "Cryptographic Forum Research Group";
  uint8_t key[32], msg[34], tag[16];
  memcpy(key, kKey, sizeof(key));
  memcpy(msg, kMessage, sizeof(msg));
  ct_check_symmetric_secret(key, sizeof(key));
  ct_check_symmetric_secret(msg, sizeof(msg));
  alignas(64) poly1305_state state;
  CRYPTO_poly1305_init(&state, key);
  // Uneven pieces: the buffered partial block and the padded last block.
  CRYPTO_poly1305_update(&state, msg, 5);
  CRYPTO_poly1305_update(&state, msg + 5, 20);
  CRYPTO_poly1305_update(&state, msg + 25, sizeof(msg) - 25);
  CRYPTO_poly1305_finish(&state, tag);
  ct_check_symmetric_public_now(tag, sizeof(tag));
  ct_check_symmetric_public_now(key, sizeof(key));
  ct_check_symmetric_public_now(msg, sizeof(msg));
  return report("poly1305", memcmp(tag, kTag, sizeof(tag)) == 0);
}

}  // namespace

int main() {
  bool good = true;
  uint8_t nohw_ctr[3][80], vpaes_ctr[3][80];
  good = run_aes({"aes bitsliced", aes_nohw_set_encrypt_key, aes_nohw_set_decrypt_key, aes_nohw_encrypt,
                  aes_nohw_decrypt, aes_nohw_ctr32_encrypt_blocks},
                 nohw_ctr) &&
         good;
  if (YWK_CAP_SSSE3()) {
    good = run_aes({"aes vector permutation", vpaes_set_encrypt_key, vpaes_set_decrypt_key, vpaes_encrypt,
                    vpaes_decrypt, vpaes_ctr32_encrypt_blocks},
                   vpaes_ctr) &&
           good;
    good = report("aes ctr32 across back ends", memcmp(nohw_ctr, vpaes_ctr, sizeof(nohw_ctr)) == 0) && good;
    good = run_vpaes_cbc() && good;
  } else {
    printf("aes vector permutation: skipped, no SSSE3\n");
  }
  // The portable GHASH against the carry-less multiplication (which valgrind
  // runs, and whose own timing does not depend on its operands), then the
  // SSSE3 back end against both.
  uint8_t nohw_ghash[32], ssse3_ghash[32], clmul_ghash[32];
  run_ghash(gcm_init_nohw, gcm_gmult_nohw, gcm_ghash_nohw, nohw_ghash);
  if (YWK_CAP_PCLMULQDQ()) {
    run_ghash(gcm_init_clmul, gcm_gmult_clmul, gcm_ghash_clmul, clmul_ghash);
    good = report("ghash portable", memcmp(nohw_ghash, clmul_ghash, sizeof(nohw_ghash)) == 0) && good;
  } else {
    printf("ghash portable: ran, no carry-less multiplication to compare with\n");
  }
  if (YWK_CAP_SSSE3()) {
    run_ghash(gcm_init_ssse3, gcm_gmult_ssse3, gcm_ghash_ssse3, ssse3_ghash);
    good = report("ghash ssse3", memcmp(nohw_ghash, ssse3_ghash, sizeof(nohw_ghash)) == 0) && good;
  }
  good = run_poly1305() && good;
  return good ? 0 : 1;
}
