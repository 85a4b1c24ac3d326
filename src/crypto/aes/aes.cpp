// The dispatching AES entry points. The choice reads the capability words on
// every call; they are fixed once the library has started, so every call of a
// process picks the back end that built its schedules.
#include "crypto/aes/internal.h"

int AES_set_encrypt_key(const uint8_t* key, unsigned bits, AES_KEY* aeskey) {
  if (bits != 128 && bits != 192 && bits != 256) return -2;
  if (hwaes_capable()) return aes_hw_set_encrypt_key(key, bits, aeskey);
  if (vpaes_capable()) return vpaes_set_encrypt_key(key, bits, aeskey);
  return aes_nohw_set_encrypt_key(key, bits, aeskey);
}

int AES_set_decrypt_key(const uint8_t* key, unsigned bits, AES_KEY* aeskey) {
  if (bits != 128 && bits != 192 && bits != 256) return -2;
  if (hwaes_capable()) return aes_hw_set_decrypt_key(key, bits, aeskey);
  if (vpaes_capable()) return vpaes_set_decrypt_key(key, bits, aeskey);
  return aes_nohw_set_decrypt_key(key, bits, aeskey);
}

void AES_encrypt(const uint8_t in[16], uint8_t out[16], const AES_KEY* key) {
  if (hwaes_capable()) {
    aes_hw_encrypt(in, out, key);
  } else if (vpaes_capable()) {
    vpaes_encrypt(in, out, key);
  } else {
    aes_nohw_encrypt(in, out, key);
  }
}

void AES_decrypt(const uint8_t in[16], uint8_t out[16], const AES_KEY* key) {
  if (hwaes_capable()) {
    aes_hw_decrypt(in, out, key);
  } else if (vpaes_capable()) {
    vpaes_decrypt(in, out, key);
  } else {
    aes_nohw_decrypt(in, out, key);
  }
}

void AES_ecb_encrypt(const uint8_t in[16], uint8_t out[16], const AES_KEY* key, int enc) {
  YWK_ASSERT_TEXT(in && out && key, "in && out && key");
  YWK_ASSERT_TEXT((AES_ENCRYPT == enc) || (AES_DECRYPT == enc), "(AES_ENCRYPT == enc) || (AES_DECRYPT == enc)");
  if (enc == AES_ENCRYPT) {
    AES_encrypt(in, out, key);
  } else {
    AES_decrypt(in, out, key);
  }
}
