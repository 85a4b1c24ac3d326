#include "request_lib/key_derivation.hpp"
#include "tests/request_lib/request_lib_templates.hpp"
#include "tests/request_lib/request_lib_transport.hpp"
#include "wire/return_values.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillon::request_lib {
namespace {

using testing::be32;
using testing::bytes_of;
using testing::FakeTransport;
using testing::request_holds;
using testing::status_reply;

TEST(VendorKeyDerivation, AttributeRecords) {
  derive_key_args args;
  args.session = 5;
  args.base_key = 0x1234;
  args.mechanism = 0x251;
  const auto label = bytes_of("derived");
  const auto long_label = std::vector<std::uint8_t>(129, 'd');
  struct Case {
    std::uint32_t key_type;
    const std::vector<std::uint8_t>* label;
    std::uint8_t use_key_m_value;
    std::uint32_t code;
  };
  const std::vector<Case> cases{
      {31, &label, 1, 0},
      {16, &label, 1, 0},
      {0, &label, 1, codes::ERR_INVALID_INPUT_PARAMS},
      {31, &long_label, 1, codes::ERR_INVALID_INPUT_PARAMS},
      {31, &label, 9, codes::ERR_INVALID_INPUT_PARAMS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key_type);
    FakeTransport transport(status_reply(0));
    derive_attributes a;
    a.key_type = c.key_type;
    a.label = ByteSpan(*c.label);
    a.value_length = 32;
    a.token = 0;
    a.session_count = 1;
    a.sessions[0] = 0x01000009;
    a.user_count = 1;
    a.users[0] = 4;
    a.m_value = 1;
    a.use_key_m_value = c.use_key_m_value;
    a.option = 1;
    EXPECT_EQ(Qox2DeriveKey2(&args, &a), c.code);
    ASSERT_EQ(transport.sent.size(), c.code == 0 ? 1u : 0u);
    if (c.code != 0) continue;
    const auto& sent = transport.sent[0];
    EXPECT_EQ(sent.header.opcode, 69);
    EXPECT_TRUE(request_holds(sent, 0x0, "4\n"));
    EXPECT_TRUE(request_holds(sent, 0x100, std::to_string(c.key_type) + "\n"));
    EXPECT_TRUE(request_holds(sent, 0x161, "32\n"));
    EXPECT_TRUE(request_holds(sent, 0x80000000, std::string("sessns:\0\x01\x01\0\0\x09", 13)));
    EXPECT_TRUE(request_holds(sent, 0x80000000, std::string("users:\0\0\0\x04", 10)));
    EXPECT_TRUE(request_holds(sent, 0x162, std::string("1\0", 2)));
  }
  derive_attributes a;
  EXPECT_EQ(Qox2DeriveKey(nullptr, &a), codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(Qox2DeriveKey(&args, nullptr), codes::ERR_INVALID_INPUT_PARAMS);
}

TEST(VendorKeyDerivation, TemplateRecord) {
  FakeTransport transport(status_reply(0));
  derive_request request;
  request.args.session = 5;
  request.args.mechanism = 0x251;
  request.key.key_type = 21;
  request.key.token = 1;
  request.key.user_count = 0;
  request.key.modulus_bits = 2048;  // cleared: a derived secret has no modulus
  EXPECT_EQ(QoxDeriveKey(&request), 0u);
  ASSERT_EQ(transport.sent.size(), 1u);
  EXPECT_TRUE(request_holds(transport.sent[0], 0x100, "21\n"));
  EXPECT_TRUE(request_holds(transport.sent[0], 0x10C, std::string("1\0", 2)));
  EXPECT_FALSE(request_holds(transport.sent[0], 0x121, "2048\n"));
  EXPECT_EQ(request.key.key_class, 4u);

  request.key.key_type = 3;
  EXPECT_EQ(QoxDeriveKey(&request), codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(QoxDeriveKey(nullptr), codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(transport.sent.size(), 1u);
}

}  // namespace
}  // namespace quillon::request_lib
