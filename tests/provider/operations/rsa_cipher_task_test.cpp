// The RSA decryption tasks against the simulated HSM: what they hand back
// as plaintext is never longer than the padding allows for the modulus the
// task was given, and an input they can refuse themselves never reaches the
// HSM.

#include "provider/operations/rsa_tasks.hpp"
#include "tests/provider/operations/operations_fixture.hpp"

#include <optional>
#include <string>

namespace quillon::provider::testing {
namespace {

using OaepItem = std::expected<ops::CipherOutput, ops::RsaOaepStreamError>;
using PkcsCipherItem = std::expected<ops::CipherOutput, ops::RsaPkcsCipherStreamError>;

// Every test stores the suite's private key under this handle, and decrypt_state builds its tasks
// on it.
constexpr std::uint64_t kRsaKey = 0x5201;
// The empty-input test adds the counts of both opcodes, so its claim holds whichever of the two a
// decryption is sent with.
constexpr std::uint16_t kPrivateDecrypt = 0x202;
constexpr std::uint16_t kPrivateDecryptSmall = 0x204;
const std::string kBadLengthText = "The input data to a cryptographic operation has a bad length.";
const std::string kFunctionFailedText = "The requested function could not be performed.";

// One key pair serves the whole suite, while its private half is stored anew under kRsaKey before
// each test.
class RsaCipherTasks : public OperationsTest {
 protected:
  // Generating an RSA key is slow, so it happens once for the suite. The exponent bytes 01 00 01
  // are 65537, and 2048 bits make every ciphertext 256 bytes long.
  static void SetUpTestSuite() { pair_ = objects::crypto::generate_rsa(2048, Bytes{0x01, 0x00, 0x01}); }

  void SetUp() override {
    OperationsTest::SetUp();
    objects::KeyObject key;
    key.object_class = objects::kPrivateKey;
    key.key_type = objects::kRsa;
    key.material = pair_.private_key;
    for (auto usage : {objects::type::kEncrypt, objects::type::kDecrypt}) {
      key.attributes[usage] = objects::Value::of_flag(true);
    }
    put_key(kHsm, kRsaKey, std::move(key));
  }

  // modulus_size is only what the task is told and need not match the stored key. That lets a case
  // claim a 128-byte modulus while the HSM decrypts with the real 256-byte one.
  std::shared_ptr<ops::RsaCipherState> decrypt_state(std::uint64_t modulus_size, core::HashAlgorithm hash) {
    auto state = std::make_shared<ops::RsaCipherState>();
    state->key = key_on_hsm(kRsaKey);
    state->encrypt = false;
    state->modulus_size = modulus_size;
    state->limit = 256;  // the key's real ciphertext always fits
    state->hash = hash;
    state->pending = ops::make_pending_buffer();
    return state;
  }

  // Gives one item for each piece and then the final one, so two pieces make three items and no
  // pieces make one.
  std::vector<OaepItem> oaep(std::shared_ptr<ops::RsaCipherState> state, std::vector<Bytes> pieces) {
    return run_stream<Bytes, ops::CipherOutput, ops::RsaOaepStreamError>(
        [state](const asio::any_io_executor& ex, ops::RsaOaepTaskEnds ends) {
          ops::start_rsa_oaep_task(ex, std::move(ends), state);
        },
        std::move(pieces));
  }

  std::vector<PkcsCipherItem> pkcs(std::shared_ptr<ops::RsaCipherState> state, std::vector<Bytes> pieces) {
    return run_stream<Bytes, ops::CipherOutput, ops::RsaPkcsCipherStreamError>(
        [state](const asio::any_io_executor& ex, ops::RsaPkcsCipherTaskEnds ends) {
          ops::start_rsa_pkcs_cipher_task(ex, std::move(ends), state);
        },
        std::move(pieces));
  }

  static inline objects::crypto::KeyPairDer pair_;
};

TEST_F(RsaCipherTasks, OaepDecryptionNeverHandsBackMoreThanTheModulusLeavesForThePlaintext) {
  struct Case {
    const char* name;
    std::uint64_t modulus_size;  // what the task was told of the key
    core::HashAlgorithm hash;
    const char* digest;
    std::size_t plaintext;
    std::optional<std::string> refusal;  // none: the plaintext is handed back
  };
  // OAEP leaves modulus − 2 × hash − 2 bytes for the plaintext. That is 256 − 64 − 2 = 190 in the
  // first case, 128 − 64 − 2 = 62 in the second and 128 − 40 − 2 = 86 for the SHA-1 pair. With
  // SHA-512 it is 128 − 128 − 2, below zero, so there is no room to compare with and the error is
  // a different one.
  const Case cases[] = {
      {"the largest plaintext of the key", 256, core::HashAlgorithm::Sha256, "SHA256", 190, std::nullopt},
      {"longer than the modulus allows", 128, core::HashAlgorithm::Sha256, "SHA256", 100, kBadLengthText},
      {"one byte over the modulus's room", 128, core::HashAlgorithm::Sha1, "SHA1", 87, kBadLengthText},
      {"exactly the modulus's room", 128, core::HashAlgorithm::Sha1, "SHA1", 86, std::nullopt},
      {"a modulus smaller than the padding", 128, core::HashAlgorithm::Sha512, "SHA512", 10, kFunctionFailedText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes plaintext = pattern(c.plaintext, 0x31);
    // Encryption uses the true key, where every plaintext in the table fits. A refusal can
    // therefore only come from the modulus size the task was given.
    const Bytes ciphertext =
        objects::crypto::rsa_encrypt(objects::crypto::public_of(pair_.private_key), plaintext, c.digest);
    ASSERT_EQ(ciphertext.size(), 256u);
    // Neither piece is a whole ciphertext, so decryption succeeds only if the task joins them in
    // order.
    auto items = oaep(decrypt_state(c.modulus_size, c.hash), {Bytes(ciphertext.begin(), ciphertext.begin() + 100),
                                                              Bytes(ciphertext.begin() + 100, ciphertext.end())});
    ASSERT_EQ(items.size(), 3u);
    // Both pieces are accepted even in the refused cases, because the plaintext's length is known
    // only after decryption, in the final item.
    ASSERT_TRUE(items[0] && items[1]);
    if (!c.refusal) {
      ASSERT_TRUE(items[2]) << items[2].error().to_string();
      // A successful item may still carry no bytes, so the inner optional is checked before it is
      // dereferenced.
      ASSERT_TRUE(items[2].value());
      EXPECT_EQ(*items[2].value(), plaintext);
      continue;
    }
    // The streamed text is evaluated only when the assertion fails, which is when the item does
    // hold a value.
    ASSERT_FALSE(items[2]) << "a plaintext of " << (items[2].value() ? (items[2].value())->size() : 0)
                           << " bytes was handed back";
    EXPECT_EQ(items[2].error().to_string(), *c.refusal);
  }
}

TEST_F(RsaCipherTasks, PkcsDecryptionOfAnEmptyInputIsRefusedWithoutAskingTheHsm) {
  const std::size_t before = seen(kPrivateDecrypt) + seen(kPrivateDecryptSmall);
  // With no pieces only the final step runs, so the single item is its refusal.
  auto items = pkcs(decrypt_state(256, core::HashAlgorithm::Sha256), {});
  ASSERT_EQ(items.size(), 1u);
  ASSERT_FALSE(items[0]);
  EXPECT_EQ(items[0].error().to_string(), kBadLengthText);
  EXPECT_EQ(seen(kPrivateDecrypt) + seen(kPrivateDecryptSmall), before);

  // The same task with a ciphertext does go to the HSM and decrypts.
  const Bytes plaintext = pattern(40, 0x52);
  const Bytes ciphertext = objects::crypto::rsa_encrypt(objects::crypto::public_of(pair_.private_key), plaintext, "");
  auto decrypted = pkcs(decrypt_state(256, core::HashAlgorithm::Sha256), {ciphertext});
  ASSERT_EQ(decrypted.size(), 2u);
  ASSERT_TRUE(decrypted[1]) << decrypted[1].error().to_string();
  ASSERT_TRUE(decrypted[1].value());
  EXPECT_EQ(*decrypted[1].value(), plaintext);
}

}  // namespace
}  // namespace quillon::provider::testing
