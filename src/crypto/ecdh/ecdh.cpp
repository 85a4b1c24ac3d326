// ECDH on a validated peer point with the constant-time variable-point
// multiplication.
#include "crypto/ecdh/ecdh.h"

#include "crypto/ec_key/internal.h"
#include "crypto/err/err.h"
#include "crypto/mem/mem.h"

// Multiplies the peer's point by the private scalar and writes the result's x coordinate. It first
// requires a private scalar, then matching curves, then a valid peer point.
int ECDH_compute_shared_secret(uint8_t* out, size_t* out_len, const EC_POINT* peer_point, const EC_KEY* key) {
  if (key->priv_key == nullptr) {
    OPENSSL_PUT_ERROR(ECDH, ECDH_R_NO_PRIVATE_VALUE);
    return 0;
  }
  const EC_GROUP* group = EC_KEY_get0_group(key);
  if (EC_GROUP_cmp(group, peer_point->group, nullptr) != 0) {
    OPENSSL_PUT_ERROR(EC, EC_R_INCOMPATIBLE_OBJECTS);
    return 0;
  }
  EC_KEY* peer = EC_KEY_new();
  if (peer == nullptr) return 0;
  // Validation works on keys, so the point is wrapped in a temporary one. It has no private
  // scalar, so the sign-and-verify test does not apply.
  if (!EC_KEY_set_group(peer, group) || !EC_KEY_set_public_key(peer, peer_point) || !EC_KEY_check_fips(peer)) {
    OPENSSL_PUT_ERROR(EC, EC_R_PUBLIC_KEY_VALIDATION_FAILED);
    EC_KEY_free(peer);
    return 0;
  }
  EC_KEY_free(peer);

  EC_JACOBIAN_POINT shared;
  int ok = ec_point_mul_scalar(group, &shared, &peer_point->coords, &key->priv_key->scalar) &&
           ec_get_x_coordinate_as_bytes(group, out, out_len, *out_len, &shared);
  if (!ok) OPENSSL_PUT_ERROR(ECDH, ECDH_R_POINT_ARITHMETIC_FAILURE);
  // The shared point is secret too, so it is wiped on success and failure alike.
  OPENSSL_cleanse(&shared, sizeof(shared));
  return ok;
}
