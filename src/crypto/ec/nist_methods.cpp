// The methods of the NIST curves. Each curve's own arithmetic arrives with its
// backend; until then its table holds only the shared routines, and callers
// report an empty slot as unavailable.
#include "crypto/ec/internal.h"
#include "crypto/thread/thread.h"

namespace {

EC_METHOD g_p224_method, g_p256_method, g_p384_method, g_p521_method;
CRYPTO_once_t g_p224_once = CRYPTO_ONCE_INIT, g_p256_once = CRYPTO_ONCE_INIT, g_p384_once = CRYPTO_ONCE_INIT,
              g_p521_once = CRYPTO_ONCE_INIT;

// P-224 and P-521 keep plain field values.
void init_plain(EC_METHOD* m) {
  m->felem_to_bytes = ec_GFp_simple_felem_to_bytes;
  m->felem_from_bytes = ec_GFp_simple_felem_from_bytes;
  m->scalar_inv0_montgomery = ec_simple_scalar_inv0_montgomery;
  m->scalar_to_montgomery_inv_vartime = ec_simple_scalar_to_montgomery_inv_vartime;
  m->cmp_x_coordinate = ec_GFp_simple_cmp_x_coordinate;
}

void init_p224() {
  init_plain(&g_p224_method);
}

void init_p256() {
  EC_METHOD* m = &g_p256_method;
  m->felem_mul = ec_GFp_mont_felem_mul;
  m->felem_sqr = ec_GFp_mont_felem_sqr;
  m->felem_to_bytes = ec_GFp_mont_felem_to_bytes;
  m->felem_from_bytes = ec_GFp_mont_felem_from_bytes;
  m->felem_reduce = ec_GFp_mont_felem_reduce;
  m->felem_exp = ec_GFp_mont_felem_exp;
  // Until the curve's own inversion arrives, Fermat's serves.
  m->scalar_inv0_montgomery = ec_simple_scalar_inv0_montgomery;
  m->scalar_to_montgomery_inv_vartime = ec_simple_scalar_to_montgomery_inv_vartime;
  m->cmp_x_coordinate = ec_GFp_mont_cmp_x_coordinate;
}

void init_p384() {
  EC_METHOD* m = &g_p384_method;
  m->jacobian_to_affine_batch = ec_GFp_mont_jacobian_to_affine_batch;
  m->mul_batch = ec_GFp_mont_mul_batch;
  m->mul_public_batch = ec_GFp_mont_mul_public_batch;
  m->init_precomp = ec_GFp_mont_init_precomp;
  m->mul_precomp = ec_GFp_mont_mul_precomp;
  m->felem_mul = ec_GFp_mont_felem_mul;
  m->felem_sqr = ec_GFp_mont_felem_sqr;
  m->felem_to_bytes = ec_GFp_mont_felem_to_bytes;
  m->felem_from_bytes = ec_GFp_mont_felem_from_bytes;
  m->felem_reduce = ec_GFp_mont_felem_reduce;
  m->felem_exp = ec_GFp_mont_felem_exp;
  m->scalar_inv0_montgomery = ec_simple_scalar_inv0_montgomery;
  m->scalar_to_montgomery_inv_vartime = ec_simple_scalar_to_montgomery_inv_vartime;
  m->cmp_x_coordinate = ec_GFp_mont_cmp_x_coordinate;
}

void init_p521() {
  init_plain(&g_p521_method);
}

}  // namespace

const EC_METHOD* EC_GFp_nistp224_method(void) {
  CRYPTO_once(&g_p224_once, init_p224);
  return &g_p224_method;
}

const EC_METHOD* EC_GFp_nistz256_method(void) {
  CRYPTO_once(&g_p256_once, init_p256);
  return &g_p256_method;
}

const EC_METHOD* EC_GFp_nistp384_method(void) {
  CRYPTO_once(&g_p384_once, init_p384);
  return &g_p384_method;
}

const EC_METHOD* EC_GFp_nistp521_method(void) {
  CRYPTO_once(&g_p521_once, init_p521);
  return &g_p521_method;
}
