// Incremental Poly1305: whole 16-byte blocks are absorbed straight from the
// caller's input; only the edges pass through the state's buffer.
#include "crypto/poly1305/poly1305.h"

#include "crypto/poly1305/internal.h"

namespace {

struct State {
  PolyAcc acc;
  uint8_t buf[16];
  uint64_t leftover;
};

static_assert(sizeof(State) + 7 <= sizeof(poly1305_state), "Poly1305 state fits");

State* poly1305_state_of(poly1305_state* opaque) {
  const uintptr_t p = reinterpret_cast<uintptr_t>(*opaque);
  return reinterpret_cast<State*>((p + 7) & ~uintptr_t{7});
}

}  // namespace

void CRYPTO_poly1305_init(poly1305_state* state, const uint8_t key[32]) {
  State* s = poly1305_state_of(state);
  poly_init(s->acc, key);
  s->leftover = 0;
}

void CRYPTO_poly1305_update(poly1305_state* state, const uint8_t* in, size_t in_len) {
  if (in_len == 0) return;
  State* s = poly1305_state_of(state);
  if (s->leftover != 0) {
    const size_t take = in_len < 16 - s->leftover ? in_len : 16 - s->leftover;
    memcpy(s->buf + s->leftover, in, take);
    s->leftover += take;
    in += take;
    in_len -= take;
    if (s->leftover < 16) return;
    poly_block(s->acc, s->buf, 1);
    s->leftover = 0;
  }
  for (; in_len >= 16; in += 16, in_len -= 16) poly_block(s->acc, in, 1);
  memcpy(s->buf, in, in_len);
  s->leftover = in_len;
}

void CRYPTO_poly1305_finish(poly1305_state* state, uint8_t mac[16]) {
  State* s = poly1305_state_of(state);
  if (s->leftover != 0) {
    // A final partial block gets a 1 byte after it and no 2^128 bit.
    s->buf[s->leftover] = 1;
    memset(s->buf + s->leftover + 1, 0, 16 - s->leftover - 1);
    poly_block(s->acc, s->buf, 0);
  }
  poly_emit(s->acc, mac);
}
