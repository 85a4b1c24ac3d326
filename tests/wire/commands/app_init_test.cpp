// Application initialisation and session authorisation.
#include "wire/commands/app_init.hpp"

#include "tests/wire/commands/reply_fixture.hpp"
#include "wire/commands/authorize_session.hpp"
#include "wire/return_values.hpp"

#include <gtest/gtest.h>

namespace quillon::wire {
namespace {

using namespace wire::testing;
using app_initialize::AppInitializeError;
using app_initialize::ApplInitializeCommand;
using app_initialize::InitializationProps;
using authorize_session::AuthorizeSessionCommandBuilder;
using authorize_session::AuthorizeSessionError;

TEST(AppInitialize, RequestNamesPartition1) {
  auto request = ApplInitializeCommand::create_initialize_request();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->header().opcode, 146);
  EXPECT_EQ(request->header().msg_type, 0x56);
  auto inputs = body_inputs(request->payload_slice());
  // 32 bytes in two halves: sixteen zeros, then eleven name bytes filled up with five zeros to
  // sixteen.
  EXPECT_EQ(ByteVec(inputs.begin(), inputs.end()),
            concat({zeros(16), hex("50 41 52 54 49 54 49 4F 4E 5F 31"), zeros(5)}));
  // The reply length asked for equals the one length the parser takes; the failing replies below
  // show 19 and 21 bytes refused.
  EXPECT_EQ(request->header().out_len, 20);
}

TEST(AppInitialize, ReplyYieldsFlagsAndApplicationValue) {
  // Twenty bytes, big-endian: a zero result word, the flags 7, eight zero bytes and the
  // application value 0x2A, which is 42. The struct lists the application value first, the reverse
  // of the wire order.
  auto props = InitializationProps::from_hsm_response(
      reply(0, concat({hex("00 00 00 00 00 00 00 07"), zeros(8), hex("00 00 00 2A")})));
  ASSERT_TRUE(props);
  EXPECT_EQ(*props, (InitializationProps{42, 7}));
}

TEST(AppInitialize, FailingRepliesAreReported) {
  struct Case {
    std::uint32_t status;
    ByteVec payload;
    std::string text;
    bool cause;
  };
  // A reply can fail in two places. With status 0, the first word of a 20-byte payload is a result
  // of its own, so 5 there is an error that reports a cause. Status 161 fails before that,
  // although its payload is twenty zero bytes and would parse.
  const std::vector<Case> cases{
      {0, concat({hex("00 00 00 05"), zeros(16)}),
       "HSM returned error. Error: General HSM Error: \"Initialize Failed\". Response Code: 5", true},
      {0, zeros(19), "Failed to create HsmResponse structure.", false},
      {0, zeros(21), "Failed to create HsmResponse structure.", false},
      {0, {}, "Failed to create HsmResponse structure.", false},
      {161, zeros(20), "HSM returned error. Error: An authenticated CO is required for this action.", false},
  };
  for (const auto& c : cases) {
    auto props = InitializationProps::from_hsm_response(reply(c.status, c.payload));
    // An assertion that stops the test is needed, because reading error() from a result that holds
    // a value is undefined.
    ASSERT_FALSE(props);
    EXPECT_EQ(props.error().to_string(), c.text);
    EXPECT_EQ(props.error().error_cause(), c.cause);
  }
}

TEST(AppInitialize, EncoderFailuresAreMapped) {
  struct Case {
    HsmRequestFfiError encoder;
    std::string app_text;
    std::string authorize_text;
  };
  // The two commands treat the same encoder failure differently in the first row: initialisation
  // has a text of its own for ERR_INVALID_INPUT_PARAMS, while authorisation prints it as an
  // unhandled code in decimal.
  const std::vector<Case> cases{
      {HsmRequestFfiError::FfiUnhandledRc{codes::ERR_INVALID_INPUT_PARAMS}, "Invalid parameter specified to qv1_api.",
       "Unhandled return code received from qv1_api. Error: \"C API Return Code: 1073742364\"."},
      {HsmRequestFfiError::FfiUnhandledRc{129},
       "Unhandled return code received from qv1_api. Error: \"C API Return Code: 129\".",
       "Unhandled return code received from qv1_api. Error: \"C API Return Code: 129\"."},
      {HsmRequestFfiError::CApiMallocFailed{}, "Failed to generated HSM request. Error: C library malloc failed.",
       "Failed to generated HSM request. Error: C library malloc failed."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AppInitializeError::from(c.encoder).to_string(), c.app_text);
    EXPECT_EQ(AuthorizeSessionError::from(c.encoder).to_string(), c.authorize_text);
  }
  // The wrapper adds its own name to the debug string and keeps the encoder error reachable
  // through source(), so callers can still ask the inner error whether a retry makes sense.
  auto malloc_failed = AppInitializeError::from(HsmRequestFfiError::CApiMallocFailed{});
  EXPECT_TRUE(malloc_failed.retryable()) << "the wrapping case answers as the encoder error";
  EXPECT_EQ(malloc_failed.debug_string(), "UnexpectedRequestGenerationError(CApiMallocFailed)");
  ASSERT_NE(malloc_failed.source(), nullptr);
}

TEST(AuthorizeSession, RequestNeedsBothHandles) {
  // With both handles absent the session handle is reported, so it is checked before the target.
  auto neither = AuthorizeSessionCommandBuilder{}.create_authorize_request();
  ASSERT_FALSE(neither);
  EXPECT_EQ(neither.error().to_string(), "Invalid session handle specified.");
  auto no_target = AuthorizeSessionCommandBuilder{5, std::nullopt}.create_authorize_request();
  ASSERT_FALSE(no_target);
  EXPECT_EQ(no_target.error().to_string(), "Invalid target session handle specified.");

  // The session handle loses its 0x40000000 bit and travels as 5 in both header and body, while
  // the target handle 0xC0000006 is sent with its high bits intact.
  auto request = AuthorizeSessionCommandBuilder{0x40000005, 0xC0000006}.create_authorize_request();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->header().opcode, 221);
  EXPECT_EQ(request->header().session_handle, 5u);
  auto inputs = body_inputs(request->payload_slice());
  EXPECT_EQ(ByteVec(inputs.begin(), inputs.end()),
            concat({zeros(12), hex("00 00 00 05"), zeros(4), hex("C0 00 00 06")}));
}

TEST(AuthorizeSession, ReplyIsExactlyASuccessfulSubHeader) {
  EXPECT_TRUE(AuthorizeSessionCommandBuilder::process_authorize_response(reply(0, sub_header(0))));
  struct Case {
    std::uint32_t status;
    ByteVec payload;
    std::string text;
  };
  // Fifteen and twenty bytes are both refused, so extra bytes are as wrong as missing ones. The
  // last row pairs status 139, printed as 0x8B, with a successful sub-header: the outer status
  // decides first.
  for (const auto& c :
       {Case{0, zeros(20), "Failed to create HsmResponse structure."},
        Case{0, zeros(15), "Failed to create HsmResponse structure."},
        Case{0, sub_header(5),
             "HSM returned error. Error: General HSM Error: \"Authorize Session Failed\". Response Code: 5"},
        Case{139, sub_header(0),
             "HSM returned error. Error: Invalid session handle passed in the command. Internal error "
             "code: 0x0000008B"}}) {
    auto result = AuthorizeSessionCommandBuilder::process_authorize_response(reply(c.status, c.payload));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), c.text);
  }
}

}  // namespace
}  // namespace quillon::wire
