// Run under valgrind memcheck: private scalars and seeds are marked undefined,
// so a branch or a memory index that depends on them is reported as a use of
// uninitialised memory. Covers the X25519 ladder and base-point walk and
// Ed25519 and Ed25519ph signing, in every kernel build the processor runs.
#include "crypto/cpu/cpu.h"
#include "crypto/curve25519/curve25519.h"
#include "crypto/curve25519/kernels.h"

#include <stdio.h>
#include <string.h>
#include <valgrind/memcheck.h>

namespace {

void secret(void* p, size_t len) {
  VALGRIND_MAKE_MEM_UNDEFINED(p, len);
}
void public_now(void* p, size_t len) {
  VALGRIND_MAKE_MEM_DEFINED(p, len);
}

// One round of every secret-dependent operation; false when a result is off.
bool run(const char* build) {
  uint8_t priv[32], peer[32], shared[32], pub[32], again[32];
  for (int i = 0; i < 32; i++) {
    priv[i] = static_cast<uint8_t>(i * 29 + 3);
    peer[i] = static_cast<uint8_t>(i * 7 + 9);
  }
  peer[31] &= 0x7f;

  secret(priv, sizeof(priv));
  int ok = X25519(shared, priv, peer);
  X25519_public_from_private(pub, priv);
  public_now(&ok, sizeof(ok));
  public_now(shared, sizeof(shared));
  public_now(pub, sizeof(pub));
  public_now(priv, sizeof(priv));
  // The base-point walk and the ladder from u = 9 agree.
  uint8_t nine[32] = {9};
  X25519(again, priv, nine);
  bool good = ok == 1 && memcmp(again, pub, 32) == 0;

  uint8_t seed[32], ed_pub[32], ed_priv[64], sig[64], ph_sig[64], digest[64];
  const uint8_t msg[] = "a certificate to sign";
  for (int i = 0; i < 32; i++) seed[i] = static_cast<uint8_t>(i * 13 + 1);
  for (int i = 0; i < 64; i++) digest[i] = static_cast<uint8_t>(i);
  secret(seed, sizeof(seed));
  ED25519_keypair_from_seed(ed_pub, ed_priv, seed);
  public_now(ed_pub, sizeof(ed_pub));
  memcpy(ed_priv + 32, ed_pub, 32);
  ED25519_sign(sig, msg, sizeof(msg), ed_priv);
  ED25519ph_sign_digest(ph_sig, digest, ed_priv, msg, 5);
  public_now(sig, sizeof(sig));
  public_now(ph_sig, sizeof(ph_sig));
  public_now(ed_priv, sizeof(ed_priv));
  good = good && ED25519_verify(msg, sizeof(msg), sig, ed_pub) == 1 &&
         ED25519ph_verify_digest(digest, ph_sig, ed_pub, msg, 5) == 1;
  printf("%s: %s\n", build, good ? "agreed" : "MISMATCH");
  return good;
}

}  // namespace

int main() {
  int failures = 0;
  // Valgrind reports the processor's extensions as its emulation supports
  // them, so the plain builds run only where it says BMI2 and ADX are there.
  if (curve25519_use_mulx()) failures += run("BMI2 and ADX builds") ? 0 : 1;
  OPENSSL_ia32cap_P[2] &= ~0x80100u;
  failures += run("base builds") ? 0 : 1;
  return failures == 0 ? 0 : 1;
}
