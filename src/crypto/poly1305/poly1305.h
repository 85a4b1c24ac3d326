/* The Poly1305 one-time authenticator (RFC 8439) over a caller-owned state of
 * any alignment. */
#ifndef QUILLON_CRYPTO_POLY1305_POLY1305_H
#define QUILLON_CRYPTO_POLY1305_POLY1305_H

#include "crypto/base.h"

YWK_BEGIN_DECLS

typedef uint8_t poly1305_state[512];

/* key is r then s, 32 bytes. The state must stay at the same address (modulo
 * 8) between calls. */
void CRYPTO_poly1305_init(poly1305_state* state, const uint8_t key[32]) YWK_SYM(CRYPTO_poly1305_init);
void CRYPTO_poly1305_update(poly1305_state* state, const uint8_t* in, size_t in_len) YWK_SYM(CRYPTO_poly1305_update);
/* Writes the 16-byte tag; the state must be initialised again before reuse. */
void CRYPTO_poly1305_finish(poly1305_state* state, uint8_t mac[16]) YWK_SYM(CRYPTO_poly1305_finish);

YWK_END_DECLS

#endif
