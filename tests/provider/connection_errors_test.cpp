// The connection's error and state names: every case's text, answers, debug
// form and source; the conversions from the layers below, with the log lines
// of those that drop their detail; and the mapping into an operation's error.

#include "provider/hsm_connection_error.hpp"
#include "provider/update_hsm_connection_state.hpp"
#include "tests/common/log_capture.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace quillon::provider {
namespace {

using StateKind = InternalStateDiscriminants;
using Channel = link::e2e::E2eEncryptionError;
using quillon::testing::LogCapture;

// An inner error whose answers a row chooses.
class Inner final : public core::QuillonInnerError {
 public:
  // The order is cause first, then retry, the same as the columns of the rows below: inner(false,
  // true) is an error that is not the caller's to answer for by error_cause() but may be retried.
  // Two bare bools swap without a compile error, so keep the order when adding a row.
  Inner(bool cause, bool retry) : cause_(cause), retry_(retry) {}
  // The text and the debug form differ on purpose of the checks: a row expecting "inner text"
  // fails if the outer error were to embed the debug form "Inner" instead, and the other way
  // round.
  std::string to_string() const override { return "inner text"; }
  std::string debug_string() const override { return "Inner"; }
  bool error_cause() const override { return cause_; }
  bool retryable() const override { return retry_; }

 private:
  bool cause_;
  bool retry_;
};

// Boxes an Inner behind a shared pointer to const. The rows are copied out of a braced list into
// their vector, so what they hold must be copyable.
core::BoxedError inner(bool cause, bool retry) {
  return std::make_shared<const Inner>(cause, retry);
}

TEST(ConnectionStateNames, AreTheCaseNamesInOrder) {
  // Listed in the order of the enum's values, which the loop relies on: the position in this list
  // is the expected number.
  const std::vector<std::pair<StateKind, std::string_view>> names{
      {StateKind::Connected, "Connected"},
      {StateKind::Connecting, "Connecting"},
      {StateKind::Disconnected, "Disconnected"},
      {StateKind::Ready, "Ready"},
      {StateKind::FailedAuthentication, "FailedAuthentication"}};
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Ties the number to the position, Connected being 0 and Ready 3. A case inserted before the
    // end shifts those behind it and fails here, even though their names still match.
    EXPECT_EQ(static_cast<std::size_t>(names[i].first), i);
    EXPECT_EQ(state_name(names[i].first), names[i].second);
  }
}

TEST(HsmConnectionErrorCases, TextsAnswersDebugFormsAndSources) {
  // One expected answer set per case. An instance of the error is stored rather than a factory, so
  // the accessors are checked on a copy of what was built.
  struct Row {
    HsmConnectionError error;
    std::string text;
    bool cause;
    bool retry;
    std::string debug;
    // True in the rows built from inner(), false in the others, including those that carry only a
    // string. E2eInitializeError{"why"} puts its reason in the text and has nothing to return from
    // source().
    bool has_source;
  };
  const std::string hsm = "10.0.0.1:2223";
  // Rows stand in the order of the error's own cases, because index() is compared with the row
  // number; a new case needs its row at the same position, not at the end. Up to
  // InitializationError, the rows with an inner error expect exactly its two answers back:
  // inner(true, false) gives true, false. AuthorizeSessionRequestFailed shows the contrast,
  // turning inner(false, true) into true, false. A quote inside the certificate path is escaped in
  // both the text and the debug form, and an empty reason leaves the text ending at the closing
  // quote.
  const std::vector<Row> rows = {
      {HsmConnectionError::E2eInternalError{inner(false, true)}, "Internal E2e error received. inner text", false, true,
       "E2eInternalError(Inner)", true},
      {HsmConnectionError::E2eRequestProcessingError{inner(true, false)},
       "E2e failed to process the request. inner text", true, false, "E2eRequestProcessingError(Inner)", true},
      {HsmConnectionError::E2eSessionHandleMismatch{},
       "E2e session handle is different from the passed in session handle.", true, true, "E2eSessionHandleMismatch",
       false},
      {HsmConnectionError::E2eResponseProcessingError{inner(false, false)},
       "E2e failed to process the HSM response. inner text", false, false, "E2eResponseProcessingError(Inner)", true},
      {HsmConnectionError::E2eInitializeError{"why"}, "Failed to initialize E2E with the HSM. why", true, false,
       "E2eInitializeError(\"why\")", false},
      {HsmConnectionError::E2eInvalidCACertPath{"/tmp/a\"b", ""},
       "Could not read config-referenced file at location: \"/tmp/a\\\"b\"", false, false,
       "E2eInvalidCACertPath(\"/tmp/a\\\"b\")", false},
      {HsmConnectionError::VersionHandshakeFailed{inner(true, true)},
       "Failed to exchange version information with the server. inner text", true, true,
       "VersionHandshakeFailed(Inner)", true},
      {HsmConnectionError::ServerInfoRequestFailed{inner(false, true)},
       "Failed to retrieve server information. inner text", false, true, "ServerInfoRequestFailed(Inner)", true},
      {HsmConnectionError::InitializationError{inner(true, false)}, "Failed to initialize qv1 context. inner text",
       true, false, "InitializationError(Inner)", true},
      // Fixed answers, whatever the inner error says.
      {HsmConnectionError::AuthorizeSessionRequestFailed{inner(false, true)},
       "Failed to create E2E authorize session request. inner text", true, false,
       "AuthorizeSessionRequestFailed(Inner)", true},
      {HsmConnectionError::AuthorizeSessionFailed{inner(false, true)},
       "Failed to authorize E2E session on the HSM. inner text", false, true, "AuthorizeSessionFailed(Inner)", true},
      {HsmConnectionError::FailedToSend{"broken"}, "Failed to send request to the HSM. broken", true, true,
       "FailedToSend(\"broken\")", false},
      {HsmConnectionError::ResponseProcessingError{}, "Failed to receive response from the dispatcher.", true, true,
       "ResponseProcessingError", false},
      {HsmConnectionError::ImplementationError{"bug"}, "Error in implementation of Hsm connection. bug", true, false,
       "ImplementationError(\"bug\")", false},
      {HsmConnectionError::Timeout{inner(false, true)}, "Timeout while talking to the HSM. inner text", false, true,
       "Timeout(Inner)", true},
      {HsmConnectionError::ConnectingInProgress{}, "HSM is in the middle of connecting", true, false,
       "ConnectingInProgress", false},
      {HsmConnectionError::InvalidStateTransition{StateKind::Ready, StateKind::Connecting},
       "Can not transition from Ready to Connecting.", true, false, "InvalidStateTransition(Ready, Connecting)", false},
      {HsmConnectionError::Disconnected{}, "HSM is disconnected", true, false, "Disconnected", false},
      // Carry an error but name no source.
      {HsmConnectionError::ServerResponseError{wire::FirmwareError(wire::FirmwareErrorKind::Throttled)},
       "Received error from the server. Error: The HSM could not queue the request for processing.", true, true,
       "ServerResponseError(" + wire::FirmwareError(wire::FirmwareErrorKind::Throttled).debug_string() + ")", false},
      {HsmConnectionError::Login{hsm, core::LoginError::UserLocked{}},
       "The HSM 10.0.0.1:2223 could not be authenticated with the rest of the fleet and needs manual action to "
       "synchronize. Too many invalid authentication attempts, user locked",
       false, false, "Login(\"10.0.0.1:2223\", UserLocked)", false},
  };
  // Together with the index check in the loop this proves that no case is left out and none listed
  // twice. It asserts rather than expects, since a missing row would make the comparisons after it
  // fail for the wrong reason.
  ASSERT_EQ(rows.size(), HsmConnectionError::case_count());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    // Names the row in a failure message; the debug form begins with the case name, which the bare
    // row number would not tell.
    SCOPED_TRACE(row.debug);
    EXPECT_EQ(row.error.index(), i);
    EXPECT_EQ(row.error.to_string(), row.text);
    EXPECT_EQ(row.error.error_cause(), row.cause);
    EXPECT_EQ(row.error.retryable(), row.retry);
    // A case without data prints its bare name; one with data adds it in brackets, strings quoted
    // and inner errors in their own debug form, as in InvalidStateTransition(Ready, Connecting).
    EXPECT_EQ(row.error.debug_string(), row.debug);
    // Checks only whether a source exists. Which error it is gets checked for the timeout in the
    // link request test below.
    EXPECT_EQ(row.error.source() != nullptr, row.has_source);
  }
}

TEST(HsmConnectionErrorConversions, FromTheEndToEndChannel) {
  using R = link::RequestError;
  const wire::FirmwareError busy(wire::FirmwareErrorKind::Throttled);
  struct Row {
    Channel from;
    // Compared apart from the text, so that a conversion into the wrong case is reported by name.
    std::string case_name;
    std::string text;
    std::string log;  // the error line written, if any
  };
  // The side that failed decides the case. A handshake request that failed becomes
  // E2eInitializeError and keeps its detail in the text, while a failed reply counts as
  // Disconnected; E2eInitializeFailed and E2eInitializeResponseFailed split the same way.
  // Disconnected has one fixed text, so for those rows the log line is the only place the detail
  // survives. The request type is printed in decimal: 0x43 is 4 * 16 + 3, hence 67. Of the
  // response errors, an exceeded length goes to E2eInternalError, not to
  // E2eResponseProcessingError. No count guards this list, so a new channel case needs its row
  // added by hand.
  const std::vector<Row> rows = {
      {Channel::InvalidCACertPath{"/etc/ca.pem", ""}, "E2eInvalidCACertPath",
       "Could not read config-referenced file at location: \"/etc/ca.pem\"", ""},
      // The channel's reason follows the fixed text.
      {Channel::InvalidCACertPath{"/etc/ca.pem", "The file named by hsm_ca_file cannot be used: Permission denied."},
       "E2eInvalidCACertPath",
       "Could not read config-referenced file at location: \"/etc/ca.pem\". The file named by hsm_ca_file cannot be "
       "used: Permission denied.",
       ""},
      {Channel::CACertProcessingFailed{}, "E2eInternalError",
       "Internal E2e error received. CA certificate processing failed with TLS library.", ""},
      {Channel::InvalidStatusRequestType{}, "E2eInternalError",
       "Internal E2e error received. Client failed to set request type.", ""},
      {Channel::HostVerificationFailed{}, "E2eInternalError",
       "Internal E2e error received. Failed to setup a callback for host verification for E2E.", ""},
      {Channel(R(R::Disconnected{"gone"})), "Disconnected", "HSM is disconnected",
       "Server connection hit an error during e2e negotiation. Internal Error: Server is disconnected. Error: gone"},
      {Channel::HandshakeStepRequestFailed{0x43, "no"}, "E2eInitializeError",
       "Failed to initialize E2E with the HSM. E2E handshake step. Request type failed: 67. Reason: no", ""},
      {Channel::HandshakeStepResponseFailed{0x44, "bad reply"}, "Disconnected", "HSM is disconnected",
       "Handshake failed. Message: bad reply"},
      {Channel::NegotiateFailed{"alert"}, "E2eInitializeError",
       "Failed to initialize E2E with the HSM. TLS negotiation failed. Internal error: alert.", ""},
      {Channel::E2eIoServerStreamReadFailed{}, "E2eInternalError",
       "Internal E2e error received. Failed to read from the server stream.", ""},
      {Channel::E2eInitializeFailed{}, "E2eInitializeError",
       "Failed to initialize E2E with the HSM. E2E Encryption Initialization failed", ""},
      {Channel::E2eInitializeResponseFailed{}, "Disconnected", "HSM is disconnected",
       "Could not process E2e initialization response."},
      {Channel::EncryptFailed{}, "E2eRequestProcessingError",
       "E2e failed to process the request. Failed to encrypt using E2e session keys.", ""},
      {Channel::EncryptFormattingFailed{}, "E2eRequestProcessingError",
       "E2e failed to process the request. Failed to format encrypted request.", ""},
      {Channel::DecryptFailed{}, "E2eResponseProcessingError",
       "E2e failed to process the HSM response. Failed to decrypt using e2e.", ""},
      {Channel::E2eResponseHeaderFailed{}, "E2eResponseProcessingError",
       "E2e failed to process the HSM response. E2E response header processing failed.", ""},
      {Channel::E2eResponseLengthExceeded{}, "E2eInternalError",
       "Internal E2e error received. E2E response received with length larger than allowed maximum.", ""},
      {Channel::E2eResponseFormattingFailed{}, "E2eResponseProcessingError",
       "E2e failed to process the HSM response. E2E response payload processing failed.", ""},
      {Channel::Disconnected{"x"}, "Disconnected", "HSM is disconnected", "E2e disconnected. Message: x"},
      {Channel(busy), "ServerResponseError",
       "Received error from the server. Error: The HSM could not queue the request for processing.", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.from.debug_string());
    // A new capture for each row, in place before the conversion runs. With one shared by the
    // loop, the line from an earlier row would break both the empty check and the count of one.
    LogCapture capture;
    const HsmConnectionError converted = HsmConnectionError::from(row.from);
    EXPECT_EQ(converted.case_name(), row.case_name);
    EXPECT_EQ(converted.to_string(), row.text);
    // Read after the name and text were asked for, so a line written by those calls would be
    // counted as well.
    const auto events = capture.events();
    if (row.log.empty()) {
      // An error that keeps its detail is left for its receiver to report; a line here as well
      // would tell it twice.
      EXPECT_TRUE(events.empty());
    } else {
      // Guards the indexing below: on a wrong count the test returns here, and the remaining rows
      // are not run.
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].level, log::Level::Error);
      EXPECT_EQ(events[0].target, kErrorTarget);
      EXPECT_EQ(events[0].message, row.log);
    }
  }
}

TEST(HsmConnectionErrorConversions, FromALinkRequestAndFromTheHandshake) {
  using R = link::RequestError;
  LogCapture capture;
  // The link error's whole text becomes the detail of FailedToSend, so both prefixes appear, one
  // after the other, before "pipe".
  EXPECT_EQ(HsmConnectionError::from(R(R::SendFailure{"pipe"})).to_string(),
            "Failed to send request to the HSM. Failed to send request to the Server. Error: pipe");
  const HsmConnectionError timeout = HsmConnectionError::from(R(R::RequestTimeout{inner(true, true)}));
  EXPECT_TRUE(timeout.is<HsmConnectionError::Timeout>());
  EXPECT_TRUE(timeout.retryable());
  // Stops the test on a null source, which the next line dereferences.
  ASSERT_NE(timeout.source(), nullptr);
  // The source is the whole request error, not the error inside it: its own prefix stands before
  // "inner text".
  EXPECT_EQ(timeout.source()->to_string(), "Timeout trying to handle the request. Error: inner text");
  // The reason "eof" is absent from the converted error and goes to the log. The wording there
  // differs from the one used when the same link error arrives through the end-to-end channel.
  EXPECT_TRUE(HsmConnectionError::from(R(R::Disconnected{"eof"})).is<HsmConnectionError::Disconnected>());
  EXPECT_TRUE(capture.contains(log::Level::Error, "Disconnected with server. Message: eof"));

  // The server-details case keeps only its own inner error; the others keep
  // the whole handshake error.
  using H = ServerHandshakeError;
  const HsmConnectionError info = HsmConnectionError::from(H(H::ServerInfoExchange{inner(true, false)}));
  // Only one level in the brackets: ServerInfoExchange does not show, whereas YwkVersion and
  // AppInitialization do in the checks below.
  EXPECT_EQ(info.debug_string(), "ServerInfoRequestFailed(Inner)");
  // This and YwkVersion both end as VersionHandshakeFailed; the kept handshake error is what still
  // tells them apart.
  EXPECT_EQ(HsmConnectionError::from(H(H::ServerVersionExchange{inner(true, false)})).to_string(),
            "Failed to exchange version information with the server. Failed to exchange version with the server. "
            "Error: inner text");
  EXPECT_EQ(HsmConnectionError::from(H(H::YwkVersion{inner(true, false)})).debug_string(),
            "VersionHandshakeFailed(YwkVersion(Inner))");
  EXPECT_EQ(HsmConnectionError::from(H(H::AppInitialization{inner(true, false)})).debug_string(),
            "InitializationError(AppInitialization(Inner))");
}

TEST(MapCommonErrors, ALostConnectionReadsAsALostDeviceAndTheRestKeepsItsAnswers) {
  LogCapture capture;
  // LoginError has a UserLocked case of its own, yet the one inside the connection error does not
  // come out as it. The result speaks of a lost device, and the lockout is told only in the log,
  // with the HSM's name.
  const core::LoginError lost =
      map_common_errors<core::LoginError>(HsmConnectionError::Login{"h:1", core::LoginError::UserLocked{}});
  EXPECT_EQ(lost.to_string(), "Communication with the device was lost during the execution of the function.");
  EXPECT_TRUE(capture.contains(log::Level::Error,
                               "The HSM h:1 could not be authenticated with the rest of the fleet and needs manual "
                               "action to synchronize. Too many invalid authentication attempts, user locked"));

  // A server's answer is no lost connection, so it is wrapped as Provider, which passes on the
  // retry answer and adds nothing to the text.
  const core::LoginError busy = map_common_errors<core::LoginError>(
      HsmConnectionError::ServerResponseError{wire::FirmwareError(wire::FirmwareErrorKind::Throttled)});
  EXPECT_TRUE(busy.is<core::LoginError::Provider>());
  EXPECT_TRUE(busy.retryable());
  EXPECT_EQ(busy.to_string(),
            "Received error from the server. Error: The HSM could not queue the request for processing.");
}

TEST(UpdateStateErrors, TextsAndAnswers) {
  using U = UpdateHsmConnectionStateError;
  // The wrapped login error supplies the end of the text and stands in the brackets of the debug
  // form.
  const U login = U::Login{core::LoginError::IncorrectAuthenticationCredentials{}};
  EXPECT_EQ(login.to_string(), "Failed to update the HsmConnection. Error: Incorrect authentication credentials");
  EXPECT_EQ(login.debug_string(), "Login(IncorrectAuthenticationCredentials)");
  const U mfa = U::MfaCredentials{};
  EXPECT_EQ(mfa.to_string(), "Cannot update HSM connection when MFA credentials are present.");
  // Both cases answer no to both questions: the update is neither marked as a cause nor worth
  // repeating as it is.
  for (const U& error : {login, mfa}) {
    EXPECT_FALSE(error.error_cause());
    EXPECT_FALSE(error.retryable());
  }
  EXPECT_EQ(CleanupHsmConnectionError{}.to_string(), "Provider has disconnected.");
}

}  // namespace
}  // namespace quillon::provider
