// The methods of the NIST curves. Each curve's own arithmetic arrives with its
// backend (P-256's is in p256.cpp). Until then P-384, whose field elements
// are in Montgomery form like the generic method's, runs on the generic
// Montgomery routines; the plain-representation curves P-224 and P-521 hold
// only the shared routines, and callers report an empty slot as unavailable.
#include "crypto/ec/internal.h"
#include "crypto/thread/thread.h"

namespace {

EC_METHOD g_p224_method, g_p384_method, g_p521_method;
CRYPTO_once_t g_p224_once = CRYPTO_ONCE_INIT, g_p384_once = CRYPTO_ONCE_INIT, g_p521_once = CRYPTO_ONCE_INIT;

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

void init_p384() {
  g_p384_method = *EC_GFp_mont_method();
}

void init_p521() {
  init_plain(&g_p521_method);
}

}  // namespace

const EC_METHOD* EC_GFp_nistp224_method(void) {
  CRYPTO_once(&g_p224_once, init_p224);
  return &g_p224_method;
}

const EC_METHOD* EC_GFp_nistp384_method(void) {
  CRYPTO_once(&g_p384_once, init_p384);
  return &g_p384_method;
}

const EC_METHOD* EC_GFp_nistp521_method(void) {
  CRYPTO_once(&g_p521_once, init_p521);
  return &g_p521_method;
}
