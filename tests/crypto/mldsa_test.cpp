// ML-DSA: agreement with @noble/post-quantum, the rounding and hint rules, and
// the key-framework methods of the ML-DSA key type. Every call that signs,
// verifies or generates runs on a thread with a large stack.
#include "crypto/digest/keccak.h"
#include "crypto/evp/methods.h"
#include "crypto/mem/mem.h"
#include "crypto/mldsa/internal.h"
#include "crypto/pqdsa/pqdsa.h"
#include "support/gcc_access_warnings.hpp"
#include "tests/crypto/test_util.hpp"

using namespace crypto_test;

namespace {

// One row per parameter set. noble_name is looked up as an export of the JavaScript module, params
// fills a parameter struct through its pointer, and the lengths size buffers that key generation
// and signing fill without being told their size.
struct DsaSet {
  const char* noble_name;
  int nid;
  void (*params)(ml_dsa_param_set*);
  size_t pk_len, sk_len, sig_len;
};

const DsaSet kDsaSets[] = {
    {"ml_dsa44", NID_MLDSA44, ml_dsa_44_params_init, 1312, 2560, 2420},
    {"ml_dsa65", NID_MLDSA65, ml_dsa_65_params_init, 1952, 4032, 3309},
    {"ml_dsa87", NID_MLDSA87, ml_dsa_87_params_init, 2592, 4896, 4627},
};

ml_dsa_param_set params_of(const DsaSet& set) {
  ml_dsa_param_set p;
  set.params(&p);
  return p;
}

// Builds the bytes that precede the message when it is hashed: a zero byte, the context length,
// then the context. A 7-byte context gives 9 bytes starting 00 07, an empty one gives 00 00. The
// length must fit one byte, so ctx may hold at most 255 bytes.
Bytes prefix_of(const Bytes& ctx) {
  Bytes prefix{0, static_cast<uint8_t>(ctx.size())};
  prefix.insert(prefix.end(), ctx.begin(), ctx.end());
  return prefix;
}

}  // namespace

TEST(MlDsa, AgreesWithNoble) {
  REQUIRE_ORACLE("@noble/post-quantum");
  std::string script = "import * as d from '" + oracle_module("@noble/post-quantum") +
                       "/ml-dsa.js';\n"
                       "const h = (s) => Uint8Array.from(Buffer.from(s, 'hex'));\n"
                       "const x = (b) => Buffer.from(b).toString('hex');\n"
                       "for (const [name, seed, msg, ctx, rnd, mu] of [\n";
  struct Case {
    const DsaSet* set;
    Bytes seed, msg, ctx, rnd, mu;
  };
  std::vector<Case> cases;
  for (const DsaSet& set : kDsaSets) {
    for (uint32_t i = 0; i < 2; i++) {
      // The pointer stays valid because set is a reference into the static table, not a loop copy.
      // Case 0 has an empty message, an empty context and zeroed rnd; case 1 has 100 bytes, 7
      // bytes and patterned rnd.
      Case c{&set,
             pattern(32, 300 + i),
             pattern(i == 0 ? 0 : 100, 301),
             pattern(i == 0 ? 0 : 7, 302),
             i == 0 ? Bytes(32) : pattern(32, 303),
             pattern(64, 304 + i)};
      script += "  ['" + std::string(set.noble_name) + "', '" + to_hex(c.seed) + "', '" + to_hex(c.msg) + "', '" +
                to_hex(c.ctx) + "', '" + to_hex(c.rnd) + "', '" + to_hex(c.mu) + "'],\n";
      cases.push_back(c);
    }
  }
  // Each output line holds the public key, private key, message signature and external-mu
  // signature in hex. The comparison below joins its own values in the same order with the same
  // single spaces.
  script +=
      "]) {\n"
      "  const s = d[name];\n"
      "  const {publicKey, secretKey} = s.keygen(h(seed));\n"
      "  const sig = s.sign(h(msg), secretKey, {context: h(ctx), extraEntropy: h(rnd)});\n"
      "  const musig = s.internal.sign(h(mu), secretKey, {externalMu: true, extraEntropy: h(rnd)});\n"
      "  console.log([publicKey, secretKey, sig, musig].map(x).join(' '));\n"
      "}\n";
  const std::vector<std::string> lines = run_node(script);
  ASSERT_EQ(lines.size(), cases.size());
  // An ASSERT that fails inside the lambda returns from the lambda only, not from the test body.
  with_big_stack([&] {
    for (size_t i = 0; i < cases.size(); i++) {
      const Case& c = cases[i];
      const ml_dsa_param_set p = params_of(*c.set);
      Bytes pk(c.set->pk_len), sk(c.set->sk_len), sig(c.set->sig_len), musig(c.set->sig_len);
      ASSERT_EQ(ml_dsa_keypair_internal(&p, pk.data(), sk.data(), c.seed.data()), 0);
      size_t len = 0;
      const Bytes prefix = prefix_of(c.ctx);
      // The internal call wants the prefix already built, and its last argument 0 means that
      // prefix and message are still to be hashed. The call after it passes 1, so its 64 bytes are
      // taken as mu itself and no prefix is given.
      ASSERT_EQ(ml_dsa_sign_internal(&p, sig.data(), &len, c.msg.data(), c.msg.size(), prefix.data(), prefix.size(),
                                     c.rnd.data(), sk.data(), 0),
                0);
      EXPECT_EQ(len, c.set->sig_len);
      ASSERT_EQ(ml_dsa_sign_internal(&p, musig.data(), &len, c.mu.data(), 64, nullptr, 0, c.rnd.data(), sk.data(), 1),
                0);
      EXPECT_EQ(lines[i], to_hex(pk) + " " + to_hex(sk) + " " + to_hex(sig) + " " + to_hex(musig))
          << c.set->noble_name << " case " << i;
      // The public verifier gets the bare context, so it succeeds only if it forms the same prefix
      // as prefix_of.
      EXPECT_EQ(
          ml_dsa_verify(&p, sig.data(), sig.size(), c.msg.data(), c.msg.size(), c.ctx.data(), c.ctx.size(), pk.data()),
          0);
    }
  });
}

TEST(MlDsaArithmetic, RoundingHintsAndNorms) {
  ml_dsa_param_set p44, p65;
  ml_dsa_44_params_init(&p44);
  ml_dsa_65_params_init(&p65);
  EXPECT_EQ(ml_dsa_caddq(-1), ML_DSA_Q - 1);
  EXPECT_EQ(ml_dsa_caddq(0), 0);
  // The split is a = a1 * 8192 + a0 with a0 in (-4096, 4096]. So 4096 stays in the low part, 4097
  // becomes 8192 - 4095, and q - 1 is exactly 1023 * 8192.
  const struct { int32_t a, a1, a0; } p2r[] = {{4096, 0, 4096}, {4097, 1, -4095}, {ML_DSA_Q - 1, 1023, 0}};
  for (const auto& row : p2r) {
    int32_t a0 = 0;
    EXPECT_EQ(ml_dsa_power2round(&a0, row.a), row.a1) << row.a;
    EXPECT_EQ(a0, row.a0) << row.a;
  }
  for (const ml_dsa_param_set* p : {&p44, &p65}) {
    const int32_t g2 = p->gamma2;
    // The highest high part follows from gamma2: (q - 1) / (2 * gamma2) is 44 or 16, and that
    // topmost value wraps to 0, which leaves 0 to 43 or 0 to 15.
    const int32_t top = g2 == (ML_DSA_Q - 1) / 88 ? 43 : 15;
    int32_t a0 = 0;
    EXPECT_EQ(ml_dsa_decompose(p, &a0, g2), 0);
    EXPECT_EQ(a0, g2);
    EXPECT_EQ(ml_dsa_decompose(p, &a0, g2 + 1), 1);
    EXPECT_EQ(a0, -g2 + 1);
    // q - 1 would have high part 44 or 16 with remainder 0. It is folded to high part 0 and the
    // remainder lowered by one, hence -1, which is still q - 1 modulo q.
    EXPECT_EQ(ml_dsa_decompose(p, &a0, ML_DSA_Q - 1), 0);
    EXPECT_EQ(a0, -1);
    // Every value recombines from its parts, with a0 in (-gamma2, gamma2] or the wrap.
    for (int32_t a = 0; a < ML_DSA_Q; a += 997) {
      const int32_t a1 = ml_dsa_decompose(p, &a0, a);
      ASSERT_TRUE(a1 >= 0 && a1 <= top) << a;
      // The low part can make the sum negative and % keeps the sign in C++, so q is added and the
      // remainder taken again: -1 becomes q - 1.
      ASSERT_EQ(((a1 * 2 * g2 + a0) % ML_DSA_Q + ML_DSA_Q) % ML_DSA_Q, a) << a;
    }
    // Hint 1 moves the high part by one, wrapping at both ends.
    EXPECT_EQ(ml_dsa_use_hint(p, top * 2 * g2 + 1, 1), 0);  // high part top, a0 > 0
    EXPECT_EQ(ml_dsa_use_hint(p, 0, 1), top);               // high part 0, a0 <= 0
    EXPECT_EQ(ml_dsa_use_hint(p, 2 * g2 + 5, 0), 1);
    // At exactly -gamma2 the hint depends on the high part: none is needed for 0, one is needed
    // for 1. Past gamma2 it is needed even when the high part is 0.
    EXPECT_EQ(ml_dsa_make_hint(p, -g2, 0), 0);
    EXPECT_EQ(ml_dsa_make_hint(p, -g2, 1), 1);
    EXPECT_EQ(ml_dsa_make_hint(p, g2 + 1, 0), 1);
  }
  ml_dsa_poly poly{};
  // A bound above (q - 1) / 8 = 1047552 is refused whatever the coefficients are, which is why the
  // zero polynomial fails on the next line.
  EXPECT_EQ(ml_dsa_poly_chknorm(&poly, 1047552), 0);
  EXPECT_EQ(ml_dsa_poly_chknorm(&poly, 1047553), 1);
  for (int32_t v : {100, -100}) {
    poly.coeffs[200] = v;
    // The bound is exclusive and applies to the absolute value: 100 and -100 both fail a bound of
    // 100 and pass 101.
    EXPECT_EQ(ml_dsa_poly_chknorm(&poly, 100), 1) << v;
    EXPECT_EQ(ml_dsa_poly_chknorm(&poly, 101), 0) << v;
  }
}

TEST(MlDsaEncoding, HintDecodingIsUnique) {
  ml_dsa_param_set p;
  ml_dsa_44_params_init(&p);
  // The hint part starts after 32 bytes of challenge and 4 * 576 bytes of z. Its 84 bytes are 80
  // position slots, offsets 0 to 79, then one running count for each of the four polynomials,
  // offsets 80 to 83.
  const size_t hint_at = 2336;
  struct Row {
    const char* what;
    std::vector<std::pair<size_t, uint8_t>> bytes;  // offsets within the hint part
    int malformed;
  };
  // Unlisted bytes are zero. Counts are cumulative, so 1, 2, 2, 2 gives one position each to
  // polynomials 0 and 1 and none to the others. Positions must strictly increase within a
  // polynomial but may repeat across two. Counts may neither fall nor exceed 80, and slots past
  // the last count must be zero; otherwise one hint would have several encodings.
  const Row rows[] = {
      {"all zero", {}, 0},
      {"one position in each of two polynomials, the same index",
       {{0, 9}, {1, 9}, {80, 1}, {81, 2}, {82, 2}, {83, 2}},
       0},
      {"count above omega", {{80, 81}}, 1},
      {"count below the previous one", {{0, 1}, {1, 2}, {80, 2}, {81, 1}}, 1},
      {"equal positions in one polynomial", {{0, 5}, {1, 5}, {80, 2}, {81, 2}, {82, 2}, {83, 2}}, 1},
      {"decreasing positions", {{0, 6}, {1, 5}, {80, 2}, {81, 2}, {82, 2}, {83, 2}}, 1},
      {"nonzero byte past the last count", {{0, 3}, {80, 1}, {81, 1}, {82, 1}, {83, 1}, {79, 1}}, 1},
  };
  for (const Row& row : rows) {
    Bytes sig(p.signature_bytes, 0);
    for (const auto& [offset, value] : row.bytes) sig[hint_at + offset] = value;
    uint8_t c[64];
    ml_dsa_polyvecl z;
    ml_dsa_polyveck h;
    EXPECT_EQ(ml_dsa_unpack_sig(&p, c, &z, &h, sig.data()), row.malformed) << row.what;
    if (row.malformed == 0 && !row.bytes.empty()) {
      // Two ones are expected at index 9. Coefficient 0 is added to show that the zero bytes in
      // unused slots were not read as position 0.
      EXPECT_EQ(h.vec[0].coeffs[9] + h.vec[1].coeffs[9] + h.vec[0].coeffs[0], 2) << row.what;
      Bytes again(p.signature_bytes);
      // Packing the decoded hint must give back the very same bytes, the other half of uniqueness.
      ml_dsa_pack_sig(&p, again.data(), c, &z, &h);
      EXPECT_EQ(Bytes(again.begin() + hint_at, again.end()), Bytes(sig.begin() + hint_at, sig.end())) << row.what;
    }
  }
}

TEST(MlDsa, SigningAndVerification) {
  with_big_stack([] {
    for (const DsaSet& set : kDsaSets) {
      SCOPED_TRACE(set.noble_name);
      const ml_dsa_param_set p = params_of(set);
      Bytes pk(set.pk_len), sk(set.sk_len), seed(32), pk2(set.pk_len), sk2(set.sk_len);
      ASSERT_EQ(ml_dsa_keypair(&p, pk.data(), sk.data(), seed.data()), 0);
      // The first call wrote its random seed into the buffer, so expanding that seed again must
      // give the same private key.
      ASSERT_EQ(ml_dsa_keypair_internal(&p, pk2.data(), sk2.data(), seed.data()), 0);
      EXPECT_EQ(sk2, sk);

      const Bytes msg = pattern(50, 1);
      // 255 is the longest context whose length fits the prefix byte. The 256-byte one further
      // down must be refused by both signing and verification.
      const Bytes ctx(255, 0x42);
      Bytes sig(set.sig_len), sig2(set.sig_len);
      size_t len = 0;
      ASSERT_EQ(ml_dsa_sign(&p, sig.data(), &len, msg.data(), msg.size(), ctx.data(), 255, sk.data()), 0);
      ASSERT_EQ(ml_dsa_sign(&p, sig2.data(), &len, msg.data(), msg.size(), ctx.data(), 255, sk.data()), 0);
      EXPECT_NE(sig, sig2);  // hedged
      EXPECT_EQ(ml_dsa_verify(&p, sig.data(), len, msg.data(), msg.size(), ctx.data(), 255, pk.data()), 0);
      EXPECT_EQ(ml_dsa_verify(&p, sig2.data(), len, msg.data(), msg.size(), ctx.data(), 255, pk.data()), 0);
      const Bytes long_ctx(256);
      EXPECT_EQ(ml_dsa_sign(&p, sig2.data(), &len, msg.data(), msg.size(), long_ctx.data(), 256, sk.data()), -1);
      EXPECT_EQ(ml_dsa_verify(&p, sig.data(), len, msg.data(), msg.size(), long_ctx.data(), 256, pk.data()), -1);

      // Any change to the signature, message, context or key fails; so do lengths off by one.
      for (size_t at : {size_t{0}, set.sig_len / 2, set.sig_len - 1}) {
        Bytes bad = sig;
        bad[at] ^= 1;
        EXPECT_EQ(ml_dsa_verify(&p, bad.data(), len, msg.data(), msg.size(), ctx.data(), 255, pk.data()), -1) << at;
      }
      Bytes other_msg = msg;
      other_msg[3] ^= 1;
      EXPECT_EQ(ml_dsa_verify(&p, sig.data(), len, other_msg.data(), msg.size(), ctx.data(), 255, pk.data()), -1);
      // The context is the same but one byte shorter, which changes the length byte in the prefix
      // as well as the hashed data.
      EXPECT_EQ(ml_dsa_verify(&p, sig.data(), len, msg.data(), msg.size(), ctx.data(), 254, pk.data()), -1);
      Bytes other_pk = pk;
      // Byte 40 lies past the 32-byte matrix seed, so the change hits the packed t1.
      other_pk[40] ^= 1;
      EXPECT_EQ(ml_dsa_verify(&p, sig.data(), len, msg.data(), msg.size(), ctx.data(), 255, other_pk.data()), -1);
      for (size_t bad_len : {len - 1, len + 1}) {
        Bytes longer = sig;
        // The buffer is grown for both lengths so that the longer one still points at real memory.
        longer.resize(len + 1);
        EXPECT_EQ(ml_dsa_verify(&p, longer.data(), bad_len, msg.data(), msg.size(), ctx.data(), 255, pk.data()), -1);
      }

      // External mu: mu = SHAKE256(tr || 00 00 || M) signs like the message with an empty context.
      Bytes mu(64), prefixed{0, 0};
      // The private key begins with two 32-byte seeds, so the 64-byte hash of the public key, tr,
      // occupies bytes 64 to 127.
      const Bytes tr(sk.begin() + 64, sk.begin() + 128);
      Bytes mu_in = tr;
      mu_in.insert(mu_in.end(), prefixed.begin(), prefixed.end());
      mu_in.insert(mu_in.end(), msg.begin(), msg.end());
      SHAKE256(mu_in.data(), mu_in.size(), mu.data(), 64);
      // Both directions are tried: a signature over mu verifies as one over the message, then a
      // signature over the message verifies against mu. A mu of 63 bytes is refused.
      ASSERT_EQ(ml_dsa_extmu_sign(&p, sig.data(), &len, mu.data(), 64, sk.data()), 0);
      EXPECT_EQ(ml_dsa_verify(&p, sig.data(), len, msg.data(), msg.size(), nullptr, 0, pk.data()), 0);
      ASSERT_EQ(ml_dsa_sign(&p, sig.data(), &len, msg.data(), msg.size(), nullptr, 0, sk.data()), 0);
      EXPECT_EQ(ml_dsa_verify_internal(&p, sig.data(), len, mu.data(), 64, nullptr, 0, pk.data(), 1), 0);
      EXPECT_EQ(ml_dsa_extmu_sign(&p, sig.data(), &len, mu.data(), 63, sk.data()), -1);

      // The public key recomputed from the private key, and the tr check.
      Bytes recomputed(set.pk_len);
      EXPECT_EQ(ml_dsa_pack_pk_from_sk(&p, recomputed.data(), sk.data()), 0);
      EXPECT_EQ(recomputed, pk);
      Bytes bad_tr = sk;
      // Byte 70 falls inside tr, so the public key is still recomputed correctly and only the
      // comparison with its hash can fail.
      bad_tr[70] ^= 1;
      EXPECT_NE(ml_dsa_pack_pk_from_sk(&p, recomputed.data(), bad_tr.data()), 0);
    }
    // Unrelated keys from one seed under two sets.
    Bytes seed = pattern(32, 2), pk44(1312), sk44(2560), pk65(1952), sk65(4032);
    ml_dsa_44_keypair_internal(pk44.data(), sk44.data(), seed.data());
    ml_dsa_65_keypair_internal(pk65.data(), sk65.data(), seed.data());
    // The first 32 bytes are the matrix seed. Key generation hashes the dimensions k and l along
    // with the seed, so even this part differs between the sets.
    EXPECT_NE(Bytes(pk44.begin(), pk44.begin() + 32), Bytes(pk65.begin(), pk65.begin() + 32));
    Bytes pk_again(1312), sk_again(2560);
    ml_dsa_44_keypair_internal_no_self_test(pk_again.data(), sk_again.data(), seed.data());
    EXPECT_EQ(sk_again, sk44);
  });
}

// The z bound is the only check that refuses these signatures. Under a public
// key whose t1 is zero, verification recomputes w' = A·z alone (the challenge
// multiplies t1), so a signature whose c̃ hashes HighBits(A·z) and whose hint
// is empty is otherwise valid for any z the encoding can carry. A is expanded
// here from ρ as the verifier expands it; the rows one below the bound pass,
// which shows the fixture is sound, and the rows at or beyond it fail.
namespace {

// A from ρ, already in the NTT domain: entry (i, j) from SHAKE128(ρ ‖ j ‖ i).
std::vector<ml_dsa_poly> expand_matrix(const ml_dsa_param_set& p, const Bytes& rho) {
  // Row-major storage with every coefficient zero at first; challenge_of reads it with the same i
  // * l + j index.
  std::vector<ml_dsa_poly> a(p.k * p.l);
  for (int i = 0; i < p.k; i++) {
    for (int j = 0; j < p.l; j++) {
      Bytes seed = rho;
      seed.push_back(static_cast<uint8_t>(j));
      seed.push_back(static_cast<uint8_t>(i));
      KECCAK1600_CTX ctx;
      SHAKE_Init(&ctx, SHAKE128_BLOCKSIZE);
      SHAKE_Absorb(&ctx, seed.data(), seed.size());
      // Twelve blocks are 2016 bytes, or 672 candidates for the 256 coefficients. Few are
      // rejected, and the check after the loop reports a stream that ran short.
      Bytes stream(12 * SHAKE128_BLOCKSIZE);
      SHAKE_Squeeze(stream.data(), &ctx, stream.size());
      int n = 0;
      for (size_t at = 0; at + 3 <= stream.size() && n < ML_DSA_N; at += 3) {
        // Three bytes, lowest first, with the top bit dropped make a 23-bit number: 01 02 83 gives
        // 1 + 512 + 196608 = 197121. Values of q or more are skipped, not reduced, so ff ff ff
        // (8388607) is dropped and the next three bytes are tried.
        const int32_t t = stream[at] | stream[at + 1] << 8 | (stream[at + 2] & 0x7f) << 16;
        if (t < ML_DSA_Q) a[i * p.l + j].coeffs[n++] = t;
      }
      EXPECT_EQ(n, ML_DSA_N);
    }
  }
  return a;
}

// c̃ = SHAKE256(μ ‖ w1Encode(HighBits(A·z))).
Bytes challenge_of(const ml_dsa_param_set& p, const std::vector<ml_dsa_poly>& a, const ml_dsa_polyvecl& z,
                   const Bytes& mu) {
  // The transform works in place, so it runs on a copy; the caller still packs the plain z into
  // the signature.
  ml_dsa_polyvecl z_hat = z;
  for (int j = 0; j < p.l; j++) ml_dsa_poly_ntt(&z_hat.vec[j]);
  // High parts up to 43 take 6 bits, those up to 15 take 4.
  const unsigned width = p.gamma2 == (ML_DSA_Q - 1) / 88 ? 6 : 4;
  Bytes input = mu;
  // 256 values of width bits fill 32 * width bytes per row. The space must start as zeros because
  // the bits are ORed in below, lowest first, beginning right after mu.
  input.resize(mu.size() + p.k * 32 * width, 0);
  size_t bit = mu.size() * 8;
  for (int i = 0; i < p.k; i++) {
    ml_dsa_poly w{}, t;
    for (int j = 0; j < p.l; j++) {
      ml_dsa_poly_pointwise_montgomery(&t, &a[i * p.l + j], &z_hat.vec[j]);
      for (int c = 0; c < ML_DSA_N; c++) w.coeffs[c] += t.coeffs[c];
    }
    // The sum of up to seven products can exceed q, while the inverse transform needs inputs below
    // q in absolute value. Subtracting the rounded multiple of q restores that. The inverse also
    // cancels the Montgomery factor left by the pointwise products.
    for (int32_t& c : w.coeffs) c -= ((c + (1 << 22)) >> 23) * ML_DSA_Q;
    ml_dsa_poly_invntt_tomont(&w);
    for (const int32_t c : w.coeffs) {
      // With hint 0, use_hint returns the plain high part. caddq comes first because the inverse
      // transform can leave negative values and the split expects 0 to q - 1.
      const int32_t high = ml_dsa_use_hint(&p, ml_dsa_caddq(c), 0);
      for (unsigned b = 0; b < width; b++, bit++) input[bit / 8] |= ((high >> b) & 1) << (bit % 8);
    }
  }
  Bytes c_tilde(p.c_tilde_bytes);
  SHAKE256(input.data(), input.size(), c_tilde.data(), c_tilde.size());
  return c_tilde;
}

}  // namespace

TEST(MlDsa, VerificationBoundsTheNormOfZ) {
  with_big_stack([] {
    for (const DsaSet& set : kDsaSets) {
      SCOPED_TRACE(set.noble_name);
      const ml_dsa_param_set p = params_of(set);
      const Bytes rho = pattern(32, 11);
      Bytes pk = rho;
      // The key is the matrix seed followed by zeros, which unpacks to a t1 of zero.
      pk.resize(set.pk_len, 0);
      const std::vector<ml_dsa_poly> a = expand_matrix(p, rho);
      const Bytes mu = pattern(64, 12);
      // For ML-DSA-44 this is 131072 - 78 = 130994, so 130993 passes and 130994 fails, with either
      // sign.
      const int32_t bound = static_cast<int32_t>(p.gamma1 - p.beta);
      const struct {
        int32_t value;
        bool valid;
      } rows[] = {
          {bound - 1, true},
          {-(bound - 1), true},
          {bound, false},
          {-bound, false},
          {bound + 1, false},
          {static_cast<int32_t>(p.gamma1), false},       // the largest the encoding carries
          {-static_cast<int32_t>(p.gamma1) + 1, false},  // and the smallest
      };
      for (const auto& row : rows) {
        // The first and the last coefficient of the whole vector, so a norm check that skipped a
        // polynomial or stopped early would be noticed.
        for (const int at : {0, p.l * ML_DSA_N - 1}) {
          ml_dsa_polyvecl z{};
          // Small values from -1000 to 1000 make z less trivial without nearing the bound. They
          // sit in polynomial 1, which neither tested position touches, as l is at least 4.
          for (int c = 0; c < 16; c++) z.vec[1].coeffs[c] = c * 997 % 2001 - 1000;
          z.vec[at / ML_DSA_N].coeffs[at % ML_DSA_N] = row.value;
          const ml_dsa_polyveck h{};
          const Bytes c_tilde = challenge_of(p, a, z, mu);
          Bytes sig(set.sig_len);
          ml_dsa_pack_sig(&p, sig.data(), c_tilde.data(), &z, &h);
          // The final 1 makes the verifier use the 64 bytes as mu directly, matching what
          // challenge_of hashed.
          EXPECT_EQ(ml_dsa_verify_internal(&p, sig.data(), sig.size(), mu.data(), mu.size(), nullptr, 0, pk.data(), 1),
                    row.valid ? 0 : -1)
              << row.value << " at " << at;
        }
      }
    }
  });
}

// --- the ML-DSA key type in the key framework ---

namespace {

struct PkeyDeleter {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

// An empty result means the encoder failed, and the tests rely on that. On success CBB_finish
// hands over a heap buffer, which is copied and then released; on failure the builder still owns
// its memory and is cleaned up instead.
Bytes mldsa_encode(int (*encoder)(CBB*, const EVP_PKEY*), const EVP_PKEY* pkey) {
  CBB cbb;
  CBB_init(&cbb, 64);
  uint8_t* data = nullptr;
  size_t len = 0;
  Bytes out;
  if (encoder(&cbb, pkey) && CBB_finish(&cbb, &data, &len)) {
    out.assign(data, data + len);
    OPENSSL_free(data);
  } else {
    CBB_cleanup(&cbb);
  }
  return out;
}

// The returned Pkey owns the parsed key and is empty when parsing fails, which the rejection tests
// check directly.
Pkey mldsa_parse(const Bytes& der, bool private_key) {
  CBS cbs;
  CBS_init(&cbs, der.data(), der.size());
  return Pkey(private_key ? EVP_parse_private_key(&cbs) : EVP_parse_public_key(&cbs));
}

// The result of the keygen call is not checked: on failure out stays null and the caller gets an
// empty Pkey, which the keyless case depends on. The context remains the caller's to free.
Pkey mldsa_generate(EVP_PKEY_CTX* ctx) {
  EVP_PKEY* out = nullptr;
  EXPECT_TRUE(EVP_PKEY_keygen_init(ctx));
  EVP_PKEY_keygen(ctx, &out);
  return Pkey(out);
}

Pkey mldsa_generate(int nid) {
  // This key holds only the parameter set. It serves as the template from which the context learns
  // what to generate.
  Pkey params(EVP_PKEY_new());
  EXPECT_TRUE(EVP_PKEY_pqdsa_set_params(params.get(), nid));
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(params.get(), nullptr);
  Pkey key = mldsa_generate(ctx);
  EVP_PKEY_CTX_free(ctx);
  return key;
}

Bytes raw(const EVP_PKEY* pkey, bool secret) {
  size_t len = 0;
  auto get = secret ? pkey->asn1_method->get_priv_raw : pkey->asn1_method->get_pub_raw;
  // The first call has no buffer and only reports the length; the second fills it. A key without
  // the requested half fails here and gives an empty result.
  if (!get(pkey, nullptr, &len)) return {};
  Bytes out(len);
  EXPECT_TRUE(get(pkey, out.data(), &len));
  return out;
}

// Signs msg through the digest-and-sign interface; empty on failure.
Bytes mldsa_digest_sign(EVP_PKEY* pkey, const Bytes& msg) {
  EVP_MD_CTX storage;
  EVP_MD_CTX* md = &storage;
  EVP_MD_CTX_init(md);
  Bytes sig;
  size_t len = 0;
  // No digest is named, as the scheme takes the whole message itself. The first EVP_DigestSign
  // only asks for the size. Failures fall through instead of returning early, so the cleanup below
  // runs on every path.
  if (EVP_DigestSignInit(md, nullptr, nullptr, nullptr, pkey) &&
      EVP_DigestSign(md, nullptr, &len, msg.data(), msg.size())) {
    sig.resize(len);
    if (!EVP_DigestSign(md, sig.data(), &len, msg.data(), msg.size())) sig.clear();
  }
  EVP_MD_CTX_cleanup(md);
  return sig;
}

bool mldsa_digest_verify(EVP_PKEY* pkey, const Bytes& sig, const Bytes& msg) {
  EVP_MD_CTX storage;
  EVP_MD_CTX* md = &storage;
  EVP_MD_CTX_init(md);
  const bool ok = EVP_DigestVerifyInit(md, nullptr, nullptr, nullptr, pkey) &&
                  EVP_DigestVerify(md, sig.data(), sig.size(), msg.data(), msg.size());
  EVP_MD_CTX_cleanup(md);
  return ok;
}

// GCC 12 misreads growing the vector here as an access past its old block (a false positive).
QUILLON_GCC_ACCESS_WARNINGS_OFF
Bytes pkcs8_expanded(const Bytes& sk) {
  // 30 82 len 02 01 00 30 0b 06 09 <oid> 04 82 len 04 82 len <sk>
  Bytes inner{0x04, 0x82, static_cast<uint8_t>(sk.size() >> 8), static_cast<uint8_t>(sk.size())};
  // Built from the inside out, because each header needs the finished size of its contents. For a
  // 2560-byte key, inner is 2564 bytes, body 16 + 4 + 2564 = 2584 and the result 2588. The 82 form
  // carries a two-byte length, which suits contents of 256 to 65535 bytes.
  inner.insert(inner.end(), sk.begin(), sk.end());
  Bytes body = from_hex("020100300b0609608648016503040311");
  body.push_back(0x04);
  body.push_back(0x82);
  body.push_back(static_cast<uint8_t>(inner.size() >> 8));
  body.push_back(static_cast<uint8_t>(inner.size()));
  body.insert(body.end(), inner.begin(), inner.end());
  Bytes der{0x30, 0x82, static_cast<uint8_t>(body.size() >> 8), static_cast<uint8_t>(body.size())};
  der.insert(der.end(), body.begin(), body.end());
  return der;
}
QUILLON_GCC_ACCESS_WARNINGS_ON

}  // namespace

TEST(PqdsaKeyType, EncodingsRoundTrip) {
  with_big_stack([] {
    for (const DsaSet& set : kDsaSets) {
      SCOPED_TRACE(set.noble_name);
      Pkey key = mldsa_generate(set.nid);
      ASSERT_TRUE(key);
      EXPECT_EQ(EVP_PKEY_size(key.get()), static_cast<int>(set.sig_len));
      EXPECT_EQ(EVP_PKEY_bits(key.get()), static_cast<int>(8 * set.pk_len));
      const Bytes spki = mldsa_encode(pqdsa_asn1_meth.pub_encode, key.get());
      // The 22 bytes are a 4-byte outer header, 13 bytes of algorithm identifier, a 4-byte BIT
      // STRING header and its unused-bits byte.
      EXPECT_EQ(spki.size(), set.pk_len + 22);
      Pkey pub = mldsa_parse(spki, false);
      ASSERT_TRUE(pub);
      EXPECT_EQ(raw(pub.get(), false), raw(key.get(), false));
      EXPECT_EQ(pqdsa_asn1_meth.pub_cmp(pub.get(), key.get()), 1);

      const Bytes pkcs8 = mldsa_encode(pqdsa_asn1_meth.priv_encode, key.get());
      // The size is the same for every set because only the 32-byte seed is stored: 2 + 3 + 13 + 2
      // + 2 + 32 = 54.
      ASSERT_EQ(pkcs8.size(), 54u);
      EXPECT_EQ(to_hex(Bytes(pkcs8.begin(), pkcs8.begin() + 9)), "3034020100300b0609");
      // An OCTET STRING of 34 bytes holds a context tag 0 with the 32-byte seed.
      EXPECT_EQ(to_hex(Bytes(pkcs8.begin() + 18, pkcs8.begin() + 22)), "04228020");
      Pkey back = mldsa_parse(pkcs8, true);
      ASSERT_TRUE(back);
      // Reading back expands the seed again, so the full private and public keys must both
      // reappear.
      EXPECT_EQ(raw(back.get(), true), raw(key.get(), true));
      EXPECT_EQ(raw(back.get(), false), raw(key.get(), false));

      // Message signing through digest-and-sign, verified by the key read back from the SPKI.
      const Bytes msg = pattern(33, 4);
      const Bytes sig = mldsa_digest_sign(key.get(), msg);
      ASSERT_EQ(sig.size(), set.sig_len);
      EXPECT_TRUE(mldsa_digest_verify(pub.get(), sig, msg));
      EXPECT_FALSE(mldsa_digest_verify(pub.get(), Bytes(sig.begin(), sig.end() - 1), msg));
      expect_error(ERR_LIB_EVP, EVP_R_INVALID_SIGNATURE);
      EXPECT_TRUE(mldsa_digest_sign(pub.get(), msg).empty());  // no private key
      expect_error(ERR_LIB_EVP, EVP_R_NO_KEY_SET);
      EXPECT_TRUE(raw(pub.get(), true).empty());
      expect_error(ERR_LIB_EVP, EVP_R_NOT_A_PRIVATE_KEY);
    }
  });
}

TEST(PqdsaKeyType, RejectsMalformedKeys) {
  with_big_stack([] {
    Pkey key = mldsa_generate(NID_MLDSA44);
    const Bytes spki = mldsa_encode(pqdsa_asn1_meth.pub_encode, key.get());
    // With a NULL parameters field, with a short key, under the bare arc.
    Bytes with_null = spki;
    // Offset 17 is just behind the algorithm's object identifier. The identifier's length at 5 and
    // the low byte of the outer length at 3 grow by two, so the lengths still agree and only the
    // extra field is at issue.
    with_null.insert(with_null.begin() + 17, {0x05, 0x00});
    with_null[5] += 2;
    with_null[3] += 2;
    EXPECT_FALSE(mldsa_parse(with_null, false));
    expect_error(ERR_LIB_EVP, EVP_R_DECODE_ERROR);
    Bytes short_key = spki;
    short_key.pop_back();
    short_key[3] -= 1;
    // Offset 20 is the low byte of the BIT STRING length, so the encoding stays well formed and
    // the key size is what gets refused.
    short_key[20] -= 1;
    EXPECT_FALSE(mldsa_parse(short_key, false));
    expect_error(ERR_LIB_EVP, EVP_R_INVALID_BUFFER_SIZE);
    Bytes bare_arc = spki;
    // Byte 16 is the last one of the object identifier; the three lengths that enclose it at 7, 5
    // and 3 each shrink by one.
    bare_arc.erase(bare_arc.begin() + 16);
    bare_arc[3] -= 1;
    bare_arc[5] -= 1;
    bare_arc[7] -= 1;
    EXPECT_FALSE(mldsa_parse(bare_arc, false));
    ERR_clear_error();

    // The expanded form reads back, signs and verifies, and cannot be written as PKCS#8.
    const Bytes sk = raw(key.get(), true);
    const Bytes der = pkcs8_expanded(sk);
    ASSERT_EQ(der.size(), 2588u);
    Pkey expanded = mldsa_parse(der, true);
    ASSERT_TRUE(expanded);
    EXPECT_EQ(raw(expanded.get(), true), sk);
    const Bytes msg = pattern(10, 5);
    EXPECT_TRUE(mldsa_digest_verify(key.get(), mldsa_digest_sign(expanded.get(), msg), msg));
    // The writer stores a seed, and a key read from its expanded form has none to store.
    EXPECT_TRUE(mldsa_encode(pqdsa_asn1_meth.priv_encode, expanded.get()).empty());
    expect_error(ERR_LIB_EVP, EVP_R_NOT_A_PRIVATE_KEY);
    Bytes bad_tr = sk;
    // Byte 64 is the first of tr, so the private key no longer matches the hash of its own public
    // key.
    bad_tr[64] ^= 1;
    EXPECT_FALSE(mldsa_parse(pkcs8_expanded(bad_tr), true));
    expect_error(ERR_LIB_EVP, EVP_R_DECODE_ERROR);

    // Seeds of the wrong length, and a SEQUENCE of both forms.
    const Bytes pkcs8 = mldsa_encode(pqdsa_asn1_meth.priv_encode, key.get());
    for (int delta : {-1, 1}) {
      Bytes seed_form = pkcs8;
      if (delta < 0) {
        seed_form.pop_back();
      } else {
        seed_form.push_back(0);
      }
      // The outer, OCTET STRING and seed lengths are single bytes and move together, for example
      // 34, 22, 20 to 33, 21, 1f. The structure stays consistent, so the error is about the size
      // and not the decoding.
      for (size_t at : {size_t{1}, size_t{19}, size_t{21}}) seed_form[at] = static_cast<uint8_t>(seed_form[at] + delta);
      EXPECT_FALSE(mldsa_parse(seed_form, true)) << delta;
      expect_error(ERR_LIB_EVP, EVP_R_INVALID_BUFFER_SIZE);
    }
    Bytes both = pkcs8;
    // Only the tag in front of the seed changes, from the seed form to a SEQUENCE; all lengths
    // remain right.
    both[20] = 0x30;
    EXPECT_FALSE(mldsa_parse(both, true));
    expect_error(ERR_LIB_EVP, EVP_R_DECODE_ERROR);

    CBS seed;
    const Bytes bytes(33);
    PQDSA_KEY* pq = PQDSA_KEY_new();
    // PQDSA_KEY_new takes no parameter set, so it is assigned by hand before the seed is expanded.
    pq->pqdsa = PQDSA_find_dsa_by_nid(NID_MLDSA65);
    CBS_init(&seed, bytes.data(), 31);
    EXPECT_FALSE(PQDSA_KEY_set_raw_keypair_from_seed(pq, &seed));
    expect_error(ERR_LIB_EVP, EVP_R_INVALID_BUFFER_SIZE);
    CBS_init(&seed, bytes.data(), 32);
    EXPECT_TRUE(PQDSA_KEY_set_raw_keypair_from_seed(pq, &seed));
    Bytes pk(1952), sk65(4032);
    // Expanding the same 32 bytes directly gives an independent value for the public key.
    ml_dsa_65_keypair_internal(pk.data(), sk65.data(), bytes.data());
    EXPECT_EQ(Bytes(pq->public_key, pq->public_key + 1952), pk);
    PQDSA_KEY_free(pq);
  });
}

TEST(PqdsaKeyType, OperationChecks) {
  with_big_stack([] {
    for (int nid : {993, 997, 0}) {
      EXPECT_EQ(PQDSA_find_dsa_by_nid(nid), nullptr);
      EXPECT_EQ(PQDSA_find_asn1_by_nid(nid), nullptr);
    }
    Pkey empty(EVP_PKEY_new());
    EXPECT_FALSE(EVP_PKEY_pqdsa_set_params(empty.get(), 993));
    expect_error(ERR_LIB_EVP, EVP_R_UNSUPPORTED_ALGORITHM);

    EVP_PKEY_CTX* keyless = EVP_PKEY_CTX_new_id(EVP_PKEY_PQDSA, nullptr);
    // The context knows the key type but no parameter set. Initialisation still succeeds, as
    // mldsa_generate expects, and the error comes from the generation itself.
    EXPECT_FALSE(mldsa_generate(keyless));
    expect_error(ERR_LIB_EVP, EVP_R_NO_PARAMETERS_SET);
    EVP_PKEY_CTX_free(keyless);

    Pkey key = mldsa_generate(NID_MLDSA44);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key.get(), nullptr);
    Pkey fresh = mldsa_generate(ctx);  // a context made from a key generates in its set
    ASSERT_TRUE(fresh);
    EXPECT_EQ(raw(fresh.get(), false).size(), 1312u);
    // The comparison gives 0 for different keys of one set, as against 1 for equal ones.
    EXPECT_EQ(pqdsa_asn1_meth.pub_cmp(fresh.get(), key.get()), 0);

    ASSERT_TRUE(EVP_PKEY_sign_init(ctx));
    size_t len = 0;
    // Without an output buffer the call only reports the signature size and needs no input.
    ASSERT_TRUE(EVP_PKEY_sign(ctx, nullptr, &len, nullptr, 0));
    EXPECT_EQ(len, 2420u);
    Bytes sig(2421);
    const Bytes mu = pattern(64, 8);
    // The length must match exactly here: 2421 is refused although the buffer does hold that many
    // bytes, and 2420 is accepted. The input is a 64-byte mu, not a message, unlike in the
    // digest-and-sign calls.
    len = 2421;
    EXPECT_FALSE(EVP_PKEY_sign(ctx, sig.data(), &len, mu.data(), 64));
    expect_error(ERR_LIB_EVP, EVP_R_BUFFER_TOO_SMALL);
    len = 2420;
    ASSERT_TRUE(EVP_PKEY_sign(ctx, sig.data(), &len, mu.data(), 64));
    // One context serves generation, signing and verification in turn, and each operation needs
    // its own init call first.
    ASSERT_TRUE(EVP_PKEY_verify_init(ctx));
    EXPECT_TRUE(EVP_PKEY_verify(ctx, sig.data(), 2420, mu.data(), 64));
    EXPECT_FALSE(EVP_PKEY_verify(ctx, sig.data(), 2419, mu.data(), 64));
    expect_error(ERR_LIB_EVP, EVP_R_INVALID_SIGNATURE);
    EXPECT_FALSE(EVP_PKEY_verify(ctx, nullptr, 2420, mu.data(), 64));
    expect_error(ERR_LIB_EVP, EVP_R_MISSING_PARAMETERS);
    EVP_PKEY_CTX_free(ctx);
  });
}
