// Texts and answers of the request errors not reached through a builder: the
// wrapping cases show the encoder error inside their own sentence and answer
// as it does; the other cases answer false unless they blame the HSM side.
#include "wire/commands/e2e_framing.hpp"
#include "wire/commands/handshake.hpp"
#include "wire/commands/list_users.hpp"
#include "wire/commands/login.hpp"
#include "wire/commands/m_value.hpp"
#include "wire/commands/mtls.hpp"
#include "wire/commands/policy.hpp"
#include "wire/commands/quorum_timeout.hpp"
#include "wire/commands/quorum_token.hpp"
#include "wire/commands/users.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace quillon::wire {
namespace {

// Checks the message text, the error_cause answer and the retryable answer of many request error
// types through one table. Each concrete error is put behind a pointer to the shared base class,
// so a single loop can ask the same three questions of otherwise unrelated types. A second test
// covers what the table leaves out, namely the source and debug_string of a wrapping error. Rows
// do not depend on each other, so their order is free and a further error case needs only a
// further row.
struct Row {
  // Held by base pointer because the rows carry different classes; storing them by value as the
  // base would slice off the part that knows the text.
  std::shared_ptr<const core::QuillonInnerError> error;
  std::string text;
  // Kept apart from `retry` because the two can differ: the list tokens buffer overflow expects
  // true here and false there.
  bool cause;
  bool retry;
};

// E is deduced, so both the result of a `from` call and a directly built case fit. E has to derive
// from QuillonInnerError, otherwise the conversion of the returned pointer does not compile.
template <class E>
std::shared_ptr<const core::QuillonInnerError> make(E error) {
  // The shared pointer remembers how to destroy an E, so the error is destroyed as its real type
  // although the row only knows the base.
  return std::make_shared<E>(std::move(error));
}

// Shared by the wrapping rows and const, so each of them starts from the same encoder error. Its
// sentence, "C library malloc failed.", must therefore close each of their texts.
const HsmRequestFfiError kMalloc{HsmRequestFfiError::CApiMallocFailed{}};

TEST(CommandErrors, TextsAndAnswers) {
  // Rows built from kMalloc expect true for both answers, while the remaining rows expect false
  // for `retry`. The pair for list_tokens shows why both kinds are needed: the wrapped error is
  // retryable and the overflow of the same type is not, so an answer fixed per type would fail one
  // of the two.
  const std::vector<Row> rows{
      {make(login::RequestError::from(kMalloc)), "Failed to create Login request. Error: C library malloc failed.",
       true, true},
      {make(logout::RequestError::from(kMalloc)), "Failed to create Logout request. Error: C library malloc failed.",
       true, true},
      {make(user::create::RequestError::from(kMalloc)),
       "Failed to create new user request. Error: C library malloc failed.", true, true},
      {make(user::delete_user::RequestError::from(kMalloc)),
       "Failed to create delete user request. Error: C library malloc failed.", true, true},
      {make(user::change_password::RequestError::from(kMalloc)),
       "Failed to create change user password request. Error: C library malloc failed.", true, true},
      {make(user::register_m_of_n_key::RequestError::from(kMalloc)),
       "Failed to create register M of N key request. Error: C library malloc failed.", true, true},
      {make(user::list_users::RequestError::from(kMalloc)),
       "Failed to create list user request. Error: C library malloc failed.", true, true},
      {make(get_token::RequestError::from(kMalloc)),
       "Failed to create get quorum token request. Error: C library malloc failed.", true, true},
      {make(approve_token::RequestError::from(kMalloc)),
       "Failed to create approve quorum token request. Error: C library malloc failed.", true, true},
      {make(list_tokens::RequestError::from(kMalloc)),
       "Failed to create list tokens request. Error: C library malloc failed.", true, true},
      {make(list_tokens::RequestError(list_tokens::RequestError::BufferSizeOverflow{})),
       "Failed to create list tokens request due to buffer size overflow", true, false},
      {make(delete_tokens::RequestError::from(kMalloc)),
       "Failed to create delete tokens request. Error: C library malloc failed.", true, true},
      {make(get_token_timeout::RequestError::from(kMalloc)),
       "Failed to create get token timeout request. Error: C library malloc failed.", true, true},
      {make(get_m_value::RequestError::from(kMalloc)),
       "Failed to create get M value request. Error: C library malloc failed.", true, true},
      {make(set_m_value::RequestError::from(kMalloc)),
       "Failed to create set quorum value request. Error: C library malloc failed.", true, true},
      {make(mtls::RegisterTrustAnchorRequestError::from(kMalloc)),
       "Failed to create register trust anchor request. Error: C library malloc failed.", true, true},
      {make(mtls::GetTrustAnchorRequestError::from(kMalloc)),
       "Failed to create get trust anchor request. Error: C library malloc failed.", true, true},
      {make(mtls::DeregisterTrustAnchorRequestError::from(kMalloc)),
       "Failed to create deregister trust anchor request. Error: C library malloc failed.", true, true},
      {make(set_token_timeout::RequestError::from(kMalloc)),
       "Failed to create set token timeout request. Error: C library malloc failed.", true, true},
      {make(policy::CreateListPolicyRequestError::from(kMalloc)),
       "Failed to create list policy request. Error: C library malloc failed.", true, true},
      {make(policy::CreateListPolicyRequestError(policy::CreateListPolicyRequestError::ConversionError{})),
       "Invalid conversion happened during list policy request", false, false},
      {make(policy::CreateSetPolicyRequestError::from(kMalloc)),
       "SetPolicy request creation failed with internal error: C library malloc failed.", true, true},
      {make(e2e_channel::PreparePacketDataError(
           e2e_channel::PreparePacketDataError::RequestCreationFailed{core::box_error(kMalloc)})),
       "Failed to create request. Reason: C library malloc failed.", true, true},
      {make(e2e_channel::PreparePacketDataError(e2e_channel::PreparePacketDataError::SliceGenerationFailed{})),
       "Failed to create a slice from raw pointers.", true, false},
      {make(e2e_channel::PrepareE2eResponseError(e2e_channel::PrepareE2eResponseError::FailureResponse{"x"})),
       "Failure response received from the HSM. Error: \"x\"", false, false},
      {make(e2e_channel::PrepareE2eResponseError(e2e_channel::PrepareE2eResponseError::InvalidResponseSize{70000})),
       "Invalid response size received from HSM. Response size: 70000", false, false},
      {make(e2e_channel::PrepareE2eResponseError(e2e_channel::PrepareE2eResponseError::SequenceNumberReadFailed{})),
       "Failed to read sequence number.", false, false},
      {make(server_handshake::ServerVersionInfoRequestError(
           server_handshake::ServerVersionInfoRequestError::UnexpectedHeaderGenerationError{"why"})),
       "Unexpected error. Error: \"why\"", true, false},
      {make(server_handshake::CreateServerInformationRequestError(
           server_handshake::CreateServerInformationRequestError::SliceGenerationFailed{})),
       "Failed to create a slice for the final packet.", true, false},
  };
  // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run reports all the
  // rows that differ.
  for (const auto& row : rows) {
    EXPECT_EQ(row.error->to_string(), row.text);
    // The expected text is added as a label because a failed comparison of two bools would not
    // tell which row it came from.
    EXPECT_EQ(row.error->error_cause(), row.cause) << row.text;
    EXPECT_EQ(row.error->retryable(), row.retry) << row.text;
  }
}

TEST(CommandErrors, WrappingCasesNameTheEncoderErrorAsSource) {
  // Uses an encoder error that carries a value, so the 129 can be followed into both debug strings
  // below.
  auto error = approve_token::RequestError::from(HsmRequestFfiError::FfiUnhandledRc{129});
  // Has to be an ASSERT: the next line dereferences the pointer, and a null source would crash the
  // test instead of failing it.
  ASSERT_NE(error.source(), nullptr);
  EXPECT_EQ(error.source()->debug_string(), "FfiUnhandledRc(129)");
  EXPECT_EQ(error.debug_string(), "InternalError(FfiUnhandledRc(129))");
  // A case that wraps nothing has no source, so callers walking the chain of sources must expect
  // null here.
  EXPECT_EQ(approve_token::RequestError(approve_token::RequestError::NoApprovals{}).source(), nullptr);
}

}  // namespace
}  // namespace quillon::wire
