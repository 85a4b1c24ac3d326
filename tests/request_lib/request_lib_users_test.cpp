#include "request_lib/user_attributes.hpp"
#include "request_lib/users.hpp"
#include "support/gcc_access_warnings.hpp"
#include "tests/request_lib/request_lib_transport.hpp"
#include "wire/return_values.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace quillon::request_lib {
namespace {

using testing::be32;
using testing::bytes_of;
using testing::FakeTransport;
using testing::status_reply;

TEST(UserCommands, UnlockChecks) {
  struct Case {
    std::optional<std::string_view> name;
    std::uint32_t length;
    std::optional<std::string_view> second;
    std::uint32_t second_length;
    std::uint32_t type;
    std::uint32_t code;
  };
  const std::vector<Case> cases{
      {"alice", 5, std::nullopt, 0, 1, 0},
      {"alice", 5, "part2", 5, 5, 0},
      {std::nullopt, 0, std::nullopt, 0, 1, codes::ERR_INVALID_INPUT_PARAMS},
      {"alice", 4, std::nullopt, 0, 1, codes::ERR_INVALID_INPUT_PARAMS},
      {"alice", 5, "part2", 4, 1, codes::ERR_INVALID_INPUT_PARAMS},
      {"alice", 5, "", 0, 1, codes::ERR_INVALID_INPUT_PARAMS},
      {"alice", 5, "abcdefghijklmnop", 16, 1, codes::ERR_INVALID_INPUT_PARAMS},
      {"alice", 5, std::nullopt, 0, 3, codes::ERR_INVALID_INPUT_PARAMS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    FakeTransport transport(status_reply(0));
    unlock_user_record record{0xC0000007, c.name, c.length, c.second, c.second_length, c.type};
    EXPECT_EQ(Qox2UnlockUser(&record), c.code);
    EXPECT_EQ(transport.sent.size(), c.code == 0 ? 1u : 0u);
    if (c.code != 0) continue;
    const auto& block = transport.sent[0].body.input_bytes[0];
    EXPECT_EQ(transport.sent[0].header.opcode, 265);
    EXPECT_EQ(block.size(), 144u);
    EXPECT_EQ(be32(block, 12), 0xC0000007u);  // unmasked
    EXPECT_EQ(be32(block, 20), c.type);
    EXPECT_EQ(be32(block, 24), 5u);
    EXPECT_EQ(std::string(block.begin() + 28, block.begin() + 34), std::string("alice\0", 6));
    EXPECT_EQ(be32(block, 60), c.second_length);
    if (c.second) {
      EXPECT_EQ(std::string(block.begin() + 64, block.begin() + 69), "part2");
    }
  }
}

TEST(UserCommands, LoginFailureCountAndRename) {
  std::uint32_t count = 99;
  EXPECT_EQ(Qox2GetLoginFailureCount(1, 1, "alice", 0, &count), codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(Qox2GetLoginFailureCount(1, 1, "alice", 5, nullptr), codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(Qox2GetLoginFailureCount(1, 1, std::string(32, 'a'), 32, &count), codes::ERR_INVALID_STRING_OP);

  FakeTransport transport([](request_lib::DirectCall& call) {
    call.outputs[0][4] = 0xC0;  // ulFlags: the top bits are not part of the count
    call.outputs[0][7] = 3;
    return 0u;
  });
  EXPECT_EQ(Qox2GetLoginFailureCount(0xC0000001, 2, "bob", 3, &count), 0u);
  EXPECT_EQ(count, 3u);
  const auto& sent = transport.sent.at(0);
  EXPECT_EQ(sent.header.opcode, 254);
  EXPECT_EQ(sent.body.param1, 0);
  EXPECT_EQ(sent.body.input_length, 36);
  EXPECT_EQ(sent.body.output_length, 16);
  EXPECT_EQ(be32(sent.body.input_bytes[0], 0), 2u);
  EXPECT_EQ(std::string(sent.body.input_bytes[0].begin() + 4, sent.body.input_bytes[0].begin() + 8),
            std::string("bob\0", 4));

  rename_record rename{0xC0000002, 4, "newn"};
  EXPECT_EQ(QoxRenamePCO(&rename), 0u);
  const auto& block = transport.sent.at(1).body.input_bytes[0];
  EXPECT_EQ(transport.sent[1].header.opcode, 9);
  EXPECT_EQ(be32(block, 8), 1u);
  EXPECT_EQ(be32(block, 12), 2u);
  EXPECT_EQ(be32(block, 24), 4u);
  rename.name_length = 32;
  EXPECT_EQ(QoxRenamePCO(&rename), codes::ERR_INVALID_INPUT_PARAMS);
}

TEST(UserCommands, ThinEntriesFixTheirArguments) {
  const auto name = bytes_of("carol");
  const auto password = bytes_of("password1");
  FakeTransport transport(status_reply(0, {0, 0}));
  EXPECT_EQ(Qox2LoginHSM(1, 1, name, password), 0u);
  EXPECT_EQ(Qox2LoginHSM4(1, 1, name, password, &transport), 0u);
  EXPECT_EQ(transport.sent.at(0).body.input_bytes, transport.sent.at(1).body.input_bytes);
  EXPECT_EQ(Qox2CreateCOPIN(1, name, password), 0u);
  EXPECT_EQ(be32(transport.sent.at(2).body.input_bytes[0], 20), 2u);
  EXPECT_EQ(Qox2CreateCUPIN(1, name, password), 0u);
  EXPECT_EQ(be32(transport.sent.at(3).body.input_bytes[0], 20), 1u);
  EXPECT_EQ(Qox2LogoutHSM(1, 3), codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(Qox2LogoutHSM(1, 2), 0u);
  EXPECT_EQ(transport.sent.at(4).header.opcode, 14);
  std::uint32_t status = 0;
  FakeTransport info(status_reply(0, {7, 156, 0, 0}));
  EXPECT_EQ(Qox2GetLoginStatus(1, &status), 0u);
  EXPECT_EQ(status, 156u);
}

TEST(UserCommands, ThinEntriesForwardToTheirEncoders) {
  const auto name = bytes_of("carol");
  const auto password = bytes_of("password1");
  const std::vector<std::uint8_t> key(512, 0x4B), signature(256, 0x51);
  const std::uint32_t count = 3;
  std::uint32_t request_id = 0;
  struct Case {
    const char* name;
    std::function<std::uint32_t()> call;
    std::uint16_t opcode;
    std::uint32_t flags;  // bytes 8-11 of input 0
    std::size_t inputs;
    std::uint8_t last_byte;  // the last input byte (the login's trailing byte)
  };
  const std::vector<Case> cases{
      {"create with key", [&] { return Qox2CreateUserNew(1, 1, name, password, key, signature); }, 3, 0x40000000, 4,
       0x51},
      {"delete", [&] { return Qox2DeleteUser(1, 1, name); }, 161, 0, 1, 0},
      {"list", [&] { return Qox2ListUsers(1, 0, &count); }, 253, 0, 1, 3},
      {"list with request id", [&] { return Qox2ListUsers2(1, 0, &count, &request_id); }, 253, 0, 1, 3},
      {"change password", [&] { return Qox2ChangeUserPswd(1, 1, name, password, std::nullopt, std::nullopt); }, 9, 0, 2,
       '1'},
      {"login, second step", [&] { return Qox2LoginHSM2(1, 1, name, password, signature); }, 13, 0x50000010, 5, 0},
      {"login new", [&] { return Qox2LoginHSMNew(1, 1, name, password, signature); }, 13, 0x50000010, 5, 0},
      {"login 3", [&] { return Qox2LoginHSM3(1, 1, name, password, signature); }, 13, 0x50000010, 5, 1},
      {"logout", [&] { return Qox2LogoutHSM2(1); }, 14, 0, 1, 0},
      {"logout with a pointer", [&] { return Qox2LogoutHSM3(1, &request_id); }, 14, 0, 1, 0},
  };
  for (const auto& c : cases) {
    FakeTransport transport(status_reply(0));
    ASSERT_EQ(c.call(), 0u) << c.name;
    ASSERT_EQ(transport.sent.size(), 1u) << c.name;
    const auto& sent = transport.sent[0];
    EXPECT_EQ(sent.header.opcode, c.opcode) << c.name;
    EXPECT_EQ(be32(sent.body.input_bytes[0], 8), c.flags) << c.name;
    ASSERT_EQ(sent.body.input_bytes.size(), c.inputs) << c.name;
    EXPECT_EQ(sent.body.input_bytes.back().back(), c.last_byte) << c.name;
  }

  encoded_request packet;
  EXPECT_EQ(Qox2CreateUserNew2(1, 1, name, password, std::nullopt, std::nullopt, &packet), 0u);
  ASSERT_TRUE(packet.header);
  EXPECT_EQ(packet.header->opcode, 3);
}

// GCC 12 misreads growing the vector here as an access past its old block (a false positive).
QUILLON_GCC_ACCESS_WARNINGS_OFF
std::vector<std::uint8_t> user_entry(std::uint32_t type, std::string_view value) {
  std::vector<std::uint8_t> out(8);
  out[3] = static_cast<std::uint8_t>(type);
  out[7] = static_cast<std::uint8_t>(value.size());
  out.insert(out.end(), value.begin(), value.end());
  return out;
}
QUILLON_GCC_ACCESS_WARNINGS_ON

std::vector<std::uint8_t> joined(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(UserAttributes, TemplateChecks) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> entries;
    std::uint32_t code;
    std::uint32_t count;
  };
  const std::vector<Case> cases{
      {"two entries", joined({user_entry(1, "1\n"), user_entry(7, std::string_view("0\0", 2))}), 0, 2},
      {"empty", {}, 0, 0},
      {"type 0", user_entry(0, "1\n"), codes::ERR_INVALID_INPUT_PARAMS, 0},
      {"type 8", user_entry(8, "1\n"), codes::ERR_INVALID_INPUT_PARAMS, 0},
      {"repeated type", joined({user_entry(2, "1\n"), user_entry(2, "0\n")}), codes::ERR_INVALID_INPUT_PARAMS, 0},
      {"value 2", user_entry(3, "2\n"), codes::ERR_INVALID_INPUT_PARAMS, 0},
      {"value of 4 bytes", user_entry(3, "1\n\n\n"), codes::ERR_INVALID_INPUT_PARAMS, 0},
      {"not a number", user_entry(3, "x"), codes::ERR_INVALID_INPUT_PARAMS, 0},
      {"cut entry", std::vector<std::uint8_t>{0, 0, 0, 1, 0, 0, 0, 2, '1'}, codes::ERR_INVALID_INPUT_PARAMS, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint32_t count = 99;
    EXPECT_EQ(validate_user_attr_template(c.entries, &count), c.code);
    if (c.code == 0) {
      EXPECT_EQ(count, c.count);
    }
  }
}

TEST(UserCommands, RecordEntriesCarryTheSecondNameAndTemplate) {
  const auto name = bytes_of("dave");
  const auto password = bytes_of("secret99");
  FakeTransport transport(status_reply(0));
  create_user_record create;
  create.session = 1;
  create.user_type = 1;
  create.user_name = name;
  create.password = password;
  EXPECT_EQ(Qox2CreateUserWithArgs(&create), 0u);
  EXPECT_EQ(Qox2CreateUser(1, 1, name, password), 0u);
  EXPECT_EQ(transport.sent.at(0).body.input_bytes, transport.sent.at(1).body.input_bytes);

  // Template and second name follow the password, each in its own block,
  // each announced by its bit of the flags word.
  std::vector<std::uint8_t> attributes = user_entry(1, "1\n");
  const auto second_entry = user_entry(2, "0\n");
  attributes.insert(attributes.end(), second_entry.begin(), second_entry.end());
  create.attribute_template = attributes;
  create.second_name = std::string_view("alias\0junk", 10);
  create.second_name_length = 5;
  ASSERT_EQ(Qox2CreateUserWithArgs(&create), 0u);
  {
    const auto& in = transport.sent.back().body.input_bytes;
    ASSERT_EQ(in.size(), 5u);
    EXPECT_EQ(be32(in[0], 8), 0x300u);
    EXPECT_EQ(in[1], password);
    EXPECT_EQ(be32(in[2], 4), 2u);  // entries
    EXPECT_EQ(be32(in[2], 8), attributes.size() + 12);
    EXPECT_EQ(in[3], attributes);
    ASSERT_EQ(in[4].size(), 20u);
    EXPECT_EQ(be32(in[4], 0), 5u);
    // GCC 12 misreads the strings joined here as copies past their objects (a false positive).
    QUILLON_GCC_ACCESS_WARNINGS_OFF
    EXPECT_EQ(std::string(in[4].begin() + 4, in[4].end()), std::string("alias", 5) + std::string(11, '\0'));
    QUILLON_GCC_ACCESS_WARNINGS_ON
  }

  delete_user_record remove{1, 1, name, "abcdefghijklmnop", 16};
  EXPECT_EQ(Qox2DeleteUserWithArgs(&remove), codes::ERR_INVALID_INPUT_PARAMS);
  remove.second_name = "abc";
  remove.second_name_length = 3;
  ASSERT_EQ(Qox2DeleteUserWithArgs(&remove), 0u);
  {
    const auto& sent = transport.sent.back();
    EXPECT_EQ(sent.header.opcode, 161);
    ASSERT_EQ(sent.body.input_bytes.size(), 2u);
    EXPECT_EQ(be32(sent.body.input_bytes[0], 8), 0x100u);
    EXPECT_EQ(be32(sent.body.input_bytes[1], 0), 3u);
  }
  remove.second_name = std::nullopt;
  ASSERT_EQ(Qox2DeleteUserWithArgs(&remove), 0u);
  EXPECT_EQ(transport.sent.back().body.input_bytes.size(), 1u);

  change_password_record change;
  change.session = 1;
  change.user_name = name;
  change.password = password;
  change.user_type = 2;
  change.second_name = "officer2";
  change.second_name_length = 8;
  ASSERT_EQ(QoxChangeUserPswd(&change), 0u);
  {
    const auto& sent = transport.sent.back();
    EXPECT_EQ(sent.header.opcode, 9);
    EXPECT_EQ(be32(sent.body.input_bytes[0], 8), 0x100u);
    EXPECT_EQ(be32(sent.body.input_bytes[0], 20), 2u);
    EXPECT_EQ(be32(sent.body.input_bytes.back(), 0), 8u);
  }
  const std::size_t sent_so_far = transport.sent.size();

  // Refused before anything is sent.
  const auto bad = user_entry(9, "1\n");
  const std::vector<std::uint8_t> huge(8192, 'x');
  struct Case {
    const char* name;
    std::function<std::uint32_t()> call;
    std::uint32_t code;
  };
  auto with = [&](auto change_record) {
    create_user_record r = create;
    change_record(r);
    return Qox2CreateUserWithArgs(&r);
  };
  const std::vector<Case> cases{
      {"bad template", [&] { return with([&](auto& r) { r.attribute_template = bad; }); },
       codes::ERR_INVALID_INPUT_PARAMS},
      {"second-name length past its NUL", [&] { return with([](auto& r) { r.second_name_length = 6; }); },
       codes::ERR_INVALID_INPUT_PARAMS},
      {"second-name length 0", [&] { return with([](auto& r) { r.second_name_length = 0; }); },
       codes::ERR_INVALID_INPUT_PARAMS},
      {"request above 8192 bytes", [&] { return with([&](auto& r) { r.password = huge; }); }, codes::ERR_INPUT_TOO_BIG},
      {"change: 16-character second name",
       [&] {
         change_password_record r = change;
         r.second_name = "abcdefghijklmnop";
         r.second_name_length = 16;
         return QoxChangeUserPswd(&r);
       },
       codes::ERR_INVALID_INPUT_PARAMS},
  };
  for (const auto& c : cases) EXPECT_EQ(c.call(), c.code) << c.name;
  EXPECT_EQ(transport.sent.size(), sent_so_far);
}

TEST(UserCommands, AuthorizeUserLayoutAndNonce) {
  const auto data1 = bytes_of("first");
  const auto data3 = bytes_of("third!");
  std::array<std::uint8_t, 16> nonce{1, 2, 3, 4, 5, 6, 7, 8};
  std::uint32_t id = 0;
  authorize_user_record record;
  record.session = 0xC0000003;
  record.username_length = 3;
  record.username = "eve";
  record.data1 = data1;
  record.data3 = data3;
  record.key_handle = 0x1122334455;
  record.context = 0x99;
  record.nonce = std::span<std::uint8_t>(nonce);
  record.nonce_length = 8;
  record.request_id = &id;
  record.role32 = 1;
  record.options = 1;
  FakeTransport transport([](request_lib::DirectCall& call) {
    call.request_id = 4;
    call.outputs[0][17] = 3;  // the answer's nonce: 3 bytes
    call.outputs[0][18] = 0xAA;
    call.outputs[0][19] = 0xBB;
    call.outputs[0][20] = 0xCC;
    return 0u;
  });
  EXPECT_EQ(QoxAuthorizeUser(&record), 0u);
  EXPECT_EQ(id, 4u);
  EXPECT_EQ(record.nonce_length, 3);
  EXPECT_EQ(nonce[0], 0xAA);
  EXPECT_EQ(nonce[2], 0xCC);
  const auto& sent = transport.sent.at(0);
  EXPECT_EQ(sent.header.opcode, 266);
  EXPECT_EQ(sent.body.key_handle, 0x1122334455u);
  EXPECT_EQ(sent.body.context_handle, 0x99u);
  EXPECT_EQ(sent.body.input_sizes(), (std::vector<std::uint16_t>{352, 5, 6}));
  EXPECT_EQ(sent.body.output_sizes(), std::vector<std::uint16_t>{152});
  const auto& block = sent.body.input_bytes[0];
  EXPECT_EQ(be32(block, 8), 0x2000020u);
  EXPECT_EQ(be32(block, 12), 3u);
  EXPECT_EQ(testing::be64(block, 24), 0x99u);
  EXPECT_EQ(testing::be64(block, 32), 0x1122334455u);
  EXPECT_EQ(be32(block, 40), 5u);
  EXPECT_EQ(be32(block, 44), 3u);
  EXPECT_EQ(std::string(block.begin() + 48, block.begin() + 52), std::string("eve\0", 4));
  EXPECT_EQ(be32(block, 80), 0u);
  EXPECT_EQ(be32(block, 84), 6u);
  EXPECT_EQ(block[88], 0);
  EXPECT_EQ(block[89], 8);
  EXPECT_EQ(block[96], 1);
  EXPECT_EQ(block[103], 8);

  // An answer nonce longer than the caller's gives the copy error.
  FakeTransport longer([](request_lib::DirectCall& call) {
    call.outputs[0][17] = 4;
    return 0u;
  });
  EXPECT_EQ(QoxAuthorizeUser(&record), codes::ERR_INVALID_MEMCPY_OP);
  record.nonce_length = 129;
  EXPECT_EQ(QoxAuthorizeUser(&record), codes::ERR_INVALID_MEMCPY_OP);
  record.nonce_length = 3;
  record.username_length = 4;
  EXPECT_EQ(QoxAuthorizeUser(&record), codes::ERR_INVALID_INPUT_PARAMS);
  record.username_length = 3;
  record.data1 = std::nullopt;
  EXPECT_EQ(QoxAuthorizeUser(&record), codes::ERR_INVALID_INPUT_PARAMS);
}

std::uint32_t host32(std::span<const std::uint8_t> bytes, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

TEST(UserCommands, UserAttributesAndInformation) {
  const auto entries = joined({user_entry(4, "1\n"), user_entry(5, "0\n")});
  user_attributes_record attributes{0xC0000002, "frank", 5, entries};
  FakeTransport transport([](request_lib::DirectCall& call) {
    for (std::size_t i = 16; i < call.outputs[0].size(); ++i) call.outputs[0][i] = static_cast<std::uint8_t>(i);
    return 0u;
  });
  EXPECT_EQ(Qox2SetUserAttributes(&attributes), 0u);
  const auto& sent = transport.sent.at(0);
  EXPECT_EQ(sent.header.opcode, 259);
  EXPECT_EQ(sent.body.input_sizes(), (std::vector<std::uint16_t>{60, 12, 20}));
  EXPECT_EQ(host32(sent.body.input_bytes[0], 20), 5u);
  EXPECT_EQ(std::string(sent.body.input_bytes[0].begin() + 24, sent.body.input_bytes[0].begin() + 30),
            std::string("frank\0", 6));
  EXPECT_EQ(host32(sent.body.input_bytes[0], 56), 20u);
  EXPECT_EQ(be32(sent.body.input_bytes[1], 4), 2u);
  EXPECT_EQ(be32(sent.body.input_bytes[1], 8), 32u);
  const auto bad = user_entry(4, "3\n");
  attributes.attribute_template = bad;
  EXPECT_EQ(Qox2SetUserAttributes(&attributes), codes::ERR_INVALID_INPUT_PARAMS);
  attributes.attribute_template = entries;
  attributes.username_length = 32;
  EXPECT_EQ(Qox2SetUserAttributes(&attributes), codes::ERR_INVALID_INPUT_PARAMS);

  std::array<std::uint8_t, 40> response{};
  user_info_record info;
  info.session = 2;
  info.username = "frank";
  info.username_length = 5;
  info.response = std::span<std::uint8_t>(response);
  info.capacity = 40;
  EXPECT_EQ(Qox2GetUserInfo(&info), 0u);
  const auto& asked = transport.sent.at(1);
  EXPECT_EQ(asked.header.opcode, 264);
  EXPECT_EQ(asked.body.input_sizes(), std::vector<std::uint16_t>{56});
  EXPECT_EQ(asked.body.output_sizes(), (std::vector<std::uint16_t>{64, 40}));
  EXPECT_EQ(info.info[0], 16);
  EXPECT_EQ(info.info[31], 47);
  std::uint64_t value64 = 0;
  const std::array<std::uint8_t, 8> raw{48, 49, 50, 51, 52, 53, 54, 55};
  std::memcpy(&value64, raw.data(), 8);
  EXPECT_EQ(info.value64, value64);  // unchanged bytes
  EXPECT_EQ(info.capacity, host32(std::array<std::uint8_t, 4>{60, 61, 62, 63}, 0));
}

TEST(UserCommands, CryptoOfficerChallengeAndUnlock) {
  std::array<std::uint8_t, 56> challenge{};
  const std::uint16_t extra_length = 0x0102;
  std::memcpy(challenge.data() + 54, &extra_length, 2);
  std::array<std::uint8_t, 196> answer{};
  std::vector<std::uint8_t> extra(0x0102);
  EXPECT_EQ(QoxGetChallengeCO(1, std::nullopt, answer, extra), codes::RET_INVALID_INPUT);
  FakeTransport transport([](request_lib::DirectCall& call) {
    if (call.outputs.empty()) return 0u;  // the unlock has no reply area
    call.outputs[0][192] = 0x12;
    call.outputs[0][193] = 0x34;
    return 0u;
  });
  EXPECT_EQ(QoxGetChallengeCO(1, std::span<std::uint8_t>(challenge), answer, extra), 0u);
  EXPECT_EQ(challenge[54], 0x01);  // turned big-endian in place
  EXPECT_EQ(challenge[55], 0x02);
  std::uint16_t field = 0;
  std::memcpy(&field, answer.data() + 192, 2);
  EXPECT_EQ(field, 0x1234);
  EXPECT_EQ(transport.sent.at(0).header.opcode, 77);
  EXPECT_EQ(transport.sent.at(0).body.output_sizes(), (std::vector<std::uint16_t>{196, 0x0102}));

  std::array<std::uint8_t, 52> unlock{};
  const std::uint16_t data_length = 5;
  std::memcpy(unlock.data() + 50, &data_length, 2);
  const auto data = bytes_of("12345");
  EXPECT_EQ(QoxUnlockCO(1, std::span<std::uint8_t>(unlock), std::nullopt), codes::RET_INVALID_INPUT);
  EXPECT_EQ(QoxUnlockCO(1, std::span<std::uint8_t>(unlock), data), 0u);
  const auto& sent = transport.sent.at(1);
  EXPECT_EQ(sent.header.opcode, 76);
  EXPECT_EQ(sent.body.param1, 109);
  EXPECT_EQ(sent.body.input_length, 57);
  EXPECT_EQ(sent.body.input_sizes(), (std::vector<std::uint16_t>{52, 5}));
  EXPECT_EQ(sent.body.input_bytes[0][51], 5);
}

TEST(UserCommands, LoginRecordMatchesTheLoginEntry) {
  const auto name = bytes_of("gina");
  const auto password = bytes_of("pw123456");
  FakeTransport transport(status_reply(0));
  login_record record{1, name, password, std::nullopt, 16, 1, 0};
  EXPECT_EQ(QoxLoginHSM(&record), 0u);
  EXPECT_EQ(Qox2LoginHSM(1, 1, name, password), 0u);
  EXPECT_EQ(transport.sent.at(0).body.input_bytes, transport.sent.at(1).body.input_bytes);
  record.length_word = 129;
  EXPECT_EQ(QoxLoginHSM(&record), codes::ERR_INVALID_INPUT_PARAMS);
}

}  // namespace
}  // namespace quillon::request_lib
