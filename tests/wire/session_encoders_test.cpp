#include "tests/wire/request_body.hpp"
#include "wire/encoders/session.hpp"
#include "wire/return_values.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillon::wire {
namespace {

using testing::be32;
using testing::code_of;
using testing::decode_body;
using testing::encode;
using testing::Entry;

std::vector<std::uint8_t> session_encoders_bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

TEST(SessionEncoders, LogoutCarriesTheMaskedSessionTwice) {
  auto request = encode([](encoded_request* r) { return Qox2LogoutHSMCommon(0x40000001, r); });
  ASSERT_TRUE(request);
  const auto& h = request->header();
  EXPECT_EQ(h.session_handle, 1u);
  EXPECT_EQ(h.opcode, 14);
  EXPECT_EQ(h.msg_type, 0x56);
  EXPECT_EQ(h.in_len, 72);
  EXPECT_EQ(h.out_len, 16);
  EXPECT_EQ(h.inconnid, ~std::uint64_t{0});
  EXPECT_EQ(h.req_id, 0u);
  auto wire = request->header().to_bytes();
  EXPECT_EQ(std::vector<std::uint8_t>(wire.begin() + 8, wire.begin() + 12), (std::vector<std::uint8_t>{1, 0, 0, 0}));
  auto body = decode_body(request->payload_slice());
  EXPECT_EQ(body.reserved_word, 120u);
  EXPECT_EQ(body.param1, 20);
  EXPECT_EQ(body.param2, 16);
  EXPECT_EQ(body.input_length, 20);
  EXPECT_EQ(body.output_length, 16);
  std::vector<std::uint8_t> prefix(20, 0);
  prefix[15] = 1;
  EXPECT_EQ(body.input_bytes, (std::vector<std::vector<std::uint8_t>>{prefix}));
}

TEST(SessionEncoders, AuthorizeSessionSendsTheTargetUnmasked) {
  auto request = encode([](encoded_request* r) { return Qox2AuthorizeSessionCommon(0xC0000002, 0xC0000003, r); });
  ASSERT_TRUE(request);
  auto body = decode_body(request->payload_slice());
  EXPECT_EQ(request->header().opcode, 221);
  EXPECT_EQ(be32(body.input_bytes[0], 12), 2u);
  EXPECT_EQ(be32(body.input_bytes[0], 20), 0xC0000003u);
  EXPECT_EQ(body.output_sizes(), (std::vector<std::uint16_t>{16}));
}

TEST(SessionEncoders, PartitionNamePlacement) {
  auto init = encode([](encoded_request* r) { return Qox2Initialize5(0, 0xFFFFFFFF, 0, "PARTITION_1", 0, r); });
  ASSERT_TRUE(init);
  auto init_body = decode_body(init->payload_slice());
  std::vector<std::uint8_t> expected_init(32, 0);
  std::copy_n("PARTITION_1", 11, expected_init.begin() + 16);
  EXPECT_EQ(init_body.input_bytes[0], expected_init);
  EXPECT_EQ(init->header().opcode, 146);
  EXPECT_EQ(init->header().session_handle, 0u);
  EXPECT_EQ(init_body.output_sizes(), (std::vector<std::uint16_t>{20}));
  EXPECT_EQ(init_body.param1, 32);

  auto info = encode([](encoded_request* r) { return Qox2GetPartitionInfoCommon(5, "PARTITION_1", r); });
  ASSERT_TRUE(info);
  auto info_body = decode_body(info->payload_slice());
  std::vector<std::uint8_t> expected_info(36, 0);
  expected_info[15] = 5;
  std::copy_n("PARTITION_1", 11, expected_info.begin() + 20);
  EXPECT_EQ(info_body.input_bytes[0], expected_info);
  EXPECT_EQ(info_body.output_sizes(), (std::vector<std::uint16_t>{264}));
  EXPECT_EQ(info->header().opcode, 162);

  // A long name is cut to 15 characters for initialisation, refused for information.
  auto long_init = encode([](encoded_request* r) { return Qox2Initialize5(0, 0, 0, "ABCDEFGHIJKLMNOPQ", 0, r); });
  ASSERT_TRUE(long_init.has_value());
  EXPECT_EQ(decode_body(long_init->payload_slice()).input_bytes[0][31], 0);
  EXPECT_EQ(decode_body(long_init->payload_slice()).input_bytes[0][30], 'O');
  EXPECT_EQ(code_of([](encoded_request* r) { return Qox2GetPartitionInfoCommon(5, "ABCDEFGHIJKLMNOP", r); }),
            codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(code_of([](encoded_request* r) { return Qox2GetPartitionInfoCommon(5, "", r); }),
            codes::ERR_INVALID_INPUT_PARAMS);
}

TEST(SessionEncoders, InitializeChecks) {
  EXPECT_EQ(code_of([](encoded_request* r) { return Qox2Initialize5(4, 0, 0, "P", 0, r); }),
            codes::ERR_INVALID_DEVICE_ID);
  EXPECT_EQ(code_of([](encoded_request* r) { return Qox2Initialize5(3, 0, 2, "P", 0, r); }),
            codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(code_of([](encoded_request* r) { return Qox2Initialize5(0, 0, 0, std::nullopt, 0, r); }),
            codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(code_of([](encoded_request* r) { return Qox2Initialize5(3, 0, 1, "P", 0, r); }), 0u);
}

TEST(SessionEncoders, HsmInfo) {
  auto request = encode([](encoded_request* r) { return Qox2GetHSMInfoCommon(9, r, 1, 148); });
  ASSERT_TRUE(request);
  auto body = decode_body(request->payload_slice());
  EXPECT_EQ(body.size, 46u);
  EXPECT_TRUE(body.inputs.empty());
  EXPECT_EQ(body.outputs, (std::vector<Entry>{{1, 0, 748}}));
  EXPECT_EQ(body.param1, 1);
  EXPECT_EQ(body.param2, 748);
  EXPECT_EQ(body.input_length, 0);
  EXPECT_EQ(body.output_length, 748);
  EXPECT_EQ(request->header().out_len, 748);
  EXPECT_EQ(request->header().opcode, 148);
  EXPECT_EQ(Qox2GetHSMInfoCommon(9, nullptr, 1, 148), codes::ERR_INVALID_INPUT_PARAMS);
}

TEST(LoginEncoder, AlwaysCarries549InputBytes) {
  const auto name = session_encoders_bytes("alice");
  const auto password = session_encoders_bytes("0123456789");
  const std::vector<std::uint8_t> signature(256, 0x5A);
  struct Case {
    std::uint32_t user_type;
    bool with_signature;
    std::uint32_t flags, sent_type;
    std::vector<std::uint16_t> input_sizes;
  };
  const std::vector<Case> cases{
      {1, false, 0x10000010, 1, {64, 10, 474, 1}},
      {2, false, 0x10000010, 2, {64, 10, 474, 1}},
      {1, true, 0x50000010, 1, {64, 10, 256, 218, 1}},
      {4, false, 0x50000010, 1, {64, 10, 474, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user_type);
    auto request = encode([&](encoded_request* r) {
      return Qox2LoginHSMCommon(0x80000007, c.user_type, ByteSpan(name), ByteSpan(password),
                                c.with_signature ? OptBytes(signature) : std::nullopt, 0, r);
    });
    ASSERT_TRUE(request);
    auto body = decode_body(request->payload_slice());
    EXPECT_EQ(request->header().opcode, 13);
    EXPECT_EQ(body.input_sizes(), c.input_sizes);
    EXPECT_EQ(body.param1, 549);
    EXPECT_EQ(body.input_length, 549);
    EXPECT_EQ(body.output_sizes(), (std::vector<std::uint16_t>{16}));
    const auto& block = body.input_bytes[0];
    EXPECT_EQ(be32(block, 8), c.flags);
    EXPECT_EQ(be32(block, 12), 7u);
    EXPECT_EQ(be32(block, 20), c.sent_type);
    EXPECT_EQ(be32(block, 24), 5u);
    EXPECT_EQ(std::string(block.begin() + 28, block.begin() + 33), "alice");
    EXPECT_EQ(block[33], 0);
    EXPECT_EQ(be32(block, 60), 10u);
    EXPECT_EQ(body.input_bytes[1], password);
    EXPECT_EQ(body.input_bytes.back(), (std::vector<std::uint8_t>{0}));
  }
}

TEST(LoginEncoder, PasswordLimitsAndNameRule) {
  const auto name = session_encoders_bytes("alice");
  const std::vector<std::uint8_t> signature(256, 1);
  auto login = [&](std::vector<std::uint8_t> password, bool sig, std::vector<std::uint8_t> user) {
    return encode([&](encoded_request* r) {
      return Qox2LoginHSMCommon(1, 1, ByteSpan(user), ByteSpan(password), sig ? OptBytes(signature) : std::nullopt, 0,
                                r);
    });
  };
  EXPECT_TRUE(login(std::vector<std::uint8_t>(484, 'p'), false, name));
  EXPECT_TRUE(login(std::vector<std::uint8_t>(228, 'p'), true, name));
  auto long_password = login(std::vector<std::uint8_t>(485, 'p'), false, name);
  ASSERT_FALSE(long_password.has_value());
  EXPECT_TRUE(long_password.error().is<HsmRequestFfiError::CApiInvalidParameters>());
  auto long_mfa_password = login(std::vector<std::uint8_t>(229, 'p'), true, name);
  ASSERT_FALSE(long_mfa_password.has_value());
  EXPECT_TRUE(long_mfa_password.error().is<HsmRequestFfiError::CApiInvalidParameters>());
  auto empty_password = login({}, false, name);
  ASSERT_TRUE(empty_password);
  EXPECT_EQ(decode_body(empty_password->payload_slice()).input_sizes(), (std::vector<std::uint16_t>{64, 484, 1}));

  struct NameCase {
    std::vector<std::uint8_t> name;
    std::uint32_t code;
  };
  std::vector<std::uint8_t> with_nul = session_encoders_bytes("bob");
  with_nul.push_back(0);
  const std::vector<NameCase> names{
      {std::vector<std::uint8_t>(31, 'a'), 0},
      {std::vector<std::uint8_t>(32, 'a'), codes::ERR_INVALID_STRING_OP},
      {std::vector<std::uint8_t>(33, 'a'), codes::ERR_INVALID_INPUT_PARAMS},
      {with_nul, codes::ERR_INVALID_INPUT_PARAMS},  // the length disagrees with the NUL-terminated length
  };
  for (const auto& c : names) {
    const auto password = session_encoders_bytes("pw");
    EXPECT_EQ(code_of([&](encoded_request* r) {
                return Qox2LoginHSMCommon(1, 1, ByteSpan(c.name), ByteSpan(password), std::nullopt, 0, r);
              }),
              c.code)
        << c.name.size();
  }
  EXPECT_EQ(code_of([&](encoded_request* r) {
              return Qox2LoginHSMCommon(1, 1, ByteSpan(name), std::nullopt, std::nullopt, 0, r);
            }),
            codes::ERR_INVALID_INPUT_PARAMS);
}

TEST(UserEncoders, CreateUser) {
  const auto password = session_encoders_bytes("Passw0rd");
  auto create = [&](std::string_view name) {
    auto n = session_encoders_bytes(name);
    return code_of([&](encoded_request* r) {
      return Qox2CreateUser2(1, 1, ByteSpan(n), ByteSpan(password), std::nullopt, std::nullopt, r);
    });
  };
  EXPECT_EQ(create("crypto_User9"), 0u);
  EXPECT_EQ(create("crypto-user"), codes::RET_INVALID_INPUT);
  EXPECT_EQ(create(std::string(31, 'u')), 0u);
  EXPECT_EQ(create(std::string(32, 'u')), codes::ERR_INVALID_INPUT_PARAMS);

  auto name = session_encoders_bytes("carol");
  auto request = encode([&](encoded_request* r) {
    return Qox2CreateUser2(6, 2, ByteSpan(name), ByteSpan(password), std::nullopt, std::nullopt, r);
  });
  ASSERT_TRUE(request);
  auto body = decode_body(request->payload_slice());
  EXPECT_EQ(request->header().opcode, 3);
  EXPECT_EQ(body.input_sizes(), (std::vector<std::uint16_t>{64, 8}));
  EXPECT_EQ(be32(body.input_bytes[0], 8), 0u);
  EXPECT_EQ(be32(body.input_bytes[0], 20), 2u);
  EXPECT_EQ(be32(body.input_bytes[0], 60), 8u);
  EXPECT_EQ(body.param1, 72);
  EXPECT_EQ(body.param2, 16);

  const std::vector<std::uint8_t> huge(8129, 'x');  // 64 + 8129 > 8192
  EXPECT_EQ(code_of([&](encoded_request* r) {
              return Qox2CreateUser2(6, 2, ByteSpan(name), ByteSpan(huge), std::nullopt, std::nullopt, r);
            }),
            codes::ERR_INPUT_TOO_BIG);
}

TEST(UserEncoders, ChangePasswordAndRegisterKeyShareOpcode9) {
  const auto name = session_encoders_bytes("dave");
  const auto password = session_encoders_bytes("newpass");
  const std::vector<std::uint8_t> key(512, 3), signature(256, 4);
  struct Case {
    bool public_key;
    std::uint8_t flag_byte;
    std::uint32_t flags;
    std::vector<std::uint16_t> sizes;
  };
  for (const auto& c :
       std::vector<Case>{{false, 0, 0, {64, 7}}, {false, 1, 0x20, {64, 7}}, {true, 1, 0x40000000, {64, 7, 512, 256}}}) {
    auto request = encode([&](encoded_request* r) {
      return Qox2ChangeUserPswd2(1, 1, ByteSpan(name), ByteSpan(password), c.public_key ? OptBytes(key) : std::nullopt,
                                 c.public_key ? OptBytes(signature) : std::nullopt, r, c.flag_byte);
    });
    ASSERT_TRUE(request);
    auto body = decode_body(request->payload_slice());
    EXPECT_EQ(request->header().opcode, 9);
    EXPECT_EQ(be32(body.input_bytes[0], 8), c.flags);
    EXPECT_EQ(body.input_sizes(), c.sizes);
  }
  const std::vector<std::uint8_t> empty;
  EXPECT_EQ(code_of([&](encoded_request* r) {
              return Qox2ChangeUserPswd2(1, 1, ByteSpan(name), ByteSpan(empty), std::nullopt, std::nullopt, r, 0);
            }),
            codes::ERR_INVALID_INPUT_PARAMS);

  const std::vector<std::uint8_t> token(100, 9);
  auto registered = encode([&](encoded_request* r) {
    return Qox2RegisterMofNKey2(1, 2, ByteSpan(name), ByteSpan(token), OptBytes(key), OptBytes(signature), r);
  });
  ASSERT_TRUE(registered);
  auto body = decode_body(registered->payload_slice());
  EXPECT_EQ(registered->header().opcode, 9);
  EXPECT_EQ(be32(body.input_bytes[0], 8), 0x10u);
  EXPECT_EQ(be32(body.input_bytes[0], 60), 100u);
  EXPECT_EQ(body.input_sizes(), (std::vector<std::uint16_t>{64, 100, 512, 256}));
  EXPECT_EQ(code_of([&](encoded_request* r) {
              return Qox2RegisterMofNKey2(1, 2, ByteSpan(name), ByteSpan(empty), std::nullopt, std::nullopt, r);
            }),
            codes::ERR_INVALID_INPUT_PARAMS);
}

TEST(UserEncoders, DeleteUserAndListUsers) {
  const auto name = session_encoders_bytes("erin");
  auto deleted = encode([&](encoded_request* r) { return Qox2DeleteUserCommon(1, 1, ByteSpan(name), r); });
  ASSERT_TRUE(deleted);
  auto body = decode_body(deleted->payload_slice());
  EXPECT_EQ(deleted->header().opcode, 161);
  EXPECT_EQ(body.input_sizes(), (std::vector<std::uint16_t>{64}));
  EXPECT_EQ(body.input_bytes[0][24], 4);
  EXPECT_EQ(be32(body.input_bytes[0], 60), 0u);

  const std::uint32_t count200 = 200, count201 = 201;
  auto listed = encode([&](encoded_request* r) { return Qox2ListUsersCommon(1, 0, &count200, r); });
  ASSERT_TRUE(listed);
  auto list_body = decode_body(listed->payload_slice());
  EXPECT_EQ(listed->header().opcode, 253);
  EXPECT_EQ(list_body.output_sizes(), (std::vector<std::uint16_t>{24, 8800}));
  EXPECT_EQ(list_body.param1, 28);
  EXPECT_EQ(list_body.param2, 24 + 8800);
  EXPECT_EQ(be32(list_body.input_bytes[0], 24), 200u);
  EXPECT_EQ(code_of([&](encoded_request* r) { return Qox2ListUsersCommon(1, 0, &count201, r); }),
            codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(code_of([&](encoded_request* r) { return Qox2ListUsersCommon(1, 1025, &count200, r); }),
            codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(code_of([&](encoded_request* r) { return Qox2ListUsersCommon(1, 0, nullptr, r); }),
            codes::ERR_INVALID_INPUT_PARAMS);
}

// Whole packet heads, worked out by hand from the session encoders' layout.
TEST(SessionEncoders, WholePacketHeads) {
  const testing::PacketHeadGolden goldens[] = {
      {"logout", [](encoded_request* r) { return Qox2LogoutHSMCommon(0x40000001, r); },
       "00000000 00000000 01000000 00000000 4800 1000 0e00 0000 0000000000000000 ffffffffffffffff 0000000000000000 "
       "56 00 00 00 00 00 00 00",
       "00 01 01 00 1400 1000 1400 1000 0000 0000 00000000 78000000 0000000000000000 0000000000000000"},
      {"hsm information", [](encoded_request* r) { return Qox2GetHSMInfoCommon(0xC0000005, r, 1, 148); },
       "00000000 00000000 05000000 00000000 2e00 ec02 9400 0000 0000000000000000 ffffffffffffffff 0000000000000000 "
       "56 00 00 00 00 00 00 00",
       "00 00 01 00 0100 ec02 0000 ec02 0000 0000 00000000 78000000 0000000000000000 0000000000000000"},
  };
  testing::expect_packet_heads(goldens);
}

}  // namespace
}  // namespace quillon::wire
