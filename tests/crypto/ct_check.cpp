// Run under valgrind memcheck: the secret parts of the keys and messages are
// marked undefined, so any branch or memory index that depends on them is
// reported as a use of uninitialised memory. Covers ML-KEM decapsulation with
// accepted and rejected ciphertexts (implicit rejection), ML-KEM encapsulation,
// and round-3 Kyber decapsulation.
#include "crypto/kyber/kyber.h"
#include "crypto/mlkem/mlkem.h"

#include <stdio.h>
#include <string.h>
#include <valgrind/memcheck.h>

#include <initializer_list>

namespace {

struct Set {
  const char* name;
  size_t k, pk_len, sk_len, ct_len;
  int (*keypair_det)(uint8_t*, uint8_t*, const uint8_t*);
  int (*encaps_det)(uint8_t*, uint8_t*, const uint8_t*, const uint8_t*);
  int (*decaps)(uint8_t*, const uint8_t*, const uint8_t*);
};

const Set kSets[] = {
    {"ML-KEM-512", 2, 800, 1632, 768, ml_kem_512_keypair_deterministic, ml_kem_512_encapsulate_deterministic,
     ml_kem_512_decapsulate},
    {"ML-KEM-768", 3, 1184, 2400, 1088, ml_kem_768_keypair_deterministic, ml_kem_768_encapsulate_deterministic,
     ml_kem_768_decapsulate},
    {"ML-KEM-1024", 4, 1568, 3168, 1568, ml_kem_1024_keypair_deterministic, ml_kem_1024_encapsulate_deterministic,
     ml_kem_1024_decapsulate},
    {"Kyber-768", 3, 1184, 2400, 1088, pqcrystals_kyber768_ref_keypair_derand, pqcrystals_kyber768_ref_enc_derand,
     pqcrystals_kyber768_ref_dec},
};

// The secret vector at the start of the key and z at its end; the embedded
// public key and its hash are public.
void mark_secret_key(uint8_t* sk, const Set& set, bool secret) {
  for (const size_t offset : {size_t{0}, set.sk_len - 32}) {
    const size_t len = offset == 0 ? 384 * set.k : 32;
    if (secret) {
      VALGRIND_MAKE_MEM_UNDEFINED(sk + offset, len);
    } else {
      VALGRIND_MAKE_MEM_DEFINED(sk + offset, len);
    }
  }
}

bool check(const Set& set) {
  uint8_t seed[64], m[32], pk[1568], sk[3168], ct[1568], ss[32], back[32], rejected[32];
  for (size_t i = 0; i < sizeof(seed); i++) seed[i] = static_cast<uint8_t>(i * 31 + 7);
  for (size_t i = 0; i < sizeof(m); i++) m[i] = static_cast<uint8_t>(i * 13 + 1);
  set.keypair_det(pk, sk, seed);

  VALGRIND_MAKE_MEM_UNDEFINED(m, sizeof(m));
  set.encaps_det(ct, ss, pk, m);
  VALGRIND_MAKE_MEM_DEFINED(ct, set.ct_len);  // the ciphertext goes on the wire

  mark_secret_key(sk, set, true);
  set.decaps(back, ct, sk);
  ct[5] ^= 1;
  set.decaps(rejected, ct, sk);
  mark_secret_key(sk, set, false);
  VALGRIND_MAKE_MEM_DEFINED(ss, sizeof(ss));
  VALGRIND_MAKE_MEM_DEFINED(back, sizeof(back));
  VALGRIND_MAKE_MEM_DEFINED(rejected, sizeof(rejected));
  const bool ok = memcmp(ss, back, 32) == 0 && memcmp(ss, rejected, 32) != 0;
  printf("%s: %s\n", set.name, ok ? "agreed, rejection differs" : "MISMATCH");
  return ok;
}

}  // namespace

int main() {
  int failures = 0;
  for (const Set& set : kSets) failures += check(set) ? 0 : 1;
  printf("%d passed, %d failed\n", 4 - failures, failures);
  return failures == 0 ? 0 : 1;
}
