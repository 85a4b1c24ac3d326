/* ECDH: the raw affine x coordinate of d·P, padded to the field's length. */
#ifndef QUILLON_CRYPTO_ECDH_ECDH_H
#define QUILLON_CRYPTO_ECDH_ECDH_H

#include "crypto/ec_key/ec_key.h"

YWK_BEGIN_DECLS

/* Reasons of library 27. */
#define ECDH_R_NO_PRIVATE_VALUE 101
#define ECDH_R_POINT_ARITHMETIC_FAILURE 102

/* *out_len is the capacity in and the bytes written out; the peer point is
 * validated first. */
int ECDH_compute_shared_secret(uint8_t* out, size_t* out_len, const EC_POINT* peer_point, const EC_KEY* key)
    YWK_SYM(ECDH_compute_shared_secret);

YWK_END_DECLS

#endif
