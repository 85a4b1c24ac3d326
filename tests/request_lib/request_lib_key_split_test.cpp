#include "request_lib/key_split.hpp"
#include "tests/request_lib/request_lib_transport.hpp"
#include "wire/return_values.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace quillon::request_lib {
namespace {

using testing::be32;
using testing::be64;
using testing::bytes_of;
using testing::FakeTransport;

// Answers with `count` share handles 0x100 + i.
FakeTransport::Reply shares_reply(std::uint32_t count) {
  return [count](request_lib::DirectCall& call) -> std::uint32_t {
    auto out = call.outputs[0];
    put_be32(out, 16, count);
    for (std::uint32_t i = 0; i < count && 24 + 8 * i + 8 <= out.size(); ++i) put_be64(out, 24 + 8 * i, 0x100 + i);
    return 0;
  };
}

split_record aes_split(const std::vector<std::uint8_t>& label, std::span<std::uint64_t> shares) {
  split_record r;
  r.flags = 15;
  r.session = 0x03000004;
  r.key_handle = 0x77;
  r.args.key_type = 31;
  r.args.value_length = 32;
  r.args.token = 1;
  r.args.user_count = 0;
  r.args.label = ByteSpan(label);
  r.share_count = static_cast<std::uint32_t>(shares.size());
  r.shares = shares;
  return r;
}

TEST(VendorKeySplit, Checks) {
  const auto label = bytes_of("split");
  const auto long_label = std::vector<std::uint8_t>(129, 's');
  std::array<std::uint64_t, 2> shares{};
  struct Case {
    const char* name;
    std::function<void(split_record&)> change;
    std::uint32_t code;
  };
  const std::vector<Case> cases{
      {"flags 15", [](split_record&) {}, 0},
      {"flags 11", [](split_record& r) { r.flags = 11; }, 0},
      {"flags 4", [](split_record& r) { r.flags = 4; }, codes::ERR_INVALID_INPUT_PARAMS},
      {"flags 16", [](split_record& r) { r.flags = 16; }, codes::ERR_INVALID_INPUT_PARAMS},
      {"aes of 20 bytes", [](split_record& r) { r.args.value_length = 20; }, codes::ERR_INVALID_INPUT_PARAMS},
      {"generic of 800", [](split_record& r) { r.args.key_type = 16, r.args.value_length = 800; }, 0},
      {"generic of 801", [](split_record& r) { r.args.key_type = 16, r.args.value_length = 801; },
       codes::ERR_INVALID_INPUT_PARAMS},
      {"long label", [&](split_record& r) { r.args.label = ByteSpan(long_label); }, codes::ERR_TRY_OTHER_LABEL},
      {"long id", [&](split_record& r) { r.args.id = ByteSpan(long_label); }, codes::ERR_INCORRECT_ARG_LENGTH},
      {"nine sessions", [](split_record& r) { r.args.session_count = 9; }, codes::ERR_INVALID_INPUT_PARAMS},
      {"users without ids", [](split_record& r) { r.args.user_count = 1; }, codes::ERR_INVALID_INPUT_PARAMS},
      {"reserved word", [](split_record& r) { r.must_be_zero = 1; }, codes::ERR_INVALID_INPUT_PARAMS},
      {"reserved field", [](split_record& r) { r.zero_b = 1; }, codes::ERR_INVALID_INPUT_PARAMS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTransport transport(shares_reply(2));
    split_record r = aes_split(label, shares);
    c.change(r);
    EXPECT_EQ(QoxSplitSecretKey(&r), c.code);
    EXPECT_EQ(transport.sent.size(), c.code == 0 ? 1u : 0u);
  }
  EXPECT_EQ(QoxSplitSecretKey(nullptr), codes::ERR_INVALID_INPUT_PARAMS);
}

TEST(VendorKeySplit, RequestAndShares) {
  const auto label = bytes_of("split");
  std::array<std::uint64_t, 3> shares{};
  FakeTransport transport(shares_reply(3));
  split_record r = aes_split(label, shares);
  ASSERT_EQ(QoxSplitSecretKey(&r), 0u);
  EXPECT_EQ(r.share_count, 3u);
  EXPECT_EQ(shares, (std::array<std::uint64_t, 3>{0x100, 0x101, 0x102}));
  const auto& sent = transport.sent.at(0);
  EXPECT_EQ(sent.header.opcode, 24);
  const auto& block = sent.body.input_bytes[0];
  ASSERT_EQ(block.size(), 448u);
  EXPECT_EQ(be32(block, 12), 0x03000004u);
  EXPECT_EQ(be32(block, 16), 0x400u);
  EXPECT_EQ(be32(block, 24), 3u);
  EXPECT_EQ(be64(block, 32), 0x77u);
  EXPECT_EQ(be32(sent.body.input_bytes[1], 4), r.built.count);
  EXPECT_EQ(sent.body.input_bytes[2], r.built.bytes);
  EXPECT_EQ(sent.body.output_sizes(), (std::vector<std::uint16_t>{424}));

  // More shares than the caller has room for.
  FakeTransport many(shares_reply(4));
  split_record small = aes_split(label, shares);
  EXPECT_EQ(QoxSplitSecretKey(&small), codes::ERR_BUFFER_TOO_SMALL);

  // A session key's attested shares carry bit 41.
  FakeTransport attesting(shares_reply(3));
  std::vector<std::uint8_t> attestation(424 + 256);
  for (std::size_t i = 0; i < 6; ++i) put_be64(attestation, 8 * i, 0x10 + i);
  split_record attested = aes_split(label, shares);
  attested.args.token = 0;
  attested.attestation = 1;
  attested.attestation_output = std::span<std::uint8_t>(attestation);
  EXPECT_EQ(QoxSplitSecretKey(&attested), 0u);
  EXPECT_EQ(be64(attestation, 16), 0x12u);
  EXPECT_EQ(be64(attestation, 24), 0x13u | (1ULL << 41));
  EXPECT_EQ(be64(attestation, 40), 0x15u | (1ULL << 41));
  EXPECT_EQ(be64(attestation, 48), 0u);
  EXPECT_EQ(attesting.sent.at(0).body.output_sizes(), (std::vector<std::uint16_t>{424, 256}));
  std::vector<std::uint8_t> short_attestation(424 + 255);
  attested.attestation_output = std::span<std::uint8_t>(short_attestation);
  EXPECT_EQ(QoxSplitSecretKeyWithTemplate(&attested), codes::ERR_BUFFER_TOO_SMALL);

  EXPECT_EQ(is_token_template(std::nullopt), 1);
}

}  // namespace
}  // namespace quillon::request_lib
