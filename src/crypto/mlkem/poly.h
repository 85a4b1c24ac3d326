// Arithmetic modulo q = 3329 shared by ML-KEM and the round-3 Kyber KEMs:
// reductions, the zeta table, compression, bit packing, the 12-bit and message
// codecs and centred binomial sampling. Everything here runs in time that does
// not depend on coefficient values: no branch or index on data, no division.
#ifndef QUILLON_CRYPTO_MLKEM_POLY_H
#define QUILLON_CRYPTO_MLKEM_POLY_H

#include "crypto/base.h"
#include "crypto/mem/mem.h"

#include <string.h>

namespace ywk::mlkem {
// Internal linkage: every user gets its own copy, and the library exports no
// symbol without its prefix.
namespace {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the codecs load little-endian words");

constexpr int kN = 256;
constexpr int16_t kQ = 3329;

struct alignas(32) Poly {
  int16_t c[kN];
};
static_assert(sizeof(Poly) == 512);

// The parameter sets by vector length k; ML-KEM and round-3 Kyber share them,
// with their byte lengths.
template <int K>
struct Set;
template <>
struct Set<2> {
  static constexpr int kEta1 = 3, kDu = 10, kDv = 4;
};
template <>
struct Set<3> {
  static constexpr int kEta1 = 2, kDu = 10, kDv = 4;
};
template <>
struct Set<4> {
  static constexpr int kEta1 = 2, kDu = 11, kDv = 5;
};

template <int K>
struct Sizes {
  static constexpr size_t kVector = 384 * K;  // also the IND-CPA secret key
  static constexpr size_t kPublicKey = kVector + 32;
  static constexpr size_t kSecretKey = 2 * kVector + 96;
  static constexpr size_t kC1 = 32 * Set<K>::kDu * K;
  static constexpr size_t kCiphertext = kC1 + 32 * Set<K>::kDv;
};

template <typename T>
void wipe(T& object) {
  OPENSSL_cleanse(&object, sizeof(object));
}

// Entry i of the table is 17^BitRev7(i) * 2^16 mod q, centred in [-1664, 1664].
struct ZetaTable {
  int16_t v[128];
};

constexpr ZetaTable make_zetas() {
  ZetaTable t{};
  for (int i = 0; i < 128; i++) {
    int rev = 0;
    for (int b = 0; b < 7; b++) rev |= ((i >> b) & 1) << (6 - b);
    int64_t z = 1;
    for (int e = 0; e < rev; e++) z = z * 17 % kQ;
    int64_t m = z * 65536 % kQ;
    if (m > kQ / 2) m -= kQ;
    t.v[i] = static_cast<int16_t>(m);
  }
  return t;
}

inline constexpr ZetaTable kZetas = make_zetas();
static_assert(kZetas.v[0] == -1044 && kZetas.v[1] == -758 && kZetas.v[64] == -1103 && kZetas.v[127] == 1628);

// a * 2^-16 mod q for |a| <= 2^30; magnitude below q when |a| < q * 2^15.
inline int16_t montgomery_reduce(int32_t a) {
  const auto t = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(a) * 62209u));
  return static_cast<int16_t>((a - static_cast<int32_t>(t) * kQ) >> 16);
}

inline int16_t fqmul(int16_t a, int16_t b) {
  return montgomery_reduce(static_cast<int32_t>(a) * b);
}

// Congruent to a, in [-1664, 1664], for every 16-bit a.
inline int16_t barrett_reduce(int16_t a) {
  const int32_t t = (20159 * static_cast<int32_t>(a) + (1 << 25)) >> 26;
  return static_cast<int16_t>(a - t * kQ);
}

// The canonical representative in [0, q).
inline int16_t reduce_to_unsigned(int16_t a) {
  const int16_t r = barrett_reduce(a);
  const auto mask = static_cast<int16_t>(r >> 15);
  return static_cast<int16_t>(r ^ (mask & ((r + kQ) ^ r)));
}

// Forward NTT in place, FIPS 203 order, no reduction between layers: an input
// of magnitude below B comes out below B + 7q.
inline void ntt(Poly& p) {
  int k = 1;
  for (int len = 128; len >= 2; len >>= 1) {
    for (int start = 0; start < kN; start += 2 * len) {
      const int16_t zeta = kZetas.v[k++];
      for (int j = start; j < start + len; j++) {
        const int16_t t = fqmul(zeta, p.c[j + len]);
        p.c[j + len] = static_cast<int16_t>(p.c[j] - t);
        p.c[j] = static_cast<int16_t>(p.c[j] + t);
      }
    }
  }
}

// round(2^d * x / q) mod 2^d for x in [0, q), by multiplication and shifts.
template <int D>
inline uint16_t compress(uint16_t x) {
  static_assert(D == 1 || D == 4 || D == 5 || D == 10 || D == 11);
  if constexpr (D == 1) return static_cast<uint16_t>((x * 1290168u + (1u << 30)) >> 31);
  if constexpr (D == 4) return static_cast<uint16_t>((x * 1290160u + (1u << 27)) >> 28);
  if constexpr (D == 5) return static_cast<uint16_t>((x * 1290176u + (1u << 26)) >> 27);
  if constexpr (D == 10) return static_cast<uint16_t>(((x * uint64_t{2642263040} + (uint64_t{1} << 32)) >> 33) & 1023);
  if constexpr (D == 11) return static_cast<uint16_t>(((x * uint64_t{5284526080} + (uint64_t{1} << 32)) >> 33) & 2047);
  return 0;
}

// round(q * y / 2^d), in [0, q).
template <int D>
inline int16_t decompress(uint32_t y) {
  return static_cast<int16_t>((y * kQ + (1u << (D - 1))) >> D);
}

// Packs 256 values of D bits, least significant bit first (32 * D bytes).
template <int D>
inline void pack_bits(uint8_t* out, const uint16_t* values) {
  uint32_t acc = 0;
  int bits = 0;
  for (int i = 0; i < kN; i++) {
    acc |= static_cast<uint32_t>(values[i]) << bits;
    bits += D;
    while (bits >= 8) {
      *out++ = static_cast<uint8_t>(acc);
      acc >>= 8;
      bits -= 8;
    }
  }
}

template <int D>
inline void unpack_bits(uint16_t* values, const uint8_t* in) {
  uint32_t acc = 0;
  int bits = 0;
  for (int i = 0; i < kN; i++) {
    while (bits < D) {
      acc |= static_cast<uint32_t>(*in++) << bits;
      bits += 8;
    }
    values[i] = static_cast<uint16_t>(acc & ((1u << D) - 1));
    acc >>= D;
    bits -= D;
  }
}

// Compress_d then ByteEncode_d of coefficients in [0, q). Only ciphertexts pass
// through these two, so their scratch values are public.
template <int D>
inline void poly_compress(uint8_t* out, const Poly& p) {
  uint16_t v[kN];
  for (int i = 0; i < kN; i++) v[i] = compress<D>(static_cast<uint16_t>(p.c[i]));
  pack_bits<D>(out, v);
}

template <int D>
inline void poly_decompress(Poly& p, const uint8_t* in) {
  uint16_t v[kN];
  unpack_bits<D>(v, in);
  for (int i = 0; i < kN; i++) p.c[i] = decompress<D>(v[i]);
}

// ByteEncode_12 of coefficients in [0, q).
inline void encode12(uint8_t out[384], const Poly& p) {
  for (int i = 0; i < kN / 2; i++) {
    const auto c0 = static_cast<uint16_t>(p.c[2 * i]);
    const auto c1 = static_cast<uint16_t>(p.c[2 * i + 1]);
    out[3 * i] = static_cast<uint8_t>(c0);
    out[3 * i + 1] = static_cast<uint8_t>((c0 >> 8) | (c1 << 4));
    out[3 * i + 2] = static_cast<uint8_t>(c1 >> 4);
  }
}

// ByteDecode_12: values in [0, 4096), not reduced.
inline void decode12(Poly& p, const uint8_t in[384]) {
  for (int i = 0; i < kN / 2; i++) {
    const uint16_t b0 = in[3 * i], b1 = in[3 * i + 1], b2 = in[3 * i + 2];
    p.c[2 * i] = static_cast<int16_t>(b0 | ((b1 & 0x0f) << 8));
    p.c[2 * i + 1] = static_cast<int16_t>((b1 >> 4) | (b2 << 4));
  }
}

// Bit j of byte i becomes coefficient 8i + j: 1665 for a one, 0 for a zero.
inline void poly_from_msg(Poly& p, const uint8_t msg[32]) {
  for (int i = 0; i < 32; i++) {
    for (int j = 0; j < 8; j++) {
      const auto mask = static_cast<int16_t>(-static_cast<int16_t>((msg[i] >> j) & 1));
      p.c[8 * i + j] = static_cast<int16_t>(mask & ((kQ + 1) / 2));
    }
  }
}

// ByteEncode_1(Compress_1(p)) for coefficients in [0, q).
inline void poly_to_msg(uint8_t msg[32], const Poly& p) {
  for (int i = 0; i < 32; i++) {
    uint8_t byte = 0;
    for (int j = 0; j < 8; j++) byte |= static_cast<uint8_t>(compress<1>(static_cast<uint16_t>(p.c[8 * i + j])) << j);
    msg[i] = byte;
  }
}

// Centred binomial distribution with eta = 2 from 128 bytes.
inline void cbd2(Poly& p, const uint8_t buf[128]) {
  for (int i = 0; i < 32; i++) {
    uint32_t t;
    memcpy(&t, buf + 4 * i, 4);  // little-endian target
    const uint32_t d = (t & 0x55555555u) + ((t >> 1) & 0x55555555u);
    for (int j = 0; j < 8; j++) {
      const auto a = static_cast<int16_t>((d >> (4 * j)) & 3);
      const auto b = static_cast<int16_t>((d >> (4 * j + 2)) & 3);
      p.c[8 * i + j] = static_cast<int16_t>(a - b);
    }
  }
}

// Centred binomial distribution with eta = 3 from 192 bytes.
inline void cbd3(Poly& p, const uint8_t buf[192]) {
  for (int i = 0; i < 64; i++) {
    const uint32_t t = buf[3 * i] | (uint32_t{buf[3 * i + 1]} << 8) | (uint32_t{buf[3 * i + 2]} << 16);
    const uint32_t d = (t & 0x249249u) + ((t >> 1) & 0x249249u) + ((t >> 2) & 0x249249u);
    for (int j = 0; j < 4; j++) {
      const auto a = static_cast<int16_t>((d >> (6 * j)) & 7);
      const auto b = static_cast<int16_t>((d >> (6 * j + 3)) & 7);
      p.c[4 * i + j] = static_cast<int16_t>(a - b);
    }
  }
}

// Appends the 12-bit values below q found in buf (groups of three bytes) to p,
// from coefficient n on; returns the new count. Branches on public data only.
inline int rej_uniform(Poly& p, int n, const uint8_t* buf, size_t len) {
  for (size_t i = 0; i + 3 <= len && n < kN; i += 3) {
    const uint16_t d1 = static_cast<uint16_t>(buf[i] | ((buf[i + 1] & 0x0f) << 8));
    const uint16_t d2 = static_cast<uint16_t>((buf[i + 1] >> 4) | (buf[i + 2] << 4));
    if (d1 < kQ) p.c[n++] = static_cast<int16_t>(d1);
    if (n < kN && d2 < kQ) p.c[n++] = static_cast<int16_t>(d2);
  }
  return n;
}

// A value the optimiser cannot see through, so that masks computed from it are
// not turned back into branches.
inline uint8_t value_barrier(uint8_t v) {
  __asm__("" : "+r"(v));
  return v;
}

// 0xFF when the two strings differ, 0 when equal; reads every byte.
inline uint8_t ct_differs(const uint8_t* a, const uint8_t* b, size_t len) {
  uint8_t r = 0, s = 0;
  for (size_t i = 0; i < len; i++) {
    r |= static_cast<uint8_t>(a[i] ^ b[i]);
    s ^= static_cast<uint8_t>(a[i] ^ b[i]);
  }
  const auto mask = static_cast<uint8_t>((-static_cast<uint32_t>(r)) >> 24);
  return static_cast<uint8_t>(value_barrier(static_cast<uint8_t>(mask ^ s)) ^ s);
}

}  // namespace
}  // namespace ywk::mlkem

#endif
