// The NIST curves against published vectors (the CAVP ECDSA signature
// verification, key-pair and public-key validation files of Debian's
// python3-cryptography-vectors) and against @noble/curves: public keys,
// signatures both ways and ECDH secrets.
#include "crypto/digest/sha.h"
#include "crypto/ec/internal.h"
#include "crypto/ec_key/internal.h"
#include "crypto/ecdh/ecdh.h"
#include "crypto/ecdsa/ecdsa.h"
#include "crypto/err/err.h"
#include "tests/crypto/bn_util.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

using namespace crypto_test;

namespace {

// These deleters route unique_ptr cleanup through the library's own free functions, so a fatal
// ASSERT that leaves a test early still releases every handle held so far.
struct EcVectorsEcKeyDeleter {
  void operator()(EC_KEY* key) const { EC_KEY_free(key); }
};
using EcVectorsKey = std::unique_ptr<EC_KEY, EcVectorsEcKeyDeleter>;
struct EcPointDeleter {
  void operator()(EC_POINT* p) const { EC_POINT_free(p); }
};
using EcPoint = std::unique_ptr<EC_POINT, EcPointDeleter>;
struct EcdsaSigDeleter {
  void operator()(ECDSA_SIG* sig) const { ECDSA_SIG_free(sig); }
};
using EcdsaSig = std::unique_ptr<ECDSA_SIG, EcdsaSigDeleter>;

struct NamedCurve {
  const char* cavp;   // section name in the CAVP files
  // Null means the curve has no counterpart there; EcNoble skips it, while the CAVP tests still
  // cover it.
  const char* noble;  // export of @noble/curves/nist
  const EC_GROUP* (*group)(void);
};
const NamedCurve kVectorCurves[] = {
    {"P-224", nullptr, EC_group_p224},  // not among @noble/curves' NIST curves
    {"P-256", "p256", EC_group_p256},
    {"P-384", "p384", EC_group_p384},
    {"P-521", "p521", EC_group_p521},
};

// Exact match on the CAVP name. Null is an ordinary answer for a curve outside the table, and
// callers skip such records. The result points into the static table, so it stays valid.
const NamedCurve* curve_named(const std::string& name) {
  for (const NamedCurve& c : kVectorCurves)
    if (name == c.cavp) return &c;
  return nullptr;
}

// The records of a CAVP file with the bracketed section each falls under.
struct Section {
  std::string name;
  Record record;
};
// Collects "name = value" lines into one record until a blank line, a bracketed heading or the end
// of the file closes it. A name repeated within a record keeps its last value.
std::vector<Section> cavp_records(const std::string& relative_path) {
  std::vector<Section> out;
  std::ifstream in(vector_dir() + "/" + relative_path);
  // A file that can't be opened gives an empty result here, which the totals at the end of each
  // CAVP test also catch.
  EXPECT_TRUE(in.good()) << relative_path;
  std::string line, section;
  Record current;
  auto flush = [&] {
    // The section name is copied at this moment, and runs of blank lines add no empty records.
    if (!current.empty()) out.push_back({section, current});
    current.clear();
  };
  while (std::getline(in, line)) {
    // Without this a CRLF blank line would not look empty, so records would merge, and each value
    // would end in a carriage return.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) {
      flush();
    } else if (line[0] == '[') {
      // Must run before the name changes, or the pending record would be filed under the next
      // section. "[P-256,SHA-1]" has its closing bracket at index 12, so 11 characters from index
      // 1 give "P-256,SHA-1".
      flush();
      // Sub-headings ("[B.4.2 Key Pair Generation ...]") keep the curve.
      if (line.find(' ') == std::string::npos) section = line.substr(1, line.find(']') - 1);
    } else if (line[0] != '#') {
      // For "Qx = 1a" the separator is at 2, so the name is "Qx" and the value starts at 5. Lines
      // without the separator are dropped.
      const auto eq = line.find(" = ");
      if (eq != std::string::npos) current[line.substr(0, eq)] = line.substr(eq + 3);
    }
  }
  // The last record may have no blank line after it.
  flush();
  return out;
}

Bytes digest_of(const std::string& hash, const Bytes& msg) {
  Bytes out;
  if (hash == "SHA-1") {
    SHA1_CTX ctx;
    out.resize(SHA_DIGEST_LENGTH);
    SHA1_Init(&ctx);
    SHA1_Update(&ctx, msg.data(), msg.size());
    SHA1_Final(out.data(), &ctx);
  } else if (hash == "SHA-224") {
    SHA256_CTX ctx;
    out.resize(SHA224_DIGEST_LENGTH);
    SHA224_Init(&ctx);
    SHA224_Update(&ctx, msg.data(), msg.size());
    SHA224_Final(out.data(), &ctx);
  } else if (hash == "SHA-256") {
    out.resize(SHA256_DIGEST_LENGTH);
    SHA256(msg.data(), msg.size(), out.data());
  } else if (hash == "SHA-384") {
    out.resize(SHA384_DIGEST_LENGTH);
    SHA384(msg.data(), msg.size(), out.data());
  } else {
    // An unknown name fails the test here but still yields a SHA-512 digest, so the caller can
    // carry on.
    EXPECT_EQ(hash, "SHA-512");
    out.resize(SHA512_DIGEST_LENGTH);
    SHA512(msg.data(), msg.size(), out.data());
  }
  return out;
}

// An EC key holding the affine point (x, y), or none when the point is
// refused.
EcVectorsKey ec_vectors_public_key(const EC_GROUP* group, const std::string& qx, const std::string& qy) {
  EcVectorsKey key(EC_KEY_new());
  EcPoint point(EC_POINT_new(group));
  Bn x = bn_from_hex(qx), y = bn_from_hex(qy);
  // The group is set before the point, and the first failing step stops the chain. Coordinates off
  // the curve are refused here.
  if (!EC_KEY_set_group(key.get(), group) ||
      !EC_POINT_set_affine_coordinates_GFp(group, point.get(), x.get(), y.get(), nullptr) ||
      !EC_KEY_set_public_key(key.get(), point.get())) {
    // Refusal is an expected outcome for some vectors, so its errors must not stay queued for
    // later checks.
    ERR_clear_error();
    return nullptr;
  }
  return key;
}

TEST(EcdsaVectors, CavpSignatureVerification) {
  REQUIRE_VECTORS();
  // Counts the records really compared, so a parsing slip that skips vectors can't pass unnoticed.
  size_t checked = 0;
  for (const Section& s : cavp_records("asymmetric/ECDSA/FIPS_186-3/SigVer.rsp")) {
    // "P-256,SHA-1" splits at 5 into the curve "P-256" and, from 6 on, the hash "SHA-1".
    const auto comma = s.name.find(',');
    const NamedCurve* curve = curve_named(s.name.substr(0, comma));
    if (curve == nullptr) continue;
    const Record& r = s.record;
    SCOPED_TRACE(s.name + " " + r.at("Msg").substr(0, 16));
    // Only the first character decides; any explanation after it is ignored.
    const bool want = r.at("Result")[0] == 'P';
    EcVectorsKey key = ec_vectors_public_key(curve->group(), r.at("Qx"), r.at("Qy"));
    // Stays false when the key itself was refused, which counts as a rejected signature.
    bool verified = false;
    if (key) {
      EcdsaSig sig(ECDSA_SIG_new());
      // set0 takes ownership of both numbers, hence release().
      ASSERT_TRUE(ECDSA_SIG_set0(sig.get(), bn_from_hex(r.at("R")).release(), bn_from_hex(r.at("S")).release()));
      const Bytes digest = digest_of(s.name.substr(comma + 1), from_hex(r.at("Msg")));
      verified = ECDSA_do_verify(digest.data(), digest.size(), sig.get(), key.get()) == 1;
      ERR_clear_error();
    }
    EXPECT_EQ(verified, want) << r.at("Result");
    checked++;
  }
  // 15 × 5 hashes × 4 curves = 300.
  EXPECT_EQ(checked, 15u * 5 * std::size(kVectorCurves));  // 15 per curve and hash
}

TEST(EcdsaVectors, CavpKeyPairsAndPublicKeyValidation) {
  REQUIRE_VECTORS();
  size_t pairs = 0, validations = 0;
  for (const Section& s : cavp_records("asymmetric/ECDSA/FIPS_186-3/KeyPair.rsp")) {
    const NamedCurve* curve = curve_named(s.name);
    // Records without a private key hold no pair to check.
    if (curve == nullptr || !s.record.count("d")) continue;
    const EC_GROUP* group = curve->group();
    const Record& r = s.record;
    SCOPED_TRACE(s.name + " d = " + r.at("d"));
    EC_SCALAR_VALUE d{};
    ASSERT_TRUE(ec_bignum_to_scalar(group, &d, bn_from_hex(r.at("d")).get()));
    // The same product d·G is computed by the fixed-base routine and by the general one fed the
    // generator, so each is checked against the published point independently.
    EC_JACOBIAN_POINT fixed, variable;
    ASSERT_TRUE(ec_point_mul_scalar_base(group, &fixed, &d));
    ASSERT_TRUE(ec_point_mul_scalar(group, &variable, &group->generator.coords, &d));
    EcVectorsKey want = ec_vectors_public_key(group, r.at("Qx"), r.at("Qy"));
    ASSERT_TRUE(want);
    // Refers into the key, so it is valid only while `want` lives.
    const EC_JACOBIAN_POINT& q = EC_KEY_get0_public_key(want.get())->coords;
    // Jacobian coordinates of one point are not unique, so a bytewise comparison would be wrong
    // here.
    EXPECT_TRUE(ec_GFp_simple_points_equal(group, &fixed, &q));
    EXPECT_TRUE(ec_GFp_simple_points_equal(group, &variable, &q));
    pairs++;
  }
  for (const Section& s : cavp_records("asymmetric/ECDSA/FIPS_186-3/PKV.rsp")) {
    const NamedCurve* curve = curve_named(s.name);
    if (curve == nullptr) continue;
    const Record& r = s.record;
    SCOPED_TRACE(s.name + " " + r.at("Qx") + " " + r.at("Result"));
    EcVectorsKey key = ec_vectors_public_key(curve->group(), r.at("Qx"), r.at("Qy"));
    // A point refused during construction and one refused by the key check both count as invalid;
    // the null test must come first.
    const bool valid = key && EC_KEY_check_fips(key.get());
    ERR_clear_error();
    EXPECT_EQ(valid, r.at("Result")[0] == 'P');
    validations++;
  }
  // 10 pairs and 12 validations on each of 4 curves: 40 and 48.
  EXPECT_EQ(pairs, 10u * std::size(kVectorCurves));
  EXPECT_EQ(validations, 12u * std::size(kVectorCurves));
}

Bytes private_bytes(const EC_KEY* key) {
  // Sized by the order, not by the value, so a key with leading zero bytes keeps its full width:
  // 32 bytes on P-256, 66 on P-521.
  Bytes out(BN_num_bytes(EC_GROUP_get0_order(EC_KEY_get0_group(key))));
  EXPECT_TRUE(BN_bn2bin_padded(out.data(), out.size(), EC_KEY_get0_private_key(key)));
  return out;
}

Bytes ec_vectors_point_bytes(const EC_KEY* key) {
  const EC_GROUP* group = EC_KEY_get0_group(key);
  // One format byte, then x and y at field length: 65 bytes on P-256, 133 on P-521.
  Bytes out(1 + 2 * BN_num_bytes(&group->field.N));
  EXPECT_EQ(EC_POINT_point2oct(group, EC_KEY_get0_public_key(key), POINT_CONVERSION_UNCOMPRESSED, out.data(),
                               out.size(), nullptr),
            out.size());
  return out;
}

// r ‖ s, each padded to the order's length.
Bytes compact(const EC_GROUP* group, const Bytes& der) {
  // DER integers vary in length, so the signature is parsed and each number padded again; on P-256
  // r fills bytes 0 to 31 and s bytes 32 to 63.
  EcdsaSig sig(ECDSA_SIG_from_bytes(der.data(), der.size()));
  EXPECT_TRUE(sig);
  const size_t len = BN_num_bytes(EC_GROUP_get0_order(group));
  Bytes out(2 * len);
  EXPECT_TRUE(BN_bn2bin_padded(out.data(), len, ECDSA_SIG_get0_r(sig.get())));
  EXPECT_TRUE(BN_bn2bin_padded(out.data() + len, len, ECDSA_SIG_get0_s(sig.get())));
  return out;
}

// Our results for all digest lengths are gathered first, then one Node run per curve recomputes
// them from the same inputs, and the last loop compares case by case.
TEST(EcNoble, KeysSignaturesAndSecrets) {
  REQUIRE_ORACLE("@noble/curves");
  for (const NamedCurve& c : kVectorCurves) {
    SCOPED_TRACE(c.cavp);
    if (c.noble == nullptr) continue;
    const EC_GROUP* group = c.group();
    struct Case {
      EcVectorsKey key, peer;
      Bytes digest, sig, secret;
    };
    std::vector<Case> cases;
    std::vector<std::string> lines;
    // 32, 48 and 66 bytes match the orders of P-256, P-384 and P-521, so each curve gets an exact
    // fit besides digests that are longer, shorter or both.
    for (size_t digest_len : {32u, 48u, 64u, 66u}) {
      Case t;
      t.key.reset(EC_KEY_new());
      t.peer.reset(EC_KEY_new());
      ASSERT_TRUE(EC_KEY_set_group(t.key.get(), group) && EC_KEY_generate_key(t.key.get()));
      ASSERT_TRUE(EC_KEY_set_group(t.peer.get(), group) && EC_KEY_generate_key(t.peer.get()));
      t.digest = pattern(digest_len, static_cast<uint32_t>(digest_len + 7));
      // ECDSA_size is an upper bound; the real DER length comes back in der_len and the buffer is
      // trimmed to it.
      Bytes der(ECDSA_size(t.key.get()));
      unsigned der_len = 0;
      ASSERT_TRUE(ECDSA_sign(0, t.digest.data(), t.digest.size(), der.data(), &der_len, t.key.get()));
      der.resize(der_len);
      t.sig = compact(group, der);
      t.secret.resize(BN_num_bytes(&group->field.N));
      size_t secret_len = t.secret.size();
      ASSERT_TRUE(
          ECDH_compute_shared_secret(t.secret.data(), &secret_len, EC_KEY_get0_public_key(t.peer.get()), t.key.get()));
      // The field order here must match the destructuring in the script: private key, digest,
      // signature, public key, peer key.
      lines.push_back(to_hex(private_bytes(t.key.get())) + " " + to_hex(t.digest) + " " + to_hex(t.sig) + " " +
                      to_hex(ec_vectors_point_bytes(t.key.get())) + " " + to_hex(ec_vectors_point_bytes(t.peer.get())));
      cases.push_back(std::move(t));
    }
    std::string script = "import {" + std::string(c.noble) + " as c} from '" + oracle_module("@noble/curves") +
                         "/esm/nist.js';\n"
                         "const h = (s) => Uint8Array.from(Buffer.from(s, 'hex'));\n"
                         "const x = (b) => Buffer.from(b).toString('hex');\n"
                         "for (const l of [\n";
    for (const auto& line : lines) script += "'" + line + "',\n";
    // The messages are already digests, so prehash is off, and lowS is off because our s may lie
    // in the upper half. slice(1) drops the format byte of the shared point, leaving the x
    // coordinate that ECDH returns.
    script +=
        "]) { const [d, m, sig, pub, peer] = l.split(' ').map(h);\n"
        "  const mine = c.sign(m, d, {prehash: false}).toBytes('compact');\n"
        "  console.log([x(c.getPublicKey(d, false)), x(mine),\n"
        "    String(c.verify(sig, m, pub, {prehash: false, lowS: false, format: 'compact'})),\n"
        "    x(c.getSharedSecret(d, peer).slice(1))].join(' ')); }\n";
    const std::vector<std::string> out = run_node(script);
    // One line is printed per case, in order; the index into both vectors relies on it.
    ASSERT_EQ(out.size(), cases.size());
    for (size_t i = 0; i < cases.size(); i++) {
      const Case& t = cases[i];
      std::vector<std::string> f;
      std::string part;
      std::istringstream fields(out[i]);
      while (fields >> part) f.push_back(part);
      // Fatal, since the fields are indexed below.
      ASSERT_EQ(f.size(), 4u) << out[i];
      EXPECT_EQ(f[0], to_hex(ec_vectors_point_bytes(t.key.get())));
      EXPECT_EQ(f[2], "true") << "noble refused our signature over " << t.digest.size() << " bytes";
      EXPECT_EQ(f[3], to_hex(t.secret));
      // Their deterministic signature verifies under our key.
      const Bytes theirs = from_hex(f[1]);
      // Compact form is r and s at equal width, so the midpoint separates them.
      const size_t half = theirs.size() / 2;
      EcdsaSig sig(ECDSA_SIG_new());
      ASSERT_TRUE(ECDSA_SIG_set0(sig.get(), BN_bin2bn(theirs.data(), half, nullptr),
                                 BN_bin2bn(theirs.data() + half, half, nullptr)));
      EXPECT_TRUE(ECDSA_do_verify(t.digest.data(), t.digest.size(), sig.get(), t.key.get())) << t.digest.size();
    }
  }
}

}  // namespace
