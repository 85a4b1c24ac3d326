// The method of P-224 until its own arithmetic arrives (P-256, P-384 and
// P-521 have theirs in p256.cpp, p384.cpp and p521.cpp): it holds only the
// plain-representation routines, and callers report an empty slot as
// unavailable.
#include "crypto/ec/internal.h"
#include "crypto/thread/thread.h"

namespace {

EC_METHOD g_p224_method;
CRYPTO_once_t g_p224_once = CRYPTO_ONCE_INIT;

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

}  // namespace

const EC_METHOD* EC_GFp_nistp224_method(void) {
  CRYPTO_once(&g_p224_once, init_p224);
  return &g_p224_method;
}
