// The end-to-end channel's error kinds, their conversions, and the two
// checks every record and reply passes.

#include "link/e2e/e2e_error.hpp"
#include "link/e2e/record_checks.hpp"
#include "tests/common/log_capture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillon::link::e2e {
namespace {

using quillon::testing::LogCapture;
using E = E2eEncryptionError;
using Prepare = wire::e2e_channel::PrepareE2eResponseError;

struct Row {
  E error;
  std::string text;
  bool cause;
  bool retry;
};

TEST(E2eEncryptionError, EveryCaseShowsAndAnswersByTable) {
  const std::vector<Row> rows = {
      {E::InvalidCACertPath{"/no/ca.pem", ""}, "Invalid Certificate Authority file location: /no/ca.pem.", false,
       false},
      {E::CACertProcessingFailed{}, "CA certificate processing failed with TLS library.", false, false},
      {E::InvalidTlsVersion{EstablishE2eError::MinTlsVersion{kTls12Version, "refused"}},
       "Invalid cipherset used for e2e handshake. Error: Unable to set Minimum Tls version: 771. Error: refused", true,
       false},
      {E::InvalidStatusRequestType{}, "Client failed to set request type.", true, false},
      {E::HostVerificationFailed{}, "Failed to setup a callback for host verification for E2E.", true, false},
      {E(RequestError(RequestError::SendFailure{"x"})), "Failed to send request to the Server. Error: x", true, true},
      {E(RequestError(RequestError::Disconnected{"x"})), "Server is disconnected. Error: x", true, false},
      {E::HandshakeStepRequestFailed{3, "R"}, "E2E handshake step. Request type failed: 3. Reason: R", true, true},
      {E::HandshakeStepResponseFailed{68, "R"}, "E2E handshake step. Response type failed: 68. Reason: R", true, true},
      {E::NegotiateFailed{"bad"}, "TLS negotiation failed. Internal error: bad.", true, true},
      {E::E2eIoServerStreamReadFailed{}, "Failed to read from the server stream.", true, true},
      {E::E2eInitializeFailed{}, "Failed to initialize E2E with the HSM.", true, true},
      {E::E2eInitializeResponseFailed{}, "Failed to process initialize response from the HSM.", true, true},
      {E::EncryptFailed{}, "Failed to encrypt using E2e session keys.", true, true},
      {E::EncryptFormattingFailed{}, "Failed to format encrypted request.", true, true},
      {E::DecryptFailed{}, "Failed to decrypt using e2e.", true, true},
      {E::E2eResponseHeaderFailed{}, "E2E response header processing failed.", true, true},
      {E::E2eResponseLengthExceeded{}, "E2E response received with length larger than allowed maximum.", true, true},
      {E::E2eResponseFormattingFailed{}, "E2E response payload processing failed.", true, false},
      {E::Disconnected{"why"}, "E2E connection to the HSM is disconnected. Error: why", true, false},
      {E(wire::FirmwareError(wire::FirmwareErrorKind::DeviceFailure, 0x44400081)),
       "Received error from the server. Error: The device failed to handle the request. Internal error code: "
       "0x44400081",
       true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.error.debug_string());
    EXPECT_EQ(row.error.to_string(), row.text);
    EXPECT_EQ(row.error.error_cause(), row.cause);
    EXPECT_EQ(row.error.retryable(), row.retry);
  }
  EXPECT_EQ(E(E::HandshakeStepResponseFailed{68, "R \"q\""}).debug_string(),
            "HandshakeStepResponseFailed(68, \"R \\\"q\\\"\")");
  EXPECT_EQ(E(E::DecryptFailed{}).debug_string(), "DecryptFailed");
}

TEST(E2eEncryptionError, HandshakeSetUpErrorsConvertWithoutTheirPrefix) {
  using S = EstablishE2eError;
  // The file's own reason is kept, after the fixed text.
  EXPECT_EQ(E::from(S::CertFileUnusable{"/ca.pem", "No such file"}).to_string(),
            "Invalid Certificate Authority file location: /ca.pem. The file named by hsm_ca_file cannot be used: No "
            "such file.");
  EXPECT_TRUE(E::from(S::MinTlsVersion{kTls12Version, "x"}).is<E::InvalidTlsVersion>());
  EXPECT_EQ(E::from(S::TlsLibrary{"error:0A000086:SSL routines::certificate verify failed"}).to_string(),
            "TLS negotiation failed. Internal error: error:0A000086:SSL routines::certificate verify failed.");
  EXPECT_EQ(E::from(S::InvalidFutureState{}).to_string(),
            "TLS negotiation failed. Internal error: Invalid future state found when negotiating E2E.");
}

TEST(E2eEncryptionError, WindowRefusalsConvertByKind) {
  using W = SetSequenceNumberError;
  LogCapture capture;
  const E replay = E::from(W(W::AlreadyProcessed{7, 1}));
  EXPECT_EQ(replay.to_string(),
            "E2E connection to the HSM is disconnected. Error: Unordered sequence number handling failed. Error: "
            "Sequence number 7 has already been processed.");
  EXPECT_FALSE(replay.retryable());
  EXPECT_TRUE(capture.events().empty());

  for (const W& outside : {W(W::AboveWindow{1025, 1}), W(W::BelowWindow{0, 1})}) {
    capture.clear();
    const E converted = E::from(outside);
    EXPECT_TRUE(converted.is<E::DecryptFailed>());
    EXPECT_TRUE(converted.retryable());
    const std::string expected =
        fmt::format("Sequence number {} is outside of window.", outside.is<W::AboveWindow>() ? 1025 : 0);
    ASSERT_EQ(capture.events().size(), 1u);
    EXPECT_EQ(capture.events()[0].level, log::Level::Error);
    EXPECT_EQ(capture.events()[0].target, kErrorTarget);
    EXPECT_EQ(capture.events()[0].message, expected);
  }
}

TEST(E2eEncryptionError, UnusableRepliesConvertByTheirCause) {
  LogCapture capture;
  const E memory = from_prepare_e2e_response_error_to_e2e_encryption_error(Prepare::ErrorResponseCode{0x44400085});
  EXPECT_EQ(memory.to_string(),
            "E2E connection to the HSM is disconnected. Error: Server reported memory issues. Disconnecting.");
  EXPECT_TRUE(memory.error_cause());
  EXPECT_FALSE(memory.retryable());
  EXPECT_TRUE(capture.contains(
      log::Level::Error,
      "Failed to prepare E2E response. Error: Received error response code from Server. Response Code: 1145045125"));

  const E categorised = from_prepare_e2e_response_error_to_e2e_encryption_error(Prepare::ErrorResponseCode{168});
  ASSERT_TRUE(categorised.is<E::ServerResponseError>());
  const auto expected = wire::from_u32_to_qv1_firmware_error(168);
  ASSERT_TRUE(expected.has_value());
  EXPECT_EQ(categorised.retryable(), expected->retryable());
  EXPECT_EQ(categorised.error_cause(), expected->error_cause());

  // A success code where a failure was reported has no category.
  capture.clear();
  EXPECT_TRUE(from_prepare_e2e_response_error_to_e2e_encryption_error(Prepare::ErrorResponseCode{149})
                  .is<E::E2eResponseHeaderFailed>());
  EXPECT_EQ(capture.count("Failed to map response code firmware error. Internal error code: 0x00000095"), 1u);

  EXPECT_TRUE(from_prepare_e2e_response_error_to_e2e_encryption_error(Prepare::InvalidResponseSize{70000})
                  .is<E::E2eResponseLengthExceeded>());
  for (const Prepare& other :
       {Prepare(Prepare::FailureResponse{"x"}), Prepare(Prepare::InvalidResponseBuffer{}),
        Prepare(Prepare::SliceGenerationFailed{}), Prepare(Prepare::SequenceNumberReadFailed{})}) {
    EXPECT_TRUE(from_prepare_e2e_response_error_to_e2e_encryption_error(other).is<E::E2eResponseHeaderFailed>())
        << other.debug_string();
  }
}

TEST(RecordChecks, OnlyApplicationDataPasses) {
  LogCapture capture;
  EXPECT_TRUE(tls_packet_should_contain_application_data(23).has_value());
  for (std::uint8_t type : {20, 21, 22, 0, 255}) {
    auto refused = tls_packet_should_contain_application_data(type);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().to_string(),
              fmt::format("E2E connection to the HSM is disconnected. Error: Expected application data record: "
                          "APPLICATION_DATA, Instead found record of type: {}.",
                          type));
  }
  EXPECT_EQ(capture.count("Found non application record during encryption."), 5u);
}

TEST(RecordChecks, ServerErrorsAreErrorStatusesOfCommandReplies) {
  struct Case {
    std::uint32_t status;
    std::uint8_t msg_type;
    bool server_error;
    bool unknown;
  };
  const std::vector<Case> cases = {
      {0, 0x57, false, false},  {183, 0x57, false, false}, {187, 0x56, false, false}, {128, 0x56, true, false},
      {128, 0x57, true, false}, {1010, 0x58, true, false}, {128, 0x59, false, false}, {540, 0x57, false, true},
      {256, 0x57, false, true}, {127, 0x57, false, true},  {1011, 0x57, false, true},
  };
  for (const Case& c : cases) {
    LogCapture capture;
    wire::korv_msg_fixed header{};
    header.status = c.status;
    header.msg_type = c.msg_type;
    EXPECT_EQ(has_korv_server_error(header), c.server_error) << c.status << " " << int{c.msg_type};
    EXPECT_EQ(capture.contains(log::Level::Warn,
                               fmt::format("Failed to match {} to an HSMReturnValue. Failing open.", c.status)),
              c.unknown)
        << c.status;
  }
}

}  // namespace
}  // namespace quillon::link::e2e
