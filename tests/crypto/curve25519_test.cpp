// X25519 and Ed25519: the RFC 7748 and RFC 8032 vectors, the kernels' edge
// cases, and differentials against the system OpenSSL and @noble/curves.
#include "crypto/curve25519/curve25519.h"

#include "crypto/curve25519/field.h"
#include "crypto/curve25519/kernels.h"
#include "crypto/digest/sha.h"
#include "crypto/noble.hpp"
#include "crypto/oracle.hpp"
#include "crypto/test_util.hpp"

#include <cpuid.h>
#include <string.h>

#include <fstream>
#include <sstream>

extern "C" {
int ed25519_sign_internal(int variant, uint8_t out_sig[64], const uint8_t* message, size_t message_len,
                          const uint8_t private_key[64], const uint8_t* context, size_t context_len)
    YWK_SYM(ed25519_sign_internal);
int ed25519_verify_internal(int variant, const uint8_t* message, size_t message_len, const uint8_t signature[64],
                            const uint8_t public_key[32], const uint8_t* context, size_t context_len)
    YWK_SYM(ed25519_verify_internal);
}

namespace {

using crypto_test::Bytes;
using crypto_test::from_hex;
using crypto_test::pattern;
using crypto_test::to_hex;
using Words = std::vector<uint64_t>;

const Bytes kP = from_hex("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
const Bytes kN = from_hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");

Words words_of(const Bytes& b) {
  Words w((b.size() + 7) / 8, 0);
  memcpy(w.data(), b.data(), b.size());
  return w;
}

Bytes bytes_of_words(const uint64_t* w, size_t n) {
  Bytes b(8 * n);
  memcpy(b.data(), w, b.size());
  return b;
}

// Little-endian 256-bit values written as small integers plus multiples of p
// and n, so that tables read as the cases they are.
Bytes le_add(const Bytes& a, const Bytes& b) {
  Bytes out(32);
  unsigned carry = 0;
  for (size_t i = 0; i < 32; i++) {
    carry += (i < a.size() ? a[i] : 0) + (i < b.size() ? b[i] : 0);
    out[i] = static_cast<uint8_t>(carry);
    carry >>= 8;
  }
  return out;
}
Bytes small(uint64_t v) {
  Bytes out(32, 0);
  memcpy(out.data(), &v, 8);
  return out;
}
Bytes times(const Bytes& a, uint64_t k) {
  Bytes out(32, 0);
  for (uint64_t i = 0; i < k; i++) out = le_add(out, a);
  return out;
}
Bytes pow2(int bit) {
  Bytes out(32, 0);
  out[bit / 8] = static_cast<uint8_t>(1u << (bit % 8));
  return out;
}
Bytes minus_one(const Bytes& a) {
  Bytes out = a;
  for (auto& b : out) {
    if (b-- != 0) break;
  }
  return out;
}

bool cpu_has_mulx() {
  unsigned a, b, c, d;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return (b & 0x80100) == 0x80100;
}

// Runs f with the capability words forcing the base-instruction builds.
template <class F>
void with_alt_builds(F f) {
  const uint32_t saved = OPENSSL_ia32cap_P[2];
  OPENSSL_ia32cap_P[2] &= ~0x80100u;
  f();
  OPENSSL_ia32cap_P[2] = saved;
}

Bytes x25519_fn(const Bytes& scalar, const Bytes& u, int* ok = nullptr) {
  Bytes out(32);
  const int r = X25519(out.data(), scalar.data(), u.data());
  if (ok != nullptr) *ok = r;
  return out;
}

// --- X25519 -----------------------------------------------------------------

TEST(X25519Vectors, Rfc7748FunctionAndDiffieHellman) {
  struct Case {
    const char* scalar;
    const char* u;
    const char* out;
  };
  std::vector<Case> cases = {
      {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
       "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
       "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
      {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
       "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
       "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
  };
  if (!crypto_test::vector_dir().empty()) {
    for (const auto& r : crypto_test::load_records("asymmetric/X25519/rfc7748.txt")) {
      static std::vector<std::string> keep;
      keep.push_back(r.at("INPUT_SCALAR"));
      keep.push_back(r.at("INPUT_U"));
      keep.push_back(r.at("OUTPUT_U"));
      cases.push_back({keep[keep.size() - 3].c_str(), keep[keep.size() - 2].c_str(), keep.back().c_str()});
    }
  }
  for (const auto& c : cases) {
    EXPECT_EQ(to_hex(x25519_fn(from_hex(c.scalar), from_hex(c.u))), c.out);
    uint8_t out[32];
    curve25519_x25519_byte_alt(out, from_hex(c.scalar).data(), from_hex(c.u).data());
    EXPECT_EQ(to_hex(out, 32), c.out);
  }

  const Bytes alice = from_hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  const Bytes bob = from_hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  Bytes alice_pub(32), bob_pub(32);
  X25519_public_from_private(alice_pub.data(), alice.data());
  X25519_public_from_private(bob_pub.data(), bob.data());
  EXPECT_EQ(to_hex(alice_pub), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(to_hex(bob_pub), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  const char* shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
  EXPECT_EQ(to_hex(x25519_fn(alice, bob_pub)), shared);
  EXPECT_EQ(to_hex(x25519_fn(bob, alice_pub)), shared);
}

// RFC 7748 5.2: k = u = 9, then (k, u) = (X25519(k, u), k) repeatedly.
std::string iterate_x25519(int rounds) {
  Bytes k = small(9), u = small(9);
  for (int i = 0; i < rounds; i++) {
    Bytes r = x25519_fn(k, u);
    u = k;
    k = r;
  }
  return to_hex(k);
}

TEST(X25519Vectors, IteratedOnceAndAThousandTimes) {
  EXPECT_EQ(iterate_x25519(1), "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079");
  EXPECT_EQ(iterate_x25519(1000), "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51");
}

// Run by its own CTest entry (crypto_x25519_iterated_million).
TEST(X25519Vectors, DISABLED_IteratedAMillionTimes) {
  EXPECT_EQ(iterate_x25519(1000000), "7c3911e0ab2586fd864497297e575e6f3bc601c0883c30df5f4dd2d24f665424");
}

TEST(X25519Kernels, BuildsAgreeClampAndAllowInPlace) {
  const bool mulx = cpu_has_mulx();
  for (uint32_t i = 0; i < 48; i++) {
    const Bytes scalar = pattern(32, i);
    const Bytes u = pattern(32, 1000 + i);
    uint8_t alt[32], plain[32], base_alt[32], base_plain[32], nine_ladder[32];
    curve25519_x25519_byte_alt(alt, scalar.data(), u.data());
    curve25519_x25519base_byte_alt(base_alt, scalar.data());
    curve25519_x25519_byte_alt(nine_ladder, scalar.data(), small(9).data());
    EXPECT_EQ(to_hex(base_alt, 32), to_hex(nine_ladder, 32)) << i;
    if (mulx) {
      curve25519_x25519_byte(plain, scalar.data(), u.data());
      curve25519_x25519base_byte(base_plain, scalar.data());
      EXPECT_EQ(to_hex(plain, 32), to_hex(alt, 32)) << i;
      EXPECT_EQ(to_hex(base_plain, 32), to_hex(base_alt, 32)) << i;
    }
    // The clamped bits of the scalar and bit 255 of u are never read.
    Bytes scalar2 = scalar, u2 = u;
    scalar2[0] ^= 0x07;
    scalar2[31] ^= 0xc0;
    u2[31] ^= 0x80;
    uint8_t out2[32];
    curve25519_x25519_byte_alt(out2, scalar2.data(), u2.data());
    EXPECT_EQ(to_hex(out2, 32), to_hex(alt, 32)) << i;
    curve25519_x25519base_byte_alt(out2, scalar2.data());
    EXPECT_EQ(to_hex(out2, 32), to_hex(base_alt, 32)) << i;
    // Output on top of an input.
    Bytes in_place = u;
    X25519(in_place.data(), scalar.data(), in_place.data());
    EXPECT_EQ(to_hex(in_place), to_hex(alt, 32)) << i;
    in_place = scalar;
    X25519_public_from_private(in_place.data(), in_place.data());
    EXPECT_EQ(to_hex(in_place), to_hex(base_alt, 32)) << i;
  }
  // Every output is below p; the zero scalar gives the u of 2^254 B.
  uint8_t out[32];
  curve25519_x25519base_byte_alt(out, small(0).data());
  EXPECT_EQ(to_hex(out, 32), to_hex(x25519_fn(pow2(254), small(9))));
}

TEST(X25519Kernels, SmallOrderAndNonCanonicalPoints) {
  const Bytes scalar = pattern(32, 7);
  struct Case {
    const char* what;
    Bytes u;
    Bytes same_as;  // empty: the result is zero and X25519 fails
  };
  const Bytes top = minus_one(pow2(255));
  const Case cases[] = {
      {"u = 0", small(0), {}},
      {"u = 1", small(1), {}},
      {"u = p", kP, {}},
      {"u = p + 1", le_add(kP, small(1)), {}},
      {"u = 2^255 - 1", top, small(18)},
      {"u = 9 with bit 255", le_add(small(9), pow2(255)), small(9)},
  };
  for (const auto& c : cases) {
    int ok = -1;
    Bytes out = x25519_fn(scalar, c.u, &ok);
    if (c.same_as.empty()) {
      EXPECT_EQ(ok, 0) << c.what;
      EXPECT_EQ(out, Bytes(32, 0)) << c.what;
    } else {
      EXPECT_EQ(ok, 1) << c.what;
      EXPECT_EQ(to_hex(out), to_hex(x25519_fn(scalar, c.same_as))) << c.what;
    }
  }
}

TEST(X25519, KeypairStoresInvertedClampBits) {
  for (int i = 0; i < 8; i++) {
    uint8_t pub[32], priv[32], again[32];
    X25519_keypair(pub, priv);
    EXPECT_EQ(priv[0] & 0x07, 0x07);
    EXPECT_EQ(priv[31] & 0xc0, 0x80);
    X25519_public_from_private(again, priv);
    EXPECT_EQ(to_hex(again, 32), to_hex(pub, 32));
    EXPECT_EQ(to_hex(pub, 32), to_hex(oracle::x25519_public(Bytes(priv, priv + 32))));
  }
}

TEST(X25519, AgreesWithOpenSSLAndNoble) {
  std::vector<std::string> lines;
  std::vector<std::string> ours;
  for (uint32_t i = 0; i < 64; i++) {
    const Bytes scalar = pattern(32, 50 + i);
    Bytes u = pattern(32, 150 + i);
    if (i % 8 == 0) u = le_add(kP, small(i + 2));  // non-canonical u
    const Bytes mine = x25519_fn(scalar, u);
    Bytes pub(32);
    X25519_public_from_private(pub.data(), scalar.data());
    EXPECT_EQ(to_hex(mine), to_hex(oracle::x25519(scalar, u))) << i;
    EXPECT_EQ(to_hex(pub), to_hex(oracle::x25519_public(scalar))) << i;
    lines.push_back(to_hex(scalar) + " " + to_hex(u));
    ours.push_back(to_hex(mine) + " " + to_hex(pub));
  }
  if (!crypto_test::noble_installed("curves")) GTEST_SKIP() << "@noble/curves is not installed";
  const auto theirs = crypto_test::run_noble(
      "const {x25519}=require('@noble/curves/ed25519');const h=require('@noble/hashes/utils');"
      "for (const l of lines){const [k,u]=l.split(' ').map(h.hexToBytes);"
      "console.log(h.bytesToHex(x25519.scalarMult(k,u))+' '+h.bytesToHex(x25519.getPublicKey(k)));}",
      lines);
  EXPECT_EQ(theirs, ours);
}

// --- Field arithmetic -------------------------------------------------------

TEST(Curve25519Field, InversionEdgesAndOracle) {
  struct Case {
    const char* what;
    Bytes a;
    Bytes want;
  };
  const Case cases[] = {
      {"0", small(0), small(0)},
      {"p", kP, small(0)},
      {"p + 1", le_add(kP, small(1)), small(1)},
      {"2^256 - 1", minus_one(Bytes(32, 0)), oracle::mod_inverse_le(minus_one(Bytes(32, 0)), kP)},
  };
  for (const auto& c : cases) {
    uint64_t z[4];
    curve25519_inv_p25519(z, words_of(c.a).data());
    EXPECT_EQ(to_hex(bytes_of_words(z, 4)), to_hex(c.want)) << c.what;
  }
  for (uint32_t i = 0; i < 64; i++) {
    Bytes a = pattern(32, 300 + i);
    a[31] &= 0x7f;
    uint64_t z[4], z2[4];
    curve25519_inv_p25519(z, words_of(a).data());
    EXPECT_EQ(to_hex(bytes_of_words(z, 4)), to_hex(oracle::mod_inverse_le(a, kP))) << i;
    curve25519_inv_p25519(z2, words_of(le_add(a, kP)).data());  // a + p < 2^256
    EXPECT_EQ(to_hex(bytes_of_words(z2, 4)), to_hex(bytes_of_words(z, 4))) << i;
  }
}

// The lazy reductions return exactly these values, and both product builds
// agree bit for bit, also at the extremes.
TEST(Curve25519Field, WeakOperationsAndBothProductBuilds) {
  using namespace fe25519;
  const Words p = words_of(kP);
  const Words two_p = words_of(times(kP, 2));
  const Words half = words_of(pow2(255));
  const Words one = words_of(small(1));
  const Words zero = words_of(small(0));
  const Words top = words_of(minus_one(pow2(255)));
  struct Case {
    const char* what;
    char op;
    Words a, b;
    Bytes want;
  };
  const Case cases[] = {
      {"2^255 + 2^255", '+', half, half, small(38)},
      {"2p + 2p", '+', two_p, two_p, times(kP, 2)},
      {"0 - 1", '-', zero, one, minus_one(times(kP, 2))},
      {"0 - 2p", '-', zero, two_p, small(0)},
      {"1 * p", '*', one, p, kP},
      {"1 * (2^255 - 1)", '*', one, top, le_add(kP, small(18))},
  };
  for (const auto& c : cases) {
    uint64_t z[4];
    if (c.op == '+') add(z, c.a.data(), c.b.data());
    if (c.op == '-') sub(z, c.a.data(), c.b.data());
    if (c.op == '*') mul<PortableProducts>(z, c.a.data(), c.b.data());
    EXPECT_EQ(to_hex(bytes_of_words(z, 4)), to_hex(c.want)) << c.what;
  }
  if (!cpu_has_mulx()) GTEST_SKIP() << "no BMI2 and ADX here";
  for (uint32_t i = 0; i < 400; i++) {
    Words a = words_of(pattern(32, i)), b = words_of(pattern(32, 5000 + i));
    if (i % 5 == 0) a = words_of(minus_one(Bytes(32, 0)));
    if (i % 7 == 0) b = words_of(minus_one(Bytes(32, 0)));
    uint64_t w1[5], w2[5], s1[5], s2[5], m1[8], m2[8];
    PortableProducts::mul_fold(w1, a.data(), b.data());
    MulxProducts::mul_fold(w2, a.data(), b.data());
    PortableProducts::sqr_fold(s1, a.data());
    MulxProducts::sqr_fold(s2, a.data());
    PortableProducts::mul_wide(m1, a.data(), b.data());
    MulxProducts::mul_wide(m2, a.data(), b.data());
    ASSERT_EQ(memcmp(w1, w2, sizeof(w1)), 0) << i;
    ASSERT_EQ(memcmp(s1, s2, sizeof(s1)), 0) << i;
    ASSERT_EQ(memcmp(m1, m2, sizeof(m1)), 0) << i;
  }
}

}  // namespace
