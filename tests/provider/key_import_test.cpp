// Keys brought into the cluster through a session on three simulated HSMs,
// and keys wrapped there. The system OpenSSL is the oracle: an imported key
// must be the very key OpenSSL made, and a wrapped key must unwrap, with
// OpenSSL, to the key the HSM holds.

#include "core/session/key_builders.hpp"
#include "provider/keys/hsm_key.hpp"
#include "provider/operations/key_wrap.hpp"
#include "provider/operations/unwrap_builder_setup.hpp"
#include "support/openssl/ec_curve.hpp"
#include "tests/provider/session_key_host.hpp"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <functional>
#include <string>
#include <vector>

namespace quillon::provider::testing {
namespace {

using core::Attribute;
using core::BigEndianUnsignedBigInteger;
using simulator::Match;
using Bytes = std::vector<std::uint8_t>;
namespace code = simulator::objects::code;
namespace type = simulator::objects::type;

// Opcodes serve two ends here: `total_requests` counts how often the HSMs received one, and
// `Match::command` picks the one a simulated HSM is to refuse. A test that expects a count of 0 or
// 1 depends on nothing in `SetUp` sending the same opcode.
constexpr std::uint16_t kCreatePublicKey = 15;
constexpr std::uint16_t kWrapKey = 225;
constexpr std::uint16_t kImportUnwrapKey = 226;
constexpr std::uint16_t kImportAesBuffer = 227;
// Looked up in a stored key's attributes to show that the private exponent is absent there.
constexpr std::uint32_t kPrivateExponentType = 0x123;
// `SetUp` creates the user with this password on each HSM and then logs in with it, so both uses
// must stay the same string.
constexpr const char* kImportUserPassword = "alice-pass";

// Owns one key. A null `key` is fine, because `EVP_PKEY_free` ignores null, so a failed decode
// needs no special case. Copying would make two owners free the same pointer; the helpers below
// return it as a prvalue, which is built in place in the caller.
struct ImportPkey {
  EVP_PKEY* key = nullptr;
  ~ImportPkey() { EVP_PKEY_free(key); }
};

Bytes random_bytes(std::size_t n) {
  Bytes out(n);
  EXPECT_EQ(RAND_bytes(out.data(), static_cast<int>(n)), 1);
  return out;
}

// Reads one number of the key as big-endian bytes. With `bn` null on entry OpenSSL allocates the
// number, and this function has to free it. `BN_num_bytes` counts no leading zero bytes, so the
// result can be shorter than the field: a P-256 scalar whose top byte is zero comes back as 31
// bytes, not 32.
Bytes bn_param(EVP_PKEY* key, const char* name) {
  BIGNUM* bn = nullptr;
  EXPECT_EQ(EVP_PKEY_get_bn_param(key, name, &bn), 1) << name;
  Bytes out(static_cast<std::size_t>(BN_num_bytes(bn)));
  BN_bn2bin(bn, out.data());
  // Some callers read private parts such as `d` and the primes, so the number is zeroed before it
  // is freed.
  BN_clear_free(bn);
  return out;
}

// Asks twice: the call with a null buffer reports only the length, the second fills a buffer of
// that size.
Bytes octets_param(EVP_PKEY* key, const char* name) {
  std::size_t length = 0;
  EXPECT_EQ(EVP_PKEY_get_octet_string_param(key, name, nullptr, 0, &length), 1) << name;
  Bytes out(length);
  EXPECT_EQ(EVP_PKEY_get_octet_string_param(key, name, out.data(), out.size(), &length), 1) << name;
  return out;
}

// Accepts the private key encodings OpenSSL can detect, so one helper serves both RSA and EC
// material. The decoder advances the pointer it is given, hence the local `p`. On failure the
// result holds null, which callers check before comparing keys.
ImportPkey private_from_der(const Bytes& der) {
  const unsigned char* p = der.data();
  return ImportPkey{d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size()))};
}
// Expects a SubjectPublicKeyInfo, the form that names its own algorithm, and holds null when
// decoding fails.
ImportPkey public_from_der(const Bytes& der) {
  const unsigned char* p = der.data();
  return ImportPkey{d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size()))};
}

BigEndianUnsignedBigInteger big(const Bytes& bytes) {
  return BigEndianUnsignedBigInteger(bytes);
}

Bytes ec_params(support::CurveId curve) {
  const auto params = support::curve_ec_params(curve);
  return Bytes(params.begin(), params.end());
}

// OpenSSL's AES key unwrap (RFC 3394, or RFC 5649 when padded).
Bytes openssl_unwrap(const Bytes& key, const Bytes& wrapped, bool padded) {
  const EVP_CIPHER* cipher = padded ? EVP_aes_256_wrap_pad() : EVP_aes_256_wrap();
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // OpenSSL's legacy cipher path refuses a wrap-mode cipher unless this flag is on the context, so
  // it is set before the init call.
  EVP_CIPHER_CTX_set_flags(ctx, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
  // Unwrapped data is shorter than its wrapped form, which carries 8 bytes of integrity check; the
  // 16 extra bytes are headroom for the decrypt calls.
  Bytes out(wrapped.size() + 16);
  int length = 0;
  int final_length = 0;
  // The null IV makes OpenSSL check against the standard initial value, so bytes wrapped under
  // another one fail here. The chain stops at the first failing call, and `length` is already set
  // when the final call uses it as an offset.
  const bool ok = EVP_DecryptInit_ex(ctx, cipher, nullptr, key.data(), nullptr) == 1 &&
                  EVP_DecryptUpdate(ctx, out.data(), &length, wrapped.data(), static_cast<int>(wrapped.size())) == 1 &&
                  EVP_DecryptFinal_ex(ctx, out.data() + length, &final_length) == 1;
  EVP_CIPHER_CTX_free(ctx);
  // Failure is an empty vector. Callers compare with non-empty key bytes, so a failed unwrap shows
  // up as a mismatch.
  if (!ok) return {};
  out.resize(static_cast<std::size_t>(length + final_length));
  return out;
}

// A compressed P-256 point whose X has no point on the curve.
Bytes off_curve_compressed_point() {
  EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
  EC_POINT* point = EC_POINT_new(group);
  BIGNUM* x = BN_new();
  Bytes out;
  // Tries X = 1, 2, 3 and so on. Roughly half of all field elements have no matching Y, so a hit
  // comes well before the limit of 99. Filling `out` ends the loop; had no candidate qualified,
  // the result would be empty.
  for (unsigned long candidate = 1; out.empty() && candidate < 100; ++candidate) {
    BN_set_word(x, candidate);
    // Success means that a Y exists for this X, which is the case to pass over.
    if (EC_POINT_set_compressed_coordinates(group, point, x, 0, nullptr) == 1) continue;
    out.assign(33, 0);
    out[0] = 0x02;
    // Padding on the left keeps X at its fixed 32 bytes: for X = 5 that is 31 zero bytes and then
    // 05, after the prefix byte. The point is thus refused for its X and not for its length.
    BN_bn2binpad(x, out.data() + 1, 32);
  }
  // The rejected X leaves an entry in the thread's OpenSSL error queue, which later OpenSSL calls
  // in the same test could otherwise report.
  ERR_clear_error();
  BN_free(x);
  EC_POINT_free(point);
  EC_GROUP_free(group);
  return out;
}

// Fixture with a logged-in read-write session over the three HSMs. Tests import through `import`,
// wrap through `wrap_on_hsm`, and then look at what the simulated HSMs hold and which commands
// they received.
class KeyImport : public KeyStoreTest {
 protected:
  // The order matters: the base fixture comes first, then the user on every HSM, then the session,
  // then the login that needs that user. A failed login is fatal, so the test body does not run
  // without a session.
  void SetUp() override {
    KeyStoreTest::SetUp();
    for (std::size_t i = 0; i < 3; ++i) users::add_user(hsm(i), "alice", users::kCryptoUser, kImportUserPassword);
    cluster = std::make_shared<SessionKeyHost>(pool, replaying, key_settings, tracker);
    user_session = TavrinSession::create(cluster, ProviderSessionId{7}, core::SessionType::ReadWrite);
    PasswordStrategy strategy(core::Role::CryptoUser(), "alice", kImportUserPassword);
    auto logged_in = runtime.run(user_session->login(strategy));
    // The text after `<<` is evaluated only when the assertion fails, so `error()` is not called
    // on a result that holds a value. The other assertions here that print `error()` rely on the
    // same thing.
    ASSERT_TRUE(logged_in) << logged_in.error().to_string();
  }

  using Factory = std::expected<core::Boxed<core::KeyImportBuilder>, core::KeyImportBuilderError> (TavrinSession::*)();

  // Runs one whole import: the factory makes a builder for the wanted key kind, the attributes are
  // added in the order given, and the builder is consumed by its own `import`. Without `on` the
  // logged-in session is used. Refused attributes are reported as test failures here, so the
  // returned error comes from the import itself.
  std::expected<core::BoxedKey, core::KeyImportError> import(Factory factory, std::vector<Attribute> attributes,
                                                             std::shared_ptr<TavrinSession> on = nullptr) {
    if (!on) on = user_session;
    auto builder = ((*on).*factory)();
    EXPECT_TRUE(builder);
    for (auto& attribute : attributes) {
      auto added = (builder.value())->add_attribute(attribute);
      EXPECT_TRUE(added) << attribute.debug_string() << ": " << added.error().to_string();
    }
    // The builder is handed over as a parameter, not a capture, so the coroutine frame owns it and
    // it stays alive while the import is suspended.
    return runtime.run(
        [](std::unique_ptr<core::KeyImportBuilder> owned) -> core::AsyncResult<core::BoxedKey, core::KeyImportError> {
          co_return co_await std::move(*owned).import();
        }(std::move(builder.value())));
  }

  // `wrap` takes boxed keys of its own, so both keys are cloned and the caller's remain usable for
  // further wraps.
  std::expected<Bytes, core::WrapKeyError> wrap_on_hsm(const core::Key& wrapping, const core::Key& key,
                                                       wire::wrap_key::WrapKeyMechanism mechanism,
                                                       std::optional<core::HashAlgorithm> hash = std::nullopt,
                                                       std::optional<Bytes> iv = std::nullopt) {
    return runtime.run(wrap(user_session, wrapping.clone_box(), key.clone_box(), mechanism, hash, std::move(iv)));
  }

  static std::uint64_t handle_of(const core::BoxedKey& key) { return as_hsm_key(*key)->handle(); }
  // The commands of an opcode the HSMs received (their key-cache messages
  // aside).
  std::size_t total_requests(std::uint16_t opcode) {
    // Summing over the HSMs leaves open which one was chosen: a total of 1 means one request to
    // one HSM, whichever it was.
    std::size_t total = 0;
    for (std::size_t i = 0; i < 3; ++i) total += commands(i, opcode);
    return total;
  }

  // Kept so that tests can open further sessions on the same cluster; they use ids 8 and 9, beside
  // 7 for `user_session`.
  std::shared_ptr<SessionKeyHost> cluster;
  std::shared_ptr<TavrinSession> user_session;
};

TEST_F(KeyImport, ASecretKeyIsWrappedByAnHsmFirstAndReachesEveryHsm) {
  const Bytes value = random_bytes(32);
  auto key = import(&TavrinSession::create_import_aes_key_builder,
                    {Attribute::Value(value), Attribute::Token(true), Attribute::Encrypt(true)});
  ASSERT_TRUE(key) << key.error().to_string();
  // One request asks an HSM to wrap the value, one imports the wrapped bytes.
  EXPECT_EQ(total_requests(kImportAesBuffer), 1u);
  // A single import request, yet the loop below finds the key on all three HSMs under one handle:
  // the other two got it without a second request of this kind.
  EXPECT_EQ(total_requests(kImportUnwrapKey), 1u);
  const auto handle = handle_of(*key);
  for (std::size_t i = 0; i < 3; ++i) {
    const auto stored = stored_key(i, handle);
    EXPECT_EQ(stored.material, value) << i;
    EXPECT_EQ(stored.key_type, simulator::objects::kAes) << i;
    // The value never travels as an attribute.
    EXPECT_FALSE(stored.attributes.contains(type::kValue)) << i;
    EXPECT_TRUE(stored.flag(type::kEncrypt)) << i;
  }
  EXPECT_TRUE(capture.contains(log::Level::Info, "Key created on the HSM with handle: " + handle_with_hex(handle)));
}

TEST_F(KeyImport, AnImportedRsaKeyIsTheKeyOpenSslMade) {
  ImportPkey made{EVP_RSA_gen(2048)};
  ASSERT_NE(made.key, nullptr);
  const Bytes n = bn_param(made.key, OSSL_PKEY_PARAM_RSA_N);
  const Bytes e = bn_param(made.key, OSSL_PKEY_PARAM_RSA_E);
  const Bytes d = bn_param(made.key, OSSL_PKEY_PARAM_RSA_D);
  // The complete private key: modulus, both exponents and all five CRT components. The components
  // go together; the refusal test further down gives two of the five and gets an incomplete
  // template.
  std::vector<Attribute> crt{Attribute::Modulus(big(n)),
                             Attribute::PublicExponent(big(e)),
                             Attribute::PrivateExponent(big(d)),
                             Attribute::Prime1(big(bn_param(made.key, OSSL_PKEY_PARAM_RSA_FACTOR1))),
                             Attribute::Prime2(big(bn_param(made.key, OSSL_PKEY_PARAM_RSA_FACTOR2))),
                             Attribute::Exponent1(big(bn_param(made.key, OSSL_PKEY_PARAM_RSA_EXPONENT1))),
                             Attribute::Exponent2(big(bn_param(made.key, OSSL_PKEY_PARAM_RSA_EXPONENT2))),
                             Attribute::Coefficient(big(bn_param(made.key, OSSL_PKEY_PARAM_RSA_COEFFICIENT1))),
                             Attribute::Token(true),
                             Attribute::Sign(true)};
  auto key = import(&TavrinSession::create_import_rsa_private_key_builder, crt);
  ASSERT_TRUE(key) << key.error().to_string();
  const auto stored = stored_key(order[0], handle_of(*key));
  ImportPkey held = private_from_der(stored.material);
  ASSERT_NE(held.key, nullptr);
  EXPECT_EQ(EVP_PKEY_eq(held.key, made.key), 1);
  // The exponent is expected within the key material alone, not a second time as a readable
  // attribute.
  EXPECT_FALSE(stored.attributes.contains(kPrivateExponentType));
  EXPECT_TRUE(stored.flag(type::kSign));
  for (std::size_t i = 1; i < 3; ++i) EXPECT_EQ(stored_key(i, handle_of(*key)).material, stored.material) << i;

  // Without CRT components the HSM gets modulus and private exponent alone.
  auto bare = import(&TavrinSession::create_import_rsa_private_key_builder,
                     {Attribute::Modulus(big(n)), Attribute::PublicExponent(big(e)), Attribute::PrivateExponent(big(d)),
                      Attribute::Token(false), Attribute::Sign(true)});
  ASSERT_TRUE(bare) << bare.error().to_string();
  const auto bare_stored = stored_key(order[0], handle_of(*bare));
  ImportPkey bare_held = private_from_der(bare_stored.material);
  ASSERT_NE(bare_held.key, nullptr);
  EXPECT_EQ(EVP_PKEY_eq(bare_held.key, made.key), 1);
  // The caller gave no bit length. The stored number follows from the modulus itself: 256 bytes
  // times 8 is 2048.
  EXPECT_EQ(bare_stored.number(type::kModulusBits), 2048u);

  // The public half, from modulus and exponent alone.
  auto public_key = import(&TavrinSession::create_import_rsa_public_key_builder,
                           {Attribute::Modulus(big(n)), Attribute::PublicExponent(big(e)), Attribute::Verify(true)});
  ASSERT_TRUE(public_key) << public_key.error().to_string();
  // Still 1 after three imports, so neither private key import went through the public key
  // command.
  EXPECT_EQ(total_requests(kCreatePublicKey), 1u);
  ImportPkey held_public = public_from_der(stored_key(order[0], handle_of(*public_key)).material);
  ASSERT_NE(held_public.key, nullptr);
  // `EVP_PKEY_eq` compares the public components, which is why a key without a private half can
  // equal the full pair.
  EXPECT_EQ(EVP_PKEY_eq(held_public.key, made.key), 1);
}

TEST_F(KeyImport, AnImportedEcKeyIsTheKeyOpenSslMade) {
  ImportPkey made{EVP_EC_gen("P-256")};
  ASSERT_NE(made.key, nullptr);
  const Bytes scalar = bn_param(made.key, OSSL_PKEY_PARAM_PRIV_KEY);
  // No public point is passed. The comparison below is about the point, so it holds only if the
  // point was worked out correctly from the scalar and the curve.
  auto key = import(&TavrinSession::create_import_ec_private_key_builder,
                    {Attribute::EcParams(ec_params(support::CurveId::Prime256v1)), Attribute::Value(scalar),
                     Attribute::Token(true), Attribute::Sign(true)});
  ASSERT_TRUE(key) << key.error().to_string();
  ImportPkey held = private_from_der(stored_key(order[0], handle_of(*key)).material);
  ASSERT_NE(held.key, nullptr);
  EXPECT_EQ(EVP_PKEY_eq(held.key, made.key), 1);
}

TEST_F(KeyImport, EveryFormOfAPublicPointImportsTheSamePoint) {
  ImportPkey made{EVP_EC_gen("P-256")};
  ASSERT_NE(made.key, nullptr);
  const Bytes uncompressed = octets_param(made.key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY);
  // One format byte, 32 bytes of X and 32 of Y. The slicing below relies on this layout.
  ASSERT_EQ(uncompressed.size(), 65u);
  // The prefix carries the parity of Y, taken from its last byte: a Y ending in 5B gives 02 | 1 =
  // 03, one ending in 4C gives 02. X follows unchanged, from bytes 1 to 32.
  Bytes compressed{static_cast<std::uint8_t>(0x02 | (uncompressed.back() & 1))};
  compressed.insert(compressed.end(), uncompressed.begin() + 1, uncompressed.begin() + 33);
  // Wraps the point in a DER OCTET STRING. The single length byte is valid below 128, enough for
  // both sizes: 65 bytes start 04 41 and 33 bytes start 04 21. A raw uncompressed point also
  // starts with 04, so the first byte alone does not tell these forms apart.
  auto der = [](const Bytes& octets) {
    Bytes out{0x04, static_cast<std::uint8_t>(octets.size())};
    out.insert(out.end(), octets.begin(), octets.end());
    return out;
  };
  const std::vector<std::pair<std::string, Bytes>> forms = {
      {"raw uncompressed", uncompressed},
      {"DER uncompressed", der(uncompressed)},
      {"raw compressed", compressed},
      {"DER compressed", der(compressed)},
  };
  for (const auto& [name, point] : forms) {
    auto key = import(&TavrinSession::create_import_ec_public_key_builder,
                      {Attribute::EcParams(ec_params(support::CurveId::Prime256v1)), Attribute::EcPoint(point)});
    ASSERT_TRUE(key) << name << ": " << key.error().to_string();
    ImportPkey held = public_from_der(stored_key(order[0], handle_of(*key)).material);
    ASSERT_NE(held.key, nullptr) << name;
    EXPECT_EQ(EVP_PKEY_eq(held.key, made.key), 1) << name;
  }
}

TEST_F(KeyImport, RefusalsBeforeAnyRequestSendNothing) {
  auto read_only = TavrinSession::create(cluster, ProviderSessionId{8}, core::SessionType::ReadOnly);
  auto closed = TavrinSession::create(cluster, ProviderSessionId{9}, core::SessionType::ReadWrite);
  // Lets the test confirm later that the session is really destroyed, without keeping it alive.
  std::weak_ptr<TavrinSession> gone = closed;
  const Bytes p256 = ec_params(support::CurveId::Prime256v1);
  // `text` is the exact error returned. An empty `logged` means the log is not checked, and a null
  // `session` means the logged-in one.
  struct Case {
    std::string name;
    Factory factory;
    std::vector<Attribute> attributes;
    std::string text;
    std::string logged;
    std::shared_ptr<TavrinSession> session = nullptr;
  };
  const std::vector<Case> cases = {
      {"secret key without value",
       &TavrinSession::create_import_generic_secret_key_builder,
       {},
       "Incomplete template",
       ""},
      {"some CRT components",
       &TavrinSession::create_import_rsa_private_key_builder,
       {Attribute::Modulus(big({0xC5, 0x01})), Attribute::PublicExponent(big({1, 0, 1})),
        Attribute::PrivateExponent(big({0x11})), Attribute::Prime1(big({3})), Attribute::Prime2(big({5}))},
       "Incomplete template",
       "Incomplete set of RSA private key components provided for import operation."},
      {"EC private key without curve",
       &TavrinSession::create_import_ec_private_key_builder,
       {Attribute::Value(random_bytes(32))},
       "Incomplete template",
       ""},
      {"empty point",
       &TavrinSession::create_import_ec_public_key_builder,
       {Attribute::EcParams(p256), Attribute::EcPoint({})},
       "Attribute Value for (EcPoint) is invalid",
       ""},
      {"compressed point off the curve",
       &TavrinSession::create_import_ec_public_key_builder,
       {Attribute::EcParams(p256), Attribute::EcPoint(off_curve_compressed_point())},
       "Attribute Value for (EcPoint) is invalid",
       ""},
      {"unknown curve",
       &TavrinSession::create_import_ec_private_key_builder,
       {Attribute::EcParams({0x06, 0x03, 0x2B, 0x65, 0x70}), Attribute::Value(random_bytes(32))},
       "Attribute Value for (EcParams) is invalid",
       ""},
      // Padded to 8200 bytes: more than the wrapping request carries.
      {"key data of 8192 bytes",
       &TavrinSession::create_import_generic_secret_key_builder,
       {Attribute::Value(random_bytes(8192))},
       "Unhandled return code received from qv1_api. Code: 4000021C.",
       ""},
      {"read-only session",
       &TavrinSession::create_import_aes_key_builder,
       {Attribute::Value(random_bytes(16))},
       "A write operation was attempted on a read-only session",
       "",
       read_only},
  };
  for (const auto& c : cases) {
    // Drops the log of the earlier case, so that its lines cannot satisfy the check for this one.
    capture.clear();
    auto key = import(c.factory, c.attributes, c.session);
    ASSERT_FALSE(key) << c.name;
    EXPECT_EQ(key.error().to_string(), c.text) << c.name;
    if (!c.logged.empty()) {
      EXPECT_TRUE(capture.contains(log::Level::Error, c.logged)) << c.name;
    }
  }
  // A builder whose session has gone.
  auto builder = closed->create_import_aes_key_builder().value();
  ASSERT_TRUE(builder->add_attribute(Attribute::Value(random_bytes(16))));
  closed.reset();
  ASSERT_TRUE(gone.expired());
  auto orphan = runtime.run(
      [](std::unique_ptr<core::KeyImportBuilder> owned) -> core::AsyncResult<core::BoxedKey, core::KeyImportError> {
        co_return co_await std::move(*owned).import();
      }(std::move(builder)));
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error().to_string(),
            "The specified session handle was invalid at the time that the function was invoked.");
  // Checked once at the end, for every case and the orphaned builder together. The counts are
  // unsigned, so a sum of zero from these small numbers means that each is zero.
  EXPECT_EQ(total_requests(kImportAesBuffer) + total_requests(kImportUnwrapKey) + total_requests(kCreatePublicKey), 0u);
}

TEST_F(KeyImport, HsmRefusalsReadAsImportErrors) {
  struct Case {
    std::uint16_t opcode;
    std::uint32_t status;
    std::string text;
    bool cause;
  };
  // The first four cases let the wrapping request through and refuse the import that follows; the
  // last stops at the wrapping request. The same status, `kAttributeValueInvalid`, therefore gives
  // two texts, depending on which request met it.
  const std::vector<Case> cases = {
      {kImportUnwrapKey, code::kAttributeValueInvalid, "Attribute Value for (Unknown) is invalid", false},
      {kImportUnwrapKey, code::kKeySize, "Attribute Value for (Unknown) is invalid", false},
      {kImportUnwrapKey, code::kTemplateInconsistent, "Invalid template", false},
      {kImportUnwrapKey, code::kFunctionFailed, "The requested function could not be performed.", true},
      // The wrapping request's refusal is not about the caller's attributes.
      {kImportAesBuffer, code::kAttributeValueInvalid, "Invalid value for the given object attribute.", false},
  };
  for (const auto& c : cases) {
    // Refused on all three, so the outcome does not depend on which HSM the request goes to.
    for (std::size_t i = 0; i < 3; ++i) hsm(i).refusals().refuse(Match::command(c.opcode), c.status);
    auto key = import(&TavrinSession::create_import_aes_key_builder, {Attribute::Value(random_bytes(16))});
    ASSERT_FALSE(key) << c.status;
    EXPECT_EQ(key.error().to_string(), c.text) << c.status;
    EXPECT_EQ(key.error().error_cause(), c.cause) << c.status;
  }
}

TEST_F(KeyImport, AKeyWrappedOnTheHsmUnwrapsWithOpenSsl) {
  // Kept in the clear on the test's side, because OpenSSL needs the same 32 bytes as its AES-256
  // key to undo the HSM's wrap.
  const Bytes wrapping_value = random_bytes(32);
  auto wrapping = import(&TavrinSession::create_import_aes_key_builder,
                         {Attribute::Value(wrapping_value), Attribute::Token(true), Attribute::Wrap(true)});
  ASSERT_TRUE(wrapping) << wrapping.error().to_string();
  // 24 bytes is a multiple of 8, as RFC 3394 requires of unpadded input, so the same payload
  // serves both mechanisms.
  const Bytes payload_value = random_bytes(24);
  auto payload = import(&TavrinSession::create_import_generic_secret_key_builder,
                        {Attribute::Value(payload_value), Attribute::Token(true), Attribute::Extractable(true)});
  ASSERT_TRUE(payload) << payload.error().to_string();

  // As the AES wrap contexts send it: the RFC 3394 initial value.
  const Bytes default_iv(8, 0xA6);
  using M = wire::wrap_key::WrapKeyMechanism;
  auto no_pad = wrap_on_hsm(**wrapping, **payload, M::AesNoPad, std::nullopt, default_iv);
  ASSERT_TRUE(no_pad) << no_pad.error().to_string();
  EXPECT_EQ(openssl_unwrap(wrapping_value, *no_pad, false), payload_value);
  // PKCS#5 padding to whole blocks first: 24 bytes gain a block of eights.
  auto padded = wrap_on_hsm(**wrapping, **payload, M::AesPkcsPad, std::nullopt, default_iv);
  ASSERT_TRUE(padded) << padded.error().to_string();
  Bytes expected = payload_value;
  expected.insert(expected.end(), 8, 8);
  // Unwrapped as plain RFC 3394, which knows nothing of PKCS#5, so the padding stays visible: 24
  // payload bytes and then eight bytes of 08, 32 in all.
  EXPECT_EQ(openssl_unwrap(wrapping_value, *padded, false), expected);
  EXPECT_EQ(total_requests(kWrapKey), 2u);
}

TEST_F(KeyImport, AWrongKeyTypeRefusalIsNamedByTheClassOfTheKeyToWrap) {
  ImportPkey made{EVP_EC_gen("P-256")};
  auto wrapping = import(&TavrinSession::create_import_aes_key_builder,
                         {Attribute::Value(random_bytes(32)), Attribute::Token(true), Attribute::Wrap(true)});
  ASSERT_TRUE(wrapping) << wrapping.error().to_string();
  auto secret = import(&TavrinSession::create_import_aes_key_builder,
                       {Attribute::Value(random_bytes(16)), Attribute::Token(true)});
  ASSERT_TRUE(secret) << secret.error().to_string();
  auto private_key = import(&TavrinSession::create_import_ec_private_key_builder,
                            {Attribute::EcParams(ec_params(support::CurveId::Prime256v1)),
                             Attribute::Value(bn_param(made.key, OSSL_PKEY_PARAM_PRIV_KEY)), Attribute::Token(true)});
  ASSERT_TRUE(private_key) << private_key.error().to_string();
  auto public_key = import(&TavrinSession::create_import_ec_public_key_builder,
                           {Attribute::EcParams(ec_params(support::CurveId::Prime256v1)), Attribute::Token(true),
                            Attribute::EcPoint(octets_param(made.key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY))});
  ASSERT_TRUE(public_key) << public_key.error().to_string();

  using M = wire::wrap_key::WrapKeyMechanism;
  const std::string wrong_type =
      "The specified key is not the correct type of key to use with the specified mechanism.";
  // `key` is a reference, so the imported keys above must outlive the list of cases.
  struct Case {
    std::string name;
    const core::BoxedKey& key;
    M mechanism;
    std::string text;
    std::string logged;
  };
  // Each case meets the same HSM status; the text follows from the class of the key and the
  // mechanism. A private key is named by its class under OAEP but gets the general text under AES,
  // while a public key is named by its class even under AES.
  const std::vector<Case> cases = {
      {"private key under OAEP", *private_key, M::RsaOaep, "Keys of class PrivateKey cannot be wrapped",
       "RSA OAEP can only be performed on a secret key."},
      {"private key under AES", *private_key, M::AesPkcsPad, wrong_type, ""},
      {"secret key", *secret, M::RsaPkcs, wrong_type, ""},
      {"public key", *public_key, M::AesNoPad, "Keys of class PublicKey cannot be wrapped", ""},
  };
  for (const auto& c : cases) {
    capture.clear();
    for (std::size_t i = 0; i < 3; ++i) hsm(i).refusals().refuse(Match::command(kWrapKey), code::kKeyTypeInconsistent);
    auto wrapped = wrap_on_hsm(**wrapping, *c.key, c.mechanism, core::HashAlgorithm::Sha256);
    ASSERT_FALSE(wrapped) << c.name;
    EXPECT_EQ(wrapped.error().to_string(), c.text) << c.name;
    if (c.logged.empty()) {
      // Unlike in the refusal test above, an empty `logged` is a check of its own: the OAEP line
      // must be absent.
      EXPECT_FALSE(capture.contains(log::Level::Error, "can only be performed on a secret key.")) << c.name;
    } else {
      EXPECT_TRUE(capture.contains(log::Level::Error, c.logged)) << c.name;
    }
  }

  // A key of another provider fails before any HSM is chosen.
  const auto sent = total_requests(kWrapKey);
  ForeignKey foreign;
  auto refused = wrap_on_hsm(**wrapping, foreign, M::AesNoPad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "Key type is not supported by this provider");
  EXPECT_EQ(total_requests(kWrapKey), sent);
}

TEST_F(KeyImport, UnwrapBuildersTakeTheModeOfTheirKeyType) {
  using core::KeyType;
  using core::ObjectClass;
  using Mech = core::ErrorWrapUnwrapMechanism;
  struct Case {
    KeyType key_type;
    ObjectClass object_class;
    Mech mechanism;
    std::optional<OperationMode> mode;  // none: refused
  };
  // Type and class count together: an EC key is accepted as a private key and refused as a secret
  // key, an RSA key accepted as a private key and refused as a public one.
  const std::vector<Case> cases = {
      {KeyType::Aes, ObjectClass::SecretKey, Mech::AesNoPad, OperationMode::UnwrapAesKey},
      {KeyType::Des3, ObjectClass::SecretKey, Mech::AesCbc, OperationMode::UnwrapTripleDesKey},
      {KeyType::GenericSecret, ObjectClass::SecretKey, Mech::AesGcm, OperationMode::UnwrapGenericSecretKey},
      {KeyType::Ec, ObjectClass::PrivateKey, Mech::AesPkcsPad, OperationMode::UnwrapEcPrivateKey},
      {KeyType::Rsa, ObjectClass::PrivateKey, Mech::RsaAes, OperationMode::UnwrapRsaPrivateKey},
      {KeyType::Ec, ObjectClass::SecretKey, Mech::AesZeroPad, std::nullopt},
      {KeyType::Rsa, ObjectClass::PublicKey, Mech::RsaAes, std::nullopt},
  };
  for (const auto& c : cases) {
    auto builder = create_provider_key_builder_for_unwrap_common(user_session, c.key_type, c.object_class, c.mechanism,
                                                                 std::vector<std::string>{"bob"});
    if (!c.mode) {
      ASSERT_FALSE(builder);
      // The expected text is built from the case's own names, so it also checks that type, class
      // and mechanism each reach the message in their place.
      EXPECT_EQ(
          builder.error().to_string(),
          fmt::format("The combination of KeyType {} and ObjectClass {} is not supported for {} Unwrap",
                      core::key_type_name(c.key_type), core::object_class_name(c.object_class), c.mechanism.text()));
      continue;
    }
    ASSERT_TRUE(builder);
    EXPECT_EQ(builder->attribute_template_builder().operation_mode(), *c.mode);
    // The new builder fixes the mode but brings no attributes of its own; the users to share with
    // are kept beside the template.
    EXPECT_TRUE(builder->attribute_template_builder().attributes().empty());
    EXPECT_EQ(builder->share_users(), std::optional<std::vector<std::string>>({"bob"}));
  }
  // The builder holds its session weakly.
  auto other = TavrinSession::create(cluster, ProviderSessionId{8}, core::SessionType::ReadWrite);
  auto kept = create_provider_key_builder_for_unwrap_common(other, core::KeyType::Aes, core::ObjectClass::SecretKey,
                                                            Mech::AesNoPad, std::nullopt);
  ASSERT_TRUE(kept);
  // Drops the only strong reference. Had the builder held one too, the session would still be
  // alive at the check below.
  other.reset();
  EXPECT_TRUE(kept->provider_session().expired());
}

}  // namespace
}  // namespace quillon::provider::testing
