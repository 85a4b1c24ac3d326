// The TLS 1.2 PRF (P_hash with seed = label || seed1 || seed2), and the TLS 1.0
// and 1.1 form that XORs P_MD5 and P_SHA1 over the two halves of the secret.
#include "crypto/hmac/hmac.h"
#include "crypto/kdf/kdf.h"
#include "crypto/mem/mem.h"

#include <string.h>

namespace {

// Expands a secret into out_len bytes with chained HMACs, XORing the stream into out.
// CRYPTO_tls1_prf zeroes out first, then calls tls1_P_hash once, or twice for EVP_md5_sha1() so
// that two streams mix. The keyed template is copied for each round, which spares repeated key
// setup. The running chain value is a, and each output block is the HMAC of a, the label and both
// seeds.
int tls1_P_hash(uint8_t* out, size_t out_len, const EVP_MD* digest, const uint8_t* secret, size_t secret_len,
                const uint8_t* label, size_t label_len, const uint8_t* seed1, size_t seed1_len, const uint8_t* seed2,
                size_t seed2_len) {
  const size_t chunk = EVP_MD_size(digest);
  HMAC_CTX templ;
  HMAC_CTX working;
  HMAC_CTX spare;
  HMAC_CTX_init(&templ);
  HMAC_CTX_init(&working);
  HMAC_CTX_init(&spare);
  uint8_t a[EVP_MAX_MD_SIZE];
  uint8_t block[EVP_MAX_MD_SIZE];
  int ok = HMAC_Init_ex(&templ, secret, secret_len, digest, nullptr) && HMAC_CTX_copy_ex(&working, &templ) &&
           HMAC_Update(&working, label, label_len) && HMAC_Update(&working, seed1, seed1_len) &&
           HMAC_Update(&working, seed2, seed2_len) && HMAC_Final(&working, a, nullptr);
  while (ok) {
    ok = HMAC_CTX_copy_ex(&working, &templ) && HMAC_Update(&working, a, chunk);
    // The fork is taken when only a has been absorbed; finishing it later gives the next chain
    // value without hashing a again. The last round needs no next value, so it makes no fork.
    if (ok && out_len > chunk) ok = HMAC_CTX_copy_ex(&spare, &working);
    ok = ok && HMAC_Update(&working, label, label_len) && HMAC_Update(&working, seed1, seed1_len) &&
         HMAC_Update(&working, seed2, seed2_len) && HMAC_Final(&working, block, nullptr);
    if (!ok) break;
    // With SHA-256 and 48 bytes wanted, the rounds write 32 and then 16.
    const size_t todo = out_len < chunk ? out_len : chunk;
    for (size_t i = 0; i < todo; i++) out[i] ^= block[i];
    out += todo;
    out_len -= todo;
    if (out_len == 0) break;
    ok = HMAC_Final(&spare, a, nullptr);
  }
  OPENSSL_cleanse(a, sizeof(a));
  OPENSSL_cleanse(block, sizeof(block));
  HMAC_CTX_cleanup(&templ);
  HMAC_CTX_cleanup(&working);
  HMAC_CTX_cleanup(&spare);
  return ok;
}

}  // namespace

int CRYPTO_tls1_prf(const EVP_MD* digest, uint8_t* out, size_t out_len, const uint8_t* secret, size_t secret_len,
                    const char* label, size_t label_len, const uint8_t* seed1, size_t seed1_len, const uint8_t* seed2,
                    size_t seed2_len) {
  if (out_len == 0) return 1;
  // tls1_P_hash XORs into out, so it must start at zero. Inputs must not overlap out, since this
  // would erase them before they are read.
  memset(out, 0, out_len);
  const uint8_t* label_bytes = reinterpret_cast<const uint8_t*>(label);
  if (digest == EVP_md5_sha1()) {
    // For an odd length the middle byte belongs to both halves (RFC 2246).
    const size_t half = secret_len / 2;
    // A 5-byte secret gives half 2 and share 3: MD5 takes bytes 0 to 2, SHA-1 bytes 2 to 4.
    const size_t share = secret_len - half;
    if (!tls1_P_hash(out, out_len, EVP_md5(), secret, share, label_bytes, label_len, seed1, seed1_len, seed2,
                     seed2_len)) {
      return 0;
    }
    return tls1_P_hash(out, out_len, EVP_sha1(), secret + half, share, label_bytes, label_len, seed1, seed1_len, seed2,
                       seed2_len);
  }
  return tls1_P_hash(out, out_len, digest, secret, secret_len, label_bytes, label_len, seed1, seed1_len, seed2,
                     seed2_len);
}
