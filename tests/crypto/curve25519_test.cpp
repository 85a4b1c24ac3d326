// X25519 and Ed25519: the RFC 7748 and RFC 8032 vectors, the kernels' edge
// cases, and differentials against the system OpenSSL and @noble/curves.
#include "crypto/curve25519/curve25519.h"

#include "crypto/curve25519/field.h"
#include "crypto/curve25519/kernels.h"
#include "crypto/digest/digest.h"
#include "crypto/digest/sha.h"
#include "crypto/evp/methods.h"
#include "crypto/mem/mem.h"
#include "tests/crypto/oracle.hpp"
#include "tests/crypto/test_util.hpp"

#include <cpuid.h>
#include <string.h>

#include <fstream>
#include <memory>
#include <sstream>

extern "C" {
// The variant argument picks the scheme: the tests below pass 0 for plain Ed25519 and 2 for
// Ed25519ph. Calling this entry directly lets them pair a variant with a context that the public
// functions do not combine.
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

// p = 2^255 - 19, least significant byte first: the low byte 0xed is 256 - 19, and the top byte
// 0x7f leaves bit 255 clear.
const Bytes kP = from_hex("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
// The order of the base point, in the same byte order. Its top byte 0x10 is bit 252, so a scalar
// below n has bits 253 to 255 clear.
const Bytes kN = from_hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");

// Rounds up to whole 64-bit words and pads with zeros, so 32 bytes become 4 words. The plain copy
// gives the right values because the host is little-endian, as x86 is.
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
    // Bytes beyond the end of the shorter input count as zero, so operands of different lengths
    // can be added.
    carry += (i < a.size() ? a[i] : 0) + (i < b.size() ? b[i] : 0);
    out[i] = static_cast<uint8_t>(carry);
    carry >>= 8;
  }
  // The carry out of byte 31 is dropped, which makes the sum modulo 2^256. The largest multiple
  // the tables build, 2p = 2^256 - 38, still fits.
  return out;
}
Bytes small(uint64_t v) {
  Bytes out(32, 0);
  memcpy(out.data(), &v, 8);
  return out;
}
// Adds a to itself k times, which is enough for the small factors used here; k = 0 gives zero.
Bytes times(const Bytes& a, uint64_t k) {
  Bytes out(32, 0);
  for (uint64_t i = 0; i < k; i++) out = le_add(out, a);
  return out;
}
// Takes a bit number from 0 to 255. For 254 the byte is 31 and the value 1 << 6 = 0x40.
Bytes pow2(int bit) {
  Bytes out(32, 0);
  out[bit / 8] = static_cast<uint8_t>(1u << (bit % 8));
  return out;
}
// Borrows through the low zero bytes: the test sees the old value, so a zero byte turns into 0xff
// and the loop moves on. For 2^255 the bytes 0 to 30 become 0xff and byte 31 goes from 0x80 to
// 0x7f. Zero wraps to 2^256 - 1, and the field tests rely on that to get the largest 256-bit
// input.
Bytes minus_one(const Bytes& a) {
  Bytes out = a;
  for (auto& b : out) {
    if (b-- != 0) break;
  }
  return out;
}

// The mask is bit 8 (BMI2) and bit 19 (ADX) of EBX in CPUID leaf 7, and both must be set. The
// answer comes from the processor itself, so it does not change while with_alt_builds has the
// capability word altered.
bool cpu_has_mulx() {
  unsigned a, b, c, d;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return (b & 0x80100) == 0x80100;
}

// Runs f with the capability words forcing the base-instruction builds.
template <class F>
void with_alt_builds(F f) {
  const uint32_t saved = OPENSSL_ia32cap_P[2];
  // Clears the two bit positions that cpu_has_mulx tests. The word is shared by the whole process,
  // so no other thread may run these kernels while f does.
  OPENSSL_ia32cap_P[2] &= ~0x80100u;
  f();
  // An ASSERT that fails inside a lambda passed as f returns from that lambda alone, so the saved
  // word is still put back.
  OPENSSL_ia32cap_P[2] = saved;
}

// The output comes back even when X25519 reports failure, which lets a test look at the bytes a
// failed call leaves behind. A caller that passes no ok pointer learns of a failure through those
// bytes alone.
Bytes x25519_fn(const Bytes& scalar, const Bytes& u, int* ok = nullptr) {
  Bytes out(32);
  const int r = X25519(out.data(), scalar.data(), u.data());
  if (ok != nullptr) *ok = r;
  return out;
}

// An ES module for run_node: imports `names` from @noble/curves' ed25519
// module and runs `body` once per input line `l`, with hex helpers h and x.
std::string noble_script(const std::string& names, const std::vector<std::string>& lines, const std::string& body) {
  // The lines are pasted between single quotes, so they must hold no quote or backslash; the tests
  // pass hex and spaces. Each body prints one line per input, which keeps the output in step with
  // the vector it is compared to.
  std::string script = "import {" + names + "} from '" + crypto_test::oracle_module("@noble/curves") +
                       "/esm/ed25519.js';\n"
                       "const h = (s) => Uint8Array.from(Buffer.from(s, 'hex'));\n"
                       "const x = (b) => Buffer.from(b).toString('hex');\n"
                       "for (const l of [\n";
  for (const auto& line : lines) script += "'" + line + "',\n";
  return script + "]) {" + body + "}\n";
}

// --- X25519 -----------------------------------------------------------------

TEST(X25519Vectors, Rfc7748FunctionAndDiffieHellman) {
  auto check = [](const std::string& scalar, const std::string& u, const std::string& out) {
    EXPECT_EQ(to_hex(x25519_fn(from_hex(scalar), from_hex(u))), out);
    uint8_t alt[32];
    // X25519 selects a build for this processor; the direct call makes sure the base-instruction
    // build meets each vector as well.
    curve25519_x25519_byte_alt(alt, from_hex(scalar).data(), from_hex(u).data());
    EXPECT_EQ(to_hex(alt, 32), out);
  };
  check("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
        "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
        "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552");
  check("4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
        "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
        "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957");

  const Bytes alice = from_hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  const Bytes bob = from_hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  Bytes alice_pub(32), bob_pub(32);
  X25519_public_from_private(alice_pub.data(), alice.data());
  X25519_public_from_private(bob_pub.data(), bob.data());
  EXPECT_EQ(to_hex(alice_pub), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(to_hex(bob_pub), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  const char* shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
  // Each side combines its own private key with the other's public key, and both must reach the
  // published secret.
  EXPECT_EQ(to_hex(x25519_fn(alice, bob_pub)), shared);
  EXPECT_EQ(to_hex(x25519_fn(bob, alice_pub)), shared);

  // Placed after the built-in vectors, so those are checked whether or not the vector files are
  // present.
  REQUIRE_VECTORS();
  const auto records = crypto_test::load_records("asymmetric/X25519/rfc7748.txt");
  // Without this an empty record list would let the loop below pass with nothing checked.
  EXPECT_FALSE(records.empty());
  for (const auto& r : records) check(r.at("INPUT_SCALAR"), r.at("INPUT_U"), r.at("OUTPUT_U"));
}

// RFC 7748 5.2: k = u = 9, then (k, u) = (X25519(k, u), k) repeatedly.
std::string iterate_x25519(int rounds) {
  Bytes k = small(9), u = small(9);
  for (int i = 0; i < rounds; i++) {
    Bytes r = x25519_fn(k, u);
    // u has to take the old k before k is overwritten. After one round k is X25519(9, 9) and u is
    // still 9, because both started there.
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
  // The DISABLED_ prefix makes GoogleTest pass over this test unless disabled tests are asked for.
  // Each round depends on the one before, so the million ladders cannot be split up.
  EXPECT_EQ(iterate_x25519(1000000), "7c3911e0ab2586fd864497297e575e6f3bc601c0883c30df5f4dd2d24f665424");
}

TEST(X25519Kernels, BuildsAgreeClampAndAllowInPlace) {
  const bool mulx = cpu_has_mulx();
  for (uint32_t i = 0; i < 48; i++) {
    const Bytes scalar = pattern(32, i);
    const Bytes u = pattern(32, 1000 + i);
    // alt is the base-instruction build and plain the MULX one. The base_ pair comes from the
    // fixed-base functions, and nine_ladder from the general ladder run on u = 9.
    uint8_t alt[32], plain[32], base_alt[32], base_plain[32], nine_ladder[32];
    curve25519_x25519_byte_alt(alt, scalar.data(), u.data());
    curve25519_x25519base_byte_alt(base_alt, scalar.data());
    curve25519_x25519_byte_alt(nine_ladder, scalar.data(), small(9).data());
    // The fixed-base function takes a different route to the same value: multiplying the base
    // point must equal the general ladder at u = 9.
    EXPECT_EQ(to_hex(base_alt, 32), to_hex(nine_ladder, 32)) << i;
    if (mulx) {
      curve25519_x25519_byte(plain, scalar.data(), u.data());
      curve25519_x25519base_byte(base_plain, scalar.data());
      EXPECT_EQ(to_hex(plain, 32), to_hex(alt, 32)) << i;
      EXPECT_EQ(to_hex(base_plain, 32), to_hex(base_alt, 32)) << i;
    }
    // The clamped bits of the scalar and bit 255 of u are never read.
    Bytes scalar2 = scalar, u2 = u;
    // 0x07 flips bits 0 to 2 of the scalar and 0xc0 flips bits 254 and 255, the five bits that
    // clamping overwrites. 0x80 flips bit 255 of u. A result that moved would show one of them
    // being used.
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
    // The output overlaps u here and the scalar further down. A kernel that wrote output before it
    // had finished reading its inputs would give a different result.
    X25519(in_place.data(), scalar.data(), in_place.data());
    EXPECT_EQ(to_hex(in_place), to_hex(alt, 32)) << i;
    in_place = scalar;
    X25519_public_from_private(in_place.data(), in_place.data());
    EXPECT_EQ(to_hex(in_place), to_hex(base_alt, 32)) << i;
  }
  // Every output is below p; the zero scalar gives the u of 2^254 B.
  uint8_t out[32];
  // Clamping zero clears the low three bits and sets bit 254, which yields the scalar 2^254. The
  // right-hand side passes that scalar directly, and clamping leaves it as it is.
  curve25519_x25519base_byte_alt(out, small(0).data());
  EXPECT_EQ(to_hex(out, 32), to_hex(x25519_fn(pow2(254), small(9))));
}

TEST(X25519Kernels, SmallOrderAndNonCanonicalPoints) {
  // Clamping makes any scalar a multiple of 8, so a point whose order divides 8 goes to zero under
  // it. The particular pattern therefore does not matter for the failing rows.
  const Bytes scalar = pattern(32, 7);
  struct Case {
    const char* what;
    Bytes u;
    Bytes same_as;  // empty: the result is zero and X25519 fails
  };
  // 2^255 - 1 is p + 18, so the ladder must treat it as u = 18. In the same way p and p + 1 stand
  // for 0 and 1 and have to fail as those do.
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
      // A failed call still fills the buffer, with zeros, so the caller is not left with stale
      // bytes.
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
    // Clamping would clear bits 0 to 2, set bit 254 and clear bit 255. The stored key holds the
    // opposite in all five places: low bits 111 and top bits 10.
    EXPECT_EQ(priv[0] & 0x07, 0x07);
    EXPECT_EQ(priv[31] & 0xc0, 0x80);
    // Clamping overwrites the inverted bits, so the stored key must still lead to the public key
    // that came with it, here and in OpenSSL.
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
    // i = 0 gives p + 2 and i = 16 gives p + 18 = 2^255 - 1, the last value below bit 255. From i
    // = 24 on the sum sets bit 255, which is ignored: p + 26 is 2^255 + 7 and is read as 7.
    if (i % 8 == 0) u = le_add(kP, small(i + 2));  // non-canonical u
    const Bytes mine = x25519_fn(scalar, u);
    Bytes pub(32);
    X25519_public_from_private(pub.data(), scalar.data());
    EXPECT_EQ(to_hex(mine), to_hex(oracle::x25519(scalar, u))) << i;
    EXPECT_EQ(to_hex(pub), to_hex(oracle::x25519_public(scalar))) << i;
    // The script splits this line at the space, and its output has to match the text in ours:
    // shared value, space, public key.
    lines.push_back(to_hex(scalar) + " " + to_hex(u));
    ours.push_back(to_hex(mine) + " " + to_hex(pub));
  }
  // The OpenSSL comparisons above are complete by now and do not depend on the noble module being
  // installed.
  REQUIRE_ORACLE("@noble/curves");
  const auto theirs = crypto_test::run_node(noble_script(
      "x25519", lines,
      "const [k,u]=l.split(' ').map(h);console.log(x(x25519.scalarMult(k,u))+' '+x(x25519.getPublicKey(k)));"));
  EXPECT_EQ(theirs, ours);
}

// --- Field arithmetic -------------------------------------------------------

TEST(Curve25519Field, InversionEdgesAndOracle) {
  struct Case {
    const char* what;
    Bytes a;
    Bytes want;
  };
  // Zero has no inverse and is expected to map to zero, as is p, its other representation. 2^256 -
  // 1 equals 2p + 37, so that row asks for the inverse of 37 from an input more than twice as
  // large as p.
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
    // Clearing bit 255 keeps a below 2^255, so that a + p further down still fits in four words.
    a[31] &= 0x7f;
    uint64_t z[4], z2[4];
    curve25519_inv_p25519(z, words_of(a).data());
    EXPECT_EQ(to_hex(bytes_of_words(z, 4)), to_hex(oracle::mod_inverse_le(a, kP))) << i;
    curve25519_inv_p25519(z2, words_of(le_add(a, kP)).data());  // a + p < 2^256
    // a and a + p are the same residue, so the inverse must come out in one fully reduced form for
    // both.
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
  // The results are weakly reduced: they fit 256 bits but may be p or more. 2^255 + 2^255
  // overflows by 2^256, which folds back as 38. 2p + 2p leaves 2^256 - 76 after the overflow, and
  // adding 38 gives 2p again instead of 0. 0 - 1 wraps to 2^256 - 1, and taking off 38 gives 2p -
  // 1.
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
    // The products leave p and p + 18 unreduced as well, so callers of mul must not take its
    // output for a canonical value.
    if (c.op == '*') mul<PortableProducts>(z, c.a.data(), c.b.data());
    EXPECT_EQ(to_hex(bytes_of_words(z, 4)), to_hex(c.want)) << c.what;
  }
  // Comes after the table, which needs no special instructions. Everything below calls
  // MulxProducts and would stop on an illegal instruction on a processor without them.
  if (!cpu_has_mulx()) GTEST_SKIP() << "no BMI2 and ADX here";
  for (uint32_t i = 0; i < 400; i++) {
    Words a = words_of(pattern(32, i)), b = words_of(pattern(32, 5000 + i));
    // Every fifth a and every seventh b is 2^256 - 1, the input with the longest carries. At
    // multiples of 35 both are, which gives the largest possible product.
    if (i % 5 == 0) a = words_of(minus_one(Bytes(32, 0)));
    if (i % 7 == 0) b = words_of(minus_one(Bytes(32, 0)));
    // The array sizes are the contract of each function: five words for a folded product, eight
    // for a full one, four for a reduced one. Comparing the words and not the residues makes both
    // builds return the same representation.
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
    uint64_t r1[4], r2[4], q1[4], q2[4];
    PortableProducts::mul_reduce(r1, a.data(), b.data());
    MulxProducts::mul_reduce(r2, a.data(), b.data());
    PortableProducts::sqr_reduce(q1, a.data());
    MulxProducts::sqr_reduce(q2, a.data());
    ASSERT_EQ(memcmp(r1, r2, sizeof(r1)), 0) << i;
    ASSERT_EQ(memcmp(q1, q2, sizeof(q1)), 0) << i;
  }
}

// --- Ed25519 and Ed25519ph --------------------------------------------------

struct Ed25519Keys {
  // The private key is 64 bytes: the 32-byte seed followed by the public key.
  Bytes pub = Bytes(32), priv = Bytes(64);
};

Ed25519Keys ed25519_keys(const Bytes& seed) {
  Ed25519Keys k;
  ED25519_keypair_from_seed(k.pub.data(), k.priv.data(), seed.data());
  return k;
}

// Failure is recorded as a test failure, yet a 64-byte buffer still comes back, so callers can
// compare it without a length check.
Bytes ed25519_sign(const Bytes& priv, const Bytes& msg) {
  Bytes sig(64);
  EXPECT_EQ(ED25519_sign(sig.data(), msg.data(), msg.size(), priv.data()), 1);
  return sig;
}

bool ed25519_verify(const Bytes& pub, const Bytes& sig, const Bytes& msg) {
  return ED25519_verify(msg.data(), msg.size(), sig.data(), pub.data()) == 1;
}

Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// RFC 8032 7.1 and 7.3, then the 1024 signatures of the sign.input file; each
// is made and checked by both kernel builds.
TEST(Ed25519Vectors, Rfc8032AndSignInput) {
  struct Case {
    std::string seed, pub, msg, sig;
  };
  std::vector<Case> cases = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe2"
       "4"
       "655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302a"
       "eeb00d291612bb0c00"},
      {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed2"
       "8dc027beceea1ec40a"},
  };
  // Captures cases by reference, so the second call below runs on whatever the vector file has put
  // there by then.
  auto check_all = [&] {
    for (const auto& c : cases) {
      const Ed25519Keys k = ed25519_keys(from_hex(c.seed));
      // A failed ASSERT leaves this lambda alone: the remaining cases are passed over, but the
      // test goes on with the Ed25519ph vector.
      ASSERT_EQ(to_hex(k.pub), c.pub);
      ASSERT_EQ(to_hex(k.priv), c.seed + c.pub);
      const Bytes msg = from_hex(c.msg);
      ASSERT_EQ(to_hex(ed25519_sign(k.priv, msg)), c.sig) << c.msg;
      ASSERT_TRUE(ed25519_verify(k.pub, from_hex(c.sig), msg)) << c.msg;
      // Ed25519 signatures are deterministic, so the base-instruction build has to produce the
      // same bytes and not merely a signature that verifies.
      with_alt_builds([&] {
        EXPECT_EQ(to_hex(ed25519_keys(from_hex(c.seed)).pub), c.pub);
        EXPECT_EQ(to_hex(ed25519_sign(k.priv, msg)), c.sig) << c.msg;
        EXPECT_TRUE(ed25519_verify(k.pub, from_hex(c.sig), msg)) << c.msg;
      });
    }
  };
  check_all();

  // Ed25519ph of "abc", empty context.
  const Ed25519Keys k = ed25519_keys(from_hex("833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42"));
  EXPECT_EQ(to_hex(k.pub), "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf");
  uint8_t digest[64], sig[64];
  // Ed25519ph signs the SHA-512 digest of the message, so the caller hashes first and passes 64
  // bytes.
  SHA512(reinterpret_cast<const uint8_t*>("abc"), 3, digest);
  ASSERT_EQ(ED25519ph_sign_digest(sig, digest, k.priv.data(), nullptr, 0), 1);
  EXPECT_EQ(to_hex(sig, 64),
            "98a70222f0b8121aa9d30f813d683f809e462b469c7ff87639499bb94e6dae4131f85042463c2a355a2003d062adf5aaa10b8c61e6"
            "36062aaad11c2a26083406");
  EXPECT_EQ(ED25519ph_verify_digest(digest, sig, k.pub.data(), nullptr, 0), 1);

  REQUIRE_VECTORS();
  cases.clear();
  std::ifstream in(crypto_test::vector_dir() + "/asymmetric/Ed25519/sign.input");
  std::string line;
  while (std::getline(in, line)) {
    // secret||public : public : message : signature||message :
    std::vector<std::string> f;
    std::stringstream fields(line);
    for (std::string x; std::getline(fields, x, ':');) f.push_back(x);
    // The colon at the end of a line adds no fifth field, because getline yields nothing after it.
    // An empty message still counts as an empty third field, so a complete line gives four.
    ASSERT_GE(f.size(), 4u) << line;
    // The first field is seed and public key together, so its first 64 hex digits are the seed.
    // The fourth has the message appended to the signature, whose 64 bytes are the first 128
    // digits.
    cases.push_back({f[0].substr(0, 64), f[1], f[2], f[3].substr(0, 128)});
  }
  // A file that is absent or cut short would otherwise pass with fewer cases, or none.
  EXPECT_EQ(cases.size(), 1024u);
  check_all();
}

// The range check on S, the strict decoding of A, and R compared as the
// canonical encoding of the recomputed point. Under the identity as public key
// R' = [S]B, which lets a table reach the exact boundaries.
TEST(Ed25519, RejectsMalformedSignaturesAndKeys) {
  // The identity has x = 0 and y = 1, so its encoding is the number 1. As a public key it makes
  // the hash term vanish, whatever the message.
  const Bytes identity = small(1);
  const Bytes base = from_hex("5866666666666666666666666666666666666666666666666666666666666666");
  Bytes minus_base = base;
  // Bit 255 of an encoding is the sign of x, so setting it turns B into -B while y stays the same.
  minus_base[31] |= 0x80;
  const Bytes msg = from_hex("72");
  const Ed25519Keys k = ed25519_keys(from_hex("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb"));
  const Bytes good = ed25519_sign(k.priv, msg);
  const Bytes r(good.begin(), good.begin() + 32), s(good.begin() + 32, good.end());
  Bytes top_bits = s;
  // 0x20 in byte 31 is bit 253, which is above any scalar below n.
  top_bits[31] |= 0x20;
  Bytes y_one_negative = identity;
  y_one_negative[31] |= 0x80;
  struct Case {
    const char* what;
    Bytes pub, sig;
    bool valid;
  };
  // With the identity as key, S = n - 1 gives [n - 1]B = -B and must be accepted. S = n gives the
  // identity, so the equation would hold, and the range check is what refuses it. R written as p +
  // 1 is the identity modulo p, but it differs from the canonical bytes and fails.
  const Case cases[] = {
      {"the signature itself", k.pub, good, true},
      {"S + n", k.pub, cat(r, le_add(s, kN)), false},
      {"S with bit 253 set", k.pub, cat(r, top_bits), false},
      {"S = 1 under the identity", identity, cat(base, small(1)), true},
      {"S = n - 1 under the identity", identity, cat(minus_base, minus_one(kN)), true},
      {"S = n under the identity", identity, cat(identity, kN), false},
      {"S = 0, R the identity", identity, cat(identity, small(0)), true},
      {"S = 0, R the identity encoded as p + 1", identity, cat(le_add(kP, small(1)), small(0)), false},
      {"public y = p", kP, cat(identity, small(0)), false},
      {"public y = 2^255 - 1", minus_one(pow2(255)), cat(identity, small(0)), false},
      // The identity again, but encoded with y = p + 1: were the key read modulo p,
      // R' = [1]B - [k]A = B would match R = B.
      {"public y = p + 1, S = 1, R = B", le_add(kP, small(1)), cat(base, small(1)), false},
      {"public y = 1 with the sign bit (x = 0)", y_one_negative, cat(identity, small(0)), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ed25519_verify(c.pub, c.sig, msg), c.valid) << c.what;
    with_alt_builds([&] { EXPECT_EQ(ed25519_verify(c.pub, c.sig, msg), c.valid) << c.what; });
  }
  // An invalid signature is a plain false result: none of the refusals above may leave a record in
  // the error queue.
  crypto_test::expect_no_error();
  // Any changed byte of R, S, the key or the message breaks the signature.
  for (size_t i = 0; i < 64; i += 7) {
    Bytes sig = good;
    sig[i] ^= 0x01;
    EXPECT_FALSE(ed25519_verify(k.pub, sig, msg)) << i;
  }
  for (size_t i = 0; i < 32; i += 5) {
    Bytes pub = k.pub;
    pub[i] ^= 0x10;
    // The altered key may fail to decode or may decode to another point; both have to end in a
    // refusal.
    EXPECT_FALSE(ed25519_verify(pub, good, msg)) << i;
  }
  EXPECT_FALSE(ed25519_verify(k.pub, good, from_hex("73")));
  EXPECT_FALSE(ed25519_verify(k.pub, good, from_hex("7200")));
}

// Only canonical encodings of curve points decode: y >= p is refused even where
// y mod p is a coordinate, as is a sign bit for x = 0. Both builds agree.
TEST(Ed25519PointDecoding, CanonicalEncodingsOnly) {
  const Words p = words_of(kP);
  // A square root of -1 modulo p. With y = 0 the curve equation becomes -x^2 = 1, so this is the x
  // to expect there; it is even, which matches sign 0.
  const Words sqrt_m1 = {0xc4ee1b274a0ea0b0, 0x2f431806ad2fe478, 0x2b4d00993dfbd7a7, 0x2b8324804fc1df0b};
  // Computes p - x word by word, with the borrow carried by hand. x must be from 1 to p - 1: zero
  // would give p, which is not a reduced value, and the calls below pass nonzero coordinates.
  auto negate = [&](const Words& x) {
    Words out(4);
    uint64_t borrow = 0;
    for (int i = 0; i < 4; i++) {
      out[i] = p[i] - x[i] - borrow;
      // With equal words the subtraction borrows only when a borrow came in, hence the second
      // condition.
      borrow = (p[i] < x[i] || (p[i] == x[i] && borrow != 0)) ? 1 : 0;
    }
    return out;
  };
  auto with_sign = [](Bytes c) {
    c[31] |= 0x80;
    return c;
  };
  const Words zero(4, 0);
  struct Row {
    const char* what;
    Bytes c;
    bool valid;
    Words x;  // when valid
  };
  const Row rows[] = {
      {"y = 1", small(1), true, zero},
      {"y = 1, sign 1 (x = 0)", with_sign(small(1)), false, {}},
      {"y = p - 1", minus_one(kP), true, zero},
      {"y = p - 1, sign 1 (x = 0)", with_sign(minus_one(kP)), false, {}},
      {"y = 0", small(0), true, sqrt_m1},
      {"y = 0, sign 1", with_sign(small(0)), true, negate(sqrt_m1)},
      {"y = p", kP, false, {}},
      {"y = p, sign 1", with_sign(kP), false, {}},
      {"y = p + 1", le_add(kP, small(1)), false, {}},
      {"y = p + 1, sign 1", with_sign(le_add(kP, small(1))), false, {}},
      {"y = 2^255 - 1", minus_one(pow2(255)), false, {}},
      {"y = 2^255 - 1, sign 1", with_sign(minus_one(pow2(255))), false, {}},
  };
  std::vector<uint64_t (*)(uint64_t*, const uint8_t*)> builds = {edwards25519_decode_alt};
  // The MULX decoder may run only where the processor has the instructions, so the list of builds
  // grows at run time.
  if (cpu_has_mulx()) builds.push_back(edwards25519_decode);
  for (const auto decode : builds) {
    SCOPED_TRACE(decode == edwards25519_decode ? "MULX build" : "base build");
    for (const Row& row : rows) {
      uint64_t z[8];
      // The decoder returns 0 for success and 1 for a refused encoding, the reverse of the 1 for
      // success used by the signing functions.
      ASSERT_EQ(decode(z, row.c.data()), row.valid ? 0u : 1u) << row.what;
      if (!row.valid) continue;
      EXPECT_EQ(Words(z, z + 4), row.x) << row.what;
      Bytes again(32);
      edwards25519_encode(again.data(), z);
      // Encoding the decoded point must restore the input bytes, sign bit included, which shows
      // that y and the parity of x were both kept.
      EXPECT_EQ(again, row.c) << row.what;
    }
    // The base point: x even under sign 0, p - x under sign 1.
    const Bytes base = from_hex("5866666666666666666666666666666666666666666666666666666666666666");
    uint64_t b[8], minus_b[8];
    ASSERT_EQ(decode(b, base.data()), 0u);
    ASSERT_EQ(decode(minus_b, with_sign(base).data()), 0u);
    EXPECT_EQ(b[0] & 1, 0u);
    // p is odd, so for nonzero x the values x and p - x differ in parity. That is how a single
    // sign bit picks between the two.
    EXPECT_EQ(Words(minus_b, minus_b + 4), negate(Words(b, b + 4)));
  }
  // Random strings: the builds agree, about half have no square root, and
  // every valid one encodes back to itself.
  int valid = 0;
  for (uint32_t seed = 0; seed < 200; seed++) {
    const Bytes c = pattern(32, 9000 + seed);
    uint64_t z[8], z_alt[8];
    const uint64_t flag = edwards25519_decode_alt(z_alt, c.data());
    if (cpu_has_mulx()) {
      ASSERT_EQ(edwards25519_decode(z, c.data()), flag) << seed;
      if (flag == 0) {
        // All eight words are compared, both coordinates, but only for valid input; for a refused
        // one the returned flags are what must agree.
        EXPECT_EQ(Words(z, z + 8), Words(z_alt, z_alt + 8)) << seed;
      }
    }
    if (flag != 0) continue;
    valid++;
    Bytes again(32);
    edwards25519_encode(again.data(), z_alt);
    EXPECT_EQ(again, c) << seed;
  }
  // Around 100 of the 200 strings should decode. The wide bounds leave room for chance and catch a
  // decoder that accepts or refuses nearly everything.
  EXPECT_GT(valid, 60);
  EXPECT_LT(valid, 140);
}

// The oldest and the newest queued record as (library, reason), then clears
// the queue; empty when nothing was queued.
std::vector<std::pair<int, int>> drain_errors() {
  std::vector<std::pair<int, int>> out;
  // With a single record queued both calls return that same record, so one error shows up as two
  // equal entries. Records between the oldest and the newest are not seen.
  for (const uint32_t e : {ERR_peek_error(), ERR_peek_last_error()}) {
    if (e != 0) out.emplace_back(ERR_GET_LIB(e), ERR_GET_REASON(e));
  }
  ERR_clear_error();
  return out;
}

TEST(Ed25519, ContextStringsAndVariants) {
  using Errors = std::vector<std::pair<int, int>>;
  // Two equal entries fit a queue holding a single record. null_context has different ends, so at
  // least two records must have been queued: first the null argument, last the failed step.
  const Errors step_failed = {{ERR_LIB_CRYPTO, ERR_R_CRYPTO_LIB}, {ERR_LIB_CRYPTO, ERR_R_CRYPTO_LIB}};
  const Errors null_context = {{ERR_LIB_CRYPTO, ERR_R_NULL_ARGUMENT}, {ERR_LIB_CRYPTO, ERR_R_CRYPTO_LIB}};
  const Ed25519Keys k = ed25519_keys(pattern(32, 1));
  const Bytes digest = pattern(64, 2);
  // One byte longer than the longest context allowed, 255, so the table can test both sides of the
  // limit.
  const Bytes long_context = pattern(256, 3);
  struct Case {
    const char* what;
    int variant;
    const uint8_t* context;
    size_t context_len;
    Errors errors;  // oldest and newest record; empty: signs and verifies
  };
  const Case cases[] = {
      {"Ed25519ph, 255 bytes", 2, long_context.data(), 255, {}},
      {"Ed25519ph, empty with a null pointer", 2, nullptr, 0, {}},
      {"Ed25519ph, 256 bytes", 2, long_context.data(), 256, step_failed},
      {"Ed25519ph, one byte at a null pointer", 2, nullptr, 1, null_context},
      {"Ed25519 with a context", 0, long_context.data(), 1, step_failed},
  };
  for (const auto& c : cases) {
    // The fill value shows whether a refused signing touched the output; the last check in the
    // loop compares against it.
    Bytes sig(64, 0xaa);
    const int signed_ok =
        ed25519_sign_internal(c.variant, sig.data(), digest.data(), 64, k.priv.data(), c.context, c.context_len);
    EXPECT_EQ(drain_errors(), c.errors) << c.what;
    // After a refused signing an all-zero signature, whose S passes the range
    // check that comes before the context check.
    const Bytes checked = c.errors.empty() ? sig : Bytes(64, 0);
    // The same expected errors are applied to verification, so signing and verifying must refuse a
    // bad context in the same way.
    const int verified =
        ed25519_verify_internal(c.variant, digest.data(), 64, checked.data(), k.pub.data(), c.context, c.context_len);
    EXPECT_EQ(drain_errors(), c.errors) << c.what;
    EXPECT_EQ(signed_ok, c.errors.empty()) << c.what;
    EXPECT_EQ(verified, c.errors.empty()) << c.what;
    if (!c.errors.empty()) {
      EXPECT_EQ(sig, Bytes(64, 0xaa)) << c.what << ": written on failure";
    }
  }

  // An empty Ed25519ph context still separates the variants, and a changed
  // context or digest breaks the signature.
  Bytes ph(64), pure = ed25519_sign(k.priv, digest), ph_ctx(64);
  ASSERT_EQ(ED25519ph_sign_digest(ph.data(), digest.data(), k.priv.data(), nullptr, 0), 1);
  ASSERT_EQ(ED25519ph_sign_digest(ph_ctx.data(), digest.data(), k.priv.data(), long_context.data(), 5), 1);
  EXPECT_NE(ph, pure);
  EXPECT_FALSE(ed25519_verify(k.pub, ph, digest));
  EXPECT_EQ(ED25519ph_verify_digest(digest.data(), pure.data(), k.pub.data(), nullptr, 0), 0);
  // Signed with the first five bytes of the context and checked with four, so even a shared prefix
  // must not verify.
  EXPECT_EQ(ED25519ph_verify_digest(digest.data(), ph_ctx.data(), k.pub.data(), long_context.data(), 4), 0);
  Bytes other_digest = digest;
  other_digest[63] ^= 1;
  EXPECT_EQ(ED25519ph_verify_digest(other_digest.data(), ph.data(), k.pub.data(), nullptr, 0), 0);
  with_alt_builds([&] {
    Bytes again(64);
    ED25519ph_sign_digest(again.data(), digest.data(), k.priv.data(), long_context.data(), 5);
    EXPECT_EQ(again, ph_ctx);
  });
}

// A private key whose second half is not the public key of its seed must not
// sign under that half: two signatures with one nonce and two different k
// would give the secret scalar away.
TEST(Ed25519, StoredPublicHalfIsNotTrusted) {
  const Ed25519Keys k = ed25519_keys(pattern(32, 9));
  const Ed25519Keys other = ed25519_keys(pattern(32, 10));
  Bytes mismatched = k.priv;
  // Keeps the seed of one key and stores the public half of another behind it.
  std::copy(other.pub.begin(), other.pub.end(), mismatched.begin() + 32);
  const Bytes msg = crypto_test::bytes_of("certificate");
  const Bytes sig = ed25519_sign(mismatched, msg);
  // Equality with the signature of the intact key shows that the stored half has no influence on
  // the result.
  EXPECT_EQ(sig, ed25519_sign(k.priv, msg));
  EXPECT_TRUE(ed25519_verify(k.pub, sig, msg));
  EXPECT_FALSE(ed25519_verify(other.pub, sig, msg));
}

TEST(Ed25519, AgreesWithOpenSSLAndNoble) {
  std::vector<std::string> lines, ours;
  for (uint32_t i = 0; i < 48; i++) {
    const Bytes seed = pattern(32, 700 + i);
    // Lengths run from 0 to 235 bytes, so the messages include an empty one and some longer than a
    // 128-byte SHA-512 block.
    const Bytes msg = pattern(i * 5, 800 + i);
    // Every fourth context is empty; the others are as long as i, up to 47 bytes.
    const Bytes context = pattern(i % 4 == 0 ? 0 : i, 900 + i);
    const Ed25519Keys k = ed25519_keys(seed);
    const Bytes sig = ed25519_sign(k.priv, msg);
    EXPECT_EQ(to_hex(k.pub), to_hex(oracle::ed25519_public(seed))) << i;
    EXPECT_EQ(to_hex(sig), to_hex(oracle::ed25519_sign(seed, msg))) << i;
    EXPECT_TRUE(oracle::ed25519_verify(k.pub, sig, msg)) << i;
    uint8_t digest[64];
    SHA512(msg.data(), msg.size(), digest);
    Bytes ph(64);
    ED25519ph_sign_digest(ph.data(), digest, k.priv.data(), context.data(), context.size());
    Bytes wrong = sig;
    // i stays below 48, so the changed byte lies in R for the first 32 rounds and in S for the
    // rest. Each line of ours therefore ends in false.
    wrong[i % 64] ^= 4;
    lines.push_back(to_hex(seed) + " " + to_hex(msg) + " " + to_hex(context) + " " + to_hex(wrong) + " " +
                    to_hex(k.pub));
    ours.push_back(to_hex(k.pub) + " " + to_hex(sig) + " " + to_hex(ph) + " false");
  }
  REQUIRE_ORACLE("@noble/curves");
  // zip215:false asks noble for its strict verification rules. noble hashes the message itself for
  // ed25519ph, so it gets the message where our call gets the digest.
  const auto theirs = crypto_test::run_node(noble_script(
      "ed25519,ed25519ph", lines,
      "const [seed,msg,ctx,wrong,pub]=l.split(' ').map(h);"
      "console.log([x(ed25519.getPublicKey(seed)),x(ed25519.sign(msg,seed)),x(ed25519ph.sign(msg,seed,{context:ctx})),"
      "String(ed25519.verify(wrong,msg,pub,{zip215:false}))].join(' '));"));
  EXPECT_EQ(theirs, ours);
}

// --- Key methods --------------------------------------------------------------

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

PkeyPtr private_key(const EVP_PKEY_ASN1_METHOD* method, const Bytes& raw) {
  PkeyPtr pkey(EVP_PKEY_new(), EVP_PKEY_free);
  // Sets the method directly instead of going through a key type, so the caller chooses the exact
  // method table, the Ed25519ph one included.
  evp_pkey_set_method(pkey.get(), method);
  EXPECT_EQ(method->set_priv_raw(pkey.get(), raw.data(), raw.size(), nullptr, 0), 1);
  return pkey;
}

// Holds null when the framework refuses the bytes, so callers that expect a key check the pointer
// first.
PkeyPtr public_key(int type, const Bytes& raw) {
  return PkeyPtr(EVP_PKEY_new_raw_public_key(type, nullptr, raw.data(), raw.size()), EVP_PKEY_free);
}

// One-shot Ed25519 through the framework; *len is the buffer size in and the
// reported length out.
int digest_sign(EVP_PKEY* pkey, uint8_t* sig, size_t* len, const Bytes& msg) {
  EVP_MD_CTX ctx;
  EVP_MD_CTX_init(&ctx);
  // No digest is named because Ed25519 takes the whole message and does its own hashing.
  int ok = EVP_DigestSignInit(&ctx, nullptr, nullptr, nullptr, pkey);
  if (ok) ok = EVP_DigestSign(&ctx, sig, len, msg.data(), msg.size());
  // Runs after a failed init too; the context was initialised first, so there is always a valid
  // state to clean up.
  EVP_MD_CTX_cleanup(&ctx);
  return ok;
}

int digest_verify(EVP_PKEY* pkey, const Bytes& sig, const Bytes& msg) {
  EVP_MD_CTX ctx;
  EVP_MD_CTX_init(&ctx);
  int ok = EVP_DigestVerifyInit(&ctx, nullptr, nullptr, nullptr, pkey);
  if (ok) ok = EVP_DigestVerify(&ctx, sig.data(), sig.size(), msg.data(), msg.size());
  EVP_MD_CTX_cleanup(&ctx);
  return ok;
}

TEST(Ed25519Methods, PureSignAndVerifyLengthsAndErrors) {
  const Bytes seed = pattern(32, 11);
  const Ed25519Keys k = ed25519_keys(seed);
  const Bytes msg = crypto_test::bytes_of("message");
  PkeyPtr priv = private_key(&ed25519_asn1_meth, seed);
  PkeyPtr pub = public_key(EVP_PKEY_ED25519, k.pub);
  ASSERT_TRUE(pub);

  size_t len = 0;
  // The private half is demanded even when only the length is asked for.
  EXPECT_EQ(digest_sign(pub.get(), nullptr, &len, msg), 0) << "length query without a private key";
  crypto_test::expect_error(ERR_LIB_EVP, EVP_R_NOT_A_PRIVATE_KEY);
  EXPECT_EQ(digest_sign(priv.get(), nullptr, &len, msg), 1);
  EXPECT_EQ(len, 64u);
  Bytes sig(100);
  len = 63;
  EXPECT_EQ(digest_sign(priv.get(), sig.data(), &len, msg), 0);
  crypto_test::expect_error(ERR_LIB_EVP, EVP_R_BUFFER_TOO_SMALL);
  // An exact and an oversized buffer: in both cases the reported length must shrink to the 64
  // bytes written.
  for (size_t size : {64u, 100u}) {
    len = size;
    EXPECT_EQ(digest_sign(priv.get(), sig.data(), &len, msg), 1);
    EXPECT_EQ(len, 64u);
    EXPECT_EQ(to_hex(sig.data(), 64), to_hex(ed25519_sign(k.priv, msg)));
  }
  sig.resize(64);
  EXPECT_EQ(digest_verify(pub.get(), sig, msg), 1);
  EXPECT_EQ(digest_verify(priv.get(), sig, msg), 1);
  crypto_test::expect_no_error();
  // Signatures of 63 and 96 bytes, then one of the right length that is wrong: R is zero and S is
  // 2^248, which is in range. Length errors and failed verification must give the same reason.
  for (const Bytes& bad : {Bytes(sig.begin(), sig.end() - 1), cat(sig, small(0)), cat(Bytes(63, 0), Bytes{1})}) {
    EXPECT_EQ(digest_verify(pub.get(), bad, msg), 0) << bad.size();
    crypto_test::expect_error(ERR_LIB_EVP, EVP_R_INVALID_SIGNATURE);
  }

  // Key generation replaces whatever the key held before.
  PkeyPtr generated = public_key(EVP_PKEY_X25519, small(9));
  PkeyCtxPtr gen(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
  ASSERT_EQ(EVP_PKEY_keygen_init(gen.get()), 1);
  // A non-null pointer makes keygen reuse the object it points to. The unique_ptr keeps ownership,
  // and the type check below shows that the X25519 key was replaced.
  EVP_PKEY* out = generated.get();
  ASSERT_EQ(EVP_PKEY_keygen(gen.get(), &out), 1);
  EXPECT_EQ(EVP_PKEY_id(generated.get()), EVP_PKEY_ED25519);
  len = 64;
  ASSERT_EQ(digest_sign(generated.get(), sig.data(), &len, msg), 1);
  uint8_t raw_pub[32];
  size_t raw_len = sizeof(raw_pub);
  ASSERT_EQ(EVP_PKEY_get_raw_public_key(generated.get(), raw_pub, &raw_len), 1);
  EXPECT_TRUE(ed25519_verify(Bytes(raw_pub, raw_pub + 32), sig, msg));
}

int set_context(EVP_PKEY_CTX* ctx, const uint8_t* data, size_t len) {
  CBS cbs;
  CBS_init(&cbs, data, len);
  // The control takes its pointer and length together as one CBS, so the address of a local is
  // passed.
  return EVP_PKEY_CTX_ctrl(ctx, -1, -1, EVP_PKEY_CTRL_SET_ED25519PH_CONTEXT, 0, &cbs);
}

Bytes get_context(EVP_PKEY_CTX* ctx, bool* is_null = nullptr) {
  CBS cbs;
  // Starts from a non-null dummy, so that a null pointer afterwards must have been written by the
  // control call.
  CBS_init(&cbs, reinterpret_cast<const uint8_t*>("x"), 1);
  EXPECT_EQ(EVP_PKEY_CTX_ctrl(ctx, -1, -1, EVP_PKEY_CTRL_GET_ED25519PH_CONTEXT, 0, &cbs), 1);
  if (is_null != nullptr) *is_null = cbs.data == nullptr;
  return cbs.data == nullptr ? Bytes() : Bytes(cbs.data, cbs.data + cbs.len);
}

TEST(Ed25519Methods, PrehashDigestsContextsAndCopies) {
  const Bytes seed = pattern(32, 12);
  const Ed25519Keys k = ed25519_keys(seed);
  PkeyPtr priv = private_key(&ed25519ph_asn1_meth, seed);
  PkeyPtr pub = public_key(EVP_PKEY_ED25519PH, k.pub);
  const Bytes context = pattern(256, 13);
  // Longer than the 64 bytes of a SHA-512 digest, to see how surplus digest bytes are treated.
  const Bytes digest = pattern(100, 14);

  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(priv.get(), nullptr), EVP_PKEY_CTX_free);
  ASSERT_EQ(EVP_PKEY_sign_init(ctx.get()), 1);
  // SHA-512 is the one digest that Ed25519ph is defined with; any other has to be refused.
  EXPECT_EQ(EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()), 0);
  crypto_test::expect_error(ERR_LIB_EVP, EVP_R_COMMAND_NOT_SUPPORTED);
  EXPECT_EQ(EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha512()), 1);
  bool is_null = false;
  EXPECT_EQ(get_context(ctx.get(), &is_null), Bytes());
  EXPECT_TRUE(is_null);
  EXPECT_EQ(set_context(ctx.get(), context.data(), 255), 1);
  EXPECT_EQ(set_context(ctx.get(), context.data() + 1, 256), 0);
  crypto_test::expect_no_error();
  EXPECT_EQ(get_context(ctx.get()), Bytes(context.begin(), context.begin() + 255)) << "kept after a refused set";
  PkeyCtxPtr copy(EVP_PKEY_CTX_dup(ctx.get()), EVP_PKEY_CTX_free);
  ASSERT_TRUE(copy);
  EXPECT_EQ(get_context(copy.get()), get_context(ctx.get()));

  Bytes want(64);
  ASSERT_EQ(ED25519ph_sign_digest(want.data(), digest.data(), k.priv.data(), context.data(), 255), 1);
  Bytes sig(64);
  size_t len = 64;
  // The output buffer is large enough here. The reason refers to the digest, which is one byte
  // short of 64.
  EXPECT_EQ(EVP_PKEY_sign(ctx.get(), sig.data(), &len, digest.data(), 63), 0);
  crypto_test::expect_error(ERR_LIB_EVP, EVP_R_BUFFER_TOO_SMALL);
  for (size_t digest_len : {64u, 100u}) {
    // Cleared between rounds, so the second cannot pass on bytes left by the first.
    std::fill(sig.begin(), sig.end(), 0);
    len = 64;
    // Signing through the duplicate shows that the copied context is really used. A 100-byte
    // digest must give the same signature as 64 bytes, so the surplus is ignored.
    ASSERT_EQ(EVP_PKEY_sign(copy.get(), sig.data(), &len, digest.data(), digest_len), 1);
    EXPECT_EQ(sig, want) << digest_len;
  }

  PkeyCtxPtr verify(EVP_PKEY_CTX_new(pub.get(), nullptr), EVP_PKEY_CTX_free);
  ASSERT_EQ(EVP_PKEY_verify_init(verify.get()), 1);
  size_t query = 0;
  // A public key is accepted at init; the refusal comes when a signature, or just its length, is
  // requested.
  EXPECT_EQ(EVP_PKEY_sign_init(verify.get()), 1);
  EXPECT_EQ(EVP_PKEY_sign(verify.get(), nullptr, &query, digest.data(), 64), 0) << "public key only";
  crypto_test::expect_error(ERR_LIB_EVP, EVP_R_NOT_A_PRIVATE_KEY);
  ASSERT_EQ(EVP_PKEY_verify_init(verify.get()), 1);
  // The signature was made with a 255-byte context, and without one the hashed prefix differs.
  EXPECT_EQ(EVP_PKEY_verify(verify.get(), sig.data(), 64, digest.data(), 64), 0) << "no context set";
  crypto_test::expect_error(ERR_LIB_EVP, EVP_R_INVALID_SIGNATURE);
  ASSERT_EQ(set_context(verify.get(), context.data(), 255), 1);
  EXPECT_EQ(EVP_PKEY_verify(verify.get(), sig.data(), 64, digest.data(), 100), 1);
  // A short digest is reported as an invalid signature when verifying, unlike signing above, which
  // says the buffer is too small.
  EXPECT_EQ(EVP_PKEY_verify(verify.get(), sig.data(), 64, digest.data(), 63), 0);
  crypto_test::expect_error(ERR_LIB_EVP, EVP_R_INVALID_SIGNATURE);
  EXPECT_EQ(set_context(verify.get(), nullptr, 0), 1);
  EXPECT_EQ(get_context(verify.get()), Bytes()) << "length 0 clears";
}

// RFC 8410 documents: what OpenSSL writes parses here, and is written back
// byte for byte; malformed documents are refused.
TEST(Curve25519KeyEncoding, MatchesOpenSSLDocuments) {
  struct Type {
    const char* name;
    int id;
    const EVP_PKEY_ASN1_METHOD* method;
    // Computes the public key with OpenSSL, so the expected documents do not depend on the code
    // under test.
    Bytes (*public_of)(const Bytes&);
  };
  const Type types[] = {
      {"X25519", EVP_PKEY_X25519, &x25519_asn1_meth, oracle::x25519_public},
      {"ED25519", EVP_PKEY_ED25519, &ed25519_asn1_meth, oracle::ed25519_public},
  };
  for (const auto& t : types) {
    for (uint32_t i = 0; i < 4; i++) {
      const Bytes raw = pattern(32, 40 + i);
      const Bytes pub = t.public_of(raw);
      const Bytes spki = oracle::public_key_der(t.name, pub);
      const Bytes pkcs8 = oracle::private_key_der(t.name, raw);

      CBS cbs;
      CBS_init(&cbs, spki.data(), spki.size());
      PkeyPtr parsed(EVP_parse_public_key(&cbs), EVP_PKEY_free);
      ASSERT_TRUE(parsed) << t.name;
      EXPECT_EQ(EVP_PKEY_id(parsed.get()), t.id);
      CBS_init(&cbs, pkcs8.data(), pkcs8.size());
      PkeyPtr parsed_priv(EVP_parse_private_key(&cbs), EVP_PKEY_free);
      ASSERT_TRUE(parsed_priv) << t.name;
      uint8_t got[32];
      size_t got_len = sizeof(got);
      ASSERT_EQ(EVP_PKEY_get_raw_public_key(parsed_priv.get(), got, &got_len), 1);
      // The PKCS #8 document carries the private bytes alone, so the parser has to derive the
      // public key from them.
      EXPECT_EQ(to_hex(got, 32), to_hex(pub)) << t.name << ": public half rebuilt";
      EXPECT_EQ(t.method->pub_cmp(parsed.get(), parsed_priv.get()), 1);

      CBB cbb;
      uint8_t* der = nullptr;
      size_t der_len = 0;
      ASSERT_EQ(CBB_init(&cbb, 64), 1);
      ASSERT_EQ(t.method->pub_encode(&cbb, parsed.get()), 1);
      // CBB_finish hands the buffer over to the caller, which is why it is released with
      // OPENSSL_free after each comparison.
      ASSERT_EQ(CBB_finish(&cbb, &der, &der_len), 1);
      EXPECT_EQ(to_hex(der, der_len), to_hex(spki)) << t.name;
      OPENSSL_free(der);
      ASSERT_EQ(CBB_init(&cbb, 64), 1);
      ASSERT_EQ(t.method->priv_encode(&cbb, parsed_priv.get()), 1);
      ASSERT_EQ(CBB_finish(&cbb, &der, &der_len), 1);
      EXPECT_EQ(to_hex(der, der_len), to_hex(pkcs8)) << t.name;
      OPENSSL_free(der);
    }
    // A 31-byte key and trailing garbage inside the document are refused.
    const Bytes spki = oracle::public_key_der(t.name, pattern(32, 50));
    Bytes short_key = spki;
    short_key.pop_back();
    short_key[1] -= 1;
    short_key[short_key.size() - 32] -= 1;
    CBS cbs;
    CBS_init(&cbs, short_key.data(), short_key.size());
    EXPECT_EQ(EVP_parse_public_key(&cbs), nullptr) << t.name;
    ERR_clear_error();
    // The raw route has to refuse a wrong length as well, not just the document parser.
    EXPECT_EQ(public_key(t.id, pattern(31, 1)).get(), nullptr);
    ERR_clear_error();
  }
}

TEST(X25519Methods, DeriveThroughTheFramework) {
  PkeyCtxPtr gen(EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr), EVP_PKEY_CTX_free);
  ASSERT_EQ(EVP_PKEY_keygen_init(gen.get()), 1);
  // A null pointer makes keygen allocate the key. One generation context serves for both, and each
  // result is handed to a PkeyPtr below.
  EVP_PKEY* a_raw = nullptr;
  EVP_PKEY* b_raw = nullptr;
  ASSERT_EQ(EVP_PKEY_keygen(gen.get(), &a_raw), 1);
  ASSERT_EQ(EVP_PKEY_keygen(gen.get(), &b_raw), 1);
  PkeyPtr a(a_raw, EVP_PKEY_free), b(b_raw, EVP_PKEY_free);
  auto derive = [](EVP_PKEY* own, EVP_PKEY* peer, Bytes* out) {
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new(own, nullptr), EVP_PKEY_CTX_free);
    // Any refused step gives 0. The length query comes next and sizes the output, so the helper
    // assumes no fixed secret length.
    if (EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer) != 1) return 0;
    size_t len = 0;
    if (EVP_PKEY_derive(ctx.get(), nullptr, &len) != 1) return 0;
    out->assign(len, 0);
    return EVP_PKEY_derive(ctx.get(), out->data(), &len);
  };
  Bytes ab, ba;
  ASSERT_EQ(derive(a.get(), b.get(), &ab), 1);
  ASSERT_EQ(derive(b.get(), a.get(), &ba), 1);
  EXPECT_EQ(ab.size(), 32u);
  EXPECT_EQ(ab, ba);
  // u = 1 has small order, so the shared value is zero whatever the private key. Setting the peer
  // succeeds and the derivation is what fails.
  PkeyPtr small_order = public_key(EVP_PKEY_X25519, small(1));
  Bytes zero;
  EXPECT_EQ(derive(a.get(), small_order.get(), &zero), 0);
  crypto_test::expect_error(ERR_LIB_EVP, EVP_R_INVALID_PEER_KEY);
}

PkeyPtr parse_der(EVP_PKEY* (*parse)(CBS*), const Bytes& der) {
  CBS cbs;
  CBS_init(&cbs, der.data(), der.size());
  // Null when the parser refuses the document; the error records stay queued for the caller to
  // inspect or clear.
  return PkeyPtr(parse(&cbs), EVP_PKEY_free);
}

// Derivation buffers and failures; a generated key through its document.
TEST(X25519Methods, DeriveBuffersAndGeneratedKeyDocument) {
  const Bytes priv = pattern(32, 60);
  Bytes pub(32);
  X25519_public_from_private(pub.data(), priv.data());
  PkeyPtr own = private_key(&x25519_asn1_meth, priv);
  // Any 32 bytes are a usable X25519 public key, so a pattern can stand in for a peer.
  PkeyPtr peer = public_key(EVP_PKEY_X25519, pattern(32, 61));
  const Bytes want = x25519_fn(priv, pattern(32, 61));

  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(own.get(), nullptr), EVP_PKEY_CTX_free);
  ASSERT_EQ(EVP_PKEY_derive_init(ctx.get()), 1);
  Bytes out(64, 0xaa);
  size_t len = 0;
  // The length is 0 as well, yet the missing peer is the error reported, so that check comes
  // before the one on the buffer.
  EXPECT_EQ(EVP_PKEY_derive(ctx.get(), out.data(), &len), 0) << "no peer";
  crypto_test::expect_error(ERR_LIB_EVP, EVP_R_KEYS_NOT_SET);
  ASSERT_EQ(EVP_PKEY_derive_set_peer(ctx.get(), peer.get()), 1);
  EXPECT_EQ(EVP_PKEY_derive(ctx.get(), nullptr, &len), 1);
  EXPECT_EQ(len, 32u);
  len = 31;
  EXPECT_EQ(EVP_PKEY_derive(ctx.get(), out.data(), &len), 0);
  crypto_test::expect_error(ERR_LIB_EVP, EVP_R_BUFFER_TOO_SMALL);
  len = 64;
  ASSERT_EQ(EVP_PKEY_derive(ctx.get(), out.data(), &len), 1);
  EXPECT_EQ(len, 32u);
  EXPECT_EQ(to_hex(out.data(), 32), to_hex(want));
  // The buffer is twice the needed size, and the byte just after the secret must keep its fill
  // value.
  EXPECT_EQ(out[32], 0xaa) << "wrote past the secret";

  PkeyPtr zero_peer = public_key(EVP_PKEY_X25519, Bytes(32, 0));
  ASSERT_EQ(EVP_PKEY_derive_set_peer(ctx.get(), zero_peer.get()), 1);
  len = 32;
  EXPECT_EQ(EVP_PKEY_derive(ctx.get(), out.data(), &len), 0);
  crypto_test::expect_error(ERR_LIB_EVP, EVP_R_INVALID_PEER_KEY);
  // The buffer held a real shared secret from the call above; the failed call must have
  // overwritten it with zeros.
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 32), Bytes(32, 0));

  PkeyPtr public_only = public_key(EVP_PKEY_X25519, pub);
  PkeyCtxPtr pub_ctx(EVP_PKEY_CTX_new(public_only.get(), nullptr), EVP_PKEY_CTX_free);
  ASSERT_EQ(EVP_PKEY_derive_init(pub_ctx.get()), 1);
  // Setting the peer works with a public-only key; the missing private half shows up at the
  // derivation.
  ASSERT_EQ(EVP_PKEY_derive_set_peer(pub_ctx.get(), peer.get()), 1);
  EXPECT_EQ(EVP_PKEY_derive(pub_ctx.get(), out.data(), &len), 0);
  crypto_test::expect_error(ERR_LIB_EVP, EVP_R_NOT_A_PRIVATE_KEY);
  uint8_t raw[32];
  size_t raw_len = sizeof(raw);
  EXPECT_EQ(x25519_asn1_meth.get_pub_raw(public_only.get(), raw, &raw_len), 1);
  EXPECT_EQ(x25519_asn1_meth.get_priv_raw(public_only.get(), raw, &raw_len), 0);
  crypto_test::expect_error(ERR_LIB_EVP, EVP_R_NOT_A_PRIVATE_KEY);

  // A generated key survives its own document with the stored bit pattern.
  PkeyCtxPtr gen(EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr), EVP_PKEY_CTX_free);
  ASSERT_EQ(EVP_PKEY_keygen_init(gen.get()), 1);
  EVP_PKEY* generated_raw = nullptr;
  ASSERT_EQ(EVP_PKEY_keygen(gen.get(), &generated_raw), 1);
  PkeyPtr generated(generated_raw, EVP_PKEY_free);
  CBB cbb;
  uint8_t* der = nullptr;
  size_t der_len = 0;
  ASSERT_EQ(CBB_init(&cbb, 64), 1);
  ASSERT_EQ(x25519_asn1_meth.priv_encode(&cbb, generated.get()), 1);
  ASSERT_EQ(CBB_finish(&cbb, &der, &der_len), 1);
  // Bytes copies the encoding, so der can be released right after the parse.
  PkeyPtr back = parse_der(EVP_parse_private_key, Bytes(der, der + der_len));
  OPENSSL_free(der);
  ASSERT_TRUE(back);
  uint8_t before[32], after[32];
  size_t before_len = 32, after_len = 32;
  ASSERT_EQ(x25519_asn1_meth.get_priv_raw(generated.get(), before, &before_len), 1);
  ASSERT_EQ(x25519_asn1_meth.get_priv_raw(back.get(), after, &after_len), 1);
  EXPECT_EQ(to_hex(after, 32), to_hex(before, 32));
  // The bits are still the inverted ones from key generation. If encoding or parsing had clamped
  // the key, the low three would be zero.
  EXPECT_EQ(after[0] & 0x07, 0x07);
  EXPECT_EQ(after[31] & 0x80, 0x80);
  EXPECT_EQ(x25519_asn1_meth.pub_cmp(generated.get(), back.get()), 1);
}

Bytes encode_with(int (*encoder)(CBB*, const EVP_PKEY*), const EVP_PKEY* key) {
  CBB cbb;
  uint8_t* der = nullptr;
  size_t der_len = 0;
  EXPECT_EQ(CBB_init(&cbb, 64), 1);
  if (encoder(&cbb, key) != 1) {
    // On refusal the builder still owns its buffer and must release it. The empty result is what
    // the tests compare against, as no valid document is empty.
    CBB_cleanup(&cbb);
    return {};
  }
  EXPECT_EQ(CBB_finish(&cbb, &der, &der_len), 1);
  Bytes out(der, der + der_len);
  OPENSSL_free(der);
  return out;
}

// The RFC 8410 documents of both key types, written out byte by byte: what is
// accepted, what is refused with reason 102, and re-encoding.
TEST(Curve25519KeyEncoding, StrictDocumentsAndRawAccess) {
  struct Type {
    const char* name;
    const EVP_PKEY_ASN1_METHOD* method;
    // The complete AlgorithmIdentifier in hex: a SEQUENCE of five bytes holding just the object
    // identifier, without parameters. The two types differ in the last byte.
    std::string oid;
  };
  const Type types[] = {{"X25519", &x25519_asn1_meth, "300506032b656e"},
                        {"Ed25519", &ed25519_asn1_meth, "300506032b6570"}};
  for (const auto& t : types) {
    const Bytes priv = pattern(32, 70);
    PkeyPtr reference = private_key(t.method, priv);
    uint8_t raw[32];
    size_t raw_len = sizeof(raw);
    ASSERT_EQ(t.method->get_pub_raw(reference.get(), raw, &raw_len), 1);
    const Bytes pub(raw, raw + 32);
    Bytes other_pub = pub;
    // One flipped bit is enough: the parser has to compare the stored public key with the one it
    // derives.
    other_pub[0] ^= 1;
    // Version 0, the algorithm, then an OCTET STRING of 0x22 bytes that wraps another of 0x20
    // bytes, the key. That makes 3 + 7 + 2 + 2 + 32 = 46 bytes, the 2e in the outer header.
    const std::string v0 = "020100" + t.oid + "04220420" + to_hex(priv);
    // The same body with version 1. A public key adds 35 bytes: tag 81, length 0x21, a zero byte
    // for the unused bits and the 32 key bytes. 46 + 35 = 81 gives the outer length 0x51.
    const std::string v1 = "020101" + t.oid + "04220420" + to_hex(priv);
    struct Doc {
      const char* what;
      bool is_private;
      std::string hex;
      bool accepted;
    };
    // Each refused row has outer lengths that fit its contents, so the refusal must come from the
    // named defect and not from broken framing. The row off the curve is accepted because parsing
    // checks the length of a key and leaves decoding the point to its later use.
    const Doc docs[] = {
        {"SubjectPublicKeyInfo", false, "302a" + t.oid + "032100" + to_hex(pub), true},
        {"32 bytes off the curve", false, "302a" + t.oid + "032100" + std::string(62, 'f') + "7f", true},
        {"a NULL parameter", false, "302c300706032b65" + t.oid.substr(12) + "0500032100" + to_hex(pub), false},
        {"31-byte key", false, "3029" + t.oid + "032000" + to_hex(pub).substr(2), false},
        {"33-byte key", false, "302b" + t.oid + "032200" + to_hex(pub) + "00", false},
        {"PKCS #8 v0", true, "302e" + v0, true},
        {"v1 without the public key", true, "302e" + v1, true},
        {"v1 with its public key", true, "3051" + v1 + "812100" + to_hex(pub), true},
        {"v1 with another public key", true, "3051" + v1 + "812100" + to_hex(other_pub), false},
        {"[1] holding only the zero byte", true, "3031" + v1 + "810100", false},
        {"[1] starting with a non-zero byte", true, "3051" + v1 + "812101" + to_hex(pub), false},
        {"no inner OCTET STRING", true, "302c020100" + t.oid + "0420" + to_hex(priv), false},
        {"bytes after the inner OCTET STRING", true, "302f020100" + t.oid + "04230420" + to_hex(priv) + "00", false},
        {"a 31-byte seed", true, "302d020100" + t.oid + "0421041f" + to_hex(priv).substr(2), false},
    };
    for (const auto& d : docs) {
      PkeyPtr key = parse_der(d.is_private ? EVP_parse_private_key : EVP_parse_public_key, from_hex(d.hex));
      EXPECT_EQ(key != nullptr, d.accepted) << t.name << ": " << d.what;
      if (!d.accepted) {
        // The oldest record is the one checked, since callers further up may queue their own after
        // it.
        EXPECT_EQ(ERR_GET_REASON(ERR_peek_error()), EVP_R_DECODE_ERROR) << t.name << ": " << d.what;
        ERR_clear_error();
        continue;
      }
      if (!d.is_private) continue;
      // The reference was built from the raw key, so this shows that the public half derived while
      // parsing is the same.
      EXPECT_EQ(t.method->pub_cmp(key.get(), reference.get()), 1) << t.name << ": " << d.what;
      // Each version encodes back to itself; v1 adds the derived public key.
      EXPECT_EQ(to_hex(encode_with(t.method->priv_encode, key.get())), "302e" + v0) << t.name << ": " << d.what;
      // Both encoders run on each accepted private document, so a key read from version 0 also
      // writes version 1, and the other way round.
      EXPECT_EQ(to_hex(encode_with(t.method->priv_encode_v2, key.get())), "3051" + v1 + "812100" + to_hex(pub))
          << t.name << ": " << d.what;
    }

    // Raw access: a length query, a short buffer, a public-only key.
    size_t len = 0;
    EXPECT_EQ(t.method->get_priv_raw(reference.get(), nullptr, &len), 1);
    EXPECT_EQ(len, 32u);
    len = 31;
    // A buffer of 31 bytes is refused outright; the key is not cut to fit.
    EXPECT_EQ(t.method->get_pub_raw(reference.get(), raw, &len), 0);
    crypto_test::expect_error(ERR_LIB_EVP, EVP_R_BUFFER_TOO_SMALL);
    PkeyPtr public_only = parse_der(EVP_parse_public_key, from_hex("302a" + t.oid + "032100" + to_hex(pub)));
    ASSERT_TRUE(public_only);
    EXPECT_EQ(t.method->pub_cmp(public_only.get(), reference.get()), 1);
    len = 32;
    EXPECT_EQ(t.method->get_priv_raw(public_only.get(), raw, &len), 0);
    crypto_test::expect_error(ERR_LIB_EVP, EVP_R_NOT_A_PRIVATE_KEY);
    // Both versions contain the private key, so neither can be written from a public-only one. The
    // empty result also shows that no partial document gets out.
    for (auto* encoder : {t.method->priv_encode, t.method->priv_encode_v2}) {
      EXPECT_EQ(encode_with(encoder, public_only.get()), Bytes()) << t.name;
      crypto_test::expect_error(ERR_LIB_EVP, EVP_R_NOT_A_PRIVATE_KEY);
    }
  }

  // Ed25519ph keys exist only as raw keys.
  PkeyPtr ph = public_key(EVP_PKEY_ED25519PH, pattern(32, 71));
  ASSERT_TRUE(ph);
  EXPECT_EQ(EVP_PKEY_size(ph.get()), 64);
  // The group order lies just above 2^252 and so has 253 bits; the size reported above is that of
  // a signature.
  EXPECT_EQ(EVP_PKEY_bits(ph.get()), 253);
  // Null encoders mark a key type without a document form, so code that encodes a key through its
  // method has to test the pointer first.
  EXPECT_EQ(ed25519ph_asn1_meth.pub_encode, nullptr);
  EXPECT_EQ(ed25519ph_asn1_meth.priv_encode, nullptr);
}

}  // namespace
