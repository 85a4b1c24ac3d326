// The password blob: its layout for the lengths where the padding changes,
// what the HSM reads back from it, and a connection without a live link.

#include "provider/password_encryption.hpp"

#include "tests/provider/provider_fixture.hpp"
#include "wire/byte_order.hpp"

#include <openssl/evp.h>

namespace quillon::provider::testing {
namespace {

// Undoes the blob by hand: the first 16 bytes are the IV and the rest is AES-256-CBC ciphertext.
// The blob must be longer than 16 bytes and the key must have 32.
std::vector<std::uint8_t> decrypt(std::span<const std::uint8_t> pek, std::span<const std::uint8_t> blob) {
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  EVP_DecryptInit_ex(context, EVP_aes_256_cbc(), nullptr, pek.data(), blob.data());
  // With padding handling off, the padding bytes come back as plain data and can be compared. It
  // also lets the update call deliver all whole blocks, so no final call is needed.
  EVP_CIPHER_CTX_set_padding(context, 0);
  std::vector<std::uint8_t> plain(blob.size());
  int length = 0;
  EVP_DecryptUpdate(context, plain.data(), &length, blob.data() + 16, static_cast<int>(blob.size() - 16));
  EVP_CIPHER_CTX_free(context);
  plain.resize(static_cast<std::size_t>(length));
  return plain;
}

TEST(PasswordEncryption, PadsToWholeBlocksAndSealsSessionAndApplication) {
  std::array<std::uint8_t, 32> pek{};
  // Gives 32 different bytes, from 0 to 217, so a key used in the wrong order or cut short would
  // not decrypt.
  for (std::size_t i = 0; i < pek.size(); ++i) pek[i] = static_cast<std::uint8_t>(i * 7);
  const std::array<std::uint8_t, 16> iv{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  struct Row {
    std::string password;
    std::size_t size;
    std::uint8_t padding;
  };
  // The size is 16 for the IV plus password, 8 bytes of numbers and padding. Seven characters make
  // 15, so one byte of padding fills the block and the blob has 32. Eight make exactly 16, which
  // adds a whole block of padding: 16 + 16 + 16 = 48.
  for (const Row& row : {Row{"", 32, 8}, Row{"1234567", 32, 1}, Row{"12345678", 48, 16}}) {
    auto blob =
        encrypt_password_inner(support::SecretString(std::string(row.password)), 0x01020304, 0xA1B2C3D4, iv, pek);
    ASSERT_TRUE(blob);
    ASSERT_EQ(blob->size(), row.size) << row.password;
    EXPECT_TRUE(std::equal(iv.begin(), iv.end(), blob->begin()));
    std::vector<std::uint8_t> expected(row.password.begin(), row.password.end());
    // Both numbers follow the password in big-endian order, the session before the application.
    for (std::uint8_t b : {0x01, 0x02, 0x03, 0x04, 0xA1, 0xB2, 0xC3, 0xD4}) expected.push_back(b);
    expected.insert(expected.end(), row.padding, row.padding);
    EXPECT_EQ(decrypt(pek, *blob), expected) << row.password;
  }
  auto bad_key = encrypt_password_inner(support::SecretString("pw"), 1, 2, iv, std::span(pek).first(16));
  ASSERT_FALSE(bad_key);
  EXPECT_EQ(bad_key.error().debug_string(), "InvalidKeyIv");
  EXPECT_TRUE(bad_key.error().error_cause());
  EXPECT_FALSE(bad_key.error().retryable());
}

class PasswordEncryptionTest : public ProviderTest {};

TEST_F(PasswordEncryptionTest, UsesTheKeyAndApplicationOfTheLiveConnectionWithAFreshIv) {
  auto connection = connected();
  const std::uint32_t handle = management_handle(*connection);
  auto first = runtime.run(encrypt_password(connection, support::SecretString("secret-pw"), handle));
  auto second = runtime.run(encrypt_password(connection, support::SecretString("secret-pw"), handle));
  ASSERT_TRUE(first && second);
  // Password, handle and connection are the same, so only a new IV can make the blobs differ.
  EXPECT_NE(*first, *second);
  const auto pek = sim->hsm(0).device().with_state([](simulator::DeviceState& state) { return state.password_key; });
  auto plain = decrypt(pek, *first);
  const std::string text(plain.begin(), plain.begin() + 9);
  EXPECT_EQ(text, "secret-pw");
  // The password takes bytes 0 to 8, so the handle starts at 9 and the application id at 13.
  EXPECT_EQ(wire::get_be32(plain, 9), handle);
  EXPECT_EQ(wire::get_be32(plain, 13), session_setup().app_ids.front());

  // Made but not connected, so encryption has to fail with a communication error.
  auto disconnected = make_connection();
  auto refused = runtime.run(encrypt_password(disconnected, support::SecretString("secret-pw"), handle));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "Communication with the device was lost during the execution of the function.");
  EXPECT_EQ(capture.count("HSM is disconnected"), 1u);
}

}  // namespace
}  // namespace quillon::provider::testing
