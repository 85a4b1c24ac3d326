/*
 * Checks the login and logout messages in both directions: the exact bytes a request carries and
 * the result each kind of reply gives. Login requests are compared with a 64-byte block built by
 * user_block, followed by the password, an optional signature and zero padding up to 549 bytes.
 * Refusals are tested at the two places they arise, in the builder's own check for an empty
 * password and in the encoder for one that is too long. Both reply parsers run over the same
 * cases, because they follow the same rules.
 */
#include "wire/commands/login.hpp"

#include "tests/wire/commands/reply_fixture.hpp"

#include <gtest/gtest.h>

namespace quillon::wire {
namespace {

using namespace wire::testing;

support::SecretVec secret(std::string_view text) {
  return support::SecretVec(ByteVec(text.begin(), text.end()));
}

support::Sha256Rsa2048Signature signature() {
  // An RSA-2048 signature is 256 bytes long. The repeated 0x5A makes its place in the request easy
  // to check.
  return support::Sha256Rsa2048Signature::from_vec_u8(ByteVec(256, 0x5A)).value();
}

ByteVec user_block(std::uint32_t flags, std::uint32_t session, std::uint32_t type, std::string_view name,
                   std::uint32_t secret_length) {
  // The fixed part adds up to 8 + 4 + 4 + 4 + 4 + 4 + 32 + 4 = 64 bytes. The name must fit the
  // 32-byte field, since std::copy does not check the room.
  ByteVec name_field(32, 0);
  std::copy(name.begin(), name.end(), name_field.begin());
  return concat({zeros(8), be32(flags), be32(session), zeros(4), be32(type),
                 be32(static_cast<std::uint32_t>(name.size())), name_field, be32(secret_length)});
}

TEST(Login, PasswordLoginPadsTo549InputBytes) {
  auto name = Username::try_from("Admin").value();
  auto request = login::create_request(0x40000007, 2, name, secret("0123456789"), std::nullopt);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->header().opcode, 13);
  EXPECT_EQ(request->header().session_handle, 7u);
  auto inputs = body_inputs(request->payload_slice());
  // The name goes out in lower case and the session without its top bits. Password and padding
  // share 10 + 474 = 484 bytes, and with the block and one last byte that gives 549.
  EXPECT_EQ(
      ByteVec(inputs.begin(), inputs.end()),
      concat({user_block(0x10000010, 7, 2, "admin", 10), hex("30 31 32 33 34 35 36 37 38 39"), zeros(474), zeros(1)}));
}

TEST(Login, SecondFactorCarriesTheSignature) {
  auto name = Username::try_from("bob").value();
  auto request = login::create_request(1, 1, name, secret("pw"), signature());
  ASSERT_TRUE(request);
  auto inputs = body_inputs(request->payload_slice());
  ASSERT_EQ(inputs.size(), 549u);
  // Compared with the password-only login, the flags gain 0x40000000.
  EXPECT_EQ(ByteVec(inputs.begin(), inputs.begin() + 64), user_block(0x50000010, 1, 1, "bob", 2));
  // The signature follows the password directly, with no padding between: 64 + 2 = 66, and 66 +
  // 256 = 322.
  EXPECT_EQ(ByteVec(inputs.begin() + 66, inputs.begin() + 322), ByteVec(256, 0x5A));
}

TEST(Login, DebugFormNeverShowsThePassword) {
  auto name = Username::try_from("bob").value();
  auto request = login::create_request(1, 1, name, secret("pass"), std::nullopt);
  ASSERT_TRUE(request);
  const std::string debug = request->debug_string();
  // These are the character codes of "pass" as a byte list in decimal, the form in which a dumped
  // payload would reveal it.
  EXPECT_EQ(debug.find("112, 97, 115, 115"), std::string::npos) << debug;
}

TEST(Login, PasswordMustNotBeEmpty) {
  auto name = Username::try_from("bob").value();
  auto empty = login::create_request(1, 1, name, secret(""), std::nullopt);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().to_string(), "Invalid password length: 0");
  EXPECT_EQ(empty.error().debug_string(), "InvalidPasswordLength(0)");
  EXPECT_FALSE(empty.error().error_cause());
  EXPECT_TRUE(login::create_request(1, 1, name, secret("x"), std::nullopt));
}

TEST(Login, OverlongPasswordIsAnEncoderFailure) {
  auto name = Username::try_from("bob").value();
  // 485 is one more than the 484 bytes shared by password and padding. The builder lets it through
  // and the encoder refuses it, hence an InternalError with a source.
  auto refused = login::create_request(1, 1, name, secret(std::string(485, 'p')), std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "Failed to create Login request. Error: Passed invalid parameters to the qv1_api.");
  EXPECT_EQ(refused.error().debug_string(), "InternalError(CApiInvalidParameters)");
  ASSERT_NE(refused.error().source(), nullptr);
}

TEST(Login, ErrorTexts) {
  EXPECT_EQ(login::RequestError(login::RequestError::InvalidUsernameLength{32, 31}).to_string(),
            "Invalid username length: 32. Maximum allowed length is: 31.");
  EXPECT_EQ(login::RequestError(login::RequestError::NullInUsername{}).to_string(),
            "Invalid Username: username contains null bytes");
  auto internal = logout::RequestError::from(HsmRequestFfiError::CApiMallocFailed{});
  EXPECT_EQ(internal.to_string(), "Failed to create Logout request. Error: C library malloc failed.");
  EXPECT_TRUE(internal.error_cause());
  EXPECT_TRUE(internal.retryable());
}

TEST(Logout, RequestCarriesTheMaskedSession) {
  auto request = logout::create_request(0x40000001);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->header().opcode, 14);
  EXPECT_EQ(request->header().session_handle, 1u);
  EXPECT_EQ(request->payload_slice().size(), 72u);
  auto inputs = body_inputs(request->payload_slice());
  EXPECT_EQ(ByteVec(inputs.begin(), inputs.end()), concat({zeros(12), hex("00 00 00 01"), zeros(4)}));
}

TEST(LoginAndLogout, RepliesCheckStatusThenResponseCode) {
  struct Case {
    std::uint32_t status;
    ByteVec payload;
    std::optional<FirmwareErrorKind> error;
  };
  // Code 149 in the sub-header counts as success. Status 164 comes with an empty payload and still
  // gives UserLocked, so a failing status is reported before the payload is looked at.
  const std::vector<Case> cases{
      {0, sub_header(0), std::nullopt},
      {0, sub_header(149), std::nullopt},
      {164, {}, FirmwareErrorKind::UserLocked},
      {0, sub_header(163), FirmwareErrorKind::LoginFailure},
      {0, zeros(15), FirmwareErrorKind::HsmResponseProcessing},
  };
  for (const auto& c : cases) {
    for (auto* parse : {&login::process_response, &logout::process_response}) {
      auto result = parse(reply(c.status, c.payload));
      ASSERT_EQ(result.has_value(), !c.error.has_value());
      if (c.error) {
        EXPECT_EQ(result.error(), *c.error);
      }
    }
  }
}

}  // namespace
}  // namespace quillon::wire
