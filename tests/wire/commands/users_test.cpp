/*
 * Checks the requests and replies for creating, deleting and listing users, changing a password
 * and registering an M-of-N key. Each request test builds a request from typed arguments, then
 * compares its opcode and input bytes with a block laid out by hand, so a moved field or a changed
 * flag shows up as a byte difference. Reply tests go the other way: they assemble payloads from a
 * sub-header and records and hand them to the process_response functions. The small builders at
 * the top and before the list tests are shared, and their layouts must stay in step with the wire
 * format.
 */
#include "wire/commands/users.hpp"

#include "tests/wire/commands/reply_fixture.hpp"
#include "wire/commands/list_users.hpp"

#include <gtest/gtest.h>

namespace quillon::wire::user {
namespace {

using namespace wire::testing;

support::SecretVec users_secret(std::string_view text) {
  return support::SecretVec(ByteVec(text.begin(), text.end()));
}
support::Sha256Rsa2048Signature users_signature() {
  return support::Sha256Rsa2048Signature::from_vec_u8(ByteVec(256, 0x5A)).value();
}

// Fills the modulus with one repeated byte, so the tests can vary its length freely and still
// recognise it in a request; it is not a working RSA key.
support::RsaPublicKey key(std::size_t modulus_length, ByteVec exponent) {
  ByteVec modulus(modulus_length, 0xC3);
  return support::RsaPublicKey::from_components(modulus, exponent).value();
}

Username name(std::string_view text) {
  return Username::try_from(text).value();
}

// Lays out the 64-byte block by hand: flags at offset 8, session at 12, user type at 20, name
// length at 24, the name field at 28 to 59 and the secret length at 60. The secret itself is not
// part of the block; callers append it.
ByteVec users_block(std::uint32_t flags, std::uint32_t session, std::uint32_t type, std::string_view user,
                    std::uint32_t secret_length) {
  ByteVec name_field(32, 0);
  std::copy(user.begin(), user.end(), name_field.begin());
  return concat({zeros(8), be32(flags), be32(session), zeros(4), be32(type),
                 be32(static_cast<std::uint32_t>(user.size())), name_field, be32(secret_length)});
}

ByteVec users_inputs_of(const HsmRequest& request) {
  auto inputs = body_inputs(request.payload_slice());
  return ByteVec(inputs.begin(), inputs.end());
}

TEST(CreateUser, NamesMayHoldOnlyLettersDigitsAndUnderscores) {
  EXPECT_TRUE(create::validate_username(name("admin_1").bytes()));
  EXPECT_TRUE(create::validate_username(name("ADMIN").bytes()));
  // The empty name passes Username::try_from but is refused here, and the last name fails because
  // its final letter is two bytes outside ASCII.
  for (std::string_view bad : {"ad-min", "ad min", "", "caf\xC3\xA9"}) {
    auto result = create::validate_username(name(bad).bytes());
    ASSERT_FALSE(result) << bad;
    EXPECT_EQ(result.error().to_string(), "Invalid username. Allowed characters are: a-z, A-Z, 0-9, _");
  }
}

TEST(CreateUser, ChecksTheNameBeforeThePassword) {
  auto bad_password = create::create_request(1, 1, name("alice"), users_secret(""));
  ASSERT_FALSE(bad_password);
  EXPECT_EQ(bad_password.error().debug_string(), "InvalidPasswordLength(0)");
  // Both arguments are bad, so the InvalidUsername result proves which check runs first.
  auto bad_both = create::create_request(1, 1, name("al-ice"), users_secret(""));
  ASSERT_FALSE(bad_both);
  EXPECT_EQ(bad_both.error().debug_string(), "InvalidUsername");
}

TEST(CreateUser, RequestCarriesUserBlockAndPassword) {
  // Session 0x40000002 must appear in the block as 2, so its high bit does not reach the wire
  // here. The name arrives as "alice" because Username folds it.
  auto request = create::create_request(0x40000002, 1, name("Alice"), users_secret("pw"));
  ASSERT_TRUE(request);
  EXPECT_EQ(request->header().opcode, 3);
  EXPECT_EQ(users_inputs_of(*request), concat({users_block(0, 2, 1, "alice", 2), hex("70 77")}));
  // 112 and 119 are the decimal codes of 'p' and 'w', the form in which a printed byte list would
  // reveal the password.
  EXPECT_EQ(request->debug_string().find("112, 119"), std::string::npos) << "the password is never shown";
}

TEST(DeleteUser, RequestCarriesTheUserBlockOnly) {
  auto request = delete_user::create_request(2, 2, name("bob"));
  ASSERT_TRUE(request);
  EXPECT_EQ(request->header().opcode, 161);
  // Offsets below follow users_block: type at 20, name at 28, secret length at 60. A size of
  // exactly 64 shows that nothing follows the block.
  const auto inputs = users_inputs_of(*request);
  ASSERT_EQ(inputs.size(), 64u);
  EXPECT_EQ(get_be32(inputs, 20), 2u) << "user type";
  EXPECT_EQ(ByteVec(inputs.begin() + 28, inputs.begin() + 32), hex("62 6F 62 00"));
  EXPECT_EQ(get_be32(inputs, 60), 0u) << "no secret";
}

TEST(ChangePassword, KeyBlockRightAlignsTheExponent) {
  auto public_key = key(256, hex("01 00 01"));
  auto request = change_password::create_request(
      2, 1, name("bob"), users_secret("new"), change_password::PublicKeyWithSignature{public_key, users_signature()});
  ASSERT_TRUE(request);
  EXPECT_EQ(request->header().opcode, 9);
  const auto inputs = users_inputs_of(*request);
  // The parts are the 64-byte block, the 3 password bytes, a 512-byte key block and a 256-byte
  // signature, 835 bytes in all.
  ASSERT_EQ(inputs.size(), 64u + 3 + 512 + 256);
  EXPECT_EQ(ByteVec(inputs.begin(), inputs.begin() + 64), users_block(0x40000000, 2, 1, "bob", 3));
  // The key block starts at 64 + 3 = 67. Its first 256 bytes are the modulus; the 3-byte exponent
  // sits at the end of the second 256, after 253 zeros.
  const ByteVec block(inputs.begin() + 67, inputs.begin() + 67 + 512);
  EXPECT_EQ(block, concat({ByteVec(256, 0xC3), zeros(253), hex("01 00 01")}));
  EXPECT_EQ(ByteVec(inputs.end() - 256, inputs.end()), ByteVec(256, 0x5A));

  // Without a key and signature the flags word is 0 instead of 0x40000000, and the inputs end with
  // the password.
  auto plain = change_password::create_request(2, 1, name("bob"), users_secret("new"), std::nullopt);
  ASSERT_TRUE(plain);
  EXPECT_EQ(users_inputs_of(*plain), concat({users_block(0, 2, 1, "bob", 3), hex("6E 65 77")}));
}

TEST(ChangePassword, RefusesBadPasswordsAndKeys) {
  struct Case {
    std::string password;
    std::size_t modulus;
    std::size_t exponent;
    std::string text;
  };
  // The modulus must be exactly 256 bytes, so both 255 and 257 fail, while the exponent may be
  // shorter and fails from 257 on. Each case breaks one rule and keeps the others, so the text
  // identifies the check that refused it.
  for (const auto& c :
       {Case{"", 256, 3, "Invalid password length: 0"},
        Case{"pw", 255, 3, "Invalid public key modulus length: 255. Required length: 256."},
        Case{"pw", 257, 3, "Invalid public key modulus length: 257. Required length: 256."},
        Case{"pw", 256, 257, "Invalid public key exponent length: 257. Maximum allowed length is: 256."}}) {
    auto public_key = key(c.modulus, ByteVec(c.exponent, 0x01));
    auto request =
        change_password::create_request(1, 1, name("bob"), users_secret(c.password),
                                        change_password::PublicKeyWithSignature{public_key, users_signature()});
    ASSERT_FALSE(request);
    EXPECT_EQ(request.error().to_string(), c.text);
    EXPECT_FALSE(request.error().error_cause());
  }
}

TEST(RegisterMofNKey, TokenHoldsOneTo245Bytes) {
  auto public_key = key(256, hex("01 00 01"));
  auto accepted =
      register_m_of_n_key::create_request(2, 2, name("bob"), ByteVec(245, 0x11), public_key, users_signature());
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->header().opcode, 9);
  const auto inputs = users_inputs_of(*accepted);
  // The token's length, 245, takes the place of the secret length, and the flags word is 0x10
  // here.
  EXPECT_EQ(ByteVec(inputs.begin(), inputs.begin() + 64), users_block(0x10, 2, 2, "bob", 245));
  EXPECT_EQ(inputs.size(), 64u + 245 + 512 + 256);

  // An empty token and one a byte too long share the same text, although it mentions just the
  // maximum.
  for (std::size_t length : {0u, 246u}) {
    auto refused =
        register_m_of_n_key::create_request(2, 2, name("bob"), ByteVec(length, 0x11), public_key, users_signature());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(),
              "Invalid token length: " + std::to_string(length) + ". Maximum allowed length is: 245.");
  }
  // The one-byte token is valid, so the refusal comes from the 128-byte modulus. This text carries
  // the unit "bytes", which the change-password text does not.
  auto short_modulus =
      register_m_of_n_key::create_request(2, 2, name("bob"), ByteVec(1, 0x11), key(128, hex("03")), users_signature());
  ASSERT_FALSE(short_modulus);
  EXPECT_EQ(short_modulus.error().to_string(),
            "Invalid public key modulus length: 128 bytes. Required length: 256 bytes.");
}

TEST(ListUsers, RequestPagesFromTheLastUserId) {
  auto request = list_users::create_request(0x40000003, 1024);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->header().opcode, 253);
  // The reply needs room for 24 leading bytes (a 16-byte sub-header and two 4-byte counts) and 200
  // records of 44 bytes, 8824 in all. The same 200 is sent as the last input word.
  EXPECT_EQ(request->header().out_len, 24 + 200 * 44);
  EXPECT_EQ(users_inputs_of(*request), concat({zeros(12), hex("00 00 00 03"), zeros(4), be32(1024), be32(200)}));

  // 1024 is the highest id accepted, as the request above shows; 1025 is the first one refused.
  auto refused = list_users::create_request(3, 1025);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "Invalid last user id for paginated request: 1025. Maximum user id for paginated request is: 1024.");
}

// One record is 4 + 4 + 32 + 4 = 44 bytes, the size that the request's out_len relies on.
ByteVec user_record(std::uint32_t id, std::uint32_t type, std::string_view user, std::uint32_t status) {
  ByteVec field(32, 0);
  std::copy(user.begin(), user.end(), field.begin());
  return concat({be32(id), be32(type), field, be32(status)});
}

// The defaults give a successful reply whose opcode matches the list request, so a test overrides
// just the value it wants to break.
HsmResponse list_reply(ByteVec payload, std::uint16_t opcode = 253, std::uint32_t status = 0) {
  return reply({.status = status, .opcode = opcode}, std::move(payload));
}

TEST(ListUsers, ReplyDecodesRecordsAndStatusWords) {
  // The two counts differ on purpose: 7 is reported as user_count, while 3 is the number of
  // records in this page.
  auto page = list_users::process_response(
      list_reply(concat({sub_header(0), be32(7), be32(3), user_record(1, 2, "Admin", 0xC0000005),
                         user_record(4, 1, "cu", 0x80000000), user_record(9, 6, "pre", 0x40000000)})));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->user_count, 7u);
  ASSERT_EQ(page->users.size(), 3u);
  const auto& first = page->users[0];
  EXPECT_EQ(first.user_id, 1u);
  EXPECT_EQ(first.user_type, UserType::KV_CRYPTO_OFFICER);
  EXPECT_EQ(first.username.to_string(), "Admin");
  // 0xC0000005 splits into the count 5 and the two highest bits. The records after it set one of
  // those bits each: top_bits_set is true for either, bit30_set just for 0x40000000.
  EXPECT_EQ(first.count_field, 5u);
  EXPECT_TRUE(first.bit30_set);
  EXPECT_TRUE(first.top_bits_set);
  EXPECT_EQ(page->users[1].count_field, 0u);
  EXPECT_FALSE(page->users[1].bit30_set);
  EXPECT_TRUE(page->users[1].top_bits_set);
  EXPECT_TRUE(page->users[2].bit30_set);
  EXPECT_TRUE(page->users[2].top_bits_set);
}

TEST(ListUsers, MalformedOrFailingRepliesAreFirmwareErrors) {
  const ByteVec good = user_record(1, 1, "a", 0);
  struct Case {
    HsmResponse response;
    FirmwareError error;
  };
  // In order: a wrong opcode, a third record one byte short, an unknown user type, a record count
  // far beyond the data, and a missing second count. The last two carry an error code, in the
  // sub-header and in the message header, and must keep their own error kind instead of becoming
  // HsmResponseProcessing.
  const std::vector<Case> cases{
      {list_reply(concat({sub_header(0), be32(1), be32(1), good}), 252),
       FirmwareError(FirmwareErrorKind::HsmResponseProcessing)},
      {list_reply(concat({sub_header(0), be32(3), be32(3), good, good, zeros(43)})),
       FirmwareError(FirmwareErrorKind::HsmResponseProcessing)},
      {list_reply(concat({sub_header(0), be32(1), be32(1), user_record(1, 7, "a", 0)})),
       FirmwareError(FirmwareErrorKind::HsmResponseProcessing)},
      {list_reply(concat({sub_header(0), be32(1), be32(0xFFFFFFFF), good})),
       FirmwareError(FirmwareErrorKind::HsmResponseProcessing)},
      {list_reply(concat({sub_header(0), be32(1)})), FirmwareError(FirmwareErrorKind::HsmResponseProcessing)},
      {list_reply(concat({sub_header(161), be32(1), be32(1), good})),
       FirmwareError(FirmwareErrorKind::OfficerNotLoggedIn)},
      {list_reply({}, 253, 160), FirmwareError(FirmwareErrorKind::UserNotLoggedIn)},
  };
  for (const auto& c : cases) {
    auto page = list_users::process_response(c.response);
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error(), c.error);
  }
}

TEST(UserInfo, ReadRefusesUnknownUserTypes) {
  // Type 7 lies just past 6, which the list reply test decodes without error.
  auto bytes = user_record(1, 7, "a", 0);
  support::ByteReader reader(bytes);
  auto info = UserInfo::read(reader);
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().to_string(), "Invalid numerical value of 7 for enum UserType");
}

TEST(UserCommands, PlainRepliesCheckStatusThenResponseCode) {
  // The list holds plain function pointers, so it compiles as long as all four parsers keep the
  // same signature.
  for (auto* parse : {&create::process_response, &delete_user::process_response, &change_password::process_response,
                      &register_m_of_n_key::process_response}) {
    EXPECT_TRUE(parse(reply(0, sub_header(0))));
    auto failed = parse(reply(0, sub_header(166)));
    ASSERT_FALSE(failed);
    // The code from the sub-header, 166, is kept in the error next to its kind.
    EXPECT_EQ(failed.error(), FirmwareError(FirmwareErrorKind::BadArguments, 166));
    // The payload is empty, so the header status has to be examined before the sub-header is read;
    // otherwise the result would be a parsing error.
    auto not_logged_in = parse(reply(161, {}));
    ASSERT_FALSE(not_logged_in.has_value());
    EXPECT_EQ(not_logged_in.error(), FirmwareErrorKind::OfficerNotLoggedIn);
  }
}

}  // namespace
}  // namespace quillon::wire::user
