// ML-KEM: the shared modulo-q arithmetic, agreement with @noble/post-quantum,
// the key checks and the key-framework methods of the KEM key type.
#include "crypto/mlkem/mlkem.h"

#include "crypto/digest/keccak.h"
#include "crypto/evp/methods.h"
#include "crypto/kem/kem.h"
#include "crypto/mlkem/poly.h"
#include "tests/crypto/test_util.hpp"

#include <cmath>
#include <thread>

using namespace crypto_test;
namespace mlkem = ywk::mlkem;

namespace {

// Each row pairs a parameter set's buffer lengths with its entry points, so one loop can run a
// test over all three sets. The entry points report 0 on success. Outputs come before inputs: key
// generation writes public then secret key, encapsulation writes ciphertext then shared secret,
// and decapsulation writes the shared secret.
struct MlKemSet {
  const char* noble_name;
  int nid;
  // The key lengths follow from the rank k: pk_len is 384k + 32 and sk_len is 768k + 96. For k = 3
  // that gives 1184 and 2400. The layout test recovers k from pk_len, so a row that broke this
  // rule would shift its offsets.
  size_t pk_len, sk_len, ct_len;
  int (*keypair)(uint8_t*, uint8_t*);
  // The last argument is a 64-byte seed, read through a bare pointer, so the caller must supply
  // the full length.
  int (*keypair_det)(uint8_t*, uint8_t*, const uint8_t*);
  int (*encaps)(uint8_t*, uint8_t*, const uint8_t*);
  // The last argument is the 32-byte message that the randomised form would draw for itself.
  int (*encaps_det)(uint8_t*, uint8_t*, const uint8_t*, const uint8_t*);
  int (*decaps)(uint8_t*, const uint8_t*, const uint8_t*);
};

// The order matters: later tests take row 0 as ML-KEM-512 and row 1 as ML-KEM-768 by index.
const MlKemSet kMlkemSets[] = {
    {"ml_kem512", NID_MLKEM512, 800, 1632, 768, ml_kem_512_keypair, ml_kem_512_keypair_deterministic,
     ml_kem_512_encapsulate, ml_kem_512_encapsulate_deterministic, ml_kem_512_decapsulate},
    {"ml_kem768", NID_MLKEM768, 1184, 2400, 1088, ml_kem_768_keypair, ml_kem_768_keypair_deterministic,
     ml_kem_768_encapsulate, ml_kem_768_encapsulate_deterministic, ml_kem_768_decapsulate},
    {"ml_kem1024", NID_MLKEM1024, 1568, 3168, 1568, ml_kem_1024_keypair, ml_kem_1024_keypair_deterministic,
     ml_kem_1024_encapsulate, ml_kem_1024_encapsulate_deterministic, ml_kem_1024_decapsulate},
};

Bytes sha3_256_of(const Bytes& in) {
  Bytes out(32);
  SHA3_256(in.data(), in.size(), out.data());
  return out;
}

// SHAKE256 has no fixed output size, so the caller picks the length; the rejection test asks for
// 32 bytes, the size of a shared secret.
Bytes shake256_of(const Bytes& in, size_t len) {
  Bytes out(len);
  SHAKE256(in.data(), in.size(), out.data(), len);
  return out;
}

struct KeyPair {
  Bytes pk, sk;
};

// Sizes both buffers from the row before the call, since the C function gets no lengths. It uses
// EXPECT because ASSERT macros return without a value and so cannot stand in a function that
// returns one.
KeyPair keypair_from(const MlKemSet& set, const Bytes& seed) {
  KeyPair kp{Bytes(set.pk_len), Bytes(set.sk_len)};
  EXPECT_EQ(set.keypair_det(kp.pk.data(), kp.sk.data(), seed.data()), 0);
  return kp;
}

// Distance of a from b around the circle of residues modulo q.
int centred_distance(int a, int b) {
  // In C++ the remainder keeps the sign of the dividend, so q is added before the second
  // reduction. For a = 0 and b = 3328 the first remainder is -3328, which becomes 1. For a = 3328
  // and b = 0, d is 3328, and the next line turns it into 1 as well.
  int d = ((a - b) % 3329 + 3329) % 3329;
  return d > 3329 / 2 ? 3329 - d : d;
}

// The width is a template parameter because compress and decompress take it as one. A failing
// ASSERT leaves this function but not the calling test, which goes on to the next width.
template <int D>
void check_compression() {
  // The largest error a round trip may have is q / 2^(D+1), rounded. That is 832 for D = 1
  // (832.25), 104 for D = 4 and 1 for D = 11 (0.81).
  const int bound = static_cast<int>(std::lround(3329.0 / (1 << (D + 1))));
  for (int x = 0; x < 3329; x++) {
    // This is x·2^D / q rounded to nearest, in integers: doubling both sides and adding q before
    // the division supplies the half. With D = 1, x = 832 gives 6657 / 6658 = 0 and x = 833 gives
    // 6661 / 6658 = 1. The final modulus wraps the top of the range: x = 3328 rounds to 2, which
    // becomes 0.
    const auto want = static_cast<uint16_t>(((2 * (static_cast<uint64_t>(x) << D) + 3329) / (2 * 3329)) % (1u << D));
    ASSERT_EQ(mlkem::compress<D>(static_cast<uint16_t>(x)), want) << "d=" << D << " x=" << x;
    // The distance has to go around the circle because residues just below q compress to 0 at
    // small widths. With D = 1, x = 3328 comes back as 0, which is 1 away and not 3328.
    ASSERT_LE(centred_distance(mlkem::decompress<D>(want), x), bound) << "d=" << D << " x=" << x;
  }
}

}  // namespace

// These are the widths the scheme uses: 1 for message bits, 10 and 4 for ciphertexts of the two
// smaller sets, 11 and 5 for the largest.
TEST(MlKemArithmetic, CompressionMatchesRoundingForEveryResidue) {
  check_compression<1>();
  check_compression<4>();
  check_compression<5>();
  check_compression<10>();
  check_compression<11>();
  // At width 11 the top residue does not wrap: 3328 · 2048 / 3329 is about 2047.4, so it stays
  // 2047. For x = 1 the quotient is about 0.6, which rounds up to 1.
  EXPECT_EQ(mlkem::compress<11>(3328), 2047);
  EXPECT_EQ(mlkem::compress<11>(1), 1);
}

TEST(MlKemArithmetic, ReductionsAndCodecs) {
  // The expected values are the representatives nearest zero, so they may be negative: -32768 + 10
  // · 3329 = 522 and 32767 - 10 · 3329 = -523. The pair 1665 and -1665 sits just past the edge,
  // where the sign flips.
  const struct {
    int16_t in, barrett;
  } rows[] = {{-32768, 522}, {32767, -523}, {1665, -1664}, {-1665, 1664}, {3329, 0}};
  for (const auto& row : rows) EXPECT_EQ(mlkem::barrett_reduce(row.in), row.barrett) << row.in;
  // The counter is an int because an int16_t can hold no value above 32767, so the loop condition
  // could not become false. The test on r - a works for negative a too, since a zero remainder has
  // no sign.
  for (int a = -32768; a <= 32767; a++) {
    const int16_t r = mlkem::reduce_to_unsigned(static_cast<int16_t>(a));
    ASSERT_TRUE(r >= 0 && r < 3329 && (r - a) % 3329 == 0) << a;
  }

  mlkem::Poly p{};
  // 384 bytes hold 256 coefficients of 12 bits. The first three bytes make up coefficients 0 and
  // 1, which decode to 4095: decode12 leaves values of q or more as they are, so range checking is
  // a separate step.
  const uint8_t ff[384] = {0xff, 0xff, 0xff};
  mlkem::decode12(p, ff);
  EXPECT_EQ(p.c[0], 4095);
  EXPECT_EQ(p.c[1], 4095);
  p.c[0] = p.c[1] = 3328;
  uint8_t enc[384];
  mlkem::encode12(enc, p);
  // 3328 is 0xd00. The first byte takes its low eight bits, 00; the second joins its top nibble d
  // with the low nibble 0 of the next coefficient, giving 0d; the third holds the rest of that
  // one, d0.
  EXPECT_EQ(to_hex(enc, 3), "000dd0");

  // Each 0x03 byte is the pair (2, 0), each 0x0C the pair (-2, 0); 0x07 0 0 is 3, 0, 0, 0 under eta = 3.
  Bytes buf(192, 0x03);
  // The buffer is sized for the larger sampler: eta = 3 consumes 64 · 3 = 192 bytes, while eta = 2
  // reads just the first 128.
  mlkem::cbd2(p, buf.data());
  EXPECT_EQ(p.c[0], 2);
  EXPECT_EQ(p.c[1], 0);
  std::fill(buf.begin(), buf.end(), 0x0c);
  mlkem::cbd2(p, buf.data());
  EXPECT_EQ(p.c[0], -2);
  // With all bits set, both halves of each coefficient's bits sum to 3 and cancel, so the whole
  // polynomial must be zero.
  std::fill(buf.begin(), buf.end(), 0xff);
  mlkem::cbd3(p, buf.data());
  EXPECT_TRUE(std::all_of(std::begin(p.c), std::end(p.c), [](int16_t c) { return c == 0; }));
  std::fill(buf.begin(), buf.end(), 0);
  buf[0] = 0x07;
  mlkem::cbd3(p, buf.data());
  EXPECT_EQ(p.c[0], 3);
  EXPECT_EQ(p.c[1], 0);
  EXPECT_EQ(p.c[3], 0);
}

// All cases go into one Node script that prints one line per case, and the C++ side then
// recomputes each line. Lines are matched to cases by position, so the script's array and the
// cases vector must be filled in the same order.
TEST(MlKem, AgreesWithNoble) {
  REQUIRE_ORACLE("@noble/post-quantum");
  const std::string module = oracle_module("@noble/post-quantum");
  std::string script = "import * as k from '" + module +
                       "/ml-kem.js';\n"
                       "const h = (s) => Uint8Array.from(Buffer.from(s, 'hex'));\n"
                       "const x = (b) => Buffer.from(b).toString('hex');\n"
                       "for (const [name, seed, m, flip] of [\n";
  // flip is the index of the ciphertext byte that both sides damage before the second
  // decapsulation.
  struct Case {
    const MlKemSet* set;
    Bytes seed, m;
    size_t flip;
  };
  std::vector<Case> cases;
  for (const MlKemSet& set : kMlkemSets) {
    for (uint32_t i = 0; i < 2; i++) {
      // The first case of a set damages the last ciphertext byte and the second damages byte 17,
      // so the two parts of the ciphertext, v at the end and u at the start, are both hit.
      Case c{&set, pattern(64, 100 + i), pattern(32, 200 + i), i == 0 ? set.ct_len - 1 : 17};
      script += "  ['" + std::string(set.noble_name) + "', '" + to_hex(c.seed) + "', '" + to_hex(c.m) + "', " +
                std::to_string(c.flip) + "],\n";
      cases.push_back(c);
    }
  }
  // The output is five hex fields joined by single spaces; the join string is split across two
  // adjacent literals that the compiler glues together. The 0x80 mask has to equal the one used in
  // the C++ loop below, or the rejection secrets would differ.
  script +=
      "]) {\n"
      "  const kem = k[name];\n"
      "  const {publicKey, secretKey} = kem.keygen(h(seed));\n"
      "  const {cipherText, sharedSecret} = kem.encapsulate(publicKey, h(m));\n"
      "  const bad = Uint8Array.from(cipherText); bad[flip] ^= 0x80;\n"
      "  console.log([publicKey, secretKey, cipherText, sharedSecret, kem.decapsulate(bad, secretKey)].map(x).join(' "
      "'));\n"
      "}\n";
  const std::vector<std::string> lines = run_node(script);
  // This is an ASSERT because the loop indexes lines with the case number; a script that printed
  // too few lines would otherwise lead to reads past the end.
  ASSERT_EQ(lines.size(), cases.size());
  for (size_t i = 0; i < cases.size(); i++) {
    const MlKemSet& set = *cases[i].set;
    const KeyPair kp = keypair_from(set, cases[i].seed);
    Bytes ct(set.ct_len), ss(32), back(32), rejected(32);
    ASSERT_EQ(set.encaps_det(ct.data(), ss.data(), kp.pk.data(), cases[i].m.data()), 0);
    ASSERT_EQ(set.decaps(back.data(), ct.data(), kp.sk.data()), 0);
    EXPECT_EQ(back, ss);
    Bytes bad = ct;
    bad[cases[i].flip] ^= 0x80;
    // Decapsulating a damaged ciphertext still returns 0. The failure shows up just in the secret,
    // which goes into the comparison as the fifth field.
    ASSERT_EQ(set.decaps(rejected.data(), bad.data(), kp.sk.data()), 0);
    EXPECT_EQ(lines[i],
              to_hex(kp.pk) + " " + to_hex(kp.sk) + " " + to_hex(ct) + " " + to_hex(ss) + " " + to_hex(rejected))
        << set.noble_name << " case " << i;
  }
}

TEST(MlKem, KeyLayoutRandomnessAndImplicitRejection) {
  for (const MlKemSet& set : kMlkemSets) {
    SCOPED_TRACE(set.noble_name);
    // Undoes pk_len = 384k + 32: 800 gives k = 2, 1184 gives 3 and 1568 gives 4.
    const size_t k = (set.pk_len - 32) / 384;
    const Bytes seed = pattern(64, 7);
    const KeyPair kp = keypair_from(set, seed);
    // The secret key is laid out as 384k bytes of secret vector, the whole public key, its 32-byte
    // SHA3-256 hash and the 32-byte z. For k = 3 these start at 0, 1152, 2336 and 2368.
    EXPECT_EQ(Bytes(kp.sk.begin() + 384 * k, kp.sk.begin() + 768 * k + 32), kp.pk);
    EXPECT_EQ(Bytes(kp.sk.begin() + 768 * k + 32, kp.sk.begin() + 768 * k + 64), sha3_256_of(kp.pk));
    // z is copied unchanged from the second half of the 64-byte seed.
    EXPECT_EQ(Bytes(kp.sk.begin() + 768 * k + 64, kp.sk.end()), Bytes(seed.begin() + 32, seed.end()));
    EXPECT_EQ(keypair_from(set, seed).sk, kp.sk);

    // Random paths: fresh keys and messages, and a round trip through them.
    KeyPair r1{Bytes(set.pk_len), Bytes(set.sk_len)}, r2 = r1;
    ASSERT_EQ(set.keypair(r1.pk.data(), r1.sk.data()), 0);
    ASSERT_EQ(set.keypair(r2.pk.data(), r2.sk.data()), 0);
    EXPECT_NE(r1.pk, r2.pk);
    Bytes ct(set.ct_len), ss(32), back(32);
    ASSERT_EQ(set.encaps(ct.data(), ss.data(), r1.pk.data()), 0);
    ASSERT_EQ(set.decaps(back.data(), ct.data(), r1.sk.data()), 0);
    EXPECT_EQ(back, ss);

    // A rejected ciphertext yields SHAKE256(z || c), and only z changes it.
    for (size_t flip : {size_t{0}, set.ct_len - 1}) {
      Bytes bad = ct;
      bad[flip] ^= 1;
      Bytes rejected(32);
      ASSERT_EQ(set.decaps(rejected.data(), bad.data(), r1.sk.data()), 0);
      Bytes z_c(r1.sk.end() - 32, r1.sk.end());
      // The hash takes the damaged ciphertext, the one passed to decaps, and z has to come first.
      z_c.insert(z_c.end(), bad.begin(), bad.end());
      EXPECT_EQ(rejected, shake256_of(z_c, 32));
    }
    // Changing z leaves a valid ciphertext's secret as it was: z is not covered by the stored hash
    // and feeds just the rejection secret.
    Bytes other_z = r1.sk;
    other_z.back() ^= 1;
    ASSERT_EQ(set.decaps(back.data(), ct.data(), other_z.data()), 0);
    EXPECT_EQ(back, ss);

    // A decapsulation key whose stored hash or embedded key is damaged is refused untouched.
    for (size_t at : {384 * k + 5, 768 * k + 40}) {
      // The two offsets aim at different parts: 384k + 5 is the sixth byte of the embedded public
      // key, and 768k + 40 is eight bytes into the stored hash. Either change makes the two
      // disagree.
      Bytes damaged = r1.sk;
      damaged[at] ^= 1;
      // The fill pattern makes a write to the output visible, so the last check shows that a
      // refused key leaves the buffer alone.
      Bytes out(32, 0xa5);
      EXPECT_EQ(set.decaps(out.data(), ct.data(), damaged.data()), -1);
      EXPECT_EQ(out, Bytes(32, 0xa5));
    }
  }
}

TEST(MlKem, EncapsulationKeyModulusCheck) {
  for (const MlKemSet& set : kMlkemSets) {
    SCOPED_TRACE(set.noble_name);
    const KeyPair kp = keypair_from(set, pattern(64, 9));
    const struct {
      uint8_t b0, b1;
      int want;
    } first_coefficient[] = {{0xff, 0x0f, -1}, {0x01, 0x0d, -1}, {0x00, 0x0d, 0}};  // 4095, 3329, 3328
    for (const auto& row : first_coefficient) {
      Bytes pk = kp.pk;
      pk[0] = row.b0;
      // Coefficient 0 is byte 0 plus the low nibble of byte 1 shifted up by eight: 0x01 and 0x0d
      // give 0xd01 = 3329. The high nibble belongs to coefficient 1, so it is kept and that
      // coefficient remains in range.
      pk[1] = static_cast<uint8_t>((pk[1] & 0xf0) | row.b1);
      Bytes ct(set.ct_len, 0x5a), ss(32, 0x5a);
      EXPECT_EQ(set.encaps_det(ct.data(), ss.data(), pk.data(), pattern(32, 1).data()), row.want);
      EXPECT_EQ(set.encaps(ct.data(), ss.data(), pk.data()), row.want);
      if (row.want != 0) {
        EXPECT_EQ(ct, Bytes(set.ct_len, 0x5a));
      }
    }
    Bytes pk = kp.pk;
    // The last 32 bytes are the matrix seed and not packed coefficients, so the modulus check must
    // not apply to them and all-ones bytes are accepted.
    std::fill(pk.end() - 32, pk.end(), 0xff);
    Bytes ct(set.ct_len), ss(32);
    EXPECT_EQ(set.encaps(ct.data(), ss.data(), pk.data()), 0);
  }
  // The second names of ML-KEM-512 run the same code.
  const Bytes seed = pattern(64, 3);
  const KeyPair a = keypair_from(kMlkemSets[0], seed);
  KeyPair b{Bytes(800), Bytes(1632)};
  ml_kem_512_keypair_deterministic_no_self_test(b.pk.data(), b.sk.data(), seed.data());
  EXPECT_EQ(a.sk, b.sk);
  Bytes ct1(768), ct2(768), ss1(32), ss2(32);
  // The message is 32 bytes, so these calls read the first half of the 64-byte seed.
  ml_kem_512_encapsulate_deterministic(ct1.data(), ss1.data(), a.pk.data(), seed.data());
  ml_kem_512_encapsulate_deterministic_no_self_test(ct2.data(), ss2.data(), a.pk.data(), seed.data());
  EXPECT_EQ(ct1, ct2);
  // ss2 is overwritten here, so the comparison that follows is between the encapsulated secret and
  // the one this decapsulation recovers.
  ml_kem_512_decapsulate_no_self_test(ss2.data(), ct1.data(), a.sk.data());
  EXPECT_EQ(ss1, ss2);
}

// --- The KEM key type in the key framework ---

namespace {

struct KemPkeyDeleter {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct KemCtxDeleter {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using KemPkey = std::unique_ptr<EVP_PKEY, KemPkeyDeleter>;
using KemCtx = std::unique_ptr<EVP_PKEY_CTX, KemCtxDeleter>;

// The parameter set has to be chosen before EVP_PKEY_keygen, which fails without one. Starting
// with a null out makes keygen allocate the key, and the returned pointer owns it. The comparison
// test also calls this with a Kyber round-3 identifier.
KemPkey mlkem_generate(int nid) {
  KemCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_KEM, nullptr));
  EXPECT_TRUE(ctx && EVP_PKEY_CTX_kem_set_params(ctx.get(), nid));
  EXPECT_TRUE(EVP_PKEY_keygen_init(ctx.get()));
  EVP_PKEY* out = nullptr;
  EXPECT_TRUE(EVP_PKEY_keygen(ctx.get(), &out));
  return KemPkey(out);
}

// Uses the two-call pattern of the getters: a null buffer asks for the length, and the second call
// takes that length as the buffer's capacity. The key needs its secret part when secret is true,
// since the copying call fails without it.
Bytes mlkem_raw(const EVP_PKEY* pkey, bool secret) {
  size_t len = 0;
  auto get = secret ? pkey->asn1_method->get_priv_raw : pkey->asn1_method->get_pub_raw;
  EXPECT_TRUE(get(pkey, nullptr, &len));
  Bytes out(len);
  EXPECT_TRUE(get(pkey, out.data(), &len));
  return out;
}

}  // namespace

TEST(KemKeyType, DescriptorsAndParameterChoice) {
  // 987 and 991 sit directly outside the run 988 to 990 that the lookups below accept.
  for (int nid : {970, 971, 975, 985, 986, 987, 991}) EXPECT_EQ(KEM_find_kem_by_nid(nid), nullptr) << nid;
  std::vector<const KEM_DESCRIPTOR*> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); i++) {
    // Each thread writes its own element of a vector that is already at full size, so no lock is
    // needed. The index is captured by value because the loop goes on changing it while threads
    // run.
    threads.emplace_back([&, i] { seen[i] = KEM_find_kem_by_nid(988 + static_cast<int>(i % 3)); });
  }
  for (auto& t : threads) t.join();
  // Comparing pointers shows that concurrent lookups and later ones all yield the same descriptor
  // object.
  for (size_t i = 0; i < seen.size(); i++) EXPECT_EQ(seen[i], KEM_find_kem_by_nid(988 + static_cast<int>(i % 3)));
  const KEM_DESCRIPTOR* d = KEM_find_kem_by_nid(989);
  // The trailing space is part of the stored string.
  EXPECT_STREQ(d->comment, "MLKEM768 ");
  EXPECT_EQ(to_hex(d->oid, d->oid_len), "608648016503040402");
  EXPECT_EQ(d->public_key_len + d->secret_key_len + d->ciphertext_len, 1184u + 2400u + 1088u);
  EXPECT_EQ(KEM_find_kem_by_nid(973)->public_key_len, 1184u);
  EXPECT_STREQ(KEM_find_kem_by_nid(973)->comment, "Kyber768 Round-3");

  KemCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_KEM, nullptr));
  ASSERT_TRUE(EVP_PKEY_keygen_init(ctx.get()));
  EVP_PKEY* out = nullptr;
  // keygen_init succeeds without parameters, so the missing choice is reported at this call. The
  // same context is used again below after several refusals.
  EXPECT_FALSE(EVP_PKEY_keygen(ctx.get(), &out));
  expect_error(ERR_LIB_EVP, EVP_R_NO_PARAMETERS_SET);
  EXPECT_FALSE(EVP_PKEY_CTX_kem_set_params(ctx.get(), 991));
  expect_error(ERR_LIB_EVP, EVP_R_UNSUPPORTED_ALGORITHM);
  EXPECT_FALSE(EVP_PKEY_CTX_kem_set_params(nullptr, 989));
  expect_error(ERR_LIB_EVP, ERR_R_NULL_ARGUMENT);
  ASSERT_TRUE(EVP_PKEY_CTX_kem_set_params(ctx.get(), 990));
  ASSERT_TRUE(EVP_PKEY_CTX_kem_set_params(ctx.get(), 989));  // the second choice wins
  ASSERT_TRUE(EVP_PKEY_keygen(ctx.get(), &out));
  KemPkey key(out);
  EXPECT_EQ(EVP_PKEY_id(key.get()), EVP_PKEY_KEM);
  // 1184 and 2400 are the lengths of set 989; the earlier choice, 990, would have given 1568 and
  // 3168.
  EXPECT_EQ(mlkem_raw(key.get(), false).size(), 1184u);
  EXPECT_EQ(mlkem_raw(key.get(), true).size(), 2400u);
  EXPECT_EQ(EVP_PKEY_size(key.get()), 0);

  KemCtx keyed(EVP_PKEY_CTX_new(key.get(), nullptr));
  // A context built from an existing key already has its parameters, so choosing a set is refused
  // even when it is the same one.
  EXPECT_FALSE(EVP_PKEY_CTX_kem_set_params(keyed.get(), 989));
  expect_error(ERR_LIB_EVP, EVP_R_OPERATION_MISMATCH);
  EXPECT_FALSE(EVP_PKEY_derive_init(keyed.get()));
  expect_error(ERR_LIB_EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_KEY);
}

TEST(KemKeyType, EncapsulationAndDecapsulationChecks) {
  KemPkey key = mlkem_generate(NID_MLKEM768);
  KemCtx ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  size_t ct_len = 0, ss_len = 0;
  // Passing both output buffers as null is a length query and performs no encapsulation.
  ASSERT_TRUE(EVP_PKEY_encapsulate(ctx.get(), nullptr, &ct_len, nullptr, &ss_len));
  EXPECT_EQ(ct_len, 1088u);
  EXPECT_EQ(ss_len, 32u);
  // One byte more than needed in each buffer shows that the lengths go in as capacities and come
  // back as the sizes written.
  Bytes ct(1089), ss(33), back(33);
  ct_len = 1087;
  EXPECT_FALSE(EVP_PKEY_encapsulate(ctx.get(), ct.data(), &ct_len, ss.data(), &ss_len));
  expect_error(ERR_LIB_EVP, EVP_R_BUFFER_TOO_SMALL);
  ct_len = 1088;
  // With one buffer null and the other not, the call is neither a query nor an operation, so it is
  // refused.
  EXPECT_FALSE(EVP_PKEY_encapsulate(ctx.get(), ct.data(), &ct_len, nullptr, &ss_len));
  expect_error(ERR_LIB_EVP, EVP_R_MISSING_PARAMETERS);
  ct_len = ct.size();
  ss_len = ss.size();
  ASSERT_TRUE(EVP_PKEY_encapsulate(ctx.get(), ct.data(), &ct_len, ss.data(), &ss_len));
  EXPECT_EQ(ct_len, 1088u);
  EXPECT_EQ(ss_len, 32u);

  size_t back_len = 0;
  ASSERT_TRUE(EVP_PKEY_decapsulate(ctx.get(), nullptr, &back_len, ct.data(), 1088));
  EXPECT_EQ(back_len, 32u);
  // A ciphertext length is an exact requirement and not a capacity, so one byte too many fails
  // just as one too few does.
  for (size_t len : {size_t{1087}, size_t{1089}}) {
    back_len = 32;
    EXPECT_FALSE(EVP_PKEY_decapsulate(ctx.get(), back.data(), &back_len, ct.data(), len));
    expect_error(ERR_LIB_EVP, EVP_R_INVALID_BUFFER_SIZE);
  }
  back_len = 31;
  EXPECT_FALSE(EVP_PKEY_decapsulate(ctx.get(), back.data(), &back_len, ct.data(), 1088));
  expect_error(ERR_LIB_EVP, EVP_R_INVALID_BUFFER_SIZE);
  back_len = back.size();
  ASSERT_TRUE(EVP_PKEY_decapsulate(ctx.get(), back.data(), &back_len, ct.data(), 1088));
  EXPECT_EQ(back_len, 32u);
  // The buffers hold 33 bytes, and the comparison stops at the 32 that were written.
  EXPECT_EQ(Bytes(back.begin(), back.begin() + 32), Bytes(ss.begin(), ss.begin() + 32));
  ct[3] ^= 1;  // a tampered ciphertext still succeeds, with another secret
  ASSERT_TRUE(EVP_PKEY_decapsulate(ctx.get(), back.data(), &back_len, ct.data(), 1088));
  EXPECT_NE(Bytes(back.begin(), back.begin() + 32), Bytes(ss.begin(), ss.begin() + 32));

  // A public-only key encapsulates but cannot decapsulate.
  const Bytes pk = mlkem_raw(key.get(), false);
  KemPkey peer(EVP_PKEY_kem_new_raw_public_key(NID_MLKEM768, pk.data(), pk.size()));
  ASSERT_TRUE(peer);
  EXPECT_EQ(mlkem_raw(peer.get(), false), pk);
  size_t sk_len = 0;
  // The length comes from the parameter set, so the query works on a key without a secret part;
  // the copy below is what fails.
  EXPECT_TRUE(peer->asn1_method->get_priv_raw(peer.get(), nullptr, &sk_len));
  EXPECT_EQ(sk_len, 2400u);
  Bytes sk(2400);
  EXPECT_FALSE(peer->asn1_method->get_priv_raw(peer.get(), sk.data(), &sk_len));
  expect_error(ERR_LIB_EVP, EVP_R_NO_KEY_SET);
  KemCtx peer_ctx(EVP_PKEY_CTX_new(peer.get(), nullptr));
  ct_len = ct.size();
  ss_len = ss.size();
  ASSERT_TRUE(EVP_PKEY_encapsulate(peer_ctx.get(), ct.data(), &ct_len, ss.data(), &ss_len));
  back_len = back.size();
  EXPECT_FALSE(EVP_PKEY_decapsulate(peer_ctx.get(), back.data(), &back_len, ct.data(), 1088));
  expect_error(ERR_LIB_EVP, EVP_R_NO_KEY_SET);
  size_t small = 1183;
  EXPECT_FALSE(peer->asn1_method->get_pub_raw(peer.get(), sk.data(), &small));
  expect_error(ERR_LIB_EVP, EVP_R_BUFFER_TOO_SMALL);

  // Raw public keys: lengths, null input, and values of q or more accepted until used.
  for (size_t len : {size_t{1183}, size_t{1185}}) {
    Bytes in(len);
    EXPECT_EQ(EVP_PKEY_kem_new_raw_public_key(NID_MLKEM768, in.data(), len), nullptr);
    expect_error(ERR_LIB_EVP, EVP_R_INVALID_BUFFER_SIZE);
  }
  // An ML-KEM-768 key has 1184 bytes where ML-KEM-1024 needs 1568, so the identifier passed in
  // decides the check.
  EXPECT_EQ(EVP_PKEY_kem_new_raw_public_key(NID_MLKEM1024, pk.data(), pk.size()), nullptr);
  expect_error(ERR_LIB_EVP, EVP_R_INVALID_BUFFER_SIZE);
  EXPECT_EQ(EVP_PKEY_kem_new_raw_public_key(NID_MLKEM768, nullptr, 1184), nullptr);
  expect_error(ERR_LIB_EVP, ERR_R_NULL_ARGUMENT);
  const Bytes out_of_range(1184, 0xff);
  // Import looks at the length and not at the coefficients, which here all decode to 4095. The
  // modulus check happens at encapsulation, which then fails without queuing an error and leaves
  // ct_len unchanged.
  KemPkey bad(EVP_PKEY_kem_new_raw_public_key(NID_MLKEM768, out_of_range.data(), out_of_range.size()));
  ASSERT_TRUE(bad);
  KemCtx bad_ctx(EVP_PKEY_CTX_new(bad.get(), nullptr));
  ct_len = ct.size();
  ss_len = ss.size();
  EXPECT_FALSE(EVP_PKEY_encapsulate(bad_ctx.get(), ct.data(), &ct_len, ss.data(), &ss_len));
  expect_no_error();
  EXPECT_EQ(ct_len, ct.size());
}

TEST(KemKeyType, DeterministicOperationsAndComparison) {
  const EVP_PKEY_METHOD* meth = EVP_PKEY_kem_pkey_meth();
  KemCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_KEM, nullptr));
  ASSERT_TRUE(EVP_PKEY_CTX_kem_set_params(ctx.get(), NID_MLKEM768));
  size_t seed_len = 0;
  KemPkey a(EVP_PKEY_new()), b(EVP_PKEY_new());
  // A null seed asks for the seed length. a and b are empty keys that the later calls fill in
  // place, unlike EVP_PKEY_keygen with a null output pointer.
  ASSERT_TRUE(meth->keygen_deterministic(ctx.get(), a.get(), nullptr, &seed_len));
  EXPECT_EQ(seed_len, 64u);
  const Bytes seed = pattern(64, 5);
  seed_len = 63;
  EXPECT_FALSE(meth->keygen_deterministic(ctx.get(), a.get(), seed.data(), &seed_len));
  expect_error(ERR_LIB_EVP, EVP_R_INVALID_PARAMETERS);
  seed_len = 64;
  ASSERT_TRUE(meth->keygen_deterministic(ctx.get(), a.get(), seed.data(), &seed_len));
  ASSERT_TRUE(meth->keygen_deterministic(ctx.get(), b.get(), seed.data(), &seed_len));
  EXPECT_EQ(mlkem_raw(a.get(), true), mlkem_raw(b.get(), true));
  const KeyPair direct = keypair_from(kMlkemSets[1], seed);
  EXPECT_EQ(mlkem_raw(a.get(), true), direct.sk);

  KemCtx enc(EVP_PKEY_CTX_new(a.get(), nullptr));
  size_t ct_len = 0, ss_len = 0, m_len = 0;
  ASSERT_TRUE(meth->encapsulate_deterministic(enc.get(), nullptr, &ct_len, nullptr, &ss_len, nullptr, &m_len));
  EXPECT_EQ(ct_len + ss_len + m_len, 1088u + 32u + 32u);
  Bytes ct(1088), ss(32);
  const Bytes m = pattern(32, 6);
  m_len = 31;
  EXPECT_FALSE(meth->encapsulate_deterministic(enc.get(), ct.data(), &ct_len, ss.data(), &ss_len, m.data(), &m_len));
  expect_error(ERR_LIB_EVP, EVP_R_INVALID_PARAMETERS);
  // A length query needs all three buffers null. Here the message is given and the outputs are
  // not, so the call is refused.
  EXPECT_FALSE(meth->encapsulate_deterministic(enc.get(), nullptr, &ct_len, nullptr, &ss_len, m.data(), &m_len));
  expect_error(ERR_LIB_EVP, EVP_R_MISSING_PARAMETERS);
  m_len = 32;
  ASSERT_TRUE(meth->encapsulate_deterministic(enc.get(), ct.data(), &ct_len, ss.data(), &ss_len, m.data(), &m_len));
  Bytes want_ct(1088), want_ss(32);
  ml_kem_768_encapsulate_deterministic(want_ct.data(), want_ss.data(), direct.pk.data(), m.data());
  EXPECT_EQ(ct, want_ct);
  EXPECT_EQ(ss, want_ss);

  KemPkey other = mlkem_generate(NID_MLKEM768);
  KemPkey large = mlkem_generate(NID_MLKEM1024);
  KemPkey round3 = mlkem_generate(NID_KYBER768_R3);
  const auto* kem = &kem_asn1_meth;
  // pub_cmp gives 1 for equal keys, 0 for different ones and -2 when one side has no key material
  // to compare. Round-3 Kyber768 has the same public key length as ML-KEM-768, so the parameter
  // set must take part in the comparison.
  EXPECT_EQ(kem->pub_cmp(a.get(), a.get()), 1);
  EXPECT_EQ(kem->pub_cmp(a.get(), b.get()), 1);
  EXPECT_EQ(kem->pub_cmp(a.get(), other.get()), 0);
  EXPECT_EQ(kem->pub_cmp(a.get(), round3.get()), 0);
  EXPECT_EQ(EVP_PKEY_cmp_parameters(a.get(), other.get()), 1);
  EXPECT_EQ(EVP_PKEY_cmp_parameters(a.get(), large.get()), 0);
  EXPECT_EQ(EVP_PKEY_cmp_parameters(a.get(), round3.get()), 0);
  KemPkey empty(EVP_PKEY_new());
  ASSERT_TRUE(EVP_PKEY_set_type(empty.get(), EVP_PKEY_KEM));
  EXPECT_EQ(kem->pub_cmp(a.get(), empty.get()), -2);
}
