#include "vendor_transport.hpp"
#include "wire/return_values.hpp"
#include "wire/vendor/unwrap.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace quillon::wire {
namespace {

using testing::be32;
using testing::be64;
using testing::bytes_of;
using testing::FakeTransport;
using testing::status_reply;

bool sent_entry(const testing::Sent& sent, std::uint32_t type, const std::string& value) {
  for (const auto& in : sent.body.input_bytes) {
    for (std::size_t at = 0; at + 8 <= in.size();) {
      const std::uint32_t length = be32(in, at + 4);
      if (length > in.size() - at - 8) break;
      if (be32(in, at) == type && std::string(in.begin() + at + 8, in.begin() + at + 8 + length) == value) return true;
      at += 8 + length;
    }
  }
  return false;
}

TEST(VendorUnwrap, TypedImports) {
  const auto label = bytes_of("imported");
  const std::vector<std::uint8_t> wrapped(40, 0x5C);
  FakeTransport transport(status_reply(0));
  std::uint64_t handle = 0;
  key_access access;
  access.label = ByteSpan(label);
  unwrap_values rsa{.key_type = 0,
                    .mechanism = 4241,
                    .wrapped = ByteSpan(wrapped),
                    .vendor_number = 640,
                    .public_exponent = 65537,
                    .wrapping_key = 0x99};
  ASSERT_EQ(Qox2ImportKey(0x41000006, rsa, access, 1, &handle), 0u);
  ASSERT_EQ(transport.sent.size(), 1u);
  const auto& sent = transport.sent[0];
  EXPECT_EQ(sent.header.opcode, 226);
  EXPECT_EQ(be32(sent.body.input_bytes[0], 20), 4241u);
  EXPECT_EQ(be64(sent.body.input_bytes[0], 24), 0x99u);
  EXPECT_TRUE(sent_entry(sent, 0, "3\n"));
  EXPECT_TRUE(sent_entry(sent, 0x100, "0\n"));
  EXPECT_TRUE(sent_entry(sent, 0x122, std::string("\0\x01\0\x01", 4)));
  EXPECT_TRUE(sent_entry(sent, 0x80000000, "640\n"));
  EXPECT_TRUE(sent_entry(sent, 3, "imported"));
  EXPECT_FALSE(sent_entry(sent, 0x161, "40\n"));
  const auto& inputs = sent.body.input_bytes;
  EXPECT_NE(std::find(inputs.begin(), inputs.end(), std::vector<std::uint8_t>(8, 0)), inputs.end());
  EXPECT_NE(std::find(inputs.begin(), inputs.end(), wrapped), inputs.end());

  unwrap_values ec{.key_type = 3, .mechanism = 4241, .wrapped = ByteSpan(wrapped), .curve = 384};
  ASSERT_EQ(Qox2ImportKey(1, ec, access, 1, &handle), 0u);
  EXPECT_TRUE(sent_entry(transport.sent.at(1), 0x121, "384\n"));
  unwrap_values aes{.key_type = 31, .mechanism = 4241, .wrapped = ByteSpan(wrapped)};
  ASSERT_EQ(Qox2ImportKey(1, aes, access, 1, &handle), 0u);
  EXPECT_TRUE(sent_entry(transport.sent.at(2), 0, "4\n"));

  const auto reserved = bytes_of("Public");
  struct Case {
    const char* name;
    std::function<std::uint32_t()> call;
    std::uint32_t code;
  };
  const std::vector<Case> cases{
      // The typed entries send the constant IV with a mechanism whose IV
      // must be zero: the unwrap encoder refuses them.
      {"typed rsa", [&] { return Qox2ImportRSAPrivateKey(1, 9, ByteSpan(wrapped), ByteSpan(label), 640, 3, &handle); },
       codes::ERR_INVALID_INPUT_PARAMS},
      {"typed ec", [&] { return Qox2ImportECDSAPrivateKey(1, 9, ByteSpan(wrapped), ByteSpan(label), 384, &handle); },
       codes::ERR_INVALID_INPUT_PARAMS},
      {"des", [&] { return Qox2ImportSymmetricKey(1, 9, 19, ByteSpan(wrapped), ByteSpan(label), &handle); },
       codes::ERR_INVALID_INPUT_PARAMS},
      {"type above 31", [&] { return Qox2ImportSymmetricKey(1, 9, 32, ByteSpan(wrapped), ByteSpan(label), &handle); },
       codes::ERR_INVALID_INPUT_PARAMS},
      {"reserved label",
       [&] { return Qox2ImportSymmetricKey(1, 9, 31, ByteSpan(wrapped), ByteSpan(reserved), &handle); },
       codes::ERR_TRY_OTHER_LABEL},
      {"no wrapped key", [&] { return Qox2ImportSymmetricKey(1, 9, 31, std::nullopt, ByteSpan(label), &handle); },
       codes::ERR_INVALID_INPUT_PARAMS},
      {"no handle", [&] { return Qox2ImportSymmetricKey(1, 9, 31, ByteSpan(wrapped), ByteSpan(label), nullptr); },
       codes::ERR_INVALID_INPUT_PARAMS},
      {"mode 4",
       [&] {
         unwrap_values v{.key_type = 31, .mode = 4, .mechanism = 4241, .wrapped = ByteSpan(wrapped)};
         return Qox2ImportKey(1, v, access, 1, &handle);
       },
       codes::ERR_INVALID_INPUT_PARAMS},
      {"token 2",
       [&] {
         unwrap_values v{.key_type = 31, .mechanism = 4241, .wrapped = ByteSpan(wrapped)};
         return Qox2ImportKey(1, v, {}, 2, &handle);
       },
       codes::ERR_INVALID_INPUT_PARAMS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), c.code);
  }
  EXPECT_EQ(transport.sent.size(), 3u);

  unwrap_record record;
  record.args.m_value = 1;  // without a use-key value
  EXPECT_EQ(QoxUnwrap(&record), codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(QoxUnwrap(nullptr), codes::ERR_INVALID_INPUT_PARAMS);
}

}  // namespace
}  // namespace quillon::wire
