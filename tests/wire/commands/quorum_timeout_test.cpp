// Quorum token timeouts and M values.
#include "wire/commands/quorum_timeout.hpp"

#include "tests/wire/commands/reply_fixture.hpp"
#include "wire/commands/m_value.hpp"

#include <gtest/gtest.h>

namespace quillon::wire {
namespace {

using namespace wire::testing;
using namespace std::chrono_literals;
using set_token_timeout::TokenTimeoutKind;

// Returns a copy of the request's input bytes, so a test can compare the complete layout at once,
// zero words included.
ByteVec timeout_request_inputs(const HsmRequest& request) {
  auto inputs = body_inputs(request.payload_slice());
  return ByteVec(inputs.begin(), inputs.end());
}

// The layout is the 28 bytes that setting a timeout also uses. The word at offset 8 tells them
// apart: 1 reads the timeouts and 3 sets one.
TEST(GetTokenTimeout, RequestUsesSubCommand1) {
  auto request = get_token_timeout::create_request(0x40000003);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->header().opcode, 224);
  EXPECT_EQ(request->header().session_handle, 3u);
  EXPECT_EQ(timeout_request_inputs(*request), concat({zeros(8), be32(1), zeros(16)}));
}

// Two 32-bit big-endian words follow the sub-header, so 0x258 reads as 600. Replies with none or
// just 7 of those 8 bytes are refused.
TEST(GetTokenTimeout, ReplyCarriesBothTimeoutsAfterTheSubHeader) {
  auto timeouts =
      get_token_timeout::process_response(reply(0, concat({sub_header(0), hex("00 00 02 58 00 00 00 00")})));
  ASSERT_TRUE(timeouts);
  EXPECT_EQ(*timeouts, (get_token_timeout::GetTokenTimeoutResponse{600, 0}));

  for (const auto& payload : {sub_header(0), concat({sub_header(0), hex("00 00 02 58 00 00 00")})}) {
    auto short_reply = get_token_timeout::process_response(reply(0, payload));
    ASSERT_FALSE(short_reply);
    EXPECT_EQ(short_reply.error(), FirmwareErrorKind::HsmResponseProcessing);
  }
  // The data has its full length here, so the error can come only from code 209 in the sub-header.
  auto bad_m = get_token_timeout::process_response(reply(0, concat({sub_header(209), zeros(8)})));
  ASSERT_FALSE(bad_m.has_value());
  EXPECT_EQ(bad_m.error(), FirmwareErrorKind::InvalidQuorumMValue);
}

// The last two words are one slot for each kind, and the flag word says which is meant: 4 with the
// timeout in the first slot for Kind1, 8 with the second slot for Kind0. The unused slot stays
// zero. Flag and slot must change together.
TEST(SetTokenTimeout, KindSelectsTheSlotAndFlagWord) {
  struct Case {
    std::chrono::nanoseconds timeout;
    TokenTimeoutKind kind;
    ByteVec inputs;
  };
  // Timeouts are cut to whole seconds, so 1900ms is sent as 1. The largest accepted value is
  // 2147483647, the maximum of a signed 32-bit integer.
  const std::vector<Case> cases{
      {1s, TokenTimeoutKind::Kind1, concat({zeros(8), be32(3), zeros(4), be32(4), be32(1), be32(0)})},
      {1s, TokenTimeoutKind::Kind0, concat({zeros(8), be32(3), zeros(4), be32(8), be32(0), be32(1)})},
      {1900ms, TokenTimeoutKind::Kind1, concat({zeros(8), be32(3), zeros(4), be32(4), be32(1), be32(0)})},
      {std::chrono::seconds(2147483647), TokenTimeoutKind::Kind0,
       concat({zeros(8), be32(3), zeros(4), be32(8), be32(0), be32(2147483647)})},
  };
  for (const auto& c : cases) {
    auto request = set_token_timeout::create_request(1, c.timeout, c.kind);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->header().opcode, 224);
    EXPECT_EQ(timeout_request_inputs(*request), c.inputs);
  }
}

// The minimum is checked after the cut to whole seconds, so 500ms counts as 0 and is refused. A
// negative timeout is reported as 0 too, instead of wrapping to a huge value. At the other end,
// 2147483648 is the first value that is too large.
TEST(SetTokenTimeout, RefusesZeroAndTooLargeTimeouts) {
  struct Case {
    std::chrono::nanoseconds timeout;
    std::string text;
  };
  for (const auto& c :
       {Case{std::chrono::seconds(2147483648), "Provided token timeout of 2147483648 seconds is too large"},
        Case{0s, "Provided token timeout of 0 seconds is invalid. Minimum timeout is 1 second."},
        Case{500ms, "Provided token timeout of 0 seconds is invalid. Minimum timeout is 1 second."},
        Case{-5s, "Provided token timeout of 0 seconds is invalid. Minimum timeout is 1 second."}}) {
    auto request = set_token_timeout::create_request(1, c.timeout, TokenTimeoutKind::Kind0);
    ASSERT_FALSE(request);
    EXPECT_EQ(request.error().to_string(), c.text);
    EXPECT_FALSE(request.error().error_cause());
    EXPECT_FALSE(request.error().retryable());
  }
}

// Both requests put the service at offset 16. Setting also puts the M value in the first word,
// which is zero when reading.
TEST(MValue, RequestsCarryServiceAndValue) {
  auto get = get_m_value::create_request(1, 6);
  ASSERT_TRUE(get);
  EXPECT_EQ(get->header().opcode, 163);
  EXPECT_EQ(timeout_request_inputs(*get), concat({zeros(16), be32(6)}));
  auto set = set_m_value::create_request(1, 6, 3);
  ASSERT_TRUE(set);
  EXPECT_EQ(set->header().opcode, 164);
  EXPECT_EQ(timeout_request_inputs(*set), concat({be32(3), zeros(12), be32(6)}));
}

// No data follows the sub-header: the M value is its third field. It has to fit in one byte, so
// 255 is accepted and 256 refused instead of being cut to 0. A non-zero response code wins over a
// value that is itself valid, as with 210 and 3.
TEST(MValue, ValueTravelsInTheSubHeaderTotalSize) {
  auto value = get_m_value::process_response(reply(0, sub_header(0, 0, 3, 0)));
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, 3);
  auto max = get_m_value::process_response(reply(0, sub_header(0, 0, 255, 0)));
  ASSERT_TRUE(max);
  EXPECT_EQ(*max, 255);
  auto over_255 = get_m_value::process_response(reply(0, sub_header(0, 0, 256, 0)));
  ASSERT_FALSE(over_255.has_value());
  EXPECT_EQ(over_255.error(), FirmwareErrorKind::HsmResponseProcessing);
  auto bad_service = get_m_value::process_response(reply(0, sub_header(210, 0, 3, 0)));
  ASSERT_FALSE(bad_service.has_value());
  EXPECT_EQ(bad_service.error(), FirmwareErrorKind::InvalidQuorumService);
  EXPECT_TRUE(set_m_value::process_response(reply(0, sub_header(0))));
  auto set_bad_m = set_m_value::process_response(reply(0, sub_header(209)));
  ASSERT_FALSE(set_bad_m.has_value());
  EXPECT_EQ(set_bad_m.error(), FirmwareErrorKind::InvalidQuorumMValue);
}

// Each command puts its own prefix before the wrapped encoder error, and the debug form keeps the
// inner error's name and code. Wrapping also keeps the retry answer: a failed allocation may be
// retried, unlike the refused timeouts above.
TEST(QuorumSettingErrors, InternalErrorsWrapTheEncoderError) {
  auto error = set_m_value::RequestError::from(HsmRequestFfiError::FfiUnhandledRc{129});
  EXPECT_EQ(error.to_string(),
            "Failed to create set quorum value request. Error: Unahndled response code received from qv1_api. Response "
            "code: 129");
  EXPECT_EQ(error.debug_string(), "InternalError(FfiUnhandledRc(129))");
  EXPECT_EQ(get_m_value::RequestError::from(HsmRequestFfiError::CApiMallocFailed{}).to_string(),
            "Failed to create get M value request. Error: C library malloc failed.");
  EXPECT_EQ(get_token_timeout::RequestError::from(HsmRequestFfiError::CApiMallocFailed{}).to_string(),
            "Failed to create get token timeout request. Error: C library malloc failed.");
  EXPECT_TRUE(set_token_timeout::RequestError::from(HsmRequestFfiError::CApiMallocFailed{}).retryable());
}

}  // namespace
}  // namespace quillon::wire
