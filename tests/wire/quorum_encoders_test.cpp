#include "tests/wire/request_body.hpp"
#include "wire/encoders/policy.hpp"
#include "wire/encoders/quorum.hpp"
#include "wire/encoders/trust_anchor.hpp"
#include "wire/return_values.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace quillon::wire {
namespace {

using testing::be32;
using testing::code_of;
using testing::decode_body;
using testing::encode;

mofn_approval approval(std::string name) {
  return mofn_approval::try_from_quorum_signature(
             core::QuorumSignature{std::move(name), core::Role::CryptoUser(), std::vector<std::uint8_t>(256, 0x11)})
      .value();
}

TEST(MofnApproval, FromQuorumSignature) {
  auto a = approval("alice");
  auto record = a.to_bytes();
  std::vector<std::uint8_t> head(record.begin(), record.begin() + 33);
  std::vector<std::uint8_t> expected{0x01, 'a', 'l', 'i', 'c', 'e'};
  expected.resize(33, 0);
  EXPECT_EQ(head, expected);
  EXPECT_EQ(record[33], 0x11);
  EXPECT_EQ(record[288], 0x11);

  struct RoleCase {
    core::Role role;
    std::uint8_t user_type;
  };
  for (const auto& c : {RoleCase{core::Role::Admin(), 2}, RoleCase{core::Role::CryptoUser(), 1},
                        RoleCase{core::Role::UnactivatedAdmin(), 6}}) {
    auto r = mofn_approval::try_from_quorum_signature({"u", c.role, std::vector<std::uint8_t>(256, 0)});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->user_type, c.user_type);
  }

  using E = core::ApproveQuorumTokenError;
  auto internal =
      mofn_approval::try_from_quorum_signature({"u", core::Role::Internal("3"), std::vector<std::uint8_t>(256)});
  ASSERT_FALSE(internal);
  EXPECT_TRUE(internal.error().is<E::InvalidRole>());
  EXPECT_NE(internal.error().to_string().find("Internal(3)"), std::string::npos);

  auto short_sig = mofn_approval::try_from_quorum_signature({"u", core::Role::Admin(), std::vector<std::uint8_t>(255)});
  ASSERT_FALSE(short_sig);
  EXPECT_TRUE(short_sig.error().is<E::InvalidSignatureLength>());

  auto long_name = mofn_approval::try_from_quorum_signature(
      {std::string(32, 'n'), core::Role::Admin(), std::vector<std::uint8_t>(256)});
  ASSERT_FALSE(long_name.has_value());
  EXPECT_EQ(long_name.error().to_string(), "Invalid username length: 32. Maximum allowed length is: 31.");
  EXPECT_TRUE(mofn_approval::try_from_quorum_signature(
      {std::string(31, 'n'), core::Role::Admin(), std::vector<std::uint8_t>(256)}));
  auto nul = mofn_approval::try_from_quorum_signature(
      {std::string("a\0b", 3), core::Role::Admin(), std::vector<std::uint8_t>(256)});
  ASSERT_FALSE(nul.has_value());
  EXPECT_TRUE(nul.error().is<E::NullInUsername>());
}

TEST(QuorumEncoders, GetToken) {
  const std::uint32_t size = 80;
  auto name = std::vector<std::uint8_t>(31, 'g');
  auto request = encode([&](encoded_request* r) {
    return Qox2GetToken2(0x40000005, 5, 0x0102030405060708u, ByteSpan(name), ReplyBuffer::Given, &size, 0, r);
  });
  ASSERT_TRUE(request);
  auto body = decode_body(request->payload_slice());
  EXPECT_EQ(request->header().opcode, 218);
  EXPECT_EQ(request->header().session_handle, 5u);
  EXPECT_EQ(body.input_sizes(), (std::vector<std::uint16_t>{104}));
  EXPECT_EQ(body.output_sizes(), (std::vector<std::uint16_t>{16, 80}));
  EXPECT_EQ(body.param1, 104);
  EXPECT_EQ(body.param2, 96);
  EXPECT_EQ(body.key_handle, 0x0102030405060708u);
  const auto& in = body.input_bytes[0];
  EXPECT_EQ(in[26], 0);
  EXPECT_EQ(in[27], 5);
  EXPECT_EQ(testing::be64(in, 32), 0x0102030405060708u);
  EXPECT_EQ(in[56], 'g');
  EXPECT_EQ(in[86], 'g');
  EXPECT_EQ(in[87], 0);
  EXPECT_EQ(be32(in, 12), 0u);  // the session travels in the header only

  auto too_long = std::vector<std::uint8_t>(32, 'g');
  EXPECT_EQ(code_of([&](encoded_request* r) {
              return Qox2GetToken2(5, 5, 0, ByteSpan(too_long), ReplyBuffer::Given, &size, 0, r);
            }),
            codes::ERR_INVALID_STRING_OP);
  EXPECT_EQ(code_of([&](encoded_request* r) {
              return Qox2GetToken2(5, 5, 0, ByteSpan(name), ReplyBuffer::Given, nullptr, 0, r);
            }),
            codes::ERR_INVALID_INPUT_PARAMS);
}

TEST(QuorumEncoders, ApproveOneTokenWithThreeSignatures) {
  const std::vector<std::uint8_t> token(80, 0x77);
  const std::vector<mofn_approval> approvals{approval("a"), approval("b"), approval("c")};
  auto request = encode([&](encoded_request* r) {
    return Qox2ApproveToken3(7, std::nullopt, 1, ByteSpan(token), 3, std::span(approvals), ReplyBuffer::Given, r);
  });
  ASSERT_TRUE(request);
  auto body = decode_body(request->payload_slice());
  EXPECT_EQ(request->header().opcode, 219);
  EXPECT_EQ(body.input_sizes(), (std::vector<std::uint16_t>{112, 80, 867}));
  EXPECT_EQ(body.param1, 1059);
  EXPECT_EQ(body.output_sizes(), (std::vector<std::uint16_t>{24, 12}));
  EXPECT_EQ(body.param2, 36);
  const auto& head = body.input_bytes[0];
  EXPECT_EQ(be32(head, 8), 3u);
  EXPECT_EQ(be32(head, 12), 7u);
  EXPECT_EQ(head[105], 1);
  EXPECT_EQ(head[107], 3);
  EXPECT_EQ(body.input_bytes[2][289], 1);  // second approval's user type
  EXPECT_EQ(body.input_bytes[2][290], 'b');

  auto with_record = encode([&](encoded_request* r) {
    return Qox2ApproveToken3(7, ByteSpan(token), 1, ByteSpan(token), 3, std::span(approvals), ReplyBuffer::Given, r);
  });
  ASSERT_TRUE(with_record.has_value());
  EXPECT_EQ(be32(decode_body(with_record->payload_slice()).input_bytes[0], 8), 2u);
  EXPECT_EQ(decode_body(with_record->payload_slice()).input_bytes[0][24], 0x77);

  EXPECT_EQ(code_of([&](encoded_request* r) {
              return Qox2ApproveToken3(7, std::nullopt, 1, ByteSpan(token), 3, std::span(approvals),
                                       ReplyBuffer::Absent, r);
            }),
            codes::RET_INVALID_INPUT);
}

TEST(QuorumEncoders, ListAndDeleteTokens) {
  const std::uint32_t size = 800, count = 0;
  auto listed = encode([&](encoded_request* r) { return Qox2ListTokens4(3, 4, ReplyBuffer::Given, &size, &count, r); });
  ASSERT_TRUE(listed);
  auto list_body = decode_body(listed->payload_slice());
  EXPECT_EQ(listed->header().opcode, 220);
  EXPECT_EQ(be32(list_body.input_bytes[0], 12), 3u);
  EXPECT_EQ(be32(list_body.input_bytes[0], 20), 4u);
  EXPECT_EQ(list_body.output_sizes(), (std::vector<std::uint16_t>{20, 800}));
  EXPECT_EQ(code_of([&](encoded_request* r) { return Qox2ListTokens4(3, 4, ReplyBuffer::Given, &size, nullptr, r); }),
            codes::RET_INVALID_INPUT);

  auto no_data = encode([](encoded_request* r) { return Qox2DeleteToken2(1, std::nullopt, 4, r); });
  ASSERT_TRUE(no_data.has_value());
  auto no_data_body = decode_body(no_data->payload_slice());
  EXPECT_EQ(no_data->header().opcode, 222);
  EXPECT_EQ(no_data_body.input_count, 2);
  EXPECT_EQ(no_data_body.param1, 24);
  EXPECT_EQ(be32(no_data_body.input_bytes[0], 8), 4u);

  std::vector<std::uint8_t> records(160, 0);
  for (int i = 8; i < 16; ++i) records[i] = static_cast<std::uint8_t>(i);
  auto with_data = encode([&](encoded_request* r) { return Qox2DeleteToken2(1, ByteSpan(records), 8, r); });
  ASSERT_TRUE(with_data.has_value());
  auto with_body = decode_body(with_data->payload_slice());
  EXPECT_EQ(with_body.input_count, 3);
  EXPECT_EQ(with_body.param1, 184);
  EXPECT_EQ(std::vector<std::uint8_t>(with_body.input_bytes[0].begin() + 16, with_body.input_bytes[0].end()),
            (std::vector<std::uint8_t>{0xA0, 0, 0, 0}));
  EXPECT_EQ(with_body.key_handle, 0x08090A0B0C0D0E0Fu);

  for (std::uint32_t selector : {1u, 3u, 16u}) {
    EXPECT_EQ(code_of([&](encoded_request* r) { return Qox2DeleteToken2(1, std::nullopt, selector, r); }),
              codes::RET_INVALID_INPUT);
  }
}

TEST(QuorumEncoders, TokenTimeouts) {
  auto set = encode([](encoded_request* r) { return Qox2SetTokenTimeout2(1, 0, 300, 8, r); });
  ASSERT_TRUE(set);
  auto body = decode_body(set->payload_slice());
  EXPECT_EQ(set->header().opcode, 224);
  const auto& in = body.input_bytes[0];
  EXPECT_EQ(be32(in, 8), 3u);
  EXPECT_EQ(be32(in, 16), 8u);
  EXPECT_EQ(be32(in, 20), 0u);
  EXPECT_EQ(be32(in, 24), 300u);
  EXPECT_EQ(body.output_sizes(), (std::vector<std::uint16_t>{24}));
  EXPECT_EQ(code_of([](encoded_request* r) { return Qox2SetTokenTimeout2(1, -1, 0, 4, r); }), codes::RET_INVALID_INPUT);
  EXPECT_EQ(code_of([](encoded_request* r) { return Qox2SetTokenTimeout2(1, 0, -1, 8, r); }), codes::RET_INVALID_INPUT);
  EXPECT_EQ(code_of([](encoded_request* r) { return Qox2SetTokenTimeout2(1, -1, 0, 8, r); }), 0u);

  const std::uint32_t a = 0, b = 0;
  auto get = encode([&](encoded_request* r) { return Qox2GetTokenTimeout2(1, &a, &b, r); });
  ASSERT_TRUE(get.has_value());
  EXPECT_EQ(be32(decode_body(get->payload_slice()).input_bytes[0], 8), 1u);
  EXPECT_EQ(decode_body(get->payload_slice()).param1, 28);
  EXPECT_EQ(code_of([&](encoded_request* r) { return Qox2GetTokenTimeout2(1, &a, nullptr, r); }),
            codes::RET_INVALID_INPUT);
}

TEST(QuorumEncoders, MValues) {
  auto get = encode([](encoded_request* r) { return Qox2GetMValue(1, 3, r); });
  ASSERT_TRUE(get.has_value());
  EXPECT_EQ(get->header().opcode, 163);
  EXPECT_EQ(be32(decode_body(get->payload_slice()).input_bytes[0], 16), 3u);
  auto set = encode([](encoded_request* r) { return Qox2SetMValue(1, 3, 2, r); });
  ASSERT_TRUE(set.has_value());
  auto body = decode_body(set->payload_slice());
  EXPECT_EQ(set->header().opcode, 164);
  EXPECT_EQ(be32(body.input_bytes[0], 0), 2u);
  EXPECT_EQ(be32(body.input_bytes[0], 16), 3u);
  EXPECT_EQ(body.param1, 20);
  EXPECT_EQ(body.param2, 16);
}

TEST(PolicyEncoders, GetAndSet) {
  GetPolicySetArguments get_args{9, 0, 256, ReplyBuffer::Given};
  auto get = encode([&](encoded_request* r) { return Qox2GetPolicySet(&get_args, r); });
  ASSERT_TRUE(get);
  auto get_body = decode_body(get->payload_slice());
  EXPECT_EQ(get->header().opcode, 114);
  EXPECT_EQ(get->header().session_handle, 9u);
  EXPECT_TRUE(get_body.inputs.empty());
  EXPECT_EQ(get_body.output_sizes(), (std::vector<std::uint16_t>{8, 256}));
  EXPECT_EQ(get_body.param1, 0);
  EXPECT_EQ(get_body.param2, 264);
  EXPECT_EQ(get_body.output_length, 264);

  const std::vector<std::uint8_t> data{1, 2, 3};
  PolicyBlob blob{0x11, data};
  SetPolicyArguments set_args{9, &blob};
  auto set = encode([&](encoded_request* r) { return Qox2SetPolicy(&set_args, r); });
  ASSERT_TRUE(set);
  auto set_body = decode_body(set->payload_slice());
  EXPECT_EQ(set->header().opcode, 113);
  EXPECT_EQ(set_body.input_sizes(), (std::vector<std::uint16_t>{72, 3}));
  EXPECT_EQ(be32(set_body.input_bytes[0], 64), 0x11u);
  EXPECT_EQ(be32(set_body.input_bytes[0], 68), 3u);
  EXPECT_TRUE(set_body.outputs.empty());
  EXPECT_EQ(set_body.param1, 0);
  EXPECT_EQ(set_body.param2, 0);
  EXPECT_EQ(set_body.input_length, 75);
}

TEST(TrustAnchorEncoders, StoreRemoveGet) {
  const std::vector<std::uint8_t> cert(300, 0x30);
  auto stored = encode([&](encoded_request* r) { return Qox2StoreCert2(1, 128, cert, 2, 1, r); });
  ASSERT_TRUE(stored);
  auto body = decode_body(stored->payload_slice());
  EXPECT_EQ(stored->header().opcode, 2);
  EXPECT_EQ(stored->header().msg_type, 0x58);
  EXPECT_EQ(body.sub_type, 9);
  EXPECT_EQ(body.input_bytes[0], (std::vector<std::uint8_t>{0, 0, 0, 8}));
  EXPECT_EQ(body.input_bytes[1], (std::vector<std::uint8_t>{0, 0, 0, 2, 0, 0, 0, 1}));
  EXPECT_EQ(body.input_bytes[2], cert);
  EXPECT_TRUE(body.outputs.empty());
  EXPECT_EQ(body.param1, 0);
  EXPECT_EQ(body.param2, 128);
  EXPECT_EQ(body.input_length, 312);
  EXPECT_EQ(code_of([&](encoded_request* r) { return Qox2StoreCert2(1, 128, cert, 3, 1, r); }),
            codes::RET_INVALID_INPUT);
  EXPECT_EQ(code_of([&](encoded_request* r) { return Qox2StoreCert2(1, 128, cert, 1, 0, r); }),
            codes::RET_INVALID_INPUT);
  EXPECT_EQ(code_of([&](encoded_request* r) { return Qox2StoreCert2(1, 64, cert, 1, 1, r); }),
            codes::RET_INVALID_INPUT);

  auto removed = encode([](encoded_request* r) { return Qox2RemoveCert(1, 128, 1, r); });
  ASSERT_TRUE(removed.has_value());
  auto removed_body = decode_body(removed->payload_slice());
  EXPECT_EQ(removed->header().opcode, 9);
  EXPECT_EQ(removed_body.input_bytes[1], (std::vector<std::uint8_t>{0, 0, 0, 1, 0, 0, 0, 0}));
  EXPECT_EQ(removed_body.input_length, 12);

  const std::uint32_t size = 4096, result = 0;
  auto got = encode([&](encoded_request* r) { return Qox2GetCert2(1, 128, ReplyBuffer::Given, &size, 2, &result, r); });
  ASSERT_TRUE(got.has_value());
  auto got_body = decode_body(got->payload_slice());
  EXPECT_EQ(got->header().opcode, 4);
  EXPECT_EQ(got_body.output_sizes(), (std::vector<std::uint16_t>{4, 4, 4096}));
  EXPECT_EQ(got_body.output_length, 4104);
  EXPECT_EQ(got_body.param2, 128);
  EXPECT_EQ(
      code_of([&](encoded_request* r) { return Qox2GetCert2(1, 128, ReplyBuffer::Absent, &size, 2, &result, r); }),
      codes::ERR_INVALID_ARGUMENTS);
  EXPECT_EQ(code_of([&](encoded_request* r) { return Qox2GetCert2(1, 128, ReplyBuffer::Given, &size, 2, nullptr, r); }),
            codes::RET_INVALID_INPUT);
}

TEST(TrustAnchorEncoders, OtherCertificateClasses) {
  const std::vector<std::uint8_t> cert(100, 0x30);
  const std::uint32_t size = 512, result = 0;
  auto stored = encode([&](encoded_request* r) { return Qox2StoreCert2(1, 8, cert, 0, 0, r); });
  ASSERT_TRUE(stored);
  EXPECT_EQ(decode_body(stored->payload_slice()).param2, 8);
  auto got =
      encode([&](encoded_request* r) { return Qox2GetCertCommon(1, 2, ReplyBuffer::Given, &size, 0, nullptr, 2, r); });
  ASSERT_TRUE(got);
  EXPECT_EQ(decode_body(got->payload_slice()).param1, 2);
  EXPECT_EQ(decode_body(got->payload_slice()).param2, 2);
  struct Case {
    const char* name;
    std::function<std::uint32_t(encoded_request*)> call;
  };
  const std::vector<Case> refused{
      {"store a class without a store", [&](auto r) { return Qox2StoreCert2(1, 16, cert, 0, 0, r); }},
      {"store with a slot", [&](auto r) { return Qox2StoreCert2(1, 8, cert, 1, 0, r); }},
      {"store with a version", [&](auto r) { return Qox2StoreCert2(1, 8, cert, 0, 1, r); }},
      {"read flag bit 1 off class 2",
       [&](auto r) { return Qox2GetCertCommon(1, 4, ReplyBuffer::Given, &size, 0, nullptr, 2, r); }},
      {"read with a result pointer",
       [&](auto r) { return Qox2GetCertCommon(1, 1, ReplyBuffer::Given, &size, 0, &result, 0, r); }},
      {"read a trust anchor with flag bit 1",
       [&](auto r) { return Qox2GetCertCommon(1, 128, ReplyBuffer::Given, &size, 1, &result, 2, r); }},
      {"read class 3", [&](auto r) { return Qox2GetCertCommon(1, 3, ReplyBuffer::Given, &size, 0, nullptr, 0, r); }},
  };
  for (const auto& c : refused) EXPECT_EQ(code_of(c.call), codes::RET_INVALID_INPUT) << c.name;
}

// Whole packet heads of the quorum, policy and trust-anchor encoders, worked
// out by hand from their layouts.
TEST(QuorumPolicyAndTrustAnchorEncoders, WholePacketHeads) {
  static const std::uint32_t first = 0, second = 0, cert_buffer_size = 2048, result = 0;
  static const std::vector<std::uint8_t> policy_data{1, 2, 3, 4};
  static const PolicyBlob blob{7, ByteSpan(policy_data)};
  const testing::PacketHeadGolden goldens[] = {
      {"get token timeouts", [](encoded_request* r) { return Qox2GetTokenTimeout2(0x40000003, &first, &second, r); },
       "00000000 00000000 03000000 00000000 5000 1800 e000 0000 0000000000000000 ffffffffffffffff 0000000000000000 "
       "56 00 00 00 00 00 00 00",
       "00 01 01 00 1c00 1800 1c00 1800 0000 0000 00000000 78000000 0000000000000000 0000000000000000"},
      {"set M value", [](encoded_request* r) { return Qox2SetMValue(0x80000009, 5, 2, r); },
       "00000000 00000000 09000000 00000000 4800 1000 a400 0000 0000000000000000 ffffffffffffffff 0000000000000000 "
       "56 00 00 00 00 00 00 00",
       "00 01 01 00 1400 1000 1400 1000 0000 0000 00000000 78000000 0000000000000000 0000000000000000"},
      {"list policies",
       [](encoded_request* r) {
         const GetPolicySetArguments arguments{0x40000004, 0, 100, ReplyBuffer::Given};
         return Qox2GetPolicySet(&arguments, r);
       },
       "00000000 00000000 04000000 00000000 3400 6c00 7200 0000 0000000000000000 ffffffffffffffff 0000000000000000 "
       "56 00 00 00 00 00 00 00",
       "00 00 02 00 0000 6c00 0000 6c00 0000 0000 00000000 78000000 0000000000000000 0000000000000000"},
      {"set policy",
       [](encoded_request* r) {
         const SetPolicyArguments arguments{0x40000004, &blob};
         return Qox2SetPolicy(&arguments, r);
       },
       "00000000 00000000 04000000 00000000 8000 0000 7100 0000 0000000000000000 ffffffffffffffff 0000000000000000 "
       "56 00 00 00 00 00 00 00",
       "00 02 00 00 0000 0000 4c00 0000 0000 0000 00000000 78000000 0000000000000000 0000000000000000"},
      {"remove trust anchor", [](encoded_request* r) { return Qox2RemoveCert(0x40000001, 128, 1, r); },
       "00000000 00000000 01000000 00000000 4000 0000 0900 0000 0000000000000000 ffffffffffffffff 0000000000000000 "
       "58 00 00 00 00 00 00 00",
       "00 02 00 00 0000 8000 0c00 0000 0900 0000 00000000 78000000 0000000000000000 0000000000000000"},
      {"read trust anchor",
       [](encoded_request* r) {
         return Qox2GetCert2(0x40000001, 128, ReplyBuffer::Given, &cert_buffer_size, 2, &result, r);
       },
       "00000000 00000000 01000000 00000000 5200 0808 0400 0000 0000000000000000 ffffffffffffffff 0000000000000000 "
       "58 00 00 00 00 00 00 00",
       "00 02 03 00 0000 8000 0c00 0808 0900 0000 00000000 78000000 0000000000000000 0000000000000000"},
  };
  testing::expect_packet_heads(goldens);
}

}  // namespace
}  // namespace quillon::wire
