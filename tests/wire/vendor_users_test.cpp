#include "vendor_transport.hpp"
#include "wire/return_values.hpp"
#include "wire/vendor/users.hpp"

#include <gtest/gtest.h>

namespace quillon::wire {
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

  FakeTransport transport([](vendor::DirectCall& call) {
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

}  // namespace
}  // namespace quillon::wire
