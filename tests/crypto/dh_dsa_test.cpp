// Diffie-Hellman and DSA: key agreement and signatures against the system
// OpenSSL through the key encodings, parameter and key checks, generation, and
// the key methods' controls.
#include "crypto/dh/dh.h"
#include "crypto/dsa/dsa.h"
#include "crypto/mem/mem.h"
#include "tests/crypto/bn_util.hpp"
#include "tests/crypto/pk_oracle.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <tuple>

using namespace crypto_test;

namespace {

struct DhDeleter {
  void operator()(DH* dh) const { DH_free(dh); }
};
struct DsaDeleter {
  void operator()(DSA* dsa) const { DSA_free(dsa); }
};
using Dh = std::unique_ptr<DH, DhDeleter>;
using Dsa = std::unique_ptr<DSA, DsaDeleter>;

// RFC 7919 ffdhe2048.
const char kFfdhe2048P[] =
    "FFFFFFFFFFFFFFFFADF85458A2BB4A9AAFDC5620273D3CF1D8B9C583CE2D3695A9E13641146433FBCC939DCE249B3EF97D2FE363630C75"
    "D8F681B202AEC4617AD3DF1ED5D5FD65612433F51F5F066ED0856365553DED1AF3B557135E7F57C935984F0C70E0E68B77E2A689DAF3EF"
    "E8721DF158A136ADE73530ACCA4F483A797ABC0AB182B324FB61D108A94BB2C8E3FBB96ADAB760D7F4681D4F42A3DE394DF4AE56EDE763"
    "72BB190B07A7C8EE0A6D709E02FCE1CDF7E2ECC03404CD28342F619172FE9CE98583FF8E4F1232EEF28183C3FE3B1B4C6FAD733BB5FCBC"
    "2EC22005C58EF1837D1683B2C6F34A26C1B2EFFA886B423861285C97FFFFFFFFFFFFFFFF";

// Returns null when the bytes do not parse, leaving any queued error for the caller to check.
// Bytes left over after the key are not looked at here.
Pkey parse_public(const Bytes& der) {
  CBS cbs;
  CBS_init(&cbs, der.data(), der.size());
  return Pkey(EVP_parse_public_key(&cbs));
}

// Builds the group with generator 2. The optional q is (p - 1) / 2, reached by shifting the odd p
// right by one bit, as 23 would give 11. Tests ask for q when a check depends on the subgroup
// order.
Dh ffdhe2048(bool with_q) {
  Dh dh(DH_new());
  Bn p = bn_from_hex(kFfdhe2048P), g = bn_from_word(2);
  BIGNUM* q = nullptr;
  if (with_q) {
    q = BN_dup(p.get());
    EXPECT_TRUE(BN_rshift1(q, q));
  }
  // A successful call takes ownership of the three numbers, so the smart pointers let go of theirs
  // here.
  EXPECT_TRUE(DH_set0_pqg(dh.get(), p.release(), q, g.release()));
  return dh;
}

// Generates a fresh key pair on the group, with the parameter key as template. A failure surfaces
// as a null result. EXPECT is used because the ASSERT macros only work in functions returning
// void.
Pkey dh_key(bool with_q) {
  Pkey params(EVP_PKEY_new());
  EXPECT_TRUE(EVP_PKEY_assign_DH(params.get(), ffdhe2048(with_q).release()));
  PkeyCtx ctx(EVP_PKEY_CTX_new(params.get(), nullptr));
  EXPECT_TRUE(EVP_PKEY_keygen_init(ctx.get()));
  EVP_PKEY* key = nullptr;
  EXPECT_TRUE(EVP_PKEY_keygen(ctx.get(), &key));
  return Pkey(key);
}

}  // namespace

TEST(DhInterop, SecretsAgreeWithTheSystemOpenSsl) {
  // Each round uses new keys, hence a new secret. A leading zero byte turns up in only about one
  // secret in 256, so in most runs the padded and unpadded forms are identical.
  for (int round = 0; round < 3; round++) {
    Pkey ours = dh_key(false);
    ASSERT_NE(ours, nullptr);
    // The other side receives only our encoded public key and hands back its own public key
    // together with the secret it computed.
    const pk_oracle::DhExchange theirs = pk_oracle::dh_exchange(spki_of(ours.get()));
    Pkey peer = parse_public(theirs.spki);
    ASSERT_NE(peer, nullptr);
    PkeyCtx ctx(EVP_PKEY_CTX_new(ours.get(), nullptr));
    ASSERT_TRUE(EVP_PKEY_derive_init(ctx.get()));
    ASSERT_TRUE(EVP_PKEY_derive_set_peer(ctx.get(), peer.get()));
    size_t len = 0;
    // A null output buffer asks for the size alone: 2048 bits make 256 bytes.
    ASSERT_TRUE(EVP_PKEY_derive(ctx.get(), nullptr, &len));
    EXPECT_EQ(len, 256u);
    Bytes secret(len);
    // One byte short fails even when the secret would fit unpadded.
    size_t short_len = len - 1;
    // The short length lives in its own variable, so len still holds 256 for the successful call
    // below.
    EXPECT_FALSE(EVP_PKEY_derive(ctx.get(), secret.data(), &short_len));
    expect_error(ERR_LIB_EVP, EVP_R_BUFFER_TOO_SMALL);
    // Padded by default: always the prime's length.
    ASSERT_TRUE(EVP_PKEY_derive(ctx.get(), secret.data(), &len));
    EXPECT_EQ(len, 256u);
    EXPECT_EQ(secret, theirs.secret);
    // Unpadded on request: the leading zero bytes go.
    ASSERT_TRUE(EVP_PKEY_CTX_set_dh_pad(ctx.get(), 0));
    Bytes unpadded(256);
    // The length is both input and output: it must hold the buffer's capacity before the call and
    // holds the bytes written after it.
    len = unpadded.size();
    ASSERT_TRUE(EVP_PKEY_derive(ctx.get(), unpadded.data(), &len));
    size_t zeros = 0;
    while (zeros < secret.size() && secret[zeros] == 0) zeros++;
    // With one leading zero byte in the padded secret, the length is 255 and the bytes match from
    // secret[1] on.
    EXPECT_EQ(len, 256u - zeros);
    EXPECT_TRUE(std::equal(unpadded.begin(), unpadded.begin() + len, secret.begin() + zeros));
  }
}

TEST(DhChecks, PeerValuesParametersAndPrivateLengths) {
  // This group carries q because p - 2 lies inside the plain range 2 to p - 2, and only a subgroup
  // test can turn it down.
  Dh dh = ffdhe2048(true);
  ASSERT_TRUE(DH_generate_key(dh.get()));
  Bn p_minus_1(BN_dup(dh->p));
  ASSERT_TRUE(BN_sub_word(p_minus_1.get(), 1));
  uint8_t out[256];
  // p - 2 = -2 is no square modulo this p (p ≡ 7 mod 8): outside the order-q subgroup.
  Bn minus_two(BN_dup(dh->p));
  // With p ≡ 7 mod 8, 2 is a square and -1 is not, so their product is not. In small numbers, 21
  // is -2 mod 23, and 21^11 mod 23 is 22, not 1.
  ASSERT_TRUE(BN_sub_word(minus_two.get(), 2));
  for (const BIGNUM* bad : {bn_from_word(0).release(), bn_from_word(1).release(), BN_dup(p_minus_1.get()),
                            BN_dup(dh->p), minus_two.release()}) {
    // The list holds released raw pointers, and each pass takes one back into ownership. Leaving
    // the loop early would leak the remaining ones.
    Bn owned(const_cast<BIGNUM*>(bad));
    EXPECT_EQ(DH_compute_key_padded(out, bad, dh.get()), -1);
    expect_error(ERR_LIB_DH, DH_R_INVALID_PUBKEY);
  }
  int flags;
  // The return value says that the check ran; the verdict is in flags. 4 is 2 squared, so it lies
  // in the order-q subgroup and no flag is raised.
  ASSERT_TRUE(DH_check_pub_key(dh.get(), bn_from_word(4).get(), &flags));
  EXPECT_EQ(flags, 0);

  // Each change spoils one property of an otherwise good group. Bits count from 0, so setting bit
  // 10000 gives a length of 10001 bits.
  struct Params {
    const char* what;
    std::function<void(DH*)> change;
  } params[] = {
      {"even p", [](DH* d) { BN_sub_word(d->p, 1); }},
      {"p of 10001 bits", [](DH* d) { BN_set_bit(d->p, 10000); }},
      {"g = 0", [](DH* d) { BN_zero(d->g); }},
      {"g = p", [](DH* d) { BN_copy(d->g, d->p); }},
  };
  for (auto& c : params) {
    Dh bad = ffdhe2048(false);
    c.change(bad.get());
    EXPECT_FALSE(DH_generate_key(bad.get())) << c.what;
    expect_error(ERR_LIB_DH, DH_R_INVALID_PARAMETERS);
  }

  // Private values: below (p-1)/2 by default, below 2^priv_length when shorter.
  Dh short_priv = ffdhe2048(false);
  short_priv->priv_length = 160;
  ASSERT_TRUE(DH_generate_key(short_priv.get()));
  // The value is drawn below 2^160, so its top bits may be zero and only an upper bound can be
  // tested.
  EXPECT_LE(BN_num_bits(short_priv->priv_key), 160u);
  Dh long_priv = ffdhe2048(false);
  // (p - 1) / 2 has 2047 bits itself, so this length is the boundary between the two limits.
  long_priv->priv_length = 2047;
  ASSERT_TRUE(DH_generate_key(long_priv.get()));
  EXPECT_LE(BN_num_bits(long_priv->priv_key), 2047u);
  // An existing private value stays; only the public value is recomputed.
  Bn kept(BN_dup(short_priv->priv_key));
  // Clearing the public value makes its recomputation visible, while the copy above shows whether
  // the private value moved.
  BN_zero(short_priv->pub_key);
  ASSERT_TRUE(DH_generate_key(short_priv.get()));
  EXPECT_EQ(BN_cmp(kept.get(), short_priv->priv_key), 0);
  EXPECT_FALSE(BN_is_zero(short_priv->pub_key));

  Dh empty(DH_new());
  Bn g = bn_from_word(2);  // kept by the caller when the call fails
  // With p absent the call fails and takes nothing, so g is passed with get() and not release();
  // releasing it would leak the number.
  EXPECT_FALSE(DH_set0_pqg(empty.get(), nullptr, nullptr, g.get()));
  EXPECT_EQ(empty->g, nullptr);

  // DHParameter: privateValueLength up to 2^32 - 1; 0 is kept out of the encoding.
  struct Der {
    const char* hex;
    bool ok;
  } ders[] = {{"3009020117020105020100", true},
              {"300d020117020105020500ffffffff", true},
              {"300d0201170201050205010000000000", false},
              {"3006020117020105", true}};
  for (const auto& d : ders) {
    const Bytes bytes = from_hex(d.hex);
    CBS cbs;
    CBS_init(&cbs, bytes.data(), bytes.size());
    Dh parsed(DH_parse_parameters(&cbs));
    EXPECT_EQ(parsed != nullptr, d.ok) << d.hex;
    if (!parsed) {
      expect_error(ERR_LIB_DH, DH_R_DECODE_ERROR);
      continue;
    }
    CBB cbb;
    ASSERT_TRUE(CBB_init(&cbb, 0));
    ASSERT_TRUE(DH_marshal_parameters(&cbb, parsed.get()));
    // The hex string is a copy, made while the CBB still owns its buffer. It has to come before
    // the cleanup, which frees those bytes.
    const std::string written = to_hex(CBB_data(&cbb), CBB_len(&cbb));
    CBB_cleanup(&cbb);
    // Accepted rows are written back byte for byte, except the first, whose zero length field is
    // dropped and which therefore comes out as the last row.
    EXPECT_EQ(written, std::string(d.hex) == "3009020117020105020100" ? "3006020117020105" : d.hex);
  }
}

TEST(DhGeneration, SafePrimesWithTheGeneratorsCongruence) {
  Dh dh(DH_new());
  EXPECT_FALSE(DH_generate_parameters_ex(dh.get(), 0, 2, nullptr));
  expect_error(ERR_LIB_DH, DH_R_MODULUS_TOO_LARGE);
  EXPECT_FALSE(DH_generate_parameters_ex(dh.get(), 10001, 2, nullptr));
  expect_error(ERR_LIB_DH, DH_R_MODULUS_TOO_LARGE);
  EXPECT_FALSE(DH_generate_parameters_ex(dh.get(), 256, 1, nullptr));
  // Two errors are queued for a bad generator. Peeking reads the oldest without removing it, so
  // the queue is still whole for the next check.
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_error()), DH_R_BAD_GENERATOR);
  expect_error(ERR_LIB_DH, ERR_R_BN_LIB);
  // The residues make the generator a non-square, so it generates the whole group of order p - 1.
  // For 2, p = 11 has residue 11 mod 24, and 2 has order 10. For 5, p = 23 has residue 3 mod 10,
  // and 5 has order 22. Residue 11 mod 24 also keeps 3 from dividing (p - 1) / 2.
  for (auto [generator, modulus, residue] : {std::tuple{2, 24, 11}, std::tuple{5, 10, 3}}) {
    Dh gen(DH_new());
    ASSERT_TRUE(DH_generate_parameters_ex(gen.get(), 256, generator, nullptr));
    EXPECT_EQ(BN_num_bits(gen->p), 256u);
    EXPECT_EQ(bn_mod_u16_consttime(gen->p, modulus), residue);
    Bytes p(32), q(32);
    BN_bn2bin_padded(p.data(), 32, gen->p);
    Bn half(BN_dup(gen->p));
    // Shifting the odd p gives (p - 1) / 2, which must be prime too for p to be a safe prime.
    ASSERT_TRUE(BN_rshift1(half.get(), half.get()));
    BN_bn2bin_padded(q.data(), 32, half.get());
    EXPECT_TRUE(pk_oracle::is_prime(p));
    EXPECT_TRUE(pk_oracle::is_prime(q));
    EXPECT_TRUE(BN_is_word(gen->g, generator));
  }
}

TEST(DhEvp, ControlsAndEncodings) {
  PkeyCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_DH, nullptr));
  ASSERT_NE(ctx, nullptr);
  // The operation is set directly, without an init call, because the controls are accepted or
  // refused according to it. It is switched to derivation below before the padding control is
  // tried.
  ctx->operation = EVP_PKEY_OP_PARAMGEN;
  EXPECT_EQ(EVP_PKEY_CTX_set_dh_paramgen_prime_len(ctx.get(), 255), -2);
  EXPECT_EQ(EVP_PKEY_CTX_set_dh_paramgen_prime_len(ctx.get(), 256), 1);
  // Text after leading digits is tolerated, while a negative number or one without digits is
  // refused with 0. An unknown control name gives -2 instead, so callers can tell the two apart.
  struct Text {
    const char* value;
    int result;
  } texts[] = {{"12abc", 1}, {"-1", 0}, {"x", 0}};
  ctx->operation = EVP_PKEY_OP_DERIVE;
  for (const auto& t : texts) {
    EXPECT_EQ(ctx->method->ctrl_str(ctx.get(), "dh_pad", t.value), t.result) << t.value;
    if (t.result == 0) {
      expect_error(ERR_LIB_EVP, EVP_R_OPERATION_MISMATCH);
    }
  }
  EXPECT_EQ(ctx->method->ctrl_str(ctx.get(), "unknown", "1"), -2);
  PkeyCtx dup(EVP_PKEY_CTX_dup(ctx.get()));
  ASSERT_NE(dup, nullptr);
  EXPECT_EQ(ctx->method->ctrl(ctx.get(), EVP_PKEY_CTRL_MD, 0, nullptr), 0);
  expect_error(ERR_LIB_EVP, EVP_R_COMMAND_NOT_SUPPORTED);

  // A SubjectPublicKeyInfo round trip; values 1 and p - 1 are refused.
  Pkey key = dh_key(true);
  const Bytes spki = spki_of(key.get());
  Pkey back = parse_public(spki);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(key->asn1_method->pub_cmp(key.get(), back.get()), 1);
  // q is not part of the DER form, yet the parameters compare equal.
  EXPECT_EQ(key->asn1_method->param_cmp(key.get(), back.get()), 1);
  // This points into key itself, so the edits below change what the next encoding contains. The
  // valid encoding and its parsed copy were taken beforehand.
  DH* dh = static_cast<DH*>(key->key);
  // The values 1 and p - 1 have orders 1 and 2, so a secret derived from them would take at most
  // two values. Encoding still writes them; parsing is where they are stopped.
  for (int which = 0; which < 2; which++) {
    if (which == 0) {
      ASSERT_TRUE(BN_set_word(dh->pub_key, 1));
    } else {
      ASSERT_TRUE(BN_copy(dh->pub_key, dh->p) && BN_sub_word(dh->pub_key, 1));
    }
    Pkey refused = parse_public(spki_of(key.get()));
    EXPECT_EQ(refused, nullptr);
    expect_error(ERR_LIB_EVP, EVP_R_DECODE_ERROR);
  }
}

namespace {

Pkey parse_private(const Bytes& der) {
  CBS cbs;
  CBS_init(&cbs, der.data(), der.size());
  return Pkey(EVP_parse_private_key(&cbs));
}

// Generates a key once per size pair and keeps its DER for later tests in the same process. The
// returned reference stays valid because std::map does not move its elements when others are
// added. Tests parse their own key from it, so changing one does not affect another.
const Bytes& oracle_dsa(int bits, int qbits) {
  static std::map<std::pair<int, int>, Bytes> keys;
  auto it = keys.find({bits, qbits});
  if (it == keys.end()) it = keys.emplace(std::pair{bits, qbits}, pk_oracle::dsa_generate(bits, qbits)).first;
  return it->second;
}

// Signs in two calls: the first gives the largest possible size, the second the real one. DER
// integers vary in length, so the buffer is trimmed afterwards; with a 160-bit q, 48 bytes are
// reserved and 46 or 47 are often used.
Bytes evp_dsa_sign(EVP_PKEY* pkey, const Bytes& digest) {
  PkeyCtx ctx(EVP_PKEY_CTX_new(pkey, nullptr));
  EXPECT_TRUE(EVP_PKEY_sign_init(ctx.get()));
  size_t len = 0;
  EXPECT_TRUE(EVP_PKEY_sign(ctx.get(), nullptr, &len, digest.data(), digest.size()));
  Bytes sig(len);
  EXPECT_TRUE(EVP_PKEY_sign(ctx.get(), sig.data(), &len, digest.data(), digest.size()));
  sig.resize(len);
  return sig;
}

// Passes the raw result on, so that callers can tell an invalid signature (0) from a negative
// error code.
int evp_dsa_verify(EVP_PKEY* pkey, const Bytes& digest, const Bytes& sig) {
  PkeyCtx ctx(EVP_PKEY_CTX_new(pkey, nullptr));
  EXPECT_TRUE(EVP_PKEY_verify_init(ctx.get()));
  return EVP_PKEY_verify(ctx.get(), sig.data(), sig.size(), digest.data(), digest.size());
}

}  // namespace

TEST(DsaInterop, SignaturesBothWaysThroughTheKeyEncodings) {
  for (auto [bits, qbits] : {std::pair{1024, 160}, std::pair{2048, 256}}) {
    SCOPED_TRACE(qbits);
    const Bytes& der = oracle_dsa(bits, qbits);
    Pkey key = parse_private(der);
    ASSERT_NE(key, nullptr);
    const Bytes spki = spki_of(key.get());
    EXPECT_EQ(spki, pk_oracle::public_spki(der));  // y = g^x computed on parsing
    // A SHA-256 digest is cut to q's length on both sides.
    Bytes digest(32);
    // The cast wraps modulo 256: for a 160-bit q the bytes start at 160, and the last is 31 * 7 +
    // 160 = 377, stored as 121.
    for (size_t i = 0; i < 32; i++) digest[i] = static_cast<uint8_t>(i * 7 + qbits);
    for (int i = 0; i < 3; i++) {
      const Bytes ours = evp_dsa_sign(key.get(), digest);
      EXPECT_LE(ours.size(), static_cast<size_t>(EVP_PKEY_size(key.get())));
      EXPECT_TRUE(pk_oracle::verify(spki, "SHA256", 0, 0, digest, ours));
      const Bytes theirs = pk_oracle::sign(der, "SHA256", 0, 0, digest);
      EXPECT_EQ(evp_dsa_verify(key.get(), digest, theirs), 1);
      Bytes trailing = theirs;
      trailing.push_back(0);
      // The DER signature has to fill the whole input; a single extra byte makes it invalid even
      // though r and s are unchanged.
      EXPECT_EQ(evp_dsa_verify(key.get(), digest, trailing), 0);
    }
    // Worst-case DER size: each integer takes a tag, a length and a possible leading zero byte.
    // For 32-byte values that is 2 * 35 + 2 = 72, for 20-byte values 2 * 23 + 2 = 48.
    EXPECT_EQ(EVP_PKEY_size(key.get()), qbits == 256 ? 72 : 48);
  }
}

TEST(DsaChecks, ParametersSignaturesAndKeys) {
  const Bytes& der = oracle_dsa(1024, 160);
  Pkey key = parse_private(der);
  ASSERT_NE(key, nullptr);
  // Borrowed from key, which must outlive it. The cases below alter freshly parsed copies so that
  // this one stays intact.
  const DSA* dsa = static_cast<const DSA*>(key->key);
  const Bytes digest(20, 0x42);
  // Out-of-range r or s is an invalid signature, not an error.
  for (int which = 0; which < 4; which++) {
    DSA_SIG* sig = DSA_do_sign(digest.data(), digest.size(), dsa);
    ASSERT_NE(sig, nullptr);
    // The four passes set r = 0, r = q, s = 0 and s = q, the values just outside the valid range 1
    // to q - 1. A new signature each time leaves the other half good.
    BIGNUM* field = which < 2 ? sig->r : sig->s;
    if (which % 2 == 0) {
      BN_zero(field);
    } else {
      ASSERT_TRUE(BN_copy(field, dsa->q));
    }
    // Starting at -1 proves that the check really wrote its verdict, since it reports success
    // while finding the signature invalid.
    int valid = -1;
    EXPECT_TRUE(DSA_do_check_signature(&valid, digest.data(), digest.size(), sig, dsa));
    EXPECT_EQ(valid, 0);
    EXPECT_EQ(DSA_do_verify(digest.data(), digest.size(), sig, dsa), 0);
    DSA_SIG_free(sig);
  }
  struct Case {
    const char* what;
    std::function<void(DSA*)> change;
    int reason;  // 0: accepted
  } cases[] = {
      {"q of 192 bits", [](DSA* d) { BN_set_bit(d->q, 191); }, DSA_R_BAD_Q_VALUE},
      {"p of 10001 bits", [](DSA* d) { BN_set_bit(d->p, 10000); }, DSA_R_MODULUS_TOO_LARGE},
      {"g = 1", [](DSA* d) { BN_one(d->g); }, 0},
      {"x = q", [](DSA* d) { BN_copy(d->priv_key, d->q); }, DSA_R_INVALID_PARAMETERS},
      {"no p",
       [](DSA* d) {
         // The pointer is cleared after the free so that destroying the copy does not free the
         // same number again.
         BN_free(d->p);
         d->p = nullptr;
       },
       DSA_R_MISSING_PARAMETERS},
  };
  for (auto& c : cases) {
    Pkey copy = parse_private(der);
    DSA* d = static_cast<DSA*>(copy->key);
    c.change(d);
    EXPECT_EQ(dsa_check_key(d), c.reason == 0) << c.what;
    if (c.reason) {
      expect_error(ERR_LIB_DSA, c.reason);
    } else {
      // An accepted key must also leave the error queue empty.
      expect_no_error();
    }
  }
  // Signing needs the private value; key generation replaces it.
  Dsa pub_only(DSA_new());
  pub_only->p = BN_dup(dsa->p);
  pub_only->q = BN_dup(dsa->q);
  pub_only->g = BN_dup(dsa->g);
  EXPECT_EQ(DSA_do_sign(digest.data(), digest.size(), pub_only.get()), nullptr);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_error()), DSA_R_MISSING_PARAMETERS);
  ERR_clear_error();
  ASSERT_TRUE(DSA_generate_key(pub_only.get()));
  Bn first(BN_dup(pub_only->priv_key));
  // Unlike DH_generate_key, which keeps an existing private value, a second call here draws a new
  // one. The signature below then shows that the public value was replaced along with it.
  ASSERT_TRUE(DSA_generate_key(pub_only.get()));
  EXPECT_NE(BN_cmp(first.get(), pub_only->priv_key), 0);
  DSA_SIG* sig = DSA_do_sign(digest.data(), digest.size(), pub_only.get());
  ASSERT_NE(sig, nullptr);
  EXPECT_EQ(DSA_do_verify(digest.data(), digest.size(), sig, pub_only.get()), 1);
  DSA_SIG_free(sig);
  // Key generation that cannot run leaves the key as it was.
  Bn before(BN_dup(pub_only->priv_key));
  // A zero generator makes generation fail, and the old private value must survive that.
  BN_zero(pub_only->g);
  EXPECT_FALSE(DSA_generate_key(pub_only.get()));
  ERR_clear_error();
  EXPECT_EQ(BN_cmp(before.get(), pub_only->priv_key), 0);
}

TEST(DsaGeneration, ParametersFromSeeds) {
  Dsa dsa(DSA_new());
  // One byte less than the 20 bytes of a 160-bit q. This refusal queues no error, in contrast to
  // the oversized modulus at the end of the test.
  const uint8_t short_seed[19] = {0};
  EXPECT_FALSE(
      dsa_internal_paramgen(dsa.get(), 512, EVP_sha1(), short_seed, sizeof(short_seed), nullptr, nullptr, nullptr));
  expect_no_error();
  int counter = -1;
  unsigned long h = 0;
  // The requested 100 bits are raised to the minimum of 512. No seed is supplied, so the function
  // has to find its own.
  ASSERT_TRUE(dsa_internal_paramgen(dsa.get(), 100, EVP_sha1(), nullptr, 0, &counter, &h, nullptr));
  EXPECT_EQ(BN_num_bits(dsa->p), 512u);
  EXPECT_EQ(BN_num_bits(dsa->q), 160u);
  EXPECT_GE(h, 2u);
  EXPECT_TRUE(dsa_check_key(dsa.get()));
  Bytes p(64), q(20);
  BN_bn2bin_padded(p.data(), 64, dsa->p);
  BN_bn2bin_padded(q.data(), 20, dsa->q);
  EXPECT_TRUE(pk_oracle::is_prime(p) && pk_oracle::is_prime(q));
  Bn pm1(BN_dup(dsa->p)), rem = new_bn();
  BnCtx ctx(BN_CTX_new());
  // q must divide p - 1, or no element of order q would exist. Only the remainder is wanted, so
  // the quotient is null.
  ASSERT_TRUE(BN_sub_word(pm1.get(), 1) && BN_div(nullptr, rem.get(), pm1.get(), dsa->q, ctx.get()));
  EXPECT_TRUE(BN_is_zero(rem.get()));
  EXPECT_FALSE(dsa_internal_paramgen(dsa.get(), 10001, EVP_sha1(), nullptr, 0, nullptr, nullptr, nullptr));
  expect_error(ERR_LIB_DSA, DSA_R_INVALID_PARAMETERS);
}

TEST(DsaEvp, ControlsAndDigestLengths) {
  Pkey key = parse_private(oracle_dsa(1024, 160));
  PkeyCtx ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  ASSERT_TRUE(EVP_PKEY_sign_init(ctx.get()));
  ASSERT_TRUE(EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()));
  // Larger than the 48 bytes this key needs, so the failure below can only come from the digest
  // length: SHA-256 calls for 32 bytes and gets 20.
  Bytes sig(72);
  size_t len = sig.size();
  const Bytes d20(20, 1);
  EXPECT_FALSE(EVP_PKEY_sign(ctx.get(), sig.data(), &len, d20.data(), d20.size()));
  expect_error(ERR_LIB_EVP, EVP_R_INVALID_SIGNATURE_DIGEST_LENGTH);
  EXPECT_EQ(ctx->method->ctrl(ctx.get(), EVP_PKEY_CTRL_PEER_KEY, 0, nullptr), -2);
  expect_error(ERR_LIB_EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_KEY);
  PkeyCtx gen(EVP_PKEY_CTX_new_id(EVP_PKEY_DSA, nullptr));
  ASSERT_NE(gen, nullptr);
  gen->operation = EVP_PKEY_OP_PARAMGEN;
  EXPECT_EQ(EVP_PKEY_CTX_set_dsa_paramgen_q_bits(gen.get(), 192), 0);
  EXPECT_EQ(EVP_PKEY_CTX_set_dsa_paramgen_q_bits(gen.get(), 224), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_dsa_paramgen_bits(gen.get(), 511), 0);
  EXPECT_EQ(gen->method->ctrl_str(gen.get(), "dsa_paramgen_md", "nonsense"), 0);
  expect_error(ERR_LIB_EVP, EVP_R_INVALID_DIGEST_NAME);
  EXPECT_EQ(gen->method->ctrl_str(gen.get(), "dsa_paramgen_bits", "-5"), 0);
  expect_error(ERR_LIB_EVP, EVP_R_OPERATION_MISMATCH);
  // A real digest can still be refused for parameter generation, with the same error as an unknown
  // name.
  EXPECT_EQ(EVP_PKEY_CTX_set_dsa_paramgen_md(gen.get(), EVP_sha512()), 0);
  expect_error(ERR_LIB_EVP, EVP_R_INVALID_DIGEST_NAME);

  // A key without parameters encodes an AlgorithmIdentifier with the OID alone.
  Pkey bare(EVP_PKEY_new());
  DSA* dsa = DSA_new();
  // 12345 is 0x3039, the last two bytes of the expected encoding.
  dsa->pub_key = bn_from_word(12345).release();
  // On success the key owns the DSA object, so it is not freed separately.
  ASSERT_TRUE(EVP_PKEY_assign_DSA(bare.get(), dsa));
  const Bytes spki = spki_of(bare.get());
  EXPECT_EQ(to_hex(spki), "3012300906072a8648ce38040103050002023039");
  Pkey back = parse_public(spki);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->asn1_method->param_missing(back.get()), 1);
}
