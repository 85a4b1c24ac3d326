// The round-3 KEMs' own FIPS 202 sponge: absorb-once, block and byte squeezing,
// and the one-shot SHA3-256, SHA3-512 and SHAKE256. Loops depend only on lengths.
#include "crypto/kyber/kyber.h"
#include "crypto/mem/mem.h"

#include <string.h>

namespace {

// Implements the Keccak sponge that the Kyber code hashes with: input is XORed into 25 lanes one
// rate-sized block at a time, and output is read from the same lanes. Absorbing leaves the final
// padded block unpermuted and squeezing permutes before it reads, so the two must be paired in
// that order. SHAKE callers own the state between calls, while the one-shot functions keep it on
// the stack and wipe it. A rate is how many of the 200 state bytes a block uses.
constexpr size_t kShake128Rate = 168;
constexpr size_t kShake256Rate = 136;
constexpr size_t kSha3_256Rate = 136;
constexpr size_t kSha3_512Rate = 72;

// The iota constants from the degree-8 LFSR of FIPS 202, section 3.2.5.
struct RoundConstants {
  uint64_t v[24];
};

constexpr RoundConstants make_round_constants() {
  RoundConstants rc{};
  uint8_t lfsr = 1;
  for (int round = 0; round < 24; round++) {
    for (int j = 0; j < 7; j++) {
      // Output j lands on bit 2^j - 1, so the seven outputs reach bits 0, 1, 3, 7, 15, 31 and 63.
      // In round 0 only the first output is 1, which gives the constant 1.
      if (lfsr & 1) rc.v[round] |= uint64_t{1} << ((1 << j) - 1);
      lfsr = static_cast<uint8_t>((lfsr & 0x80) ? (lfsr << 1) ^ 0x71 : lfsr << 1);
    }
  }
  return rc;
}

constexpr RoundConstants KeccakF_RoundConstants = make_round_constants();
static_assert(KeccakF_RoundConstants.v[0] == 1 && KeccakF_RoundConstants.v[23] == 0x8000000080008008u);

inline uint64_t fips202_rol(uint64_t x, unsigned n) {
  // n must lie in 1 to 63, as a shift by 64 is undefined. The rotation amounts used below, taken
  // modulo 64, are never 0.
  return (x << n) | (x >> (64 - n));
}

uint64_t load64(const uint8_t* p) {
  uint64_t v = 0;
  // Assembling bytes by shifts gives little-endian lanes on any host and needs no alignment.
  for (int i = 7; i >= 0; i--) v = (v << 8) | p[i];
  return v;
}

void store64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Clears the lanes, absorbs the input and leaves the padding unpermuted.
void keccak_absorb_once(uint64_t lanes[25], size_t rate, const uint8_t* in, size_t len, uint8_t domain) {
  memset(lanes, 0, 25 * sizeof(uint64_t));
  // A full last block is absorbed here too, so the tail is always shorter than the rate: 136 bytes
  // at rate 136 leave len at 0, and the padding gets a block of its own.
  while (len >= rate) {
    for (size_t i = 0; i < rate / 8; i++) lanes[i] ^= load64(in + 8 * i);
    in += rate;
    len -= rate;
    KeccakF1600_StatePermute(lanes);
  }
  for (size_t i = 0; i < len; i++) lanes[i / 8] ^= uint64_t{in[i]} << (8 * (i % 8));
  lanes[len / 8] ^= uint64_t{domain} << (8 * (len % 8));
  // The final padding bit is the top bit of byte rate - 1. With a tail of rate - 1 bytes it shares
  // that byte with the domain bits, and XOR merges them: 0x06 becomes 0x86.
  lanes[(rate - 1) / 8] ^= uint64_t{1} << 63;
}

void squeeze_blocks(uint8_t* out, size_t nblocks, uint64_t lanes[25], size_t rate) {
  while (nblocks-- > 0) {
    KeccakF1600_StatePermute(lanes);
    for (size_t i = 0; i < rate / 8; i++) store64(out + 8 * i, lanes[i]);
    out += rate;
  }
}

void sha3(uint8_t* out, size_t out_len, size_t rate, const uint8_t* in, size_t in_len) {
  uint64_t lanes[25];
  keccak_absorb_once(lanes, rate, in, in_len, 0x06);
  KeccakF1600_StatePermute(lanes);
  // Only whole lanes of one block are written, so out_len must be a multiple of 8 and at most the
  // rate; 32 of 136 and 64 of 72 both fit.
  for (size_t i = 0; i < out_len / 8; i++) store64(out + 8 * i, lanes[i]);
  OPENSSL_cleanse(lanes, sizeof(lanes));
}

}  // namespace

void KeccakF1600_StatePermute(uint64_t s[25]) {
  for (int round = 0; round < 24; round++) {
    uint64_t c[5];
    for (int x = 0; x < 5; x++) c[x] = s[x] ^ s[x + 5] ^ s[x + 10] ^ s[x + 15] ^ s[x + 20];
    for (int x = 0; x < 5; x++) {
      const uint64_t d = c[(x + 4) % 5] ^ fips202_rol(c[(x + 1) % 5], 1);
      for (int y = 0; y < 25; y += 5) s[x + y] ^= d;
    }
    // rho and pi together: follow the 24-lane cycle (x, y) -> (y, 2x + 3y)
    // from lane (1, 0); the t-th lane moved is rotated by (t + 1)(t + 2)/2.
    uint64_t moving = s[1];
    int x = 1, y = 0;
    for (unsigned t = 0; t < 24; t++) {
      const int nx = y, ny = (2 * x + 3 * y) % 5;
      // The target lane is saved before it is overwritten, since it is the next one to move.
      const uint64_t next = s[nx + 5 * ny];
      s[nx + 5 * ny] = fips202_rol(moving, ((t + 1) * (t + 2) / 2) % 64);
      moving = next;
      x = nx;
      y = ny;
    }
    for (int row = 0; row < 25; row += 5) {
      uint64_t r[5];
      for (int i = 0; i < 5; i++) r[i] = s[row + i];
      // Reads the copied row, because updating in place would feed new values into later lanes.
      for (int i = 0; i < 5; i++) s[row + i] = r[i] ^ (~r[(i + 1) % 5] & r[(i + 2) % 5]);
    }
    s[0] ^= KeccakF_RoundConstants.v[round];
  }
}

void pqcrystals_kyber_fips202_ref_shake128_absorb_once(keccak_sponge_state* state, const uint8_t* in, size_t len) {
  keccak_absorb_once(state->lanes, kShake128Rate, in, len, 0x1f);
  state->pos = kShake128Rate;
}

void pqcrystals_kyber_fips202_ref_shake128_squeezeblocks(uint8_t* out, size_t nblocks, keccak_sponge_state* state) {
  // pos is left alone, so after an absorb it still equals the rate and a following byte-wise
  // squeeze begins with a fresh block.
  squeeze_blocks(out, nblocks, state->lanes, kShake128Rate);
}

void pqcrystals_kyber_fips202_ref_shake256_absorb_once(keccak_sponge_state* state, const uint8_t* in, size_t len) {
  keccak_absorb_once(state->lanes, kShake256Rate, in, len, 0x1f);
  state->pos = kShake256Rate;
}

void pqcrystals_kyber_fips202_ref_shake256_squeezeblocks(uint8_t* out, size_t nblocks, keccak_sponge_state* state) {
  squeeze_blocks(out, nblocks, state->lanes, kShake256Rate);
}

void pqcrystals_kyber_fips202_ref_shake256_squeeze(uint8_t* out, size_t len, keccak_sponge_state* state) {
  while (len > 0) {
    if (state->pos == kShake256Rate) {
      KeccakF1600_StatePermute(state->lanes);
      state->pos = 0;
    }
    for (; state->pos < kShake256Rate && len > 0; state->pos++, len--) {
      *out++ = static_cast<uint8_t>(state->lanes[state->pos / 8] >> (8 * (state->pos % 8)));
    }
  }
}

void pqcrystals_kyber_fips202_ref_shake256(uint8_t* out, size_t out_len, const uint8_t* in, size_t in_len) {
  keccak_sponge_state state;
  pqcrystals_kyber_fips202_ref_shake256_absorb_once(&state, in, in_len);
  // Whole blocks go first and the byte-wise path finishes the tail: 192 bytes are one block of 136
  // and then 56 more.
  const size_t whole = out_len / kShake256Rate;
  pqcrystals_kyber_fips202_ref_shake256_squeezeblocks(out, whole, &state);
  pqcrystals_kyber_fips202_ref_shake256_squeeze(out + whole * kShake256Rate, out_len % kShake256Rate, &state);
  OPENSSL_cleanse(&state, sizeof(state));
}

void pqcrystals_kyber_fips202_ref_sha3_256(uint8_t out[32], const uint8_t* in, size_t in_len) {
  sha3(out, 32, kSha3_256Rate, in, in_len);
}

void pqcrystals_kyber_fips202_ref_sha3_512(uint8_t out[64], const uint8_t* in, size_t in_len) {
  sha3(out, 64, kSha3_512Rate, in, in_len);
}
