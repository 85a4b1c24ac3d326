/*
 * Checks how quorum tokens are fetched, approved, listed and deleted, using requests and replies
 * compared byte by byte. The helpers stack up: token_record() builds one 80-byte record,
 * token_info() adds the approvers, and opcode_reply() puts such bytes into a reply with a chosen
 * opcode and status. The decoders look at the status, the opcode where the command checks it, the
 * code in the sub-header and then the data. Approving and listing each still read the data under
 * one particular failing status, 213 and 183. The tests share no state, so their order doesn't
 * matter.
 */
#include "wire/commands/quorum_token.hpp"

#include "tests/wire/commands/reply_fixture.hpp"

#include <gtest/gtest.h>

namespace quillon::wire {
namespace {

using namespace wire::testing;
using list_tokens::Token;
using list_tokens::TokenInfo;

// The parts add up to 2 + 2 + 4 + 8 + 16 + 32 + 8 + 8 = 80 bytes, the size that the commands
// multiply and divide by. The leading constants have different bytes throughout, so a swapped byte
// order is noticed. The user name is copied into 32 zeroed bytes without a length check and must
// not be longer than that.
ByteVec token_record(std::uint16_t service, std::string_view user, std::uint64_t approval_timeout,
                     std::uint64_t operation_timeout, std::uint8_t marker = 0x33) {
  ByteVec name(32, 0);
  std::copy(user.begin(), user.end(), name.begin());
  return concat({be16(0x0102), be16(service), be32(0x03040506), be64(0x0708090A0B0C0D0E), ByteVec(16, marker), name,
                 be64(approval_timeout), be64(operation_timeout)});
}

// Appends the approver count, one more 16-bit word and 32 bytes for each name. An entry is thus 84
// bytes without approvers and 148 with two. The count comes from the vector, so it always agrees
// with the names that follow.
ByteVec token_info(std::uint16_t service, std::vector<std::string_view> approvers) {
  ByteVec out = concat(
      {token_record(service, "owner", 0, 600), be16(static_cast<std::uint16_t>(approvers.size())), be16(0xBEEF)});
  for (auto approver : approvers) {
    ByteVec name(32, 0);
    std::copy(approver.begin(), approver.end(), name.begin());
    out = concat({out, name});
  }
  return out;
}

ByteVec token_request_inputs(const HsmRequest& request) {
  auto inputs = body_inputs(request.payload_slice());
  return ByteVec(inputs.begin(), inputs.end());
}

// The accepted values run from 0 to 10. The neighbours -1 and 11 give no value instead of a
// service outside the enum.
TEST(Service, FromI64KnowsTheElevenServices) {
  EXPECT_EQ(service_from_i64(10), Service::SERVICE_USER_MGMT_EXTENDED);
  EXPECT_EQ(service_from_i64(0), Service::SERVICE_AUDIT_MGMT);
  EXPECT_EQ(service_from_i64(11), std::nullopt);
  EXPECT_EQ(service_from_i64(-1), std::nullopt);
  EXPECT_EQ(service_name(Service::SERVICE_SM_MGMT), "SERVICE_SM_MGMT");
}

// The record has two timeout fields but the token has one: it takes whichever is non-zero, or 0
// when both are zero. So 600 and 0 give 600, and 0 and 30 give 30. Reading moves the reader by
// exactly 80 bytes, which lets records be read in a row.
TEST(Token, DecodesTheRecordAndItsTimeout) {
  struct Case {
    std::uint64_t approval;
    std::uint64_t operation;
    std::int64_t timeout;
  };
  for (auto c : {Case{0, 0, 0}, Case{600, 0, 600}, Case{0, 30, 30}}) {
    auto bytes = token_record(3, "Bob", c.approval, c.operation);
    support::ByteReader reader(bytes);
    auto token = Token::read(reader);
    ASSERT_TRUE(token);
    EXPECT_EQ(token->timeout.count(), c.timeout);
    EXPECT_EQ(token->service, Service::SERVICE_USER_MGMT);
    EXPECT_EQ(token->token_prefix, 0x0102);
    EXPECT_EQ(token->token_word, 0x03040506u);
    EXPECT_EQ(token->token_value, 0x0708090A0B0C0D0Eu);
    EXPECT_EQ(token->username.to_string(), "Bob");
    EXPECT_EQ(reader.position(), 80u);
  }
}

// The second case has two timeouts and the unknown service 12, and it reports the timeouts, which
// fixes the order of those two checks. Service 12 is named only once the timeouts are acceptable.
// A record one byte short fails as too short.
TEST(Token, RefusesTwoTimeoutsThenUnknownServices) {
  struct Case {
    ByteVec bytes;
    std::string text;
  };
  for (const auto& c :
       {Case{token_record(3, "b", 1, 2),
             "Found an unexpected value when converting types: Both approval and operation timeouts are "
             "non-zero"},
        Case{token_record(12, "b", 1, 2),
             "Found an unexpected value when converting types: Both approval and operation timeouts are "
             "non-zero"},
        Case{token_record(12, "b", 0, 0), "Invalid numerical value of 12 for enum Service"},
        Case{ByteVec(79, 0), "Slice too short for given variable length type"}}) {
    support::ByteReader reader(c.bytes);
    auto token = Token::read(reader);
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().to_string(), c.text);
  }
  list_tokens::TokenConversionError error(list_tokens::TokenConversionError::MultipleNonZeroTimeouts);
  EXPECT_TRUE(error.error_cause());
  EXPECT_FALSE(error.retryable());
}

// The first entry ends at 80 + 4 + 2 * 32 = 148, and the second starts there with no padding.
// Since entries differ in length, a wrong approver count would shift everything after it.
TEST(TokenInfo, EntriesFollowOneAnother) {
  auto bytes = concat({token_info(1, {"a", "b"}), token_info(2, {})});
  support::ByteReader reader(bytes);
  auto first = TokenInfo::read(reader);
  ASSERT_TRUE(first);
  EXPECT_EQ(reader.position(), 148u);
  EXPECT_EQ(first->approver_count, 2);
  EXPECT_EQ(first->token_info_word, 0xBEEF);
  ASSERT_EQ(first->approvers.size(), 2u);
  EXPECT_EQ(first->approvers[1].to_string(), "b");
  auto second = TokenInfo::read(reader);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->token.service, Service::SERVICE_CLONING);
  EXPECT_TRUE(second->approvers.empty());
}

// The 96 bytes asked for are the 16-byte sub-header and one 80-byte record. The name starts at
// offset 56 and is followed by a zero byte.
TEST(GetToken, RequestNamesServiceTargetAndUser) {
  auto request = get_token::create_request(0x40000004, 5, Username::try_from("alice").value(), 0x1122334455667788);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->header().opcode, 218);
  EXPECT_EQ(request->header().out_len, 96);
  const auto inputs = token_request_inputs(*request);
  ASSERT_EQ(inputs.size(), 104u);
  EXPECT_EQ(get_be16(inputs, 26), 5);
  EXPECT_EQ(get_be64(inputs, 32), 0x1122334455667788u);
  EXPECT_EQ(ByteVec(inputs.begin() + 56, inputs.begin() + 62), hex("61 6C 69 63 65 00"));
}

// The record is returned as raw bytes, not as a decoded Token, and its length must be exactly 80:
// one byte more is refused just like one byte less.
TEST(GetToken, ReplyIsExactlyOneRecord) {
  const auto record = token_record(3, "b", 0, 0);
  auto token = get_token::process_response(reply(0, concat({sub_header(0), record})));
  ASSERT_TRUE(token);
  EXPECT_EQ(ByteVec(token->begin(), token->end()), record);

  for (std::size_t length : {79u, 81u}) {
    quillon::testing::LogCapture logs;
    auto bad = get_token::process_response(reply(0, concat({sub_header(0), zeros(length)})));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), FirmwareErrorKind::HsmResponseProcessing);
    EXPECT_TRUE(logs.contains(
        log::Level::Error,
        "Bad payload length when attempting to deserialize token data, expected: 80, found " + std::to_string(length)));
  }
  // Here code 213 fails the call although a complete record follows. Approving treats a status of
  // 213 differently, as tested below.
  auto quorum_failed = get_token::process_response(reply(0, concat({sub_header(213), record})));
  ASSERT_FALSE(quorum_failed.has_value());
  EXPECT_EQ(quorum_failed.error(), FirmwareErrorKind::QuorumFailed);
}

// Value-initialises n approvals, so the fields other than user_type start out as zero.
std::vector<mofn_approval> approvals(std::size_t n) {
  std::vector<mofn_approval> out(n);
  for (auto& a : out) a.user_type = 2;
  return out;
}

// The token count is derived from the data: 160 / 80 = 2. The inputs are 112 fixed bytes, then the
// tokens, then 289 bytes for each approval. The reply size is 24 bytes for the sub-header and two
// counts, plus a 4-byte result for each of the two tokens.
TEST(ApproveToken, RequestCountsTokensAndApprovals) {
  auto request = approve_token::create_request(1, ByteVec(160, 0x44), approvals(2));
  ASSERT_TRUE(request);
  EXPECT_EQ(request->header().opcode, 219);
  const auto inputs = token_request_inputs(*request);
  ASSERT_EQ(inputs.size(), 112u + 160 + 2 * 289);
  EXPECT_EQ(get_be16(inputs, 104), 2);
  EXPECT_EQ(get_be16(inputs, 106), 2);
  EXPECT_EQ(request->header().out_len, 24 + 8);
}

// Both counts travel as 16-bit fields, so 65535 is the limit for each. Token data of 80 * 65536 =
// 5242880 bytes is a proper multiple but one token too many. Empty token data is refused as well,
// although 0 is a multiple of 80.
TEST(ApproveToken, RefusesBadTokenDataAndApprovalCounts) {
  struct Case {
    std::size_t token_bytes;
    std::size_t approval_count;
    std::string text;
  };
  for (const auto& c :
       {Case{150, 1,
             "Approval data size invalid: 150 bytes. Expected a multiple of 80 bytes up to a max of 65535 tokens"},
        Case{0, 1, "Approval data size invalid: 0 bytes. Expected a multiple of 80 bytes up to a max of 65535 tokens"},
        Case{80 * 65536, 1,
             "Approval data size invalid: 5242880 bytes. Expected a multiple of 80 bytes up to a max of 65535 tokens"},
        Case{80, 0, "No approvals present"},
        Case{80, 65536, "Too many token approvals provided in single approve request."}}) {
    auto request = approve_token::create_request(1, ByteVec(c.token_bytes, 0), approvals(c.approval_count));
    ASSERT_FALSE(request);
    EXPECT_EQ(request.error().to_string(), c.text);
    EXPECT_FALSE(request.error().error_cause());
  }
}

// Approving and listing compare the reply's opcode with their own, so these tests must set it
// explicitly.
HsmResponse opcode_reply(std::uint16_t opcode, std::uint32_t status, ByteVec payload) {
  return reply({.status = status, .opcode = opcode}, std::move(payload));
}

// With status 213 the caller still gets the counts and one result for each token: code 0 becomes a
// success and 213 an error within the list. The expected number of results is passed in, because
// the reply carries no count of them.
TEST(ApproveToken, QuorumFailedRepliesAreStillRead) {
  auto result = approve_token::process_response(
      opcode_reply(219, 213, concat({sub_header(0), be32(3), be32(1), be32(0), be32(213)})), 2);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->required_count, 3u);
  EXPECT_EQ(result->approved_count, 1u);
  ASSERT_EQ(result->results.size(), 2u);
  EXPECT_TRUE(result->results[0]);
  ASSERT_FALSE(result->results[1].has_value());
  EXPECT_EQ(result->results[1].error(), FirmwareErrorKind::QuorumFailed);
}

TEST(ApproveToken, MalformedOrFailingRepliesAreFirmwareErrors) {
  const ByteVec good = concat({sub_header(0), be32(1), be32(1), be32(0)});
  struct Case {
    HsmResponse response;
    FirmwareError error;
  };
  // The first case shows that the opcode is compared under status 213 too, since 220 gives a
  // processing error and not QuorumFailed. Status 161 fails despite a readable payload. The fourth
  // case lacks the single expected result word, and the last fails through its sub-header code.
  const std::vector<Case> cases{
      {opcode_reply(220, 213, good), FirmwareError(FirmwareErrorKind::HsmResponseProcessing)},
      {opcode_reply(220, 0, good), FirmwareError(FirmwareErrorKind::HsmResponseProcessing)},
      {opcode_reply(219, 161, good), FirmwareError(FirmwareErrorKind::OfficerNotLoggedIn)},
      {opcode_reply(219, 0, concat({sub_header(0), be32(1), be32(1)})),
       FirmwareError(FirmwareErrorKind::HsmResponseProcessing)},
      {opcode_reply(219, 0, zeros(10)), FirmwareError(FirmwareErrorKind::HsmResponseProcessing)},
      {opcode_reply(219, 0, concat({sub_header(211), be32(1), be32(1), be32(0)})),
       FirmwareError(FirmwareErrorKind::InvalidQuorumUser)},
  };
  for (const auto& c : cases) {
    auto result = approve_token::process_response(c.response, 1);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
  }
}

// 10200 bytes for thirty entries is 340 each, which equals 84 + 8 * 32, an entry with eight
// approvers. The 20 bytes before them are the sub-header and the entry count. The session handle
// also appears in the inputs, at offset 12, again without its top bits.
TEST(ListTokens, RequestAsksForThirtyEntries) {
  auto request = list_tokens::create_request(0x40000009, 12);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->header().opcode, 220);
  EXPECT_EQ(request->header().out_len, 20 + 10200);
  EXPECT_EQ(token_request_inputs(*request), concat({zeros(12), hex("00 00 00 09"), zeros(4), be32(12)}));
}

TEST(ListTokens, SuccessfulReplyIsReadWhole) {
  auto tokens = list_tokens::process_response(
      opcode_reply(220, 0, concat({sub_header(0), be32(2), token_info(1, {"a", "b"}), token_info(2, {"c"})})));
  ASSERT_TRUE(tokens);
  ASSERT_EQ(tokens->size(), 2u);
  EXPECT_EQ((*tokens)[1].approvers[0].to_string(), "c");

  // Under status 0 the stated count is binding. Two entries are announced and one is present, so
  // the whole call fails and the readable entry isn't returned.
  auto truncated =
      list_tokens::process_response(opcode_reply(220, 0, concat({sub_header(0), be32(2), token_info(1, {"a", "b"})})));
  ASSERT_FALSE(truncated);
  EXPECT_EQ(truncated.error(), FirmwareErrorKind::HsmResponseProcessing);
}

// When status and sub-header code are both 183, the list is taken as cut off: whole entries are
// kept and a partial last one is dropped. Three are announced here, the third lacks its final
// byte, and two come back. With code 0 the status 183 is an ordinary length error, and with code
// 161 that code decides.
TEST(ListTokens, ResultSizeRepliesKeepTheWholeEntries) {
  ByteVec cut = token_info(3, {"x"});
  cut.pop_back();
  const ByteVec entries = concat({token_info(1, {"a"}), token_info(2, {}), cut});
  struct Case {
    std::uint32_t status;
    std::uint32_t response_code;
    std::optional<FirmwareError> error;
  };
  const std::vector<Case> cases{
      {183, 183, std::nullopt},
      {183, 0, FirmwareError(FirmwareErrorKind::InvalidLength, 183)},
      {183, 161, FirmwareError(FirmwareErrorKind::OfficerNotLoggedIn)},
      {161, 0, FirmwareError(FirmwareErrorKind::OfficerNotLoggedIn)},
  };
  for (const auto& c : cases) {
    auto tokens = list_tokens::process_response(
        opcode_reply(220, c.status, concat({sub_header(c.response_code), be32(3), entries})));
    ASSERT_EQ(tokens.has_value(), !c.error.has_value()) << c.status << "/" << c.response_code;
    if (c.error) {
      EXPECT_EQ(tokens.error(), *c.error);
    } else {
      ASSERT_EQ(tokens->size(), 2u);
      EXPECT_EQ((*tokens)[1].token.service, Service::SERVICE_CLONING);
    }
  }
  // The payload is a well-formed empty list, so the refusal comes from opcode 219 alone.
  auto wrong_opcode = list_tokens::process_response(opcode_reply(219, 0, concat({sub_header(0), be32(0)})));
  ASSERT_FALSE(wrong_opcode);
  EXPECT_EQ(wrong_opcode.error(), FirmwareErrorKind::HsmResponseProcessing);
}

// The mode changes just the word at offset 8: 4, 2 or 0. With no tokens given, the length at
// offset 16 is zero and no token bytes follow.
TEST(DeleteTokens, ModeSelectsTheFlagWord) {
  struct Case {
    delete_tokens::TokenDeletionMode mode;
    std::uint32_t flag;
  };
  for (auto c : {Case{delete_tokens::TokenDeletionMode::Mode0, 4}, Case{delete_tokens::TokenDeletionMode::Mode1, 2},
                 Case{delete_tokens::TokenDeletionMode::Mode2, 0}}) {
    auto request = delete_tokens::create_request(1, c.mode, std::nullopt);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->header().opcode, 222);
    EXPECT_EQ(token_request_inputs(*request), concat({zeros(8), be32(c.flag), zeros(4), hex("00 00 00 00"), zeros(4)}));
  }
  auto with_tokens = delete_tokens::create_request(1, delete_tokens::TokenDeletionMode::Mode0, ByteVec(160, 0x77));
  ASSERT_TRUE(with_tokens);
  const auto inputs = token_request_inputs(*with_tokens);
  // 24 fixed bytes and 160 token bytes make 184. The length at offset 16 is little-endian, A0 00
  // 00 00 for 160, although the flag word before it is big-endian.
  ASSERT_EQ(inputs.size(), 184u);
  EXPECT_EQ(ByteVec(inputs.begin() + 16, inputs.begin() + 20), hex("A0 00 00 00"));

  auto refused = delete_tokens::create_request(1, delete_tokens::TokenDeletionMode::Mode0, ByteVec(81, 0));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "Token size invalid: 81 bytes. Expected a multiple of 80 bytes");
}

// Status 0 isn't enough for success: code 168 in the sub-header still fails the call, and the
// error keeps that number.
TEST(DeleteTokens, ReplyChecksStatusThenResponseCode) {
  EXPECT_TRUE(delete_tokens::process_response(reply(0, sub_header(0))));
  auto bad_object = delete_tokens::process_response(reply(0, sub_header(168)));
  ASSERT_FALSE(bad_object.has_value());
  EXPECT_EQ(bad_object.error(), FirmwareError(FirmwareErrorKind::InvalidObject, 168));
}

}  // namespace
}  // namespace quillon::wire
