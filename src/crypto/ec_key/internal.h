/* The EC key's private scalar record and the random scalar draw. */
#ifndef QUILLON_CRYPTO_EC_KEY_INTERNAL_H
#define QUILLON_CRYPTO_EC_KEY_INTERNAL_H

#include "crypto/ec/internal.h"
#include "crypto/ec_key/ec_key.h"

YWK_BEGIN_DECLS

/* The big-number header views the scalar's words at the order's width. */
struct ywk_ec_private_scalar {
  BIGNUM bignum;
  EC_SCALAR_VALUE scalar;
};

/* A uniformly random scalar in [1, n). */
int ec_random_nonzero_scalar(const EC_GROUP* group, EC_SCALAR_VALUE* out, const uint8_t additional_data[32])
    YWK_SYM(ec_random_nonzero_scalar);

YWK_END_DECLS

#endif
