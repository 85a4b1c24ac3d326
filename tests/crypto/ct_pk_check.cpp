// Constant-time check, run under valgrind memcheck: secret inputs are marked
// undefined, so a branch or a memory index that depends on them is reported
// as a use of uninitialised memory and fails the run. Covers the blinded CRT
// transform, the exponentiations, the inverses and the DH and DSA private
// operations on the kernels this processor (as valgrind presents it) selects.
#include "crypto/bn/internal.h"
#include "crypto/dh/dh.h"
#include "crypto/dsa/dsa.h"
#include "crypto/err/err.h"
#include "crypto/obj/obj.h"
#include "crypto/rsa/internal.h"

#include <stdio.h>
#include <string.h>

#include <initializer_list>

namespace {

int failures = 0;
int checks = 0;

// A failed check is counted and the run goes on, so one run lists each failure. The branch on ok
// would itself be reported if ok still depended on bytes marked secret.
void ct_pk_expect(bool ok, const char* what) {
  checks++;
  if (!ok) {
    failures++;
    fprintf(stderr, "failed: %s\n", what);
  }
}

// Marks the limbs alone: pointer and width stay defined, so code may branch on the size of a
// secret but not on its value. A null or zero-width number has nothing to mark.
void ct_pk_secret(const BIGNUM* bn) {
  if (bn != nullptr && bn->width > 0) CONSTTIME_SECRET(bn->d, bn->width * sizeof(BN_ULONG));
}

// Also needed for results: a number computed from secret limbs inherits their undefined state, and
// the first comparison on it would be reported.
void public_again(const BIGNUM* bn) {
  if (bn != nullptr && bn->width > 0) CONSTTIME_DECLASSIFY(bn->d, bn->width * sizeof(BN_ULONG));
}

// Draws from 1 up to but not including max, so the result is nonzero and, for a prime max, has an
// inverse. The caller frees it.
BIGNUM* random_below(const BIGNUM* max) {
  BIGNUM* r = BN_new();
  BN_rand_range_ex(r, 1, max);
  return r;
}

void rsa_private_transform_is_constant_time() {
  RSA* rsa = RSA_new();
  BIGNUM* e = BN_new();
  BN_set_word(e, 65537);
  ct_pk_expect(RSA_generate_key_ex(rsa, 2048, e, nullptr) == 1, "RSA key generation");
  uint8_t digest[32] = {1, 2, 3};
  uint8_t sig[256];
  unsigned sig_len;
  // The first operation fills the caches; later ones run on them.
  ct_pk_expect(RSA_sign(NID_sha256, digest, sizeof(digest), sig, &sig_len, rsa) == 1, "first signature");
  // The list takes addresses inside mont_p and mont_q, so it can be built only after the first
  // signature has filled the caches.
  for (const BIGNUM* bn :
       {rsa->d, rsa->p, rsa->q, rsa->dmp1, rsa->dmq1, rsa->iqmp, rsa->d_fixed, rsa->dmp1_fixed, rsa->dmq1_fixed,
        rsa->iqmp_mont, &rsa->mont_p->N, &rsa->mont_p->RR, &rsa->mont_q->N, &rsa->mont_q->RR}) {
    ct_pk_secret(bn);
  }
  for (int i = 0; i < 3; i++) {
    const int ok = RSA_sign(NID_sha256, digest, sizeof(digest), sig, &sig_len, rsa);
    // The signature was computed from secret numbers, so its bytes are still undefined here.
    // RSA_verify below branches on values derived from them.
    CONSTTIME_DECLASSIFY(sig, sizeof(sig));
    ct_pk_expect(ok == 1, "blinded CRT signature");
  }
  // Must name the same numbers as the marking list above. One left out would stay undefined
  // through the verification and the free.
  for (const BIGNUM* bn :
       {rsa->d, rsa->p, rsa->q, rsa->dmp1, rsa->dmq1, rsa->iqmp, rsa->d_fixed, rsa->dmp1_fixed, rsa->dmq1_fixed,
        rsa->iqmp_mont, &rsa->mont_p->N, &rsa->mont_p->RR, &rsa->mont_q->N, &rsa->mont_q->RR}) {
    public_again(bn);
  }
  ct_pk_expect(RSA_verify(NID_sha256, digest, sizeof(digest), sig, sig_len, rsa) == 1, "signature verifies");
  RSA_free(rsa);
  BN_free(e);
}

// RFC 7919 ffdhe2048: a 2048-bit safe prime, so the run generates no large prime.
const char kFfdhe2048[] =
    "FFFFFFFFFFFFFFFFADF85458A2BB4A9AAFDC5620273D3CF1D8B9C583CE2D3695A9E13641146433FBCC939DCE249B3EF97D2FE363630C75"
    "D8F681B202AEC4617AD3DF1ED5D5FD65612433F51F5F066ED0856365553DED1AF3B557135E7F57C935984F0C70E0E68B77E2A689DAF3EF"
    "E8721DF158A136ADE73530ACCA4F483A797ABC0AB182B324FB61D108A94BB2C8E3FBB96ADAB760D7F4681D4F42A3DE394DF4AE56EDE763"
    "72BB190B07A7C8EE0A6D709E02FCE1CDF7E2ECC03404CD28342F619172FE9CE98583FF8E4F1232EEF28183C3FE3B1B4C6FAD733BB5FCBC"
    "2EC22005C58EF1837D1683B2C6F34A26C1B2EFFA886B423861285C97FFFFFFFFFFFFFFFF";

// Returns a number the caller owns. BN_hex2bn allocates it because m starts out null; the smaller
// sizes are searched afresh on each run and need not be safe primes.
BIGNUM* prime_of_bits(int bits) {
  BIGNUM* m = nullptr;
  if (bits == 2048) {
    BN_hex2bn(&m, kFfdhe2048);
  } else {
    m = BN_new();
    BN_generate_prime_ex(m, bits, 0, nullptr, nullptr, nullptr);
  }
  return m;
}

void exponentiation_and_inverses_are_constant_time() {
  BN_CTX* ctx = BN_CTX_new();
  for (int bits : {512, 1024, 2048}) {
    BIGNUM* m = prime_of_bits(bits);
    BN_MONT_CTX* mont = BN_MONT_CTX_new_for_modulus(m, ctx);
    BIGNUM* a = random_below(m);
    BIGNUM* p = random_below(m);
    BIGNUM* r = BN_new();
    int no_inverse;
    // Base and exponent are the secrets; the modulus and its Montgomery context stay public.
    ct_pk_secret(a);
    ct_pk_secret(p);
    ct_pk_expect(BN_mod_exp_mont_consttime(r, a, p, m, ctx, mont) == 1, "fixed-window exponentiation");
    public_again(r);
    BIGNUM* r2 = BN_new();
    // Both lanes get the same operands and write to separate results, so each result has to be
    // made public on its own.
    ct_pk_expect(BN_mod_exp_mont_consttime_x2(r, a, p, m, mont, r2, a, p, m, mont, ctx) == 1, "dual exponentiation");
    public_again(r);
    public_again(r2);
    ct_pk_expect(bn_mod_inverse_secret_prime(r, a, m, ctx, mont) == 1, "Fermat inverse of a secret");
    public_again(r);
    ct_pk_expect(bn_mod_inverse_consttime(r, &no_inverse, a, m, ctx) == 1, "binary inverse of a secret");
    public_again(r);
    ct_pk_expect(BN_mod_inverse_blinded(r, &no_inverse, a, mont, ctx) == 1, "blinded inverse of a secret");
    public_again(r);
    unsigned shift;
    ct_pk_expect(bn_gcd_consttime(r, &shift, a, p, ctx) == 1, "binary GCD of secrets");
    public_again(a);
    public_again(p);
    for (BIGNUM* bn : {m, a, p, r, r2}) BN_free(bn);
    BN_MONT_CTX_free(mont);
  }
  BN_CTX_free(ctx);
}

void dh_and_dsa_private_operations_are_constant_time() {
  DH* dh = DH_new();
  BIGNUM* g = BN_new();
  BN_set_word(g, 2);
  // On success the DH object owns the prime and g, which is why neither is freed here. The peer
  // below gets duplicates, since two objects would otherwise free the same numbers.
  ct_pk_expect(DH_set0_pqg(dh, prime_of_bits(2048), nullptr, g) == 1, "DH parameters");
  ct_pk_expect(DH_generate_key(dh) == 1, "DH key");
  DH* peer = DH_new();
  DH_set0_pqg(peer, BN_dup(dh->p), nullptr, BN_dup(dh->g));
  ct_pk_expect(DH_generate_key(peer) == 1, "DH peer key");
  uint8_t secret_bytes[256];
  // Marked after both key generations, so what is checked is the derivation. The padded form
  // returns the full length of the prime whatever the secret's leading bytes are.
  ct_pk_secret(dh->priv_key);
  const int len = DH_compute_key_padded(secret_bytes, peer->pub_key, dh);
  CONSTTIME_DECLASSIFY(secret_bytes, sizeof(secret_bytes));
  ct_pk_expect(len == DH_size(dh), "DH shared secret");
  public_again(dh->priv_key);
  DH_free(peer);
  DH_free(dh);

  DSA* dsa = DSA_new();
  ct_pk_expect(dsa_internal_paramgen(dsa, 512, EVP_sha1(), nullptr, 0, nullptr, nullptr, nullptr) == 1,
               "DSA parameters");
  ct_pk_expect(DSA_generate_key(dsa) == 1, "DSA key");
  const uint8_t digest[20] = {9, 8, 7};
  ct_pk_secret(dsa->priv_key);
  DSA_SIG* sig = DSA_do_sign(digest, sizeof(digest), dsa);
  public_again(dsa->priv_key);
  ct_pk_expect(sig != nullptr, "DSA signature");
  if (sig != nullptr) {
    // r and s derive from the private key and must be made public before the verification compares
    // them.
    public_again(sig->r);
    public_again(sig->s);
    ct_pk_expect(DSA_do_verify(digest, sizeof(digest), sig, dsa) == 1, "DSA signature verifies");
  }
  DSA_SIG_free(sig);
  DSA_free(dsa);
}

}  // namespace

int main() {
  rsa_private_transform_is_constant_time();
  exponentiation_and_inverses_are_constant_time();
  dh_and_dsa_private_operations_are_constant_time();
  printf("%d passed, %d failed\n", checks - failures, failures);
  // Reflects wrong results alone; an access that depends on a secret is reported by valgrind and
  // does not change this count.
  return failures == 0 ? 0 : 1;
}
