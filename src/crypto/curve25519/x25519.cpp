// X25519 entry points: clamp a copy of the scalar, pick the kernel build, and
// for the shared key reject the all-zero result of a small-order peer point.
#include "crypto/curve25519/curve25519.h"
#include "crypto/curve25519/field.h"
#include "crypto/curve25519/kernels.h"
#include "crypto/mem/mem.h"
#include "crypto/rand/rand.h"

namespace {

const uint8_t kZeros[32] = {0};

void clamp(uint8_t out[32], const uint8_t scalar[32]) {
  memcpy(out, scalar, 32);
  out[0] &= 0xf8;
  out[31] = (out[31] & 0x7f) | 0x40;
}

}  // namespace

void x25519_scalar_mult_generic_zelb_bignum(uint8_t out[32], const uint8_t scalar[32], const uint8_t point[32]) {
  uint8_t clamped[32];
  clamp(clamped, scalar);
  if (curve25519_use_mulx()) {
    curve25519_x25519_byte(out, clamped, point);
  } else {
    curve25519_x25519_byte_alt(out, clamped, point);
  }
  OPENSSL_cleanse(clamped, sizeof(clamped));
}

void x25519_public_from_private_zelb_bignum(uint8_t out[32], const uint8_t scalar[32]) {
  uint8_t clamped[32];
  clamp(clamped, scalar);
  if (curve25519_use_mulx()) {
    curve25519_x25519base_byte(out, clamped);
  } else {
    curve25519_x25519base_byte_alt(out, clamped);
  }
  OPENSSL_cleanse(clamped, sizeof(clamped));
}

int X25519(uint8_t out_shared_key[32], const uint8_t private_key[32], const uint8_t peer_public_value[32]) {
  x25519_scalar_mult_generic_zelb_bignum(out_shared_key, private_key, peer_public_value);
  return CRYPTO_memcmp(kZeros, out_shared_key, 32) != 0;
}

void X25519_public_from_private(uint8_t out_public_value[32], const uint8_t private_key[32]) {
  x25519_public_from_private_zelb_bignum(out_public_value, private_key);
}

void X25519_keypair(uint8_t out_public_value[32], uint8_t out_private_key[32]) {
  RAND_bytes(out_private_key, 32);
  // Stored with the clamped bits inverted; every use clamps them back, so the
  // effective scalar is 2^254 + 8 r whatever the stored pattern.
  out_private_key[0] |= 0x07;
  out_private_key[31] = (out_private_key[31] & 0xbf) | 0x80;
  X25519_public_from_private(out_public_value, out_private_key);
}
