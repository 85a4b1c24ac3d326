// Unwrapping under an RSA key pair made on three simulated HSMs. OpenSSL
// wraps key material with the pair's public half, read from an HSM's store
// (RSA-AES: an OAEP-encrypted AES-256 key followed by the material wrapped
// under it with RFC 5649 padding; RSA-OAEP; RSA PKCS#1 v1.5); the session
// unwraps it, and the new key's value in the store must be what was wrapped.
// Then the refusals: the client's own (parameters, key kinds) and the HSM's.

#include "core/session/key_builders.hpp"
#include "core/wrap_params.hpp"
#include "provider/keys/hsm_key.hpp"
#include "provider/operations/rsa_aes_unwrap.hpp"
#include "provider/operations/rsa_oaep_unwrap.hpp"
#include "provider/operations/rsa_pkcs_unwrap.hpp"
#include "simulator/quorum/quorum.hpp"
#include "tests/common/log_capture.hpp"
#include "tests/provider/session_key_host.hpp"
#include "wire/firmware_error.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <functional>
#include <string>
#include <vector>

namespace quillon::provider::testing {
namespace {

using core::Attribute;
using core::KeyType;
using core::ObjectClass;
using core::UnwrapKeyError;
using core::UnwrapParams;
using Bytes = std::vector<std::uint8_t>;
using Unwrapped = std::expected<core::BoxedKey, UnwrapKeyError>;

// The three mechanisms share this one opcode, so a count or a refusal set on it covers RSA-AES,
// OAEP and PKCS#1 v1.5 alike.
constexpr std::uint16_t kRsaKeyUnwrapOpcode = 226;
// These values go into UnwrapParams and also index the table in md_of, so the order here and the
// order there must stay the same.
constexpr std::uint8_t kSha1 = 0, kSha224 = 1, kSha256 = 2, kSha384 = 3, kSha512 = 4;

// Owns one OpenSSL key and frees it at the end of its life. Copying is deleted because two holders
// of the same pointer would free it twice.
struct RsaKeyUnwrapPkey {
  EVP_PKEY* key = nullptr;
  explicit RsaKeyUnwrapPkey(EVP_PKEY* k) : key(k) {}
  explicit RsaKeyUnwrapPkey(const Bytes& pkcs8) {
    // d2i_AutoPrivateKey moves the pointer it is given past the bytes it read, so it gets a local
    // copy. Bytes that do not parse leave key null, which the tests check where it matters, and
    // EVP_PKEY_free accepts null.
    const unsigned char* p = pkcs8.data();
    key = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(pkcs8.size()));
  }
  ~RsaKeyUnwrapPkey() { EVP_PKEY_free(key); }
  RsaKeyUnwrapPkey(const RsaKeyUnwrapPkey&) = delete;
  RsaKeyUnwrapPkey& operator=(const RsaKeyUnwrapPkey&) = delete;
};

const EVP_MD* md_of(std::uint8_t hash) {
  const std::array<const EVP_MD*, 5> mds{EVP_sha1(), EVP_sha224(), EVP_sha256(), EVP_sha384(), EVP_sha512()};
  // at() throws std::out_of_range for an identifier above 4, so a mistaken hash ends the test
  // instead of reading past the table.
  return mds.at(hash);
}

// OAEP with `md` for both hashes, or PKCS#1 v1.5 padding when `md` is null.
Bytes rsa_encrypt(EVP_PKEY* key, const Bytes& plain, const EVP_MD* md) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  bool ok = EVP_PKEY_encrypt_init(ctx) == 1 &&
            EVP_PKEY_CTX_set_rsa_padding(ctx, md ? RSA_PKCS1_OAEP_PADDING : RSA_PKCS1_PADDING) == 1;
  // Both hashes are set to the same digest to match params_of, which names one hash twice. If they
  // were left alone, OpenSSL would use SHA-1 and the SHA-256 cases would no longer decrypt.
  if (ok && md) ok = EVP_PKEY_CTX_set_rsa_oaep_md(ctx, md) == 1 && EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, md) == 1;
  Bytes out(1024);
  // length goes in as the room available and comes back as the bytes written. For the 2048-bit key
  // of these tests that is 256, well under the 1024 reserved.
  std::size_t length = out.size();
  ok = ok && EVP_PKEY_encrypt(ctx, out.data(), &length, plain.data(), plain.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  EXPECT_TRUE(ok) << "OpenSSL could not encrypt " << plain.size() << " bytes";
  // A failed encryption has already been recorded by the non-fatal check above. The caller then
  // receives an empty vector rather than 1024 bytes of zeros.
  out.resize(ok ? length : 0);
  return out;
}

// RFC 5649 key wrap with padding under an AES-256 key.
Bytes aes_wrap_pad(const Bytes& kek, const Bytes& plain) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // OpenSSL's EVP interface wants this flag on the context before a key-wrap cipher is used, so it
  // is set ahead of the init call.
  EVP_CIPHER_CTX_set_flags(ctx, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
  // The wrap rounds the input up to a multiple of 8 and adds 8 bytes, so the result is at most
  // plain.size() + 15. For 20 bytes that is 24 + 8 = 32, within the 36 reserved here.
  Bytes out(plain.size() + 16);
  int length = 0;
  int final_length = 0;
  const bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_256_wrap_pad(), nullptr, kek.data(), nullptr) == 1 &&
                  EVP_EncryptUpdate(ctx, out.data(), &length, plain.data(), static_cast<int>(plain.size())) == 1 &&
                  EVP_EncryptFinal_ex(ctx, out.data() + length, &final_length) == 1;
  EVP_CIPHER_CTX_free(ctx);
  EXPECT_TRUE(ok);
  // The update and final calls each report their own share of the output, so the true size is the
  // sum of the two.
  out.resize(static_cast<std::size_t>(length + final_length));
  return out;
}

Bytes rsa_key_unwrap_random_bytes(std::size_t n) {
  Bytes out(n);
  EXPECT_EQ(RAND_bytes(out.data(), static_cast<int>(n)), 1);
  return out;
}

// A fresh AES-256 key under OAEP, then the material wrapped under it.
Bytes rsa_aes_wrap(EVP_PKEY* key, const Bytes& plain, const EVP_MD* md) {
  const Bytes kek = rsa_key_unwrap_random_bytes(32);
  // The RSA block comes first and the wrapped material follows with no length or separator between
  // them, so the receiver must split at the modulus length. A 32-byte key under RSA-2048 gives 256
  // + 40 = 296 bytes.
  Bytes out = rsa_encrypt(key, kek, md);
  const Bytes wrapped = aes_wrap_pad(kek, plain);
  out.insert(out.end(), wrapped.begin(), wrapped.end());
  return out;
}

// A new P-256 private key as PKCS#8.
Bytes ec_private_pkcs8() {
  RsaKeyUnwrapPkey key(EVP_EC_gen("P-256"));
  PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key.key);
  // Passing a null pointer makes OpenSSL allocate the buffer itself, which is why it is released
  // with OPENSSL_free after the copy.
  unsigned char* der = nullptr;
  const int length = i2d_PKCS8_PRIV_KEY_INFO(info, &der);
  // A failed encoding returns a negative length. Clamping it to 0 gives an empty vector instead of
  // a range that ends before it begins.
  Bytes out(der, der + std::max(length, 0));
  OPENSSL_free(der);
  PKCS8_PRIV_KEY_INFO_free(info);
  return out;
}

std::vector<Attribute> key_template(KeyType type, ObjectClass object_class) {
  std::vector<Attribute> out{Attribute::ObjectClass(object_class), Attribute::KeyType(type), Attribute::Token(true),
                             Attribute::Label("unwrapped")};
  // Extractable is added for secret keys alone, so a private-key template carries just the four
  // attributes above.
  if (object_class == ObjectClass::SecretKey) out.push_back(Attribute::Extractable(true));
  return out;
}

// Fixture with a logged-in session of the crypto user alice and one RSA unwrapping key made
// through that session. A second user, bob, exists so that a new key can be shared with somebody.
class RsaKeyUnwrap : public KeyStoreTest {
 protected:
  void SetUp() override {
    KeyStoreTest::SetUp();
    // The users must exist on all three HSMs before the login below. Each add_user call returns
    // the id its own HSM gave out, so bob_ids[i] belongs to hsm(i) and must not be used for
    // another one.
    for (std::size_t i = 0; i < 3; ++i) {
      users::add_user(hsm(i), "alice", users::kCryptoUser, "alice-pass");
      bob_ids.push_back(static_cast<std::uint16_t>(users::add_user(hsm(i), "bob", users::kCryptoUser, "bob-pass")));
    }
    cluster = std::make_shared<SessionKeyHost>(pool, replaying, key_settings, tracker);
    user_session = TavrinSession::create(cluster, ProviderSessionId{7}, core::SessionType::ReadWrite);
    PasswordStrategy strategy(core::Role::CryptoUser(), "alice", "alice-pass");
    auto logged_in = runtime.run(user_session->login(strategy));
    ASSERT_TRUE(logged_in) << logged_in.error().to_string();
    // This must follow the login, since the pair is generated through the session. It is also the
    // last step: a fatal assertion inside a helper leaves only the helper, and here nothing in
    // SetUp would run on after it.
    make_unwrapping_key();
  }

  // An RSA-2048 pair made through the session; the private key may unwrap.
  void make_unwrapping_key() {
    auto builder = user_session->generate_rsa_key_pair_builder(std::nullopt).value();
    auto& priv = builder->get_private_template().value().get();
    // Unwrap is the usage that the tests exercise. The attributes go on the private template
    // because the private half does the unwrapping.
    for (auto attribute : {Attribute::Token(true), Attribute::Unwrap(true), Attribute::Decrypt(true)}) {
      ASSERT_TRUE(priv.add_attribute(attribute));
    }
    auto& pub = builder->get_public_template().value().get();
    ASSERT_TRUE(pub.add_attribute(Attribute::ModulusBits(2048)));
    ASSERT_TRUE(pub.add_attribute(Attribute::PublicExponent(core::BigEndianUnsignedBigInteger(65537u))));
    // The builder is a parameter of the coroutine, not a capture, so it moves into the coroutine's
    // frame and lives until the awaited generation has finished.
    auto pair = runtime.run([](std::unique_ptr<core::KeyPairBuilder> owned)
                                -> core::AsyncResult<core::KeyPair, core::GenerateKeyPairError> {
      auto pending = std::move(*owned).generate();
      co_return co_await std::move(pending);
    }(std::move(builder)));
    ASSERT_TRUE(pair) << pair.error().to_string();
    // Only the private half is kept. The tests get the public numbers from the stored private key,
    // so the public key object is not needed.
    unwrapping_key = std::move(pair->private_key);
  }

  // The unwrapping key as an HSM keeps it; OpenSSL encrypts with its public half.
  Bytes unwrapping_key_der() { return material(*unwrapping_key); }
  // Finds the key by its handle in the store of the HSM at order[0]. The sharing test reads from
  // the same HSM and therefore compares against bob_ids[order[0]].
  Bytes material(const core::Key& key) { return stored_key(order[0], as_hsm_key(key)->handle()).material; }

  Unwrapped unwrap(UnwrapParams params, Bytes wrapped, std::vector<Attribute> attributes,
                   core::OptionalApproval approval = std::nullopt, core::ShareUsers share = std::nullopt) {
    // unwrap_key receives the key by reference, so a clone is handed to the coroutine and stays in
    // its frame until the await is over. The other arguments are moved in for the same reason, and
    // the fixture's own key remains usable for the next call.
    return runtime.run([](std::shared_ptr<TavrinSession> on, std::unique_ptr<core::Key> key, Bytes blob,
                          std::vector<Attribute> attrs, UnwrapParams p, core::OptionalApproval a,
                          core::ShareUsers users) -> core::AsyncResult<core::BoxedKey, UnwrapKeyError> {
      auto pending =
          on->unwrap_key(std::move(blob), *key, std::move(attrs), std::move(p), std::move(a), std::move(users));
      co_return co_await std::move(pending);
    }(user_session, unwrapping_key->clone_box(), std::move(wrapped), std::move(attributes), std::move(params),
                                                  std::move(approval), std::move(share)));
  }

  // Adds up the requests with this opcode over the three HSMs and takes away those the key cache
  // sent itself, so the result counts what the test's own calls caused.
  std::size_t seen(std::uint16_t opcode) {
    std::size_t total = 0;
    for (std::size_t i = 0; i < 3; ++i) {
      total += hsm(i).refusals().seen(simulator::Match::command(opcode)) - key_cache_messages(i, opcode);
    }
    return total;
  }
  void refuse_everywhere(std::uint16_t opcode, std::uint32_t status) {
    // Each HSM is armed for one refusal, because the test does not fix which of them will get the
    // request. Those that were not asked still hold their refusal afterwards, so a test must call
    // clear_refusals before its next request.
    for (std::size_t i = 0; i < 3; ++i) hsm(i).refusals().refuse(simulator::Match::command(opcode), status, 1);
  }
  void clear_refusals() {
    for (std::size_t i = 0; i < 3; ++i) hsm(i).refusals().clear();
  }

  std::shared_ptr<SessionKeyHost> cluster;
  std::shared_ptr<TavrinSession> user_session;
  core::BoxedKey unwrapping_key;
  std::vector<std::uint16_t> bob_ids;
};

enum class Mechanism { RsaAes, Oaep, Pkcs };

// One hash serves as both the digest and the mask hash, since the session refuses a pair that
// differs. PKCS#1 v1.5 has no hash, so the argument is ignored there.
UnwrapParams params_of(Mechanism mechanism, std::uint8_t hash) {
  switch (mechanism) {
    case Mechanism::RsaAes: return {UnwrapParams::RsaAes{core::RsaAesParams{256, hash, hash}}};
    case Mechanism::Oaep: return {UnwrapParams::RsaOaep{hash, hash}};
    case Mechanism::Pkcs: break;
  }
  return {UnwrapParams::RsaPkcs{}};
}

// The counterpart of params_of: given the same mechanism and hash, the two produce a blob and a
// request that fit together. The wrong-hash case below gives them different hashes on purpose.
Bytes wrap(Mechanism mechanism, EVP_PKEY* key, const Bytes& plain, std::uint8_t hash) {
  switch (mechanism) {
    case Mechanism::RsaAes: return rsa_aes_wrap(key, plain, md_of(hash));
    case Mechanism::Oaep: return rsa_encrypt(key, plain, md_of(hash));
    case Mechanism::Pkcs: break;
  }
  // A null digest is what makes rsa_encrypt choose PKCS#1 v1.5 padding.
  return rsa_encrypt(key, plain, nullptr);
}

TEST_F(RsaKeyUnwrap, TheNewKeyHoldsWhatOpenSslWrappedForEveryMechanismHashAndKeyKind) {
  // The stored material parsed here is the private key. Encryption uses only its public numbers,
  // so it can stand in for the public half.
  const RsaKeyUnwrapPkey public_half(unwrapping_key_der());
  ASSERT_NE(public_half.key, nullptr);
  struct Case {
    std::string name;
    Mechanism mechanism;
    std::uint8_t hash;
    KeyType type;
    ObjectClass object_class;
    Bytes plain;
  };
  // Plaintexts must fit the padding: OAEP with SHA-256 under RSA-2048 leaves 256 - 2 * 32 - 2 =
  // 190 bytes, enough for a P-256 key in PKCS#8. RSA-AES puts just the 32-byte AES key under RSA,
  // so that limit does not bind its material.
  const std::vector<Case> cases = {
      {"RSA-AES SHA-256 AES-256", Mechanism::RsaAes, kSha256, KeyType::Aes, ObjectClass::SecretKey,
       rsa_key_unwrap_random_bytes(32)},
      // 20 bytes: not a whole number of blocks, so the wrap pads.
      {"RSA-AES SHA-1 generic secret", Mechanism::RsaAes, kSha1, KeyType::GenericSecret, ObjectClass::SecretKey,
       rsa_key_unwrap_random_bytes(20)},
      {"RSA-AES SHA-512 EC private key", Mechanism::RsaAes, kSha512, KeyType::Ec, ObjectClass::PrivateKey,
       ec_private_pkcs8()},
      {"OAEP SHA-1 AES-128", Mechanism::Oaep, kSha1, KeyType::Aes, ObjectClass::SecretKey,
       rsa_key_unwrap_random_bytes(16)},
      {"OAEP SHA-224 triple DES", Mechanism::Oaep, kSha224, KeyType::Des3, ObjectClass::SecretKey,
       rsa_key_unwrap_random_bytes(24)},
      {"OAEP SHA-384 generic secret", Mechanism::Oaep, kSha384, KeyType::GenericSecret, ObjectClass::SecretKey,
       rsa_key_unwrap_random_bytes(48)},
      {"OAEP SHA-256 EC private key", Mechanism::Oaep, kSha256, KeyType::Ec, ObjectClass::PrivateKey,
       ec_private_pkcs8()},
      {"PKCS#1 v1.5 AES-256", Mechanism::Pkcs, 0, KeyType::Aes, ObjectClass::SecretKey,
       rsa_key_unwrap_random_bytes(32)},
      {"PKCS#1 v1.5 triple DES", Mechanism::Pkcs, 0, KeyType::Des3, ObjectClass::SecretKey,
       rsa_key_unwrap_random_bytes(24)},
  };
  for (const auto& c : cases) {
    // Wrapping and parameters take the same mechanism and hash from the row, so a failure points
    // at the session or the HSM and not at a mismatch between the two sides.
    const Bytes wrapped = wrap(c.mechanism, public_half.key, c.plain, c.hash);
    auto key = unwrap(params_of(c.mechanism, c.hash), wrapped, key_template(c.type, c.object_class));
    ASSERT_TRUE(key) << c.name << ": " << key.error().to_string();
    const Bytes stored = material(**key);
    if (c.object_class == ObjectClass::SecretKey) {
      EXPECT_EQ(stored, c.plain) << c.name;
    } else {
      // The HSM keeps its own PKCS#8 encoding: compare the keys.
      const RsaKeyUnwrapPkey expected(c.plain);
      const RsaKeyUnwrapPkey held(stored);
      ASSERT_NE(held.key, nullptr) << c.name;
      // EVP_PKEY_eq can return negative values for keys it cannot compare, and those would count
      // as true in a plain boolean check. Only 1 means equal.
      EXPECT_EQ(EVP_PKEY_eq(expected.key, held.key), 1) << c.name;
    }
  }
  // Nine cases and nine requests: an unwrap costs a single message, and a hidden repeat would show
  // up here.
  EXPECT_EQ(seen(kRsaKeyUnwrapOpcode), cases.size());
}

TEST_F(RsaKeyUnwrap, TheNewKeyIsSharedWithTheUsersNamedAtBuilderCreation) {
  const RsaKeyUnwrapPkey public_half(unwrapping_key_der());
  const Bytes plain = rsa_key_unwrap_random_bytes(32);
  // The share list names users by name, while the HSM stores ids, so the check below also covers
  // the translation from "bob" to his id.
  auto key = unwrap(params_of(Mechanism::Oaep, kSha256), rsa_encrypt(public_half.key, plain, EVP_sha256()),
                    key_template(KeyType::Aes, ObjectClass::SecretKey), std::nullopt, std::vector<std::string>{"bob"});
  ASSERT_TRUE(key) << key.error().to_string();
  const auto stored = stored_key(order[0], as_hsm_key(**key)->handle());
  EXPECT_EQ(stored.material, plain);
  // The comparison is with the whole list, so an additional user in it, such as the owner, would
  // fail the test too.
  EXPECT_EQ(stored.shared_users, std::vector<std::uint16_t>{bob_ids[order[0]]});

  // No user named carol was added, so the name cannot be resolved. The request count below stays
  // at 1, from the first unwrap, which shows that this call failed before it sent an unwrap
  // request.
  auto nobody =
      unwrap(params_of(Mechanism::Pkcs, 0), rsa_encrypt(public_half.key, plain, nullptr),
             key_template(KeyType::Aes, ObjectClass::SecretKey), std::nullopt, std::vector<std::string>{"carol"});
  ASSERT_FALSE(nobody);
  EXPECT_TRUE(nobody.error().is<UnwrapKeyError::Provider>()) << nobody.error().debug_string();
  EXPECT_EQ(seen(kRsaKeyUnwrapOpcode), 1u);
}

TEST_F(RsaKeyUnwrap, RefusedParametersTouchNeitherTheQuorumNorAnyHsm) {
  using Cases = core::UnwrapKeyErrorCases;
  using core::HashAlgorithm;
  struct Case {
    std::string name;
    UnwrapParams params;
    UnwrapKeyError expected;
  };
  // The third row breaks two rules at once, a 128-bit size and unequal hashes, and expects the
  // size error, which fixes the order of the checks. In the mask rows the error names the mask
  // hash first: digest SHA-256 with mask SHA-1 gives {Sha1, Sha256}.
  const std::vector<Case> cases = {
      {"AES-128", {UnwrapParams::RsaAes{{128, kSha256, kSha256}}}, UnwrapKeyError(Cases::InvalidAesKeySize{256, 128})},
      {"AES-192", {UnwrapParams::RsaAes{{192, kSha256, kSha256}}}, UnwrapKeyError(Cases::InvalidAesKeySize{256, 192})},
      {"size before hashes",
       {UnwrapParams::RsaAes{{128, kSha256, kSha1}}},
       UnwrapKeyError(Cases::InvalidAesKeySize{256, 128})},
      {"RSA-AES mask hash",
       {UnwrapParams::RsaAes{{256, kSha256, kSha1}}},
       UnwrapKeyError(Cases::UnsupportedMaskGenerationFunctionForDigest{HashAlgorithm::Sha1, HashAlgorithm::Sha256})},
      {"OAEP mask hash",
       {UnwrapParams::RsaOaep{kSha1, kSha512}},
       UnwrapKeyError(Cases::UnsupportedMaskGenerationFunctionForDigest{HashAlgorithm::Sha512, HashAlgorithm::Sha1})},
      {"unknown hash",
       {UnwrapParams::RsaOaep{9, 9}},
       UnwrapKeyError(Cases::InvalidParameter{"Unknown hash algorithm 9 for RSA PKCS OAEP Unwrap"})},
  };
  for (const auto& c : cases) {
    quillon::testing::LogCapture recorded;
    // The blob is filler, as no case gets far enough to use it. The approval is passed so that a
    // parameter check placed after the quorum step would betray itself as an approve-token request
    // in the count below.
    auto result = unwrap(c.params, Bytes(256, 1), key_template(KeyType::Aes, ObjectClass::SecretKey),
                         core::QuorumApproval{Bytes(16, 7), {}});
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().debug_string(), c.expected.debug_string()) << c.name;
    EXPECT_EQ(result.error().to_string(), c.expected.to_string()) << c.name;
    EXPECT_FALSE(result.error().error_cause()) << c.name;
    // A refused parameter is the caller's matter and is reported through the result alone, so no
    // ERROR line may appear.
    for (const auto& event : recorded.events()) EXPECT_NE(event.level, log::Level::Error) << c.name << event.message;
  }
  EXPECT_EQ(seen(simulator::quorum::kApproveTokenOpcode), 0u);
  EXPECT_EQ(seen(kRsaKeyUnwrapOpcode), 0u);
}

TEST_F(RsaKeyUnwrap, EachMechanismCreatesOnlyTheKeyKindsItCanCarry) {
  using Make = std::function<std::optional<core::UnwrapKeyBuilderError>(KeyType, ObjectClass)>;
  // Each of these three lambdas keeps just the error of the builder call, so one table can drive
  // all of them through one signature. An accepted builder is dropped unused and nullopt stands
  // for acceptance.
  const Make rsa_aes = [&](KeyType t, ObjectClass o) -> std::optional<core::UnwrapKeyBuilderError> {
    auto made = user_session->create_rsa_aes_unwrap_key_builder(t, o, std::nullopt);
    return made ? std::nullopt : std::optional(made.error());
  };
  const Make oaep = [&](KeyType t, ObjectClass o) -> std::optional<core::UnwrapKeyBuilderError> {
    auto made = user_session->create_rsa_pkcs_oaep_unwrap_key_builder(t, o, std::nullopt);
    return made ? std::nullopt : std::optional(made.error());
  };
  const Make pkcs = [&](KeyType t, ObjectClass o) -> std::optional<core::UnwrapKeyBuilderError> {
    auto made = user_session->create_rsa_pkcs_unwrap_key_builder(t, o, std::nullopt);
    return made ? std::nullopt : std::optional(made.error());
  };
  struct Case {
    const Make* make;
    KeyType type;
    ObjectClass object_class;
    std::string refusal;  // empty: accepted
  };
  // RSA-AES takes an RSA private key, while the other two refuse it. An EC private key passes
  // under RSA-AES and OAEP but not under PKCS#1 v1.5. The class must suit the type as well: Ec as
  // a SecretKey is refused where Ec as a PrivateKey is accepted.
  const std::vector<Case> cases = {
      {&rsa_aes, KeyType::Rsa, ObjectClass::PrivateKey, ""},
      {&rsa_aes, KeyType::Ec, ObjectClass::PrivateKey, ""},
      {&rsa_aes, KeyType::Des3, ObjectClass::SecretKey, ""},
      {&rsa_aes, KeyType::Aes, ObjectClass::PrivateKey,
       "The combination of KeyType Aes and ObjectClass PrivateKey is not supported for RSA AES Unwrap"},
      {&oaep, KeyType::Ec, ObjectClass::PrivateKey, ""},
      {&oaep, KeyType::GenericSecret, ObjectClass::SecretKey, ""},
      {&oaep, KeyType::Rsa, ObjectClass::PrivateKey,
       "The combination of KeyType Rsa and ObjectClass PrivateKey is not supported for RSA OAEP Unwrap"},
      {&oaep, KeyType::Ec, ObjectClass::SecretKey,
       "The combination of KeyType Ec and ObjectClass SecretKey is not supported for RSA OAEP Unwrap"},
      {&pkcs, KeyType::Aes, ObjectClass::SecretKey, ""},
      {&pkcs, KeyType::Des3, ObjectClass::SecretKey, ""},
      {&pkcs, KeyType::GenericSecret, ObjectClass::SecretKey, ""},
      {&pkcs, KeyType::Ec, ObjectClass::PrivateKey,
       "The combination of KeyType Ec and ObjectClass PrivateKey is not supported for RSA PKCS Unwrap"},
      {&pkcs, KeyType::Rsa, ObjectClass::PrivateKey,
       "The combination of KeyType Rsa and ObjectClass PrivateKey is not supported for RSA PKCS Unwrap"},
      {&pkcs, KeyType::Aes, ObjectClass::PublicKey,
       "The combination of KeyType Aes and ObjectClass PublicKey is not supported for RSA PKCS Unwrap"},
  };
  for (const auto& c : cases) {
    const auto refusal = (*c.make)(c.type, c.object_class);
    const std::string label = std::string(core::key_type_name(c.type)) + "/" + c.refusal;
    if (c.refusal.empty()) {
      // The streamed text is evaluated only when the check fails, and refusal holds a value
      // exactly then, so the dereference never meets an empty optional.
      EXPECT_FALSE(refusal) << label << refusal->to_string();
    } else {
      ASSERT_TRUE(refusal) << label;
      EXPECT_EQ(refusal->to_string(), c.refusal);
    }
  }
}

TEST_F(RsaKeyUnwrap, HsmRefusalsReadAsTheCallersErrorsAndOnlyMappedOnesAreLogged) {
  const RsaKeyUnwrapPkey public_half(unwrapping_key_der());
  const Bytes plain = rsa_key_unwrap_random_bytes(32);
  using U = core::CommonKeyUsageError;
  struct Case {
    std::string name;
    Mechanism mechanism;
    std::optional<std::uint32_t> status;  // none: the HSM refuses the bytes themselves
    UnwrapKeyError expected;
    std::string_view error_target;  // empty: no ERROR event from the map
  };
  // Builds the error expected for a firmware kind the map has no case for: the firmware error is
  // boxed as the cause of an internal provider error.
  const auto internal = [](wire::FirmwareError error) {
    return UnwrapKeyError(core::CommonProviderError(core::CommonProviderError::InternalError{core::box_error(error)}));
  };
  const UnwrapKeyError data_invalid{core::CommonDataError(core::CommonDataError::DataInvalid)};
  const std::vector<Case> cases = {
      {"unwrapping key invalid", Mechanism::RsaAes, 283, UnwrapKeyError(U(U::KeyHandleInvalid{})),
       operations::kRsaAesUnwrapErrorTarget},
      {"unwrapping key inconsistent", Mechanism::Oaep, 282, UnwrapKeyError(U(U::KeyTypeInconsistent{})),
       operations::kRsaOaepUnwrapErrorTarget},
      {"invalid input", Mechanism::Pkcs, 129, data_invalid, operations::kRsaPkcsUnwrapErrorTarget},
      {"unmapped kind, PKCS#1 v1.5", Mechanism::Pkcs, 171,
       internal(wire::FirmwareError(wire::FirmwareErrorKind::MaxObjects)), ""},
      {"unmapped kind, RSA-AES", Mechanism::RsaAes, 171,
       internal(wire::FirmwareError(wire::FirmwareErrorKind::MaxObjects)), ""},
      // Wrapped under SHA-1 while the request names SHA-256: the HSM's own
      // decryption fails.
      {"wrong OAEP hash", Mechanism::Oaep, std::nullopt, data_invalid, operations::kRsaOaepUnwrapErrorTarget},
  };
  for (const auto& c : cases) {
    // Armed before the request goes out. A row without a status leaves the HSMs alone, so that its
    // refusal comes from the HSM's own decryption.
    if (c.status) refuse_everywhere(kRsaKeyUnwrapOpcode, *c.status);
    const std::uint8_t sent_hash = kSha256;
    // For the row without a status the blob is made under SHA-1 while the parameters still name
    // SHA-256. The OAEP check then fails inside the HSM, which the caller sees as invalid data.
    const Bytes wrapped = wrap(c.mechanism, public_half.key, plain, c.status ? sent_hash : kSha1);
    quillon::testing::LogCapture recorded;
    auto result =
        unwrap(params_of(c.mechanism, sent_hash), wrapped, key_template(KeyType::Aes, ObjectClass::SecretKey));
    // One HSM used up its refusal and the others may still hold theirs. Without this the leftovers
    // would answer the next row's request with the wrong status.
    clear_refusals();
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().debug_string(), c.expected.debug_string()) << c.name;
    std::size_t logged = 0;
    for (const auto& event : recorded.events()) {
      // The map's own events; the wire layer may report the refused reply too.
      if (event.level != log::Level::Error || !event.target.ends_with("wrap_unwrap::error")) continue;
      // The filter above lets through the error events of any mechanism's map, so this line also
      // catches a request that was judged by another mechanism's map.
      EXPECT_EQ(event.target, c.error_target) << c.name;
      ++logged;
    }
    EXPECT_EQ(logged, c.error_target.empty() ? 0u : 1u) << c.name;
  }
}

TEST_F(RsaKeyUnwrap, AWrappedKeyPastFourGibibytesIsADataLengthErrorInEachMechanismsWords) {
  using R = wire::unwrap::CreateUnwrapKeyRequestError;
  struct Case {
    std::function<UnwrapKeyError(R)> map;
    std::string_view name;
    std::string_view target;
  };
  // The three mapping functions are called directly, since reaching this error through an unwrap
  // would take a wrapped key of four gibibytes.
  const std::vector<Case> cases = {
      {operations::map_rsa_aes_unwrap_key_request_error_to_rsa_aes_unwrap_key_error, "RSA AES",
       operations::kRsaAesUnwrapErrorTarget},
      {operations::map_rsa_pkcs_oaep_unwrap_key_request_error_to_rsa_pkcs_oaep_unwrap_key_error, "RSA PKCS OAEP",
       operations::kRsaOaepUnwrapErrorTarget},
      {operations::map_rsa_pkcs_unwrap_key_request_error_to_rsa_pkcs_unwrap_key_error, "RSA PKCS",
       operations::kRsaPkcsUnwrapErrorTarget},
  };
  for (const auto& c : cases) {
    quillon::testing::LogCapture recorded;
    // The value 1 << 32 is 4294967296, the first length that no longer fits in 32 bits, the
    // largest that does being 4294967295.
    const UnwrapKeyError mapped = c.map(R(R::WrappedKeyLengthTooLarge{1ull << 32}));
    EXPECT_EQ(mapped.debug_string(),
              UnwrapKeyError(core::CommonDataError(core::CommonDataError::DataLenRange)).debug_string());
    const auto events = recorded.events();
    // One error must produce one line, and the checks that follow read events[0].
    ASSERT_EQ(events.size(), 1u) << c.name;
    EXPECT_EQ(events[0].level, log::Level::Error);
    EXPECT_EQ(events[0].target, c.target);
    EXPECT_EQ(events[0].message, "Length of wrapped key for " + std::string(c.name) +
                                     " Unwrap is invalid. Reason: Wrapped key length 4294967296 cannot be converted "
                                     "to U32");
  }
}

TEST_F(RsaKeyUnwrap, ASuccessfulUnwrapReportsItsStepsInOrder) {
  const RsaKeyUnwrapPkey public_half(unwrapping_key_der());
  const std::uint64_t wrapping_handle = as_hsm_key(*unwrapping_key)->handle();
  struct Case {
    Mechanism mechanism;
    std::string_view target;
    std::vector<std::string> expected;  // the mechanism's own events; "{new}" stands for the new handle
  };
  const std::string handle = std::to_string(wrapping_handle);
  // The lists are compared word for word. The PKCS#1 v1.5 row starts with "unwrapping HSM key"
  // where the other two say "wrapping HSM key", and that difference is part of what is checked.
  const std::vector<Case> cases = {
      {Mechanism::RsaAes,
       operations::kRsaAesUnwrapContextTarget,
       {"Successfully retrieved wrapping HSM key", "Unwrapping HSM key handle is " + handle,
        "Generating RSA AES Unwrap request", "Processing RSA AES Unwrap response",
        "Successfully received unwrapped key handle {new}"}},
      {Mechanism::Oaep,
       operations::kRsaOaepUnwrapContextTarget,
       {"Successfully retrieved wrapping HSM key", "Unwrapping HSM key handle is " + handle,
        "Generating RSA PKCS OAEP Unwrap request", "Processing RSA PKCS OAEP Unwrap response",
        "Successfully received unwrapped key handle {new}"}},
      {Mechanism::Pkcs,
       operations::kRsaPkcsUnwrapContextTarget,
       {"Successfully retrieved unwrapping HSM key", "Unwrapping HSM key handle is " + handle,
        "Generating RSA PKCS Unwrap request", "Processing RSA PKCS Unwrap response",
        "Successfully received unwrapped key handle {new}"}},
  };
  for (const auto& c : cases) {
    quillon::testing::LogCapture recorded;
    auto key = unwrap(params_of(c.mechanism, kSha256),
                      wrap(c.mechanism, public_half.key, rsa_key_unwrap_random_bytes(32), kSha256),
                      key_template(KeyType::Aes, ObjectClass::SecretKey));
    ASSERT_TRUE(key) << key.error().to_string();
    std::vector<std::string> seen_events;
    for (const auto& event : recorded.events()) {
      // Keeps the order of arrival, so the comparison below fails on a missing or additional event
      // and also on two that changed places.
      if (event.target == c.target && event.level == log::Level::Trace) seen_events.push_back(event.message);
    }
    auto expected = c.expected;
    // The new handle is known only after the unwrap, so the placeholder, five characters long, is
    // replaced now. This works on a copy, as the table itself is const.
    expected.back().replace(expected.back().find("{new}"), 5, std::to_string(as_hsm_key(**key)->handle()));
    EXPECT_EQ(seen_events, expected);
  }
  // The parameter checks of the two OAEP-based mechanisms, in their order.
  quillon::testing::LogCapture recorded;
  // Both checks are called outside a session and nothing is filtered, so the list must hold
  // exactly three lines: two from the RSA-AES check, size before hashes, and one from OAEP.
  ASSERT_TRUE(operations::check_rsa_aes_unwrap_params(core::RsaAesParams{256, kSha384, kSha384}));
  ASSERT_TRUE(operations::check_rsa_pkcs_oaep_unwrap_params(kSha224, kSha224));
  std::vector<std::string> checks;
  for (const auto& event : recorded.events()) checks.push_back(event.target + ": " + event.message);
  EXPECT_EQ(
      checks,
      (std::vector<std::string>{
          std::string(operations::kRsaAesUnwrapBuilderTarget) + ": AES key size in bits is 256",
          std::string(operations::kRsaAesUnwrapBuilderTarget) + ": Successfully validated RSA PKCS OAEP parameters",
          std::string(operations::kRsaOaepUnwrapBuilderTarget) + ": Successfully validated RSA PKCS OAEP parameters"}));
}

}  // namespace
}  // namespace quillon::provider::testing
