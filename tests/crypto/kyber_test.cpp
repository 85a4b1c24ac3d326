// Round-3 Kyber: its own sponge against the library's SHA-3, interoperation
// with the crystals-kyber package, and the KEM's round-3 behaviour.
#include "crypto/kyber/kyber.h"

#include "crypto/digest/keccak.h"
#include "crypto/kem/kem.h"
#include "crypto/mlkem/mlkem.h"
#include "tests/crypto/test_util.hpp"

using namespace crypto_test;

namespace {

// One row drives both Kyber tests. The functions take bare pointers with no lengths, so pk_len,
// sk_len and ct_len must be exact or a call writes past its buffer. Outputs come first:
// keypair_derand fills pk and sk from a 64-byte seed, enc_derand fills ct and the 32-byte secret
// from pk and 32 bytes of randomness, dec fills the secret from ct and sk.
struct KyberSet {
  int n;
  size_t pk_len, sk_len, ct_len;
  int (*keypair_derand)(uint8_t*, uint8_t*, const uint8_t*);
  int (*enc_derand)(uint8_t*, uint8_t*, const uint8_t*, const uint8_t*);
  int (*dec)(uint8_t*, const uint8_t*, const uint8_t*);
};

// The order matters: the interoperation test prints one script line per row and reads line i back
// against row i. It also expects exactly three lines.
const KyberSet kKyberSets[] = {
    {512, 800, 1632, 768, pqcrystals_kyber512_ref_keypair_derand, pqcrystals_kyber512_ref_enc_derand,
     pqcrystals_kyber512_ref_dec},
    {768, 1184, 2400, 1088, pqcrystals_kyber768_ref_keypair_derand, pqcrystals_kyber768_ref_enc_derand,
     pqcrystals_kyber768_ref_dec},
    {1024, 1568, 3168, 1568, pqcrystals_kyber1024_ref_keypair_derand, pqcrystals_kyber1024_ref_enc_derand,
     pqcrystals_kyber1024_ref_dec},
};

enum class Xof { Sha3_256, Sha3_512, Shake128, Shake256 };

// out_len is honoured only for the SHAKE kinds. SHA3_Final takes no length, so the caller must ask
// for exactly 32 bytes with Sha3_256 and 64 with Sha3_512.
Bytes library_digest(Xof kind, const Bytes& in, size_t out_len) {
  Bytes out(out_len);
  KECCAK1600_CTX ctx;
  if (kind == Xof::Shake128 || kind == Xof::Shake256) {
    SHAKE_Init(&ctx, kind == Xof::Shake128 ? SHAKE128_BLOCKSIZE : SHAKE256_BLOCKSIZE);
    SHAKE_Absorb(&ctx, in.data(), in.size());
    SHAKE_Final(out.data(), &ctx, out_len);
  } else {
    // This size is a digest length in bits, whereas SHAKE_Init above takes the block size in
    // bytes.
    SHA3_Init(&ctx, kind == Xof::Sha3_256 ? 256 : 512);
    SHA3_Update(&ctx, in.data(), in.size());
    SHA3_Final(out.data(), &ctx);
  }
  return out;
}

}  // namespace

TEST(KyberSponge, MatchesLibrarySha3BitForBit) {
  // These are the block sizes of SHA3-512, SHA3-256 with SHAKE256, and SHAKE128. The lengths sit
  // on the padding edges: for 136 they are 0, 135, 136, 137 and 413. At 135 the padding shares one
  // byte, at 136 it needs a block of its own.
  for (size_t rate : {size_t{72}, size_t{136}, size_t{168}}) {
    for (size_t len : {size_t{0}, rate - 1, rate, rate + 1, 3 * rate + 5}) {
      SCOPED_TRACE(testing::Message() << "rate " << rate << " len " << len);
      const Bytes in = pattern(len, static_cast<uint32_t>(rate + len));
      Bytes out(64);
      pqcrystals_kyber_fips202_ref_sha3_256(out.data(), in.data(), in.size());
      // SHA3-256 fills only the first half of the 64-byte buffer, so only that half is compared.
      EXPECT_EQ(Bytes(out.begin(), out.begin() + 32), library_digest(Xof::Sha3_256, in, 32));
      pqcrystals_kyber_fips202_ref_sha3_512(out.data(), in.data(), in.size());
      EXPECT_EQ(out, library_digest(Xof::Sha3_512, in, 64));
      // Against the 136-byte block of SHAKE256 these lengths give a partial block, one full block,
      // one byte into the second, two full blocks, and two blocks plus 28 bytes.
      for (size_t out_len : {size_t{1}, size_t{136}, size_t{137}, size_t{272}, size_t{300}}) {
        Bytes shake(out_len);
        pqcrystals_kyber_fips202_ref_shake256(shake.data(), out_len, in.data(), in.size());
        EXPECT_EQ(shake, library_digest(Xof::Shake256, in, out_len)) << out_len;
      }
      keccak_sponge_state state;
      pqcrystals_kyber_fips202_ref_shake128_absorb_once(&state, in.data(), in.size());
      Bytes blocks(3 * 168);
      pqcrystals_kyber_fips202_ref_shake128_squeezeblocks(blocks.data(), 1, &state);
      // Two more blocks from the same state must carry on where the first ended, since the result
      // is compared with one 504-byte output.
      pqcrystals_kyber_fips202_ref_shake128_squeezeblocks(blocks.data() + 168, 2, &state);
      EXPECT_EQ(blocks, library_digest(Xof::Shake128, in, blocks.size()));
      // Byte squeezing continues one stream across calls of any length.
      pqcrystals_kyber_fips202_ref_shake256_absorb_once(&state, in.data(), in.size());
      Bytes pieces(300);
      size_t at = 0;
      // The pieces add up to 300. After 0 and 5, the 131 lands exactly on the block edge at 136,
      // the 1 opens the next block, and the 163 runs from 137 across the edge at 272.
      for (size_t piece : {size_t{0}, size_t{5}, size_t{131}, size_t{1}, size_t{163}}) {
        pqcrystals_kyber_fips202_ref_shake256_squeeze(pieces.data() + at, piece, &state);
        at += piece;
      }
      EXPECT_EQ(pieces, library_digest(Xof::Shake256, in, 300));
    }
  }
}

TEST(Kyber, InteroperatesWithCrystalsKyber) {
  REQUIRE_ORACLE("crystals-kyber");
  std::string script = "import kyber from '" + oracle_module("crystals-kyber") +
                       "/index.js';\n"
                       "const h = (s) => Array.from(Buffer.from(s, 'hex'));\n"
                       "const x = (b) => Buffer.from(b).toString('hex');\n"
                       "for (const [n, pk, sk, ct] of [\n";
  struct Ours {
    Bytes pk, sk, ct, ss;
  };
  std::vector<Ours> ours;
  for (const KyberSet& set : kKyberSets) {
    Ours o{Bytes(set.pk_len), Bytes(set.sk_len), Bytes(set.ct_len), Bytes(32)};
    // The seed buffer is a temporary that lives until the end of the full expression, which is
    // long enough for the call.
    set.keypair_derand(o.pk.data(), o.sk.data(), pattern(64, static_cast<uint32_t>(set.n)).data());
    set.enc_derand(o.ct.data(), o.ss.data(), o.pk.data(), pattern(32, static_cast<uint32_t>(set.n + 1)).data());
    script +=
        "  [" + std::to_string(set.n) + ", '" + to_hex(o.pk) + "', '" + to_hex(o.sk) + "', '" + to_hex(o.ct) + "'],\n";
    ours.push_back(o);
  }
  // The printed order fixes the indices used below: 0 their secret for our ciphertext, 1 and 2
  // their ciphertext and secret for our key, 3 their private key, 4 and 5 a ciphertext and secret
  // for it, 6 that ciphertext with its last byte altered, 7 their secret for the altered one.
  script +=
      "]) {\n"
      "  const theirs_of_ours = kyber['Decrypt' + n](h(ct), h(sk));\n"
      "  const [ct2, ss2] = kyber['Encrypt' + n](h(pk));\n"
      "  const [pk3, sk3] = kyber['KeyGen' + n]();\n"
      "  const [ct3, ss3] = kyber['Encrypt' + n](pk3);\n"
      "  const bad = Array.from(ct3); bad[bad.length - 1] ^= 1;\n"
      "  console.log([theirs_of_ours, ct2, ss2, sk3, ct3, ss3, bad, kyber['Decrypt' + n](bad, sk3)].map(x).join(' "
      "'));\n"
      "}\n";
  const std::vector<std::string> lines = run_node(script);
  ASSERT_EQ(lines.size(), 3u);
  for (size_t i = 0; i < 3; i++) {
    const KyberSet& set = kKyberSets[i];
    SCOPED_TRACE(set.n);
    std::vector<Bytes> f;
    std::string line = lines[i];
    // The last field has no space after it: find returns npos, min clamps it to the line's end,
    // and at then moves one past the size, which ends the loop.
    for (size_t at = 0; at <= line.size();) {
      const size_t end = std::min(line.find(' ', at), line.size());
      f.push_back(from_hex(line.substr(at, end - at)));
      at = end + 1;
    }
    ASSERT_EQ(f.size(), 8u);
    EXPECT_EQ(f[0], ours[i].ss);  // they decapsulate what we encapsulated
    Bytes ss(32);
    set.dec(ss.data(), f[1].data(), ours[i].sk.data());
    EXPECT_EQ(ss, f[2]);  // we decapsulate what they encapsulated to our key
    set.dec(ss.data(), f[4].data(), f[3].data());
    EXPECT_EQ(ss, f[5]);  // and theirs under their own key
    set.dec(ss.data(), f[6].data(), f[3].data());
    EXPECT_EQ(ss, f[7]);  // with the same implicit rejection
  }
}

TEST(Kyber, RoundThreeBehaviour) {
  for (const KyberSet& set : kKyberSets) {
    SCOPED_TRACE(set.n);
    const Bytes seed = pattern(64, 11);
    Bytes pk(set.pk_len), sk(set.sk_len), pk2(set.pk_len), sk2(set.sk_len);
    set.keypair_derand(pk.data(), sk.data(), seed.data());
    Bytes other_z = seed;
    // The seed is d in bytes 0 to 31 and z in bytes 32 to 63. Byte 40 belongs to z, which is
    // stored only as the last 32 bytes of the private key, so everything else must stay the same.
    other_z[40] ^= 1;
    set.keypair_derand(pk2.data(), sk2.data(), other_z.data());
    EXPECT_EQ(pk2, pk);
    EXPECT_EQ(Bytes(sk2.begin(), sk2.end() - 32), Bytes(sk.begin(), sk.end() - 32));

    // A ciphertext with a flipped bit decapsulates to SHAKE256(z || H(ct)).
    Bytes ct(set.ct_len), ss(32), back(32);
    set.enc_derand(ct.data(), ss.data(), pk.data(), pattern(32, 12).data());
    set.dec(back.data(), ct.data(), sk.data());
    EXPECT_EQ(back, ss);
    ct[set.ct_len / 2] ^= 4;
    set.dec(back.data(), ct.data(), sk.data());
    Bytes z_h(sk.end() - 32, sk.end());
    z_h.resize(64);
    // The hash covers the ciphertext after the bit was flipped, and goes behind z in the upper
    // half of the 64-byte buffer.
    SHA3_256(ct.data(), ct.size(), z_h.data() + 32);
    Bytes want(32);
    SHAKE256(z_h.data(), z_h.size(), want.data(), 32);
    EXPECT_EQ(back, want);

    // No range check on public keys: all-0xFF bytes still encapsulate.
    const Bytes ff(set.pk_len, 0xff);
    // Packed 12-bit coefficients of all ones read as 4095, above q = 3329, and the call must still
    // report success.
    EXPECT_EQ(set.enc_derand(ct.data(), ss.data(), ff.data(), pattern(32, 13).data()), 0);
  }
  // Same seed, different scheme: ML-KEM hashes d || k, round 3 hashes d alone.
  const Bytes seed = pattern(64, 14);
  Bytes pk_r3(1184), sk_r3(2400), pk_ml(1184), sk_ml(2400);
  pqcrystals_kyber768_ref_keypair_derand(pk_r3.data(), sk_r3.data(), seed.data());
  ml_kem_768_keypair_deterministic(pk_ml.data(), sk_ml.data(), seed.data());
  // The last 32 bytes of a public key are the matrix seed, which comes straight from that hash, so
  // the differing hash input shows here.
  EXPECT_NE(Bytes(pk_r3.end() - 32, pk_r3.end()), Bytes(pk_ml.end() - 32, pk_ml.end()));

  // Through the key framework the round-3 sets run like the others.
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_KEM, nullptr);
  ASSERT_TRUE(EVP_PKEY_CTX_kem_set_params(ctx, NID_KYBER512_R3) && EVP_PKEY_keygen_init(ctx));
  EVP_PKEY* key = nullptr;
  ASSERT_TRUE(EVP_PKEY_keygen(ctx, &key));
  // Generation used a context that knew only the parameter set; encapsulation and decapsulation
  // need one bound to the generated key.
  EVP_PKEY_CTX* use = EVP_PKEY_CTX_new(key, nullptr);
  Bytes ct(768), ss(32), back(32);
  size_t ct_len = ct.size(), ss_len = 32, back_len = 32;
  EXPECT_TRUE(EVP_PKEY_encapsulate(use, ct.data(), &ct_len, ss.data(), &ss_len));
  EXPECT_TRUE(EVP_PKEY_decapsulate(use, back.data(), &back_len, ct.data(), ct.size()));
  EXPECT_EQ(back, ss);
  EVP_PKEY_CTX_free(use);
  EVP_PKEY_free(key);
  EVP_PKEY_CTX_free(ctx);
}
