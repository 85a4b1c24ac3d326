// HKDF: the keyed context is restarted for each block instead of re-keyed.
#include "crypto/err/err.h"
#include "crypto/hmac/hmac.h"
#include "crypto/kdf/kdf.h"
#include "crypto/mem/mem.h"

#include <string.h>

// Derives output keys from a secret in two HMAC stages. HKDF_extract uses the salt as the HMAC key
// and the secret as the message, giving one digest-sized key; HKDF_expand keys a context with that
// and chains blocks until out_len is met. HKDF runs both and wipes the intermediate key.
// HKDF_extract sets its out_len only on success.
int HKDF_extract(uint8_t* out_key, size_t* out_len, const EVP_MD* digest, const uint8_t* secret, size_t secret_len,
                 const uint8_t* salt, size_t salt_len) {
  unsigned int len = 0;
  if (HMAC(digest, salt, salt_len, secret, secret_len, out_key, &len) == nullptr) {
    OPENSSL_PUT_ERROR(HKDF, ERR_R_HMAC_LIB);
    return 0;
  }
  *out_len = len;
  return 1;
}

int HKDF_expand(uint8_t* out_key, size_t out_len, const EVP_MD* digest, const uint8_t* prk, size_t prk_len,
                const uint8_t* info, size_t info_len) {
  const size_t digest_len = EVP_MD_size(digest);
  // The first test keeps the rounding sum from wrapping, the second keeps the block counter within
  // one byte. With SHA-256, 8160 bytes make 255 blocks and pass; 8161 make 256 and fail.
  if (out_len > SIZE_MAX - digest_len || (out_len + digest_len - 1) / digest_len > 255) {
    OPENSSL_PUT_ERROR(HKDF, HKDF_R_OUTPUT_TOO_LARGE);
    return 0;
  }
  const size_t n = (out_len + digest_len - 1) / digest_len;
  HMAC_CTX hmac;
  HMAC_CTX_init(&hmac);
  uint8_t previous[EVP_MAX_MD_SIZE];
  size_t done = 0;
  int ok = HMAC_Init_ex(&hmac, prk, prk_len, digest, nullptr);
  for (size_t i = 0; ok && i < n; i++) {
    const uint8_t counter = static_cast<uint8_t>(i + 1);
    // After HMAC_Final the context takes no data until a null-key init reopens it. The first block
    // has no predecessor to absorb.
    if (i != 0) {
      ok = HMAC_Init_ex(&hmac, nullptr, 0, nullptr, nullptr) && HMAC_Update(&hmac, previous, digest_len);
    }
    ok = ok && HMAC_Update(&hmac, info, info_len) && HMAC_Update(&hmac, &counter, 1) &&
         HMAC_Final(&hmac, previous, nullptr);
    if (ok) {
      // For 42 bytes with SHA-256, the two rounds copy 32 and then 10.
      const size_t todo = out_len - done < digest_len ? out_len - done : digest_len;
      memcpy(out_key + done, previous, todo);
      done += todo;
    }
  }
  HMAC_CTX_cleanup(&hmac);
  // T(i) is key material: the output of the last block beyond out_len too.
  OPENSSL_cleanse(previous, sizeof(previous));
  if (!ok) {
    OPENSSL_PUT_ERROR(HKDF, ERR_R_HMAC_LIB);
    return 0;
  }
  return 1;
}

int HKDF(uint8_t* out_key, size_t out_len, const EVP_MD* digest, const uint8_t* secret, size_t secret_len,
         const uint8_t* salt, size_t salt_len, const uint8_t* info, size_t info_len) {
  uint8_t prk[EVP_MAX_MD_SIZE];
  size_t prk_len = 0;
  if (!HKDF_extract(prk, &prk_len, digest, secret, secret_len, salt, salt_len)) return 0;
  const int ok = HKDF_expand(out_key, out_len, digest, prk, prk_len, info, info_len);
  OPENSSL_cleanse(prk, sizeof(prk));
  return ok;
}
