// Constant-time bitsliced AES on SSE2 words. Eight blocks travel together:
// plane i of a batch holds bit i of every byte of the eight blocks (bit j of
// byte k of plane i is bit i of byte k of block j), so byte position k of every
// plane still stands for state byte k and each 32-bit lane is one column. The
// S-box is a Boolean circuit; no table is indexed by key or data and no branch
// depends on them.
#include "crypto/aes/internal.h"
#include "crypto/mem/mem.h"

#include <emmintrin.h>
#include <string.h>

namespace {

// Runs AES in software on batches of eight blocks. Blocks are loaded into the slots of a Batch,
// transposed into bit planes, taken through the rounds and transposed back; the round keys go
// through the same transpose so they can be XORed plane by plane. The stored AES_KEY holds plain
// round-key bytes, and each call expands them into a temporary sliced Schedule that it wipes at
// the end. Key setup borrows the same S-box circuit, and counter mode is where all eight slots
// carry real work.
struct Batch {
  __m128i w[8];
};

constexpr uint8_t kNohwRcon[10] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1b, 0x36};

inline void delta_swap(__m128i& a, __m128i& b, uint32_t mask, int shift) {
  // Exchanges the bits of a selected by mask << shift with the bits of b selected by mask. With
  // 0x55555555 and shift 1, bit 1 of each byte of a trades places with bit 0 of the same byte of
  // b.
  const __m128i m = _mm_set1_epi32(static_cast<int>(mask));
  const __m128i t = _mm_and_si128(_mm_xor_si128(_mm_srli_epi32(a, shift), b), m);
  b = _mm_xor_si128(b, t);
  a = _mm_xor_si128(a, _mm_slli_epi32(t, shift));
}

// Block form to bitsliced form and back: the transform is its own inverse.
void transpose(Batch& b) {
  __m128i* w = b.w;
  // Three passes treat each byte position as an 8 by 8 bit matrix and swap across distances 1, 2
  // and 4. The masks keep every bit inside its own byte, so byte positions stay as they were.
  delta_swap(w[0], w[1], 0x55555555, 1);
  delta_swap(w[2], w[3], 0x55555555, 1);
  delta_swap(w[4], w[5], 0x55555555, 1);
  delta_swap(w[6], w[7], 0x55555555, 1);
  delta_swap(w[0], w[2], 0x33333333, 2);
  delta_swap(w[1], w[3], 0x33333333, 2);
  delta_swap(w[4], w[6], 0x33333333, 2);
  delta_swap(w[5], w[7], 0x33333333, 2);
  delta_swap(w[0], w[4], 0x0f0f0f0f, 4);
  delta_swap(w[1], w[5], 0x0f0f0f0f, 4);
  delta_swap(w[2], w[6], 0x0f0f0f0f, 4);
  delta_swap(w[3], w[7], 0x0f0f0f0f, 4);
}

inline __m128i x(__m128i a, __m128i b) {
  return _mm_xor_si128(a, b);
}
inline __m128i a_(__m128i a, __m128i b) {
  return _mm_and_si128(a, b);
}

// The 115-gate S-box circuit of Boyar and Peralta: a linear top layer, 32 AND
// gates, a linear bottom layer. U0 and S0 are the most significant bits.
void sub_bytes(Batch& b) {
  // The circuit numbers bits from the top while planes count from the bottom, hence the reversed
  // order here and in the outputs.
  const __m128i U0 = b.w[7], U1 = b.w[6], U2 = b.w[5], U3 = b.w[4];
  const __m128i U4 = b.w[3], U5 = b.w[2], U6 = b.w[1], U7 = b.w[0];
  const __m128i T1 = x(U0, U3), T2 = x(U0, U5), T3 = x(U0, U6), T4 = x(U3, U5), T5 = x(U4, U6);
  const __m128i T6 = x(T1, T5), T7 = x(U1, U2), T8 = x(U7, T6), T9 = x(U7, T7), T10 = x(T6, T7);
  const __m128i T11 = x(U1, U5), T12 = x(U2, U5), T13 = x(T3, T4), T14 = x(T6, T11), T15 = x(T5, T11);
  const __m128i T16 = x(T5, T12), T17 = x(T9, T16), T18 = x(U3, U7), T19 = x(T7, T18), T20 = x(T1, T19);
  const __m128i T21 = x(U6, U7), T22 = x(T7, T21), T23 = x(T2, T22), T24 = x(T2, T10), T25 = x(T20, T17);
  const __m128i T26 = x(T3, T16), T27 = x(T1, T12);

  // The AND gates carry the nonlinear part, an inversion in GF(2^8). Every gate acts on all 128
  // positions at once, so one pass substitutes 16 bytes in each of eight blocks.
  const __m128i M1 = a_(T13, T6), M2 = a_(T23, T8), M3 = x(T14, M1), M4 = a_(T19, U7), M5 = x(M4, M1);
  const __m128i M6 = a_(T3, T16), M7 = a_(T22, T9), M8 = x(T26, M6), M9 = a_(T20, T17), M10 = x(M9, M6);
  const __m128i M11 = a_(T1, T15), M12 = a_(T4, T27), M13 = x(M12, M11), M14 = a_(T2, T10), M15 = x(M14, M11);
  const __m128i M16 = x(M3, M2), M17 = x(M5, T24), M18 = x(M8, M7), M19 = x(M10, M15), M20 = x(M16, M13);
  const __m128i M21 = x(M17, M15), M22 = x(M18, M13), M23 = x(M19, T25), M24 = x(M22, M23), M25 = a_(M22, M20);
  const __m128i M26 = x(M21, M25), M27 = x(M20, M21), M28 = x(M23, M25), M29 = a_(M28, M27), M30 = a_(M26, M24);
  const __m128i M31 = a_(M20, M23), M32 = a_(M27, M31), M33 = x(M27, M25), M34 = a_(M21, M22), M35 = a_(M24, M34);
  const __m128i M36 = x(M24, M25), M37 = x(M21, M29), M38 = x(M32, M33), M39 = x(M23, M30), M40 = x(M35, M36);
  const __m128i M41 = x(M38, M40), M42 = x(M37, M39), M43 = x(M37, M38), M44 = x(M39, M40), M45 = x(M42, M41);
  const __m128i M46 = a_(M44, T6), M47 = a_(M40, T8), M48 = a_(M39, U7), M49 = a_(M43, T16), M50 = a_(M38, T9);
  const __m128i M51 = a_(M37, T17), M52 = a_(M42, T15), M53 = a_(M45, T27), M54 = a_(M41, T10), M55 = a_(M44, T13);
  const __m128i M56 = a_(M40, T23), M57 = a_(M39, T19), M58 = a_(M43, T3), M59 = a_(M38, T22), M60 = a_(M37, T20);
  const __m128i M61 = a_(M42, T1), M62 = a_(M45, T4), M63 = a_(M41, T2);

  const __m128i L0 = x(M61, M62), L1 = x(M50, M56), L2 = x(M46, M48), L3 = x(M47, M55), L4 = x(M54, M58);
  const __m128i L5 = x(M49, M61), L6 = x(M62, L5), L7 = x(M46, L3), L8 = x(M51, M59), L9 = x(M52, M53);
  const __m128i L10 = x(M53, L4), L11 = x(M60, L2), L12 = x(M48, M51), L13 = x(M50, L0), L14 = x(M52, M61);
  const __m128i L15 = x(M55, L1), L16 = x(M56, L0), L17 = x(M57, L1), L18 = x(M58, L8), L19 = x(M63, L4);
  const __m128i L20 = x(L0, L1), L21 = x(L1, L7), L22 = x(L3, L12), L23 = x(L18, L2), L24 = x(L15, L9);
  const __m128i L25 = x(L6, L10), L26 = x(L7, L9), L27 = x(L8, L10), L28 = x(L11, L14), L29 = x(L11, L17);

  // Inverting planes 6, 5, 1 and 0 adds the S-box constant 0x63. An all-zero byte therefore leaves
  // the circuit as 0x63.
  const __m128i ones = _mm_set1_epi32(-1);
  b.w[7] = x(L6, L24);
  b.w[6] = x(x(L16, L26), ones);
  b.w[5] = x(x(L19, L28), ones);
  b.w[4] = x(L6, L21);
  b.w[3] = x(L20, L22);
  b.w[2] = x(L25, L29);
  b.w[1] = x(x(L13, L27), ones);
  b.w[0] = x(x(L6, L23), ones);
}

// The inverse of the S-box's affine map, planewise, with its constant 0x05.
void inv_affine(Batch& b) {
  // A copy is needed because each output plane mixes three input planes, some of which would
  // already be overwritten.
  Batch in = b;
  for (int i = 0; i < 8; i++) b.w[i] = x(x(in.w[(i + 2) % 8], in.w[(i + 5) % 8]), in.w[(i + 7) % 8]);
  const __m128i ones = _mm_set1_epi32(-1);
  b.w[0] = x(b.w[0], ones);
  b.w[2] = x(b.w[2], ones);
}

void inv_sub_bytes(Batch& b) {
  // The S-box is a field inversion followed by an affine map. Undoing that map before the circuit
  // and again after it leaves the inversion with one inverse map in front, which is the inverse
  // S-box, so no second circuit is needed.
  inv_affine(b);
  sub_bytes(b);
  inv_affine(b);
}

// Row r of every column (byte r of each lane) moves r columns.
inline __m128i row_bytes(__m128i v, int r) {
  return _mm_and_si128(v, _mm_set1_epi32(static_cast<int>(0xffu << (8 * r))));
}

void shift_rows(Batch& b) {
  for (auto& v : b.w) {
    // Lanes are columns, so a row shift is a lane shuffle of one row's bytes: for row 1, lane 0
    // takes lane 1 and lane 3 takes lane 0. The same move applies to every plane.
    v = _mm_or_si128(_mm_or_si128(row_bytes(v, 0), _mm_shuffle_epi32(row_bytes(v, 1), _MM_SHUFFLE(0, 3, 2, 1))),
                     _mm_or_si128(_mm_shuffle_epi32(row_bytes(v, 2), _MM_SHUFFLE(1, 0, 3, 2)),
                                  _mm_shuffle_epi32(row_bytes(v, 3), _MM_SHUFFLE(2, 1, 0, 3))));
  }
}

void inv_shift_rows(Batch& b) {
  for (auto& v : b.w) {
    // Rows 1 and 3 use each other's shuffles from shift_rows; row 2 moves by two columns, which is
    // its own inverse.
    v = _mm_or_si128(_mm_or_si128(row_bytes(v, 0), _mm_shuffle_epi32(row_bytes(v, 1), _MM_SHUFFLE(2, 1, 0, 3))),
                     _mm_or_si128(_mm_shuffle_epi32(row_bytes(v, 2), _MM_SHUFFLE(1, 0, 3, 2)),
                                  _mm_shuffle_epi32(row_bytes(v, 3), _MM_SHUFFLE(0, 3, 2, 1))));
  }
}

// Each byte takes the value of the next row of its column.
inline __m128i rot8(__m128i v) {
  return _mm_or_si128(_mm_srli_epi32(v, 8), _mm_slli_epi32(v, 24));
}
inline __m128i rot16(__m128i v) {
  return _mm_or_si128(_mm_srli_epi32(v, 16), _mm_slli_epi32(v, 16));
}

void mix_columns(Batch& b) {
  __m128i r[8], s[8];
  for (int i = 0; i < 8; i++) {
    // For column bytes a, b, c, d the result is 2(a + b) + b + (c + d), equal to 2a + 3b + c + d.
    // Here s is the sum a + b, and rotating it by two rows gives c + d.
    r[i] = rot8(b.w[i]);
    s[i] = x(b.w[i], r[i]);
  }
  // 2·s, planewise.
  const __m128i t[8] = {s[7], x(s[0], s[7]), s[1], x(s[2], s[7]), x(s[3], s[7]), s[4], s[5], s[6]};
  // In the doubled value, plane 7 wraps into planes 0, 1, 3 and 4, the set bits of the reduction
  // constant 0x1b.
  for (int i = 0; i < 8; i++) b.w[i] = x(x(t[i], r[i]), rot16(s[i]));
}

void inv_mix_columns(Batch& b) {
  __m128i z[8];
  // Adding 4(a + c) to each byte first turns the forward mix into its inverse. The factor of a
  // becomes 2 × 5 + 4, which is 0x0e in the field. The lines below are that multiplication by 4,
  // with planes 6 and 7 folded back by the reduction.
  for (int i = 0; i < 8; i++) z[i] = x(b.w[i], rot16(b.w[i]));
  b.w[0] = x(b.w[0], z[6]);
  b.w[1] = x(b.w[1], x(z[6], z[7]));
  b.w[2] = x(b.w[2], x(z[0], z[7]));
  b.w[3] = x(b.w[3], x(z[1], z[6]));
  b.w[4] = x(b.w[4], x(x(z[2], z[6]), z[7]));
  b.w[5] = x(b.w[5], x(z[3], z[7]));
  b.w[6] = x(b.w[6], z[4]);
  b.w[7] = x(b.w[7], z[5]);
  mix_columns(b);
}

inline void add_round_key(Batch& b, const Batch& k) {
  for (int i = 0; i < 8; i++) b.w[i] = x(b.w[i], k.w[i]);
}

// Here rounds is the full round count, 10 for AES-128, unlike the AES-NI schedules. The last round
// leaves out mix_columns.
void encrypt_batch(const Batch* sched, unsigned rounds, Batch& b) {
  add_round_key(b, sched[0]);
  for (unsigned r = 1; r < rounds; r++) {
    sub_bytes(b);
    shift_rows(b);
    mix_columns(b);
    add_round_key(b, sched[r]);
  }
  sub_bytes(b);
  shift_rows(b);
  add_round_key(b, sched[rounds]);
}

void decrypt_batch(const Batch* sched, unsigned rounds, Batch& b) {
  // Undoes encryption step by step from the last key down, so it works from the encryption
  // schedule without transformed keys.
  add_round_key(b, sched[rounds]);
  inv_shift_rows(b);
  inv_sub_bytes(b);
  for (unsigned r = rounds - 1; r > 0; r--) {
    add_round_key(b, sched[r]);
    inv_mix_columns(b);
    inv_shift_rows(b);
    inv_sub_bytes(b);
  }
  add_round_key(b, sched[0]);
}

struct Schedule {
  Batch keys[AES_MAXNR + 1];
};

void expand_schedule(Schedule& s, const AES_KEY* key) {
  const uint8_t* rk = reinterpret_cast<const uint8_t*>(key->round_keys);
  for (unsigned i = 0; i <= key->rounds; i++) {
    const __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rk + 16 * i));
    // The same key goes into all eight slots, so after the transpose one XOR per plane keys every
    // block of the batch.
    for (auto& w : s.keys[i].w) w = k;
    transpose(s.keys[i]);
  }
}

void load_block(Batch& b, int slot, const uint8_t in[16]) {
  b.w[slot] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
}

// The S-box applied to a 16-byte block through the circuit, for the key
// expansion's SubWord.
void sub_block(uint8_t block[16]) {
  Batch b;
  // Only slot 0 is used, but the transpose reads all eight, so the others need a defined value.
  memset(&b, 0, sizeof(b));
  load_block(b, 0, block);
  transpose(b);
  sub_bytes(b);
  transpose(b);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(block), b.w[0]);
  OPENSSL_cleanse(&b, sizeof(b));
}

void one_block(const uint8_t in[16], uint8_t out[16], const AES_KEY* key, bool decrypt) {
  // Even one block pays for slicing the whole schedule and for a full eight-block pass, with seven
  // slots idle.
  Schedule sched;
  expand_schedule(sched, key);
  Batch b;
  memset(&b, 0, sizeof(b));
  load_block(b, 0, in);
  transpose(b);
  if (decrypt) {
    decrypt_batch(sched.keys, key->rounds, b);
  } else {
    encrypt_batch(sched.keys, key->rounds, b);
  }
  // Returns the batch to block form; without it slot 0 would hold a bit plane instead of the
  // result.
  transpose(b);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), b.w[0]);
  OPENSSL_cleanse(&b, sizeof(b));
  OPENSSL_cleanse(&sched, sizeof(sched));
}

}  // namespace

int aes_nohw_set_encrypt_key(const uint8_t* key, unsigned bits, AES_KEY* aeskey) {
  if (bits != 128 && bits != 192 && bits != 256) return 1;
  const unsigned nk = bits / 32;
  // Gives 10, 12 or 14. The loop below then fills 4 × (rounds + 1) words, at most 60, the size of
  // round_keys.
  const unsigned rounds = nk + 6;
  aeskey->rounds = rounds;
  uint8_t* w = reinterpret_cast<uint8_t*>(aeskey->round_keys);
  memcpy(w, key, 4 * nk);
  for (unsigned i = nk; i < 4 * (rounds + 1); i++) {
    uint8_t t[16] = {0};
    memcpy(t, w + 4 * (i - 1), 4);
    // The second condition holds only for 256-bit keys, which substitute every fourth word of a
    // group without rotating it.
    if (i % nk == 0 || (nk > 6 && i % nk == 4)) {
      sub_block(t);
      if (i % nk == 0) {
        // RotWord is done after the substitution, which is equivalent because the S-box acts on
        // single bytes. The old first byte is saved since t[0] is overwritten before it is needed
        // at the end.
        const uint8_t first = t[0];
        t[0] = static_cast<uint8_t>(t[1] ^ kNohwRcon[i / nk - 1]);
        t[1] = t[2];
        t[2] = t[3];
        t[3] = first;
      }
    }
    for (int j = 0; j < 4; j++) w[4 * i + j] = static_cast<uint8_t>(w[4 * (i - nk) + j] ^ t[j]);
    OPENSSL_cleanse(t, sizeof(t));
  }
  return 0;
}

int aes_nohw_set_decrypt_key(const uint8_t* key, unsigned bits, AES_KEY* aeskey) {
  // Decryption walks the same keys backwards, so no separate schedule form is needed.
  return aes_nohw_set_encrypt_key(key, bits, aeskey);
}

void aes_nohw_encrypt(const uint8_t in[16], uint8_t out[16], const AES_KEY* key) {
  one_block(in, out, key, false);
}

void aes_nohw_decrypt(const uint8_t in[16], uint8_t out[16], const AES_KEY* key) {
  one_block(in, out, key, true);
}

void aes_nohw_ctr32_encrypt_blocks(const uint8_t* in, uint8_t* out, size_t blocks, const AES_KEY* key,
                                   const uint8_t ivec[16]) {
  if (blocks == 0) return;
  Schedule sched;
  expand_schedule(sched, key);
  uint8_t ctrs[8][16];
  // Bytes 0 to 11 are the same in every counter block and are set once; each pass rewrites just
  // the last four.
  for (auto& c : ctrs) memcpy(c, ivec, 16);
  uint32_t c = (uint32_t{ivec[12]} << 24) | (uint32_t{ivec[13]} << 16) | (uint32_t{ivec[14]} << 8) | ivec[15];
  Batch b;
  for (;;) {
    for (uint32_t j = 0; j < 8; j++) {
      // Unsigned addition wraps modulo 2^32, so the counter after 0xffffffff is 0 and byte 11 is
      // left alone.
      const uint32_t v = c + j;
      ctrs[j][12] = static_cast<uint8_t>(v >> 24);
      ctrs[j][13] = static_cast<uint8_t>(v >> 16);
      ctrs[j][14] = static_cast<uint8_t>(v >> 8);
      ctrs[j][15] = static_cast<uint8_t>(v);
    }
    const size_t n = blocks < 8 ? blocks : 8;
    // In a short final batch the slots from n upwards are not loaded. Clearing them gives the
    // circuit defined input, and their output is never used.
    memset(&b, 0, sizeof(b));
    for (size_t j = 0; j < n; j++) load_block(b, static_cast<int>(j), ctrs[j]);
    transpose(b);
    encrypt_batch(sched.keys, key->rounds, b);
    transpose(b);
    for (size_t j = 0; j < n; j++) {
      const __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * j));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * j), x(text, b.w[j]));
    }
    blocks -= n;
    // Leaving before the pointers advance keeps them inside the buffers, since a last batch may
    // hold fewer than eight blocks.
    if (blocks == 0) break;
    in += 128;
    out += 128;
    c += 8;
  }
  OPENSSL_cleanse(&b, sizeof(b));
  OPENSSL_cleanse(&sched, sizeof(sched));
}
