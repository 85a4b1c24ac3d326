/* Precomputed multiples of the edwards25519 base point B (gen_tables.py),
 * every value fully reduced modulo p, four limbs least significant first. */
#ifndef QUILLON_CRYPTO_CURVE25519_TABLES_H
#define QUILLON_CRYPTO_CURVE25519_TABLES_H

#include "crypto/base.h"

YWK_BEGIN_DECLS

/* [i][j - 1] = j * 16^i * B as (y - x, y + x, 2 d x y), i = 0..63, j = 1..8.
 * Window 0 is also the base table of the double-scalar multiplication. */
extern const uint64_t curve25519_base_windows[64][8][12] YWK_SYM(curve25519_base_windows);
/* Affine start points as (x, y, x y): 2^254 B, (2^254 + 8) B and 2^251 B. */
extern const uint64_t curve25519_x25519base_edwards25519_0g[12] YWK_SYM(curve25519_x25519base_edwards25519_0g);
extern const uint64_t curve25519_x25519base_edwards25519_8g[12] YWK_SYM(curve25519_x25519base_edwards25519_8g);
extern const uint64_t edwards25519_scalarmulbase_251g[12] YWK_SYM(edwards25519_scalarmulbase_251g);

YWK_END_DECLS

#endif
