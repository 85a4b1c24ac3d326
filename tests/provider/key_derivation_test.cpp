// Keys derived through a session on three simulated HSMs, and points
// multiplied by an EC key held there, each checked against the system
// OpenSSL: the X9.63 KDF over the ECDH secret, the SP 800-108 counter-mode
// KBKDF, and EC point multiplication. Then the refusals: options, features,
// the base key's permission (settled before anything is made), bad points
// and the HSM's own refusals.

#define OPENSSL_SUPPRESS_DEPRECATED

#include "core/session/key_builders.hpp"
#include "provider/keys/hsm_key.hpp"
#include "provider/operations/ec_point_multiplication.hpp"
#include "provider/operations/ecdh_import_error.hpp"
#include "provider/operations/ecdh_key_data.hpp"
#include "support/openssl/ec_curve.hpp"
#include "tests/provider/session_key_host.hpp"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <string>
#include <vector>

namespace quillon::provider::testing {
namespace {

using core::Attribute;
using core::EcdhKdf;
using core::EcdhPublicKey;
using simulator::Match;
using Bytes = std::vector<std::uint8_t>;
namespace code = simulator::objects::code;
namespace type = simulator::objects::type;

// The opcodes that these tests count with total_requests or match when they tell an HSM to refuse
// a command. Most are both counted and refused somewhere below, so a wrong number would make the
// checks for zero requests pass without proving anything.
constexpr std::uint16_t kDerive = 69;
constexpr std::uint16_t kPointMultiply = 0x201E;
constexpr std::uint16_t kUnwrapKey = 226;
constexpr std::uint16_t kAesBuffer = 227;
constexpr std::uint16_t kKeyDerivationInsert = 241;
constexpr std::uint32_t kKeyDerivationHsmInErrorState = 188;
constexpr const char* kUserPassword = "alice-pass";
constexpr std::string_view kNotPermitted =
    "An attempt has been made to use a key for a cryptographic purpose that the key's attributes are not set to allow "
    "it to do.";

// Owns one EVP_PKEY and frees it when it goes out of scope; EVP_PKEY_free accepts null, so an
// empty one is fine. Ownership is one pointer and one free, which is why it is handed back as a
// fresh value and never copied in these tests.
struct Pkey {
  EVP_PKEY* key = nullptr;
  ~Pkey() { EVP_PKEY_free(key); }
};

// Reads the material that a simulated HSM stores for an EC private key, so OpenSSL can repeat the
// computation with the same scalar. d2i_AutoPrivateKey moves the pointer it is given, hence the
// local p. If the bytes do not parse, key is null.
Pkey private_key_of(const Bytes& pkcs8) {
  const unsigned char* p = pkcs8.data();
  return Pkey{d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(pkcs8.size()))};
}

// The peer's public point as uncompressed octets.
Bytes public_octets(EVP_PKEY* key) {
  // 200 bytes leave room for the longest point used here: secp521r1 takes 1 + 2 * 66 = 133 octets.
  // The call reports the real length, and the buffer is then cut to it, so callers may take
  // out.size() as the point's length.
  Bytes out(200);
  std::size_t length = 0;
  EXPECT_EQ(EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, out.data(), out.size(), &length), 1);
  out.resize(length);
  return out;
}

// Turns an uncompressed point into its compressed form by reading it onto the curve and writing it
// out again: one prefix byte that carries the parity of y, then x. For prime256v1, 65 octets
// become 33.
Bytes compressed(const Bytes& octets, int nid) {
  EC_GROUP* group = EC_GROUP_new_by_curve_name(nid);
  EC_POINT* point = EC_POINT_new(group);
  EXPECT_EQ(EC_POINT_oct2point(group, point, octets.data(), octets.size(), nullptr), 1);
  Bytes out(200);
  // The argument is evaluated before resize runs, so the point is written into the full 200-byte
  // buffer first and the buffer is cut to the returned length afterwards.
  out.resize(EC_POINT_point2oct(group, point, POINT_CONVERSION_COMPRESSED, out.data(), out.size(), nullptr));
  EC_POINT_free(point);
  EC_GROUP_free(group);
  return out;
}

// A point's coordinates as plain bytes, for comparison.
struct Coordinates {
  Bytes x;
  Bytes y;
  friend bool operator==(const Coordinates&, const Coordinates&) = default;
};

// Copies both coordinates out of their secret wrappers into plain vectors, so that two points can
// be compared with == and a failed check has something to compare against.
Coordinates coordinates_of(const core::EcPoint& point) {
  const auto x = point.x.inner_secret();
  const auto y = point.y.inner_secret();
  return {Bytes(x.begin(), x.end()), Bytes(y.begin(), y.end())};
}

// The private scalar times the peer's point, as OpenSSL computes it.
Coordinates oracle_multiply(EVP_PKEY* own, const Bytes& peer, int nid, std::size_t m) {
  // Computes the expected point without any provider code: the scalar comes from the HSM's own
  // stored key, the point from the peer's octets. The m argument is the byte length of the curve's
  // prime, and both coordinates come back exactly that long.
  EC_GROUP* group = EC_GROUP_new_by_curve_name(nid);
  EC_POINT* point = EC_POINT_new(group);
  EC_POINT* product = EC_POINT_new(group);
  BIGNUM* scalar = nullptr;
  BIGNUM* x = BN_new();
  BIGNUM* y = BN_new();
  EXPECT_EQ(EVP_PKEY_get_bn_param(own, OSSL_PKEY_PARAM_PRIV_KEY, &scalar), 1);
  EXPECT_EQ(EC_POINT_oct2point(group, point, peer.data(), peer.size(), nullptr), 1);
  // The null in the generator's place makes this scalar * point alone; a number there would add a
  // multiple of the curve's generator to the product.
  EXPECT_EQ(EC_POINT_mul(group, product, nullptr, point, scalar, nullptr), 1);
  EXPECT_EQ(EC_POINT_get_affine_coordinates(group, product, x, y, nullptr), 1);
  Coordinates out{Bytes(m), Bytes(m)};
  // Padding to m bytes matters because a BIGNUM drops leading zeros. About one coordinate in 256
  // starts with a zero byte, and without the padding it would come out a byte short and fail the
  // comparison now and then.
  BN_bn2binpad(x, out.x.data(), static_cast<int>(m));
  BN_bn2binpad(y, out.y.data(), static_cast<int>(m));
  BN_free(x);
  BN_free(y);
  BN_free(scalar);
  EC_POINT_free(product);
  EC_POINT_free(point);
  EC_GROUP_free(group);
  return out;
}

// ECDH's shared secret z (the product's x) by OpenSSL's own derivation.
Bytes oracle_ecdh(EVP_PKEY* own, EVP_PKEY* peer) {
  // Goes through OpenSSL's EVP derivation rather than the point arithmetic of oracle_multiply, so
  // the two serve as separate witnesses for the x coordinate. The secret keeps its leading zeros:
  // 32 bytes on prime256v1, 66 on secp521r1.
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(own, nullptr);
  std::size_t length = 0;
  EXPECT_EQ(EVP_PKEY_derive_init(ctx), 1);
  EXPECT_EQ(EVP_PKEY_derive_set_peer(ctx, peer), 1);
  // The first call, with a null buffer, asks for the length alone; the second writes the secret
  // into a buffer of that length.
  EXPECT_EQ(EVP_PKEY_derive(ctx, nullptr, &length), 1);
  Bytes z(length);
  EXPECT_EQ(EVP_PKEY_derive(ctx, z.data(), &length), 1);
  EVP_PKEY_CTX_free(ctx);
  return z;
}

// One of OpenSSL's KDFs: KBKDF in counter mode with HMAC, or X9.63.
Bytes oracle_kdf(const char* name, const char* digest, const Bytes& key, const Bytes& salt, const Bytes& info,
                 std::size_t length) {
  // Runs an OpenSSL KDF by name. For KBKDF the salt argument is the label of SP 800-108 and info
  // is its context; for X9.63 info is the shared data and salt is not passed on. The OSSL_PARAM
  // entries point into the caller's vectors, which must stay alive until EVP_KDF_derive returns.
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, name, nullptr);
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  std::vector<OSSL_PARAM> params;
  params.push_back(OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>(digest), 0));
  params.push_back(
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(key.data()), key.size()));
  // Empty info is left out rather than passed as a zero-length string. Absent and empty shared
  // data therefore have the same expected result in the X9.63 test, which tries both.
  if (!info.empty()) {
    params.push_back(
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<std::uint8_t*>(info.data()), info.size()));
  }
  // These parameters belong to KBKDF alone: HMAC as the pseudo-random function, counter mode, and
  // the label.
  if (std::string_view(name) == "KBKDF") {
    params.push_back(OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_MAC, const_cast<char*>("HMAC"), 0));
    params.push_back(OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_MODE, const_cast<char*>("counter"), 0));
    params.push_back(
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salt.data()), salt.size()));
  }
  params.push_back(OSSL_PARAM_construct_end());
  Bytes out(length);
  EXPECT_EQ(EVP_KDF_derive(ctx, out.data(), out.size(), params.data()), 1) << name;
  EVP_KDF_CTX_free(ctx);
  EVP_KDF_free(kdf);
  return out;
}

// SP 800-108 in counter mode with a counter narrower than 32 bits, which
// this OpenSSL's KBKDF cannot be asked for: its HMAC chained by hand,
// HMAC(key, [i]_r || label || 0x00 || context || [L]_32).
Bytes hmac_counter_kdf(const char* digest, const Bytes& key, const Bytes& label, const Bytes& context,
                       std::size_t length, unsigned counter_bits) {
  // Appends HMAC blocks until there are enough bytes, then cuts. For SHA-256, an 8-bit counter and
  // 72 bytes, it makes three blocks with counters 01, 02 and 03, 96 bytes in all, and keeps the
  // first 72. The counter starts at 1, as the derivation requires.
  Bytes out;
  for (std::uint32_t i = 1; out.size() < length; ++i) {
    Bytes input;
    // Writes the counter big-endian in counter_bits / 8 bytes: for 24 bits, i = 1 becomes 00 00
    // 01. The width must be a multiple of 8, because shift is unsigned and would wrap below zero
    // instead of ending the loop.
    for (unsigned shift = counter_bits; shift > 0; shift -= 8)
      input.push_back(static_cast<std::uint8_t>(i >> (shift - 8)));
    input.insert(input.end(), label.begin(), label.end());
    input.push_back(0);
    input.insert(input.end(), context.begin(), context.end());
    // The length field counts the bits of the whole output, not of this block, and is the same in
    // each round. For 72 bytes it is 576, written as 00 00 02 40.
    const auto bits = static_cast<std::uint32_t>(length * 8);
    for (int shift = 24; shift >= 0; shift -= 8) input.push_back(static_cast<std::uint8_t>(bits >> shift));
    Bytes block(EVP_MAX_MD_SIZE);
    std::size_t written = 0;
    EXPECT_NE(EVP_Q_mac(nullptr, "HMAC", nullptr, digest, nullptr, key.data(), key.size(), input.data(), input.size(),
                        block.data(), block.size(), &written),
              nullptr);
    // The buffer has room for the largest digest, so only the bytes actually written are taken
    // over: 32 of 64 for SHA-256. Taking the whole buffer would put zeros between the blocks.
    out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(written));
  }
  out.resize(length);
  return out;
}

// Three simulated HSMs with one crypto user, logged in through a read-write session. The tests
// switch on the cluster's options and features themselves, and several rely on these being off at
// the start. Google Test builds a new fixture for each test, so a switch set in one does not reach
// the next.
class KeyDerivation : public KeyStoreTest {
 protected:
  void SetUp() override {
    KeyStoreTest::SetUp();
    for (std::size_t i = 0; i < 3; ++i) users::add_user(hsm(i), "alice", users::kCryptoUser, kUserPassword);
    cluster = std::make_shared<SessionKeyHost>(pool, replaying, key_settings, tracker);
    user_session = TavrinSession::create(cluster, ProviderSessionId{7}, core::SessionType::ReadWrite);
    PasswordStrategy strategy(core::Role::CryptoUser(), "alice", kUserPassword);
    auto logged_in = runtime.run(user_session->login(strategy));
    ASSERT_TRUE(logged_in) << logged_in.error().to_string();
  }

  // A persistent EC private key on every HSM.
  core::BoxedKey ec_key(support::CurveId curve, bool derive) {
    // Generates a pair and hands back its private half. Derive is set explicitly either way, so a
    // test can ask for a key that must be refused. Both halves are token keys, and the private one
    // can then be found under one handle on each HSM.
    auto builder = user_session->generate_ec_key_pair_builder(std::nullopt).value();
    const auto params = support::curve_ec_params(curve);
    auto& pub = builder->get_public_template().value().get();
    EXPECT_TRUE(pub.add_attribute(Attribute::EcParams(Bytes(params.begin(), params.end()))));
    EXPECT_TRUE(pub.add_attribute(Attribute::Token(true)));
    auto& priv = builder->get_private_template().value().get();
    EXPECT_TRUE(priv.add_attribute(Attribute::Token(true)));
    EXPECT_TRUE(priv.add_attribute(Attribute::Derive(derive)));
    // The builder is passed as a coroutine parameter, not captured: parameters live in the
    // coroutine's frame across suspensions, while captures would die with this temporary lambda.
    // generate() consumes the builder, so it is moved from. The other helpers that run a call
    // through runtime follow the same pattern.
    auto pair = runtime.run([](std::unique_ptr<core::KeyPairBuilder> owned)
                                -> core::AsyncResult<core::KeyPair, core::GenerateKeyPairError> {
      auto pending = std::move(*owned).generate();
      co_return co_await std::move(pending);
    }(std::move(builder)));
    EXPECT_TRUE(pair) << pair.error().to_string();
    return std::move(pair.value().private_key);
  }

  // Makes a 32-byte generic secret that lives on the HSMs as a token key. Size is in bytes, and
  // the SP 800-108 test checks that length before it derives from the key.
  core::BoxedKey secret_key(bool derive) {
    auto builder = user_session->create_generic_secret_key_builder(std::nullopt).value();
    EXPECT_TRUE(builder->add_attribute(Attribute::Size(32)));
    EXPECT_TRUE(builder->add_attribute(Attribute::Token(true)));
    EXPECT_TRUE(builder->add_attribute(Attribute::Derive(derive)));
    auto key = runtime.run([](std::unique_ptr<core::SymmetricKeyBuilder> owned)
                               -> core::AsyncResult<core::BoxedKey, core::GenerateKeyError> {
      auto pending = std::move(*owned).generate();
      co_return co_await std::move(pending);
    }(std::move(builder)));
    EXPECT_TRUE(key) << key.error().to_string();
    return std::move(key.value());
  }

  // Reads the key's bytes straight from the store of the first HSM in order, past any permission
  // check. This is what feeds the OpenSSL oracles, and the key must therefore exist on that HSM
  // under its handle.
  Bytes material(const core::BoxedKey& key) { return stored_key(order[0], as_hsm_key(*key)->handle()).material; }

  // Multiplies with a clone of the key, which the coroutine's frame keeps alive until the answer
  // is there. The caller's key stays usable, so one key can go through many points and cases.
  std::expected<core::EcPoint, operations::EcPointMultiplicationError> multiply(const core::Key& key,
                                                                                EcdhPublicKey point) {
    return runtime.run(
        [](std::shared_ptr<TavrinSession> on, std::unique_ptr<core::Key> owned, core::EcPointMultiplyParams params)
            -> core::AsyncResult<core::EcPoint, operations::EcPointMultiplicationError> {
          auto pending = on->ec_point_multiply(*owned, std::move(params));
          co_return co_await std::move(pending);
        }(user_session, key.clone_box(), core::EcPointMultiplyParams{std::move(point)}));
  }

  // Runs one derivation to its end. The builder is used up by the call, so each derivation needs a
  // new one, while the base key is cloned and can be used again.
  std::expected<core::BoxedKey, core::ecdh_key_derivation::EcdhDeriveKeyError> ecdh(
      std::unique_ptr<core::EcdhKeyDerivationBuilder> builder, const core::Key& base, core::EcdhParams params) {
    return runtime.run(
        [](std::unique_ptr<core::EcdhKeyDerivationBuilder> owned, std::unique_ptr<core::Key> key,
           core::EcdhParams p) -> core::AsyncResult<core::BoxedKey, core::ecdh_key_derivation::EcdhDeriveKeyError> {
          auto pending = std::move(*owned).ecdh_derive_key(*key, std::move(p));
          co_return co_await std::move(pending);
        }(std::move(builder), base.clone_box(), std::move(params)));
  }

  // The SP 800-108 counterpart of ecdh, with the same ownership: builder consumed, base key
  // cloned. The prf number and the data are passed on unchanged, so a test can hand over
  // combinations that must be refused.
  std::expected<core::BoxedKey, core::sp800_108_key_derivation::Sp800_108DeriveKeyError> sp800_108(
      std::unique_ptr<core::Sp800_108KeyDerivationBuilder> builder, const core::Key& base, std::uint8_t prf,
      core::Sp800_108DataType data) {
    return runtime.run(
        [](std::unique_ptr<core::Sp800_108KeyDerivationBuilder> owned, std::unique_ptr<core::Key> key, std::uint8_t p,
           core::Sp800_108DataType d)
            -> core::AsyncResult<core::BoxedKey, core::sp800_108_key_derivation::Sp800_108DeriveKeyError> {
          auto pending = std::move(*owned).sp800_108_derive_key(*key, p, std::move(d));
          co_return co_await std::move(pending);
        }(std::move(builder), base.clone_box(), prf, std::move(data)));
  }

  // Sets nothing but the size, so the template does not ask for a token key. A test that needs the
  // key on several HSMs adds Token itself.
  std::unique_ptr<core::EcdhKeyDerivationBuilder> aes_ecdh_builder(std::uint64_t size) {
    auto builder = user_session->ecdh_derive_aes_key_builder().value();
    EXPECT_TRUE(builder->add_attribute(Attribute::Size(size)));
    return builder;
  }

  // The commands of an opcode the HSMs received (their key-cache messages
  // aside).
  std::size_t total_requests(std::uint16_t opcode) {
    // Sums over all three HSMs because a test does not control which of them gets a request. The
    // sum grows through a test and includes requests that an HSM refused, so expected counts have
    // to take in the earlier steps.
    std::size_t total = 0;
    for (std::size_t i = 0; i < 3; ++i) total += commands(i, opcode);
    return total;
  }

  std::shared_ptr<SessionKeyHost> cluster;
  std::shared_ptr<TavrinSession> user_session;
};

TEST_F(KeyDerivation, PointMultiplicationMatchesOpenSslOnEveryCurveAndPointForm) {
  // Without this option a bare multiplication is refused on the client, as the refusal test shows.
  cluster->options.ecdh_without_kdf = true;
  struct Curve {
    support::CurveId id;
    const char* name;
  };
  const std::vector<Curve> curves = {{support::CurveId::Prime256v1, "prime256v1"},
                                     {support::CurveId::Secp224r1, "secp224r1"},
                                     {support::CurveId::Secp521r1, "secp521r1"},
                                     {support::CurveId::Secp256k1, "secp256k1"}};
  for (const auto& curve : curves) {
    const auto key = ec_key(curve.id, true);
    const Pkey own = private_key_of(material(key));
    Pkey peer{EVP_EC_gen(curve.name)};
    ASSERT_NE(peer.key, nullptr) << curve.name;
    const int nid = support::curve_nid(curve.id);
    // The byte length of the prime: 32 for the 256-bit curves, 28 for secp224r1 and 66 for
    // secp521r1. It pads the expected coordinates and splits the peer's octets into x and y.
    const std::size_t m = support::curve_prime_length(curve.id);
    const Bytes octets = public_octets(peer.key);
    const Coordinates expected = oracle_multiply(own.key, octets, nid, m);
    // Wraps the octets as a DER OCTET STRING. Lengths up to 127 fit in one byte, so 65 octets
    // begin 04 41; the 133 octets of secp521r1 need the long form and begin 04 81 85.
    Bytes der{0x04};
    if (octets.size() >= 128) der.push_back(0x81);
    der.push_back(static_cast<std::uint8_t>(octets.size()));
    der.insert(der.end(), octets.begin(), octets.end());
    // One point in four spellings that must give the same product. The first drops the leading
    // format byte and splits the rest at m. The other three share one type, so the encoding has to
    // be recognised from the bytes; an uncompressed point and a DER octet string both begin with
    // 04, so the first byte does not tell them apart.
    const std::vector<std::pair<std::string, EcdhPublicKey>> forms = {
        {"coordinates",
         {EcdhPublicKey::Coordinates{Bytes(octets.begin() + 1, octets.begin() + 1 + m),
                                     Bytes(octets.begin() + 1 + m, octets.end())}}},
        {"uncompressed", {EcdhPublicKey::DerEncodedPoint{octets}}},
        {"compressed", {EcdhPublicKey::DerEncodedPoint{compressed(octets, nid)}}},
        {"DER octet string", {EcdhPublicKey::DerEncodedPoint{der}}},
    };
    for (const auto& [form, point] : forms) {
      auto product = multiply(*key, point);
      ASSERT_TRUE(product) << curve.name << " " << form << ": " << product.error().to_string();
      EXPECT_EQ(coordinates_of(*product), expected) << curve.name << " " << form;
      // The shared secret is the x coordinate.
      EXPECT_EQ(coordinates_of(*product).x, oracle_ecdh(own.key, peer.key)) << curve.name << " " << form;
    }
  }
}

TEST_F(KeyDerivation, PointMultiplicationRefusals) {
  const auto key = ec_key(support::CurveId::Prime256v1, true);
  const auto refused = ec_key(support::CurveId::Prime256v1, false);
  const auto secret = secret_key(true);
  Pkey peer{EVP_EC_gen("prime256v1")};
  const EcdhPublicKey good{EcdhPublicKey::DerEncodedPoint{public_octets(peer.key)}};
  Bytes off_curve = public_octets(peer.key);
  // Flipping the lowest bit of y takes the point off the curve. For a given x only y and p - y fit
  // the equation, and y changed by one is neither, barring a vanishingly rare peer key.
  off_curve.back() ^= 1;

  // Not configured: refused before any attribute is read.
  auto unconfigured = multiply(*key, good);
  ASSERT_FALSE(unconfigured);
  EXPECT_EQ(unconfigured.error().to_string(),
            "The following operation is not implemented: ecdh_without_derivation option not configured, check "
            "Quillon client configuration.");

  // Turned on after the check above and before the cases below, which would otherwise all end in
  // that same refusal and say nothing about keys or points.
  cluster->options.ecdh_without_kdf = true;
  struct Case {
    std::string name;
    const core::Key* key;
    EcdhPublicKey point;
    std::string text;
  };
  // The table borrows its keys, so the boxed keys above must outlive it. An empty text means the
  // wording is not compared; the kind of that error is checked after the loop.
  const std::vector<Case> cases = {
      {"no derive permission", refused.get(), good, std::string(kNotPermitted)},
      {"point off the curve", key.get(), {EcdhPublicKey::DerEncodedPoint{off_curve}}, ""},
      {"secret key", secret.get(), good,
       "The specified key is not the correct type of key to use with the specified mechanism."},
  };
  for (const auto& c : cases) {
    auto product = multiply(*c.key, c.point);
    ASSERT_FALSE(product) << c.name;
    if (!c.text.empty()) {
      EXPECT_EQ(product.error().to_string(), c.text) << c.name;
    }
    // The HSM is not asked: a refused key costs no exchange.
    EXPECT_EQ(total_requests(kPointMultiply), 0u) << c.name;
  }
  auto off_curve_product = multiply(*key, {EcdhPublicKey::DerEncodedPoint{off_curve}});
  ASSERT_FALSE(off_curve_product.has_value());
  EXPECT_TRUE(off_curve_product.error().is<operations::EcPointMultiplicationError::InternalError>());

  // All three HSMs refuse, because any of them may be chosen for the request. With a good key and
  // a good point the command now gets as far as an HSM, and its refusal must read the same as the
  // client's own refusal of a secret key above.
  for (std::size_t i = 0; i < 3; ++i)
    hsm(i).refusals().refuse(Match::command(kPointMultiply), code::kKeyTypeInconsistent);
  auto wrong = multiply(*key, good);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().to_string(),
            "The specified key is not the correct type of key to use with the specified mechanism.");
}

// Calls fit_point_to_prime directly with made-up replies, so no HSM is involved. In these cases a
// coordinate arrives in a slot whose length is the prime's rounded up to a multiple of 8: 28
// becomes 32, 66 becomes 72, and 32 stays. It is cut back to the prime's length; a 28-byte half
// for secp224r1 does not fill its slot and is refused.
TEST_F(KeyDerivation, ReplyCoordinatesMustFillTheirSlots) {
  struct Case {
    support::CurveId curve;
    std::size_t half;
    std::size_t kept;  // 0: refused
  };
  const std::vector<Case> cases = {{support::CurveId::Secp224r1, 32, 28},
                                   {support::CurveId::Secp224r1, 28, 0},
                                   {support::CurveId::Secp521r1, 72, 66},
                                   {support::CurveId::Prime256v1, 32, 32}};
  for (const auto& c : cases) {
    // Empties the log first, so the message found below comes from this case and not from an
    // earlier one.
    capture.clear();
    core::EcPoint point{support::SecretVec(Bytes(c.half, 0xAB)), support::SecretVec(Bytes(c.half, 0xCD))};
    auto fitted = operations::fit_point_to_prime(std::move(point), c.curve);
    if (c.kept == 0) {
      ASSERT_FALSE(fitted);
      EXPECT_EQ(fitted.error().to_string(), "The requested function could not be performed.");
      EXPECT_TRUE(capture.contains(log::Level::Error,
                                   "Expected the resulting coordinates to be of length 32, found: "
                                   "(28, 28)."));
      continue;
    }
    ASSERT_TRUE(fitted) << c.half;
    EXPECT_EQ(coordinates_of(*fitted), (Coordinates{Bytes(c.kept, 0xAB), Bytes(c.kept, 0xCD)}));
  }
}

TEST_F(KeyDerivation, X963DerivationMatchesOpenSsl) {
  cluster->features.insert(core::Feature::EcdhWithKdf);
  const auto base = ec_key(support::CurveId::Prime256v1, true);
  const Pkey own = private_key_of(material(base));
  Pkey peer{EVP_EC_gen("prime256v1")};
  // The X9.63 KDF takes this secret as its input. It is the same for all cases, since the key pair
  // and the peer do not change; only digest, shared data and size do.
  const Bytes z = oracle_ecdh(own.key, peer.key);
  struct Case {
    std::uint8_t digest;
    const char* name;
    std::optional<Bytes> shared;
    std::uint64_t size;
  };
  // Each digest number is paired with OpenSSL's name for it. The sizes cover a cut block (16 of
  // SHA-256's 32 bytes), a whole block (48 with SHA-384) and more than one block (32 from SHA-1's
  // 20-byte blocks). Shared data is absent, empty and filled.
  const std::vector<Case> cases = {{2, "SHA256", std::nullopt, 16},
                                   {3, "SHA384", Bytes(16, 0x5C), 48},
                                   {0, "SHA1", Bytes{}, 32},
                                   {4, "SHA512", Bytes{'i', 'n', 'f', 'o'}, 24}};
  for (const auto& c : cases) {
    // 48 bytes is no AES key length, so that case is derived as a generic secret.
    auto builder = c.size == 48 ? user_session->ecdh_derive_generic_secret_key_builder().value()
                                : user_session->ecdh_derive_aes_key_builder().value();
    ASSERT_TRUE(builder->add_attribute(Attribute::Size(c.size)));
    ASSERT_TRUE(builder->add_attribute(Attribute::Token(true)));
    auto key = ecdh(
        std::move(builder), *base,
        core::EcdhParams{
            {EcdhPublicKey::DerEncodedPoint{public_octets(peer.key)}}, c.shared, {EcdhKdf::Kind::X963Kdf, c.digest}});
    ASSERT_TRUE(key) << c.name << ": " << key.error().to_string();
    const Bytes expected = oracle_kdf("X963KDF", c.name, z, {}, c.shared.value_or(Bytes{}), c.size);
    EXPECT_EQ(material(*key), expected) << c.name;
    // Persistent: the same key on every HSM.
    for (std::size_t i = 1; i < 3; ++i) {
      EXPECT_EQ(stored_key(order[i], as_hsm_key(**key)->handle()).material, expected) << c.name << " " << i;
    }
  }
  // One derive command per key, summed over the three HSMs, although the key is on all of them:
  // the others received a copy instead of deriving it again.
  EXPECT_EQ(total_requests(kDerive), cases.size());
}

TEST_F(KeyDerivation, EcdhRefusalsBeforeAnythingIsMade) {
  const auto base = ec_key(support::CurveId::Prime256v1, true);
  const auto refused = ec_key(support::CurveId::Prime256v1, false);
  Pkey peer{EVP_EC_gen("prime256v1")};
  const EcdhPublicKey point{EcdhPublicKey::DerEncodedPoint{public_octets(peer.key)}};
  const std::string not_implemented = "The following operation is not implemented: ";
  struct Case {
    std::string name;
    std::function<void()> setup;
    const core::Key* key;
    EcdhKdf kdf;
    std::uint64_t size;
    std::string text;
    std::string logged;
  };
  // The order of the cases matters, because what a setup switches on stays on. X9.63 and the bare
  // secret must be tried before the fourth and fifth setups allow them. The digest case adds the
  // feature but not the option, which shows that both are needed.
  const std::vector<Case> cases = {
      {"X9.63 not allowed",
       [] {},
       base.get(),
       {EcdhKdf::Kind::X963Kdf, 2},
       16,
       not_implemented + "ECDH with KDF not available.",
       ""},
      {"digest KDF not configured",
       [&] { cluster->features.insert(core::Feature::EcdhWithDigestKdf); },
       base.get(),
       {EcdhKdf::Kind::DigestKdf, 2},
       16,
       not_implemented + "ecdh_digest_kdf.",
       ""},
      {"no KDF not configured",
       [] {},
       base.get(),
       {EcdhKdf::Kind::NoKdf, 0},
       16,
       not_implemented + "ecdh_without_derivation option not configured, check Quillon client configuration.",
       ""},
      {"base key may not derive",
       [&] { cluster->features.insert(core::Feature::EcdhWithKdf); },
       refused.get(),
       {EcdhKdf::Kind::X963Kdf, 2},
       16,
       std::string(kNotPermitted),
       ""},
      {"x too short for the key",
       [&] { cluster->options.ecdh_without_kdf = true; },
       base.get(),
       {EcdhKdf::Kind::NoKdf, 0},
       40,
       "Attribute Value for (Size) is invalid",
       "The key data is not large enough to create a key of size 40"},
  };
  for (const auto& c : cases) {
    // Clears the log so that a message expected by this case cannot be supplied by an earlier one.
    capture.clear();
    c.setup();
    auto key = ecdh(aes_ecdh_builder(c.size), *c.key, core::EcdhParams{point, std::nullopt, c.kdf});
    ASSERT_FALSE(key) << c.name;
    EXPECT_EQ(key.error().to_string(), c.text) << c.name;
    if (!c.logged.empty()) {
      EXPECT_TRUE(capture.contains(log::Level::Error, c.logged)) << c.name;
    }
    EXPECT_EQ(total_requests(kDerive), 0u) << c.name;
  }
  // Only the last case got as far as multiplying the point.
  EXPECT_EQ(total_requests(kPointMultiply), 1u);

  // A point that is not on the curve never reaches the HSM.
  Bytes off_curve = public_octets(peer.key);
  off_curve.back() ^= 1;
  // X9.63 is still enabled from the fourth case and this base key may derive, which leaves the
  // point as the one reason to refuse.
  auto bad_point =
      ecdh(aes_ecdh_builder(16), *base,
           core::EcdhParams{{EcdhPublicKey::DerEncodedPoint{off_curve}}, std::nullopt, {EcdhKdf::Kind::X963Kdf, 2}});
  ASSERT_FALSE(bad_point);
  EXPECT_TRUE(bad_point.error().is<core::ecdh_key_derivation::EcdhDeriveKeyError::EcPointDerDecoding>());
  EXPECT_EQ(total_requests(kDerive), 0u);

  // The HSM's refusal of the derive request.
  for (std::size_t i = 0; i < 3; ++i) hsm(i).refusals().refuse(Match::command(kDerive), code::kKeyTypeInconsistent);
  auto wrong = ecdh(aes_ecdh_builder(16), *base, core::EcdhParams{point, std::nullopt, {EcdhKdf::Kind::X963Kdf, 2}});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().to_string(),
            "The specified key is not the correct type of key to use with the specified mechanism.");
  // Only the start of the logged message is compared, since the rest depends on the HSM's answer.
  const auto events = capture.events();
  EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const auto& e) {
    return e.level == log::Level::Error && e.message.starts_with("Firmware error during ECDH with KDF: ");
  }));
}

// Exercises the client-side computation alone, with fixed bytes in place of an HSM's answer. The
// input is x followed by the shared data, if there is any; it is digested when the KDF asks for
// that, and the first length bytes are kept. Too few bytes is an error, never a padded key.
TEST_F(KeyDerivation, ClientSideKeyDataIsXAndSharedDataDigestedAndCut) {
  const Bytes x_value(32, 0x11);
  const support::SecretVec x{Bytes(x_value)};
  const Bytes shared(16, 0x22);
  Bytes joined = x_value;
  joined.insert(joined.end(), shared.begin(), shared.end());
  // Takes its vector by value, so the source stays whole for other cases. It is a plain resize and
  // would fill up with zeros past the end, so n must not exceed the input's length; the largest
  // use takes 40 of the 48 joined bytes.
  auto first = [](Bytes bytes, std::size_t n) {
    bytes.resize(n);
    return bytes;
  };
  auto sha = [](const Bytes& in, const EVP_MD* md) {
    Bytes out(EVP_MD_get_size(md));
    EVP_Digest(in.data(), in.size(), out.data(), nullptr, md, nullptr);
    return out;
  };
  struct Case {
    std::string name;
    std::optional<Bytes> shared;
    EcdhKdf kdf;
    std::size_t length;
    Bytes expected;  // empty: refused
  };
  // Two cases sit on the edge of the length check: SHA-1 gives 20 bytes where triple DES needs 24,
  // and a bare x of 32 bytes is one short of 33. Filling 40 bytes takes all 32 of x and 8 of the
  // shared data.
  const std::vector<Case> cases = {
      {"no KDF, first 16 bytes of x", std::nullopt, {EcdhKdf::Kind::NoKdf, 0}, 16, Bytes(16, 0x11)},
      {"no KDF, x then shared data", shared, {EcdhKdf::Kind::NoKdf, 0}, 40, first(joined, 40)},
      {"SHA-256, cut", shared, {EcdhKdf::Kind::DigestKdf, 2}, 16, first(sha(joined, EVP_sha256()), 16)},
      {"SHA-256, whole", shared, {EcdhKdf::Kind::DigestKdf, 2}, 32, sha(joined, EVP_sha256())},
      {"SHA-384 for triple DES",
       std::nullopt,
       {EcdhKdf::Kind::DigestKdf, 3},
       24,
       first(sha(x_value, EVP_sha384()), 24)},
      {"SHA-1 too short for triple DES", std::nullopt, {EcdhKdf::Kind::DigestKdf, 0}, 24, {}},
      {"no KDF, x too short", std::nullopt, {EcdhKdf::Kind::NoKdf, 0}, 33, {}},
  };
  for (const auto& c : cases) {
    auto data = operations::ecdh_key_data(x, c.shared, c.kdf, c.length);
    if (c.expected.empty()) {
      ASSERT_FALSE(data) << c.name;
      EXPECT_EQ(data.error().to_string(), "Attribute Value for (Size) is invalid") << c.name;
      continue;
    }
    ASSERT_TRUE(data) << c.name << ": " << data.error().to_string();
    const auto bytes = data->inner_secret();
    EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), c.expected) << c.name;
  }

  // The key's length comes from its template: triple DES is 24 whatever the
  // size; the others need their `Size`.
  AttributeStore des3;
  des3.insert(Attribute::KeyType(core::KeyType::Des3));
  EXPECT_EQ(operations::expected_key_length(des3).value(), 24u);
  AttributeStore aes;
  aes.insert(Attribute::KeyType(core::KeyType::Aes));
  auto incomplete = operations::expected_key_length(aes);
  ASSERT_FALSE(incomplete.has_value());
  EXPECT_EQ(incomplete.error().to_string(), "Incomplete template");
  aes.insert(Attribute::Size(32));
  EXPECT_EQ(operations::expected_key_length(aes).value(), 32u);
  // With neither type nor size there is nothing to work out a length from, and the error is the
  // same as for an AES template without a size.
  auto empty_template = operations::expected_key_length(AttributeStore{});
  ASSERT_FALSE(empty_template.has_value());
  EXPECT_EQ(empty_template.error().to_string(), "Incomplete template");
}

TEST_F(KeyDerivation, ClientSideEcdhImportsTheValueMadeFromOpenSslsSharedSecret) {
  cluster->options.ecdh_without_kdf = true;
  // The digest KDF needs both this option and the feature on the next line; the refusal test shows
  // that the feature by itself is not enough.
  cluster->options.ecdh_digest_kdf = true;
  cluster->features.insert(core::Feature::EcdhWithDigestKdf);
  const auto base = ec_key(support::CurveId::Prime256v1, true);
  const Pkey own = private_key_of(material(base));
  Pkey peer{EVP_EC_gen("prime256v1")};
  const Bytes z = oracle_ecdh(own.key, peer.key);
  const Bytes shared(16, 0x22);
  Bytes joined = z;
  joined.insert(joined.end(), shared.begin(), shared.end());
  auto first = [](Bytes bytes, std::size_t n) {
    bytes.resize(n);
    return bytes;
  };
  auto sha = [](const Bytes& in, const EVP_MD* md) {
    Bytes out(EVP_MD_get_size(md));
    EVP_Digest(in.data(), in.size(), out.data(), nullptr, md, nullptr);
    return out;
  };
  using Factory =
      std::expected<core::Boxed<core::EcdhKeyDerivationBuilder>, core::CommonProviderError> (TavrinSession::*)();
  // The factory is a pointer to a TavrinSession method, so one loop can run all three kinds of
  // builder. Size 0 stands for a template without a size, which works for triple DES because its
  // length is fixed at 24.
  struct Case {
    std::string name;
    Factory factory;
    std::uint64_t size;  // 0: none in the template
    std::optional<Bytes> shared;
    EcdhKdf kdf;
    Bytes expected;
    std::uint32_t key_type;
  };
  const std::vector<Case> cases = {
      {"no KDF, AES-128 from x",
       &TavrinSession::ecdh_derive_aes_key_builder,
       16,
       std::nullopt,
       {EcdhKdf::Kind::NoKdf, 0},
       first(z, 16),
       simulator::objects::kAes},
      {"no KDF, generic secret from x and shared data",
       &TavrinSession::ecdh_derive_generic_secret_key_builder,
       40,
       shared,
       {EcdhKdf::Kind::NoKdf, 0},
       first(joined, 40),
       simulator::objects::kGenericSecret},
      {"SHA-256, AES-256",
       &TavrinSession::ecdh_derive_aes_key_builder,
       32,
       shared,
       {EcdhKdf::Kind::DigestKdf, 2},
       sha(joined, EVP_sha256()),
       simulator::objects::kAes},
      {"SHA-384, triple DES",
       &TavrinSession::ecdh_derive_des3_key_builder,
       0,
       std::nullopt,
       {EcdhKdf::Kind::DigestKdf, 3},
       first(sha(z, EVP_sha384()), 24),
       simulator::objects::kDes3},
  };
  for (const auto& c : cases) {
    // A shared_ptr has no operator for member pointers, so the call goes through the raw pointer.
    // user_session keeps the session alive meanwhile.
    auto builder = (user_session.get()->*c.factory)().value();
    if (c.size != 0) {
      ASSERT_TRUE(builder->add_attribute(Attribute::Size(c.size)));
    }
    ASSERT_TRUE(builder->add_attribute(Attribute::Token(true)));
    auto key = ecdh(std::move(builder), *base,
                    core::EcdhParams{{EcdhPublicKey::DerEncodedPoint{public_octets(peer.key)}}, c.shared, c.kdf});
    ASSERT_TRUE(key) << c.name << ": " << key.error().to_string();
    // Imported on one HSM, then replicated: the same value everywhere, and
    // never as an attribute.
    for (std::size_t i = 0; i < 3; ++i) {
      // The loop covers all three HSMs, so the one that did the import and those that got copies
      // are held to the same value, type and lack of a value attribute.
      const auto stored = stored_key(i, as_hsm_key(**key)->handle());
      EXPECT_EQ(stored.material, c.expected) << c.name << " " << i;
      EXPECT_EQ(stored.key_type, c.key_type) << c.name << " " << i;
      EXPECT_FALSE(stored.attributes.contains(type::kValue)) << c.name << " " << i;
    }
  }
  // One multiplication, one wrapping and one import per key; no derive.
  EXPECT_EQ(total_requests(kPointMultiply), cases.size());
  EXPECT_EQ(total_requests(kAesBuffer), cases.size());
  EXPECT_EQ(total_requests(kUnwrapKey), cases.size());
  EXPECT_EQ(total_requests(kDerive), 0u);
}

TEST_F(KeyDerivation, ClientSideEcdhImportRefusalsAndCleanup) {
  cluster->options.ecdh_without_kdf = true;
  const auto base = ec_key(support::CurveId::Prime256v1, true);
  Pkey peer{EVP_EC_gen("prime256v1")};
  const EcdhPublicKey point{EcdhPublicKey::DerEncodedPoint{public_octets(peer.key)}};
  // Used for both derivations below; ecdh takes its parameters by value, so the first call leaves
  // them intact.
  const core::EcdhParams params{point, std::nullopt, {EcdhKdf::Kind::NoKdf, 0}};
  // Adds up the keys on all three HSMs, so a key copied to each counts three times and a leftover
  // on a single HSM still changes the sum. Handles below 0x100 and objects already marked as
  // tombstones are passed over.
  auto live_keys = [&] {
    std::size_t live = 0;
    for (std::size_t i = 0; i < 3; ++i) {
      hsm(i).with_state([&](simulator::DeviceState& state) {
        auto& store = simulator::objects::store_of(state);
        for (auto handle : store.handles()) {
          if (handle >= 0x100 && !store.find(handle)->tombstoned) ++live;
        }
      });
    }
    return live;
  };
  // Taken after the base key exists and before the first import. Both failures below must bring
  // the sum back to this value.
  const std::size_t before = live_keys();

  // The HSM refuses the import's template: the caller's attributes are at
  // fault, as the derivation names it.
  for (std::size_t i = 0; i < 3; ++i) hsm(i).refusals().refuse(Match::command(kUnwrapKey), code::kTemplateInconsistent);
  auto refused = ecdh(aes_ecdh_builder(16), *base, params);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "Invalid template");
  EXPECT_TRUE(refused.error().is<core::ecdh_key_derivation::EcdhDeriveKeyError::Attribute>());
  EXPECT_EQ(live_keys(), before);
  // The refusals must go before the next step, or that import would be turned down as well and
  // never get as far as being copied.
  for (std::size_t i = 0; i < 3; ++i) hsm(i).refusals().clear();

  // An imported key that cannot reach a second HSM is deleted again.
  cluster->key_registry().settings.check_key_availability_at_creation = true;
  // The import itself now succeeds, but each HSM turns down every copy, so the key stays on one
  // HSM, short of the two it needs. The null count means the refusal does not wear off, so trying
  // again does not help.
  for (std::size_t i = 0; i < 3; ++i)
    hsm(i).refusals().refuse(Match::command(kKeyDerivationInsert), kKeyDerivationHsmInErrorState, std::nullopt);
  auto persistent = aes_ecdh_builder(16);
  // The first derivation had no Token. Here the key must be a token key, since the availability
  // requirement under test is about copies on other HSMs.
  ASSERT_TRUE(persistent->add_attribute(Attribute::Token(true)));
  auto short_of_hsms = ecdh(std::move(persistent), *base, params);
  ASSERT_FALSE(short_of_hsms);
  EXPECT_TRUE(short_of_hsms.error().is<core::ecdh_key_derivation::EcdhDeriveKeyError::KeyCreation>())
      << short_of_hsms.error().to_string();
  // One import from each derivation: the first was refused by the HSM and still counts, the second
  // succeeded. The next line shows that its key is gone again.
  EXPECT_EQ(total_requests(kUnwrapKey), 2u);
  EXPECT_EQ(live_keys(), before);
}

TEST_F(KeyDerivation, ImportErrorsReadAsDerivationErrors) {
  using E = core::ecdh_key_derivation::EcdhDeriveKeyError;
  using I = core::KeyImportError;
  using P = core::CommonProviderError;
  // An empty text means that the mapped error must read exactly like its source. The shape
  // function checks which alternative the error ended up in, which the text alone would not show.
  struct Case {
    std::string name;
    I error;
    std::function<bool(const E&)> shape;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"attribute kept", I(core::CommonAttributeError(core::CommonAttributeError::InvalidTemplate{})),
       [](const E& e) { return e.is<E::Attribute>(); }, "Invalid template"},
      {"device kept", I(core::CommonDeviceError(core::CommonDeviceError::Disconnected)),
       [](const E& e) { return e.is<E::Device>(); }, ""},
      {"availability shortfall kept", I(core::KeyCreationError(core::KeyCreationError::KeyAvailabilityNotMet{"k", 2})),
       [](const E& e) { return e.is<E::KeyCreation>(); },
       "Key k does not meet the availability requirements - The key must be available on at least 2 HSMs during "
       "creation."},
      {"inner error unwrapped", I(I::Internal{core::box_error(P(P::FunctionFailed{}))}),
       [](const E& e) {
         // The provider error inside the import error must come out as the derivation's own
         // provider error, as an internal one. Its text is that of the inner error, without a
         // further layer of wording.
         const auto* p = e.get_if<E::Provider>();
         return p != nullptr && p->error.is<P::InternalError>();
       },
       "The requested function could not be performed."},
      // Not a session error: the read-only connection is the client's own.
      {"read-only connection kept whole", I(I::ReadOnlyConnection{}),
       [](const E& e) {
         const auto* p = e.get_if<E::Provider>();
         return p != nullptr && p->error.is<P::InternalError>();
       },
       "The requested action could not be performed because connection is in ReadOnly mode"},
  };
  for (const auto& c : cases) {
    const std::string source = c.error.to_string();
    const E mapped = operations::from_key_import_error_to_ecdh_derive_key_error(c.error);
    EXPECT_TRUE(c.shape(mapped)) << c.name << ": " << mapped.to_string();
    EXPECT_EQ(mapped.to_string(), c.text.empty() ? source : c.text) << c.name;
    // The cause must survive the mapping whatever the new type is, so code that decides by cause
    // sees no difference between an import and a derivation.
    EXPECT_EQ(mapped.error_cause(), c.error.error_cause()) << c.name;
  }
}

TEST_F(KeyDerivation, Sp800_108DerivationMatchesOpenSslKbkdf) {
  const auto base = secret_key(true);
  const Bytes base_value = material(base);
  // Ends the test here if the stored secret has an unexpected length, as each expected value below
  // is computed from these bytes.
  ASSERT_EQ(base_value.size(), 32u);
  const Bytes label{'l', 'a', 'b', 'e', 'l'};
  const Bytes context{'c', 't', 'x'};
  struct Case {
    std::uint8_t prf;
    const char* digest;
    std::uint64_t counter_bits;
    bool generic;
    std::uint64_t size;
  };
  // The prf numbers pair with digests as in the X9.63 test. Counter widths are 32, 24 and 8 bits.
  // Sizes run from part of a block (48 of SHA-512's 64 bytes) to several: 40 bytes take two
  // SHA-224 blocks, and 72 take three of SHA-256. Sizes that AES does not have go to the generic
  // builder.
  const std::vector<Case> cases = {{2, "SHA256", 32, false, 32}, {4, "SHA512", 32, true, 48},
                                   {0, "SHA1", 32, false, 16},   {1, "SHA224", 32, true, 40},
                                   {3, "SHA384", 24, false, 32}, {2, "SHA256", 8, true, 72}};
  for (const auto& c : cases) {
    auto builder = c.generic ? user_session->sp800_108_derive_generic_secret_key_builder().value()
                             : user_session->sp800_108_derive_aes_key_builder().value();
    ASSERT_TRUE(builder->add_attribute(Attribute::Size(c.size)));
    ASSERT_TRUE(builder->add_attribute(Attribute::Token(true)));
    auto key = sp800_108(
        std::move(builder), *base, c.prf,
        core::Sp800_108DataType{core::Sp800_108DataType::LabelAndContext{label, context, c.counter_bits, 32, 0}});
    ASSERT_TRUE(key) << c.digest << ": " << key.error().to_string();
    // OpenSSL's KBKDF is the oracle where it can be used, at 32 bits; the narrower counters fall
    // to the HMAC chain built by hand. Both get the same label, context and length in bytes.
    const Bytes expected = c.counter_bits == 32
                               ? oracle_kdf("KBKDF", c.digest, base_value, label, context, c.size)
                               : hmac_counter_kdf(c.digest, base_value, label, context, c.size, c.counter_bits);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(stored_key(order[i], as_hsm_key(**key)->handle()).material, expected) << c.digest << " " << i;
    }
  }
}

TEST_F(KeyDerivation, Sp800_108Refusals) {
  const auto base = secret_key(true);
  const auto refused = secret_key(false);
  const core::Sp800_108DataType data{core::Sp800_108DataType::LabelAndContext{{'l'}, {'c'}, 32, 32, 0}};
  ForeignKey foreign;
  auto other = TavrinSession::create(cluster, ProviderSessionId{8}, core::SessionType::ReadOnly);
  // The session is a temporary whose last owner here goes at the end of this statement, while its
  // builder lives on. That is what makes the session closed by the time the derivation is tried.
  auto closed = TavrinSession::create(cluster, ProviderSessionId{9}, core::SessionType::ReadWrite)
                    ->sp800_108_derive_aes_key_builder()
                    .value();
  struct Case {
    std::string name;
    std::unique_ptr<core::Sp800_108KeyDerivationBuilder> builder;
    const core::Key* key;
    std::uint8_t prf;
    core::Sp800_108DataType data;
    std::string text;
  };
  // Filled with push_back because each case owns its builder through a unique_ptr, and an
  // initializer list could only be copied from.
  std::vector<Case> cases;
  cases.push_back({"closed session", std::move(closed), base.get(), 2, data,
                   "The specified session handle was invalid at the time that the function was invoked."});
  cases.push_back({"read-only session", other->sp800_108_derive_aes_key_builder().value(), base.get(), 2, data,
                   "A write operation was attempted on a read-only session"});
  cases.push_back({"foreign base key", user_session->sp800_108_derive_aes_key_builder().value(), &foreign, 2, data,
                   "Key type is not supported by this provider"});
  cases.push_back({"CMAC with label and context", user_session->sp800_108_derive_aes_key_builder().value(), base.get(),
                   5, data, ""});
  cases.push_back({"64-bit counter", user_session->sp800_108_derive_aes_key_builder().value(), base.get(), 2,
                   core::Sp800_108DataType{core::Sp800_108DataType::LabelAndContext{{'l'}, {'c'}, 64, 32, 0}}, ""});
  for (auto& c : cases) {
    // Adding the size must succeed even for the closed and the read-only session: a template is
    // filled in without consulting the session, and the refusal comes when the key is derived.
    ASSERT_TRUE(c.builder->add_attribute(Attribute::Size(16)));
    // Moves the builder out of its case, so each case runs once and the loop needs a reference
    // that is not const.
    auto key = sp800_108(std::move(c.builder), *c.key, c.prf, c.data);
    ASSERT_FALSE(key) << c.name;
    if (c.text.empty()) {
      EXPECT_TRUE(key.error().is<core::sp800_108_key_derivation::Sp800_108DeriveKeyError::InvalidSp800_108Data>())
          << c.name << ": " << key.error().to_string();
    } else {
      EXPECT_EQ(key.error().to_string(), c.text) << c.name;
    }
    EXPECT_EQ(total_requests(kDerive), 0u) << c.name;
  }

  // The HSM decides the base key's permission here.
  auto builder = user_session->sp800_108_derive_aes_key_builder().value();
  ASSERT_TRUE(builder->add_attribute(Attribute::Size(16)));
  auto not_permitted = sp800_108(std::move(builder), *refused, 2, data);
  ASSERT_FALSE(not_permitted);
  EXPECT_EQ(not_permitted.error().to_string(), kNotPermitted);
  // One request did go out, unlike in the ECDH refusals, where a base key without permission is
  // turned away with no derive command sent. The wording the caller sees is the same in both.
  EXPECT_EQ(total_requests(kDerive), 1u);
}

}  // namespace
}  // namespace quillon::provider::testing
