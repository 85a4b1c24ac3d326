// Run under valgrind memcheck: private scalars are marked undefined, so a
// branch or a memory index that depends on them is reported as a use of
// uninitialised memory. Covers the constant-time scalar multiplications of
// the NIST curves' own methods and of the generic one, the scalar and field
// inversions, ECDH and ECDSA signing.
#include "crypto/ec/internal.h"
#include "crypto/ec/p256_kernels.h"
#include "crypto/ec/p384_kernels.h"
#include "crypto/ec/p521_kernels.h"
#include "crypto/ec_key/internal.h"
#include "crypto/ecdh/ecdh.h"
#include "crypto/ecdsa/ecdsa.h"

#include <stdio.h>
#include <string.h>
#include <valgrind/memcheck.h>

namespace {

void ct_check_ec_secret(void* p, size_t len) {
  VALGRIND_MAKE_MEM_UNDEFINED(p, len);
}
void ct_check_ec_public_now(void* p, size_t len) {
  VALGRIND_MAKE_MEM_DEFINED(p, len);
}

bool multiplications(const EC_GROUP* group, const char* name) {
  EC_SCALAR_VALUE k{};
  for (int i = 0; i < group->order.N.width; i++) k.words[i] = 0x0123456789abcdefu * (i + 3);
  // Below 2^(bits - 1), hence below n.
  const unsigned top_bits = BN_num_bits(&group->order.N) - 64 * (group->order.N.width - 1);
  k.words[group->order.N.width - 1] &= (uint64_t{1} << (top_bits - 1)) - 1;
  EC_JACOBIAN_POINT base, point;
  ct_check_ec_secret(&k, sizeof(k));
  const int ok_base = ec_point_mul_scalar_base(group, &base, &k);
  ct_check_ec_public_now(&base, sizeof(base));
  const int ok_mul = ec_point_mul_scalar(group, &point, &group->generator.coords, &k);
  ct_check_ec_public_now(&point, sizeof(point));
  EC_SCALAR_VALUE inv;
  ec_scalar_inv0_montgomery(group, &inv, &k);
  ct_check_ec_public_now(&inv, sizeof(inv));
  ct_check_ec_public_now(&k, sizeof(k));
  const bool good = ok_base && ok_mul && ec_GFp_simple_points_equal(group, &base, &point);
  printf("%s multiplications: %s\n", name, good ? "agreed" : "MISMATCH");
  return good;
}

bool key_exchange_and_signing(const EC_GROUP* group, const char* name) {
  EC_KEY* key = EC_KEY_new();
  EC_KEY* peer = EC_KEY_new();
  bool good = EC_KEY_set_group(key, group) && EC_KEY_generate_key(key) && EC_KEY_set_group(peer, group) &&
              EC_KEY_generate_key(peer);
  if (!good) return false;
  // Earlier hedged signatures mixed secrets into the random generator; the
  // public points are public whatever fed it.
  ct_check_ec_public_now(&key->pub_key->coords, sizeof(key->pub_key->coords));
  ct_check_ec_public_now(&peer->pub_key->coords, sizeof(peer->pub_key->coords));
  ct_check_ec_secret(&key->priv_key->scalar, sizeof(key->priv_key->scalar));
  uint8_t shared[EC_MAX_BYTES];
  size_t shared_len = sizeof(shared);
  good = ECDH_compute_shared_secret(shared, &shared_len, EC_KEY_get0_public_key(peer), key);
  ct_check_ec_public_now(shared, sizeof(shared));
  const uint8_t digest[32] = {1, 2, 3};
  ECDSA_SIG* sig = ECDSA_do_sign(digest, sizeof(digest), key);
  ct_check_ec_public_now(&key->priv_key->scalar, sizeof(key->priv_key->scalar));
  good = good && sig != nullptr && ECDSA_do_verify(digest, sizeof(digest), sig, key);
  ECDSA_SIG_free(sig);
  EC_KEY_free(key);
  EC_KEY_free(peer);
  printf("%s exchange and signing: %s\n", name, good ? "agreed" : "MISMATCH");
  return good;
}

}  // namespace

int main() {
  bool good = true;
  const struct {
    const EC_GROUP* (*group)(void);
    const char* name;
  } kGroups[] = {{EC_group_p224, "P-224"},
                 {EC_group_p256, "P-256"},
                 {EC_group_p384, "P-384"},
                 {EC_group_p521, "P-521"},
                 {EC_group_secp256k1, "secp256k1"}};
  for (const auto& g : kGroups) {
    good = multiplications(g.group(), g.name) && good;
    good = key_exchange_and_signing(g.group(), g.name) && good;
  }
  uint64_t x[9] = {5, 6, 7, 8, 9, 10, 11, 12, 13}, z[9];
  ct_check_ec_secret(x, sizeof(x));
  bignum_montinv_p256(z, x);
  bignum_montinv_p384(z, x);
  bignum_inv_p521(z, x);
  ct_check_ec_public_now(z, sizeof(z));
  return good ? 0 : 1;
}
