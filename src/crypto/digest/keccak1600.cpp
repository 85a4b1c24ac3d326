// Keccak-f[1600] on 25 local lanes, two rounds per pass so that the state moves
// between two sets of variables instead of being copied.
#include "crypto/cpu/cpu.h"
#include "crypto/digest/internal.h"
#include "crypto/digest/keccak.h"

namespace {

// Applies a 24-round permutation to a 200-byte state and moves blocks in and out of that state.
// Absorb XORs r bytes at a time into the leading lanes and permutes after each block; Squeeze
// copies up to r bytes at a time out and permutes between blocks. Both go through KeccakF1600,
// which chooses on each call between two builds of one body. Padding and partial input blocks are
// left to the caller.
constexpr uint64_t iotas[24] = {0x0000000000000001u, 0x0000000000008082u, 0x800000000000808au, 0x8000000080008000u,
                                0x000000000000808bu, 0x0000000080000001u, 0x8000000080008081u, 0x8000000000008009u,
                                0x000000000000008au, 0x0000000000000088u, 0x0000000080008009u, 0x000000008000000au,
                                0x000000008000808bu, 0x800000000000008bu, 0x8000000000008089u, 0x8000000000008003u,
                                0x8000000000008002u, 0x8000000000000080u, 0x000000000000800au, 0x800000008000000au,
                                0x8000000080008081u, 0x8000000000008080u, 0x0000000080000001u, 0x8000000080008008u};

// n must be 1 to 63, since n = 0 would shift by 64, which is undefined; the one lane that needs no
// rotation is used without this call.
inline uint64_t rol(uint64_t x, int n) {
  return (x << n) | (x >> (64 - n));
}

}  // namespace

// Lane (x, y) is A[y][x]; b, g, k, m, s name the rows y = 0..4 and a, e, i, o, u
// the columns x = 0..4.
#define YWK_KECCAK_CHI(E, row, c0, c1, c2, c3, c4) \
  E##row##a = c0 ^ (~c1 & c2);                     \
  E##row##e = c1 ^ (~c2 & c3);                     \
  E##row##i = c2 ^ (~c3 & c4);                     \
  E##row##o = c3 ^ (~c4 & c0);                     \
  E##row##u = c4 ^ (~c0 & c1);

// One round from the A lanes to the E lanes. The C values are column parities, and each D value,
// made from the two neighbouring columns, is folded into the lanes of its column. Each group B0 to
// B4 gathers five lanes, rotated and moved to their new row, for the chi macro to mix. E must name
// a different set from A, because later rows still read A lanes after the first rows of E are
// written.
#define YWK_KECCAK_ROUND(A, E, rc)                                                \
  {                                                                               \
    const uint64_t Ca = A##ba ^ A##ga ^ A##ka ^ A##ma ^ A##sa;                    \
    const uint64_t Ce = A##be ^ A##ge ^ A##ke ^ A##me ^ A##se;                    \
    const uint64_t Ci = A##bi ^ A##gi ^ A##ki ^ A##mi ^ A##si;                    \
    const uint64_t Co = A##bo ^ A##go ^ A##ko ^ A##mo ^ A##so;                    \
    const uint64_t Cu = A##bu ^ A##gu ^ A##ku ^ A##mu ^ A##su;                    \
    const uint64_t Da = Cu ^ rol(Ce, 1);                                          \
    const uint64_t De = Ca ^ rol(Ci, 1);                                          \
    const uint64_t Di = Ce ^ rol(Co, 1);                                          \
    const uint64_t Do = Ci ^ rol(Cu, 1);                                          \
    const uint64_t Du = Co ^ rol(Ca, 1);                                          \
    uint64_t B0 = A##ba ^ Da, B1 = rol(A##ge ^ De, 44), B2 = rol(A##ki ^ Di, 43); \
    uint64_t B3 = rol(A##mo ^ Do, 21), B4 = rol(A##su ^ Du, 14);                  \
    YWK_KECCAK_CHI(E, b, B0, B1, B2, B3, B4)                                      \
    E##ba ^= (rc);                                                                \
    B0 = rol(A##bo ^ Do, 28), B1 = rol(A##gu ^ Du, 20), B2 = rol(A##ka ^ Da, 3);  \
    B3 = rol(A##me ^ De, 45), B4 = rol(A##si ^ Di, 61);                           \
    YWK_KECCAK_CHI(E, g, B0, B1, B2, B3, B4)                                      \
    B0 = rol(A##be ^ De, 1), B1 = rol(A##gi ^ Di, 6), B2 = rol(A##ko ^ Do, 25);   \
    B3 = rol(A##mu ^ Du, 8), B4 = rol(A##sa ^ Da, 18);                            \
    YWK_KECCAK_CHI(E, k, B0, B1, B2, B3, B4)                                      \
    B0 = rol(A##bu ^ Du, 27), B1 = rol(A##ga ^ Da, 36), B2 = rol(A##ke ^ De, 10); \
    B3 = rol(A##mi ^ Di, 15), B4 = rol(A##so ^ Do, 56);                           \
    YWK_KECCAK_CHI(E, m, B0, B1, B2, B3, B4)                                      \
    B0 = rol(A##bi ^ Di, 62), B1 = rol(A##go ^ Do, 55), B2 = rol(A##ku ^ Du, 39); \
    B3 = rol(A##ma ^ Da, 41), B4 = rol(A##se ^ De, 2);                            \
    YWK_KECCAK_CHI(E, s, B0, B1, B2, B3, B4)                                      \
  }

#define YWK_KECCAK_LANES(op, P)                                                                                       \
  op(P##ba, 0, 0) op(P##be, 0, 1) op(P##bi, 0, 2) op(P##bo, 0, 3) op(P##bu, 0, 4) op(P##ga, 1, 0) op(P##ge, 1, 1)     \
      op(P##gi, 1, 2) op(P##go, 1, 3) op(P##gu, 1, 4) op(P##ka, 2, 0) op(P##ke, 2, 1) op(P##ki, 2, 2) op(P##ko, 2, 3) \
          op(P##ku, 2, 4) op(P##ma, 3, 0) op(P##me, 3, 1) op(P##mi, 3, 2) op(P##mo, 3, 3) op(P##mu, 3, 4)             \
              op(P##sa, 4, 0) op(P##se, 4, 1) op(P##si, 4, 2) op(P##so, 4, 3) op(P##su, 4, 4)
#define YWK_KECCAK_LOAD(name, y, x) uint64_t name = A[y][x];
#define YWK_KECCAK_DECLARE(name, y, x) uint64_t name;
#define YWK_KECCAK_STORE(name, y, x) A[y][x] = name;

namespace {

// Forced inline so that each caller compiles the rounds under its own target options.
__attribute__((always_inline)) inline void keccak_f1600_body(uint64_t A[5][5]) {
  YWK_KECCAK_LANES(YWK_KECCAK_LOAD, S)
  YWK_KECCAK_LANES(YWK_KECCAK_DECLARE, T)
  for (int round = 0; round < 24; round += 2) {
    // Even rounds write T and odd rounds write S, so after 24 rounds the result is back in S, the
    // set that gets stored.
    YWK_KECCAK_ROUND(S, T, iotas[round])
    YWK_KECCAK_ROUND(T, S, iotas[round + 1])
  }
  YWK_KECCAK_LANES(YWK_KECCAK_STORE, S)
}

void keccak_f1600_base(uint64_t A[5][5]) {
  keccak_f1600_body(A);
}

// The same permutation with and-not and non-destructive rotates.
__attribute__((target("bmi,bmi2"))) void keccak_f1600_bmi(uint64_t A[5][5]) {
  keccak_f1600_body(A);
}

}  // namespace

void KeccakF1600(uint64_t A[5][5]) {
  if (YWK_CAP_BMI1() && YWK_CAP_BMI2()) {
    keccak_f1600_bmi(A);
  } else {
    keccak_f1600_base(A);
  }
}

size_t Keccak1600_Absorb(uint64_t A[5][5], const uint8_t* data, size_t len, size_t r) {
  // A rate below the 200-byte state leaves some lanes untouched by input, and r = 0 would keep the
  // loop below from ending.
  YWK_ASSERT(r < 200 && r % 8 == 0 && r != 0);
  uint64_t* lanes = &A[0][0];
  const size_t w = r / 8;
  while (len >= r) {
    for (size_t i = 0; i < w; i++) {
      uint64_t v;
      memcpy(&v, data + 8 * i, 8);
      lanes[i] ^= v;
    }
    KeccakF1600(A);
    data += r;
    len -= r;
  }
  return len;
}

void Keccak1600_Squeeze(uint64_t A[5][5], uint8_t* out, size_t len, size_t r, int padded) {
  YWK_ASSERT(r < 200 && r % 8 == 0 && r != 0);
  const uint64_t* lanes = &A[0][0];
  while (len != 0) {
    // With padded zero, the first block is read from the state as it stands; later blocks need a
    // permutation first. For len = 200 and r = 136 the output is 136 bytes, a permutation, then 64
    // bytes.
    if (padded) KeccakF1600(A);
    padded = 1;
    const size_t chunk = len < r ? len : r;
    size_t i = 0;
    for (; i + 8 <= chunk; i += 8) memcpy(out + i, &lanes[i / 8], 8);
    // A tail shorter than a lane takes only part of it: len = 28 copies three lanes and then 4
    // bytes of the fourth.
    if (i < chunk) memcpy(out + i, &lanes[i / 8], chunk - i);
    out += chunk;
    len -= chunk;
  }
}

#undef YWK_KECCAK_CHI
#undef YWK_KECCAK_ROUND
