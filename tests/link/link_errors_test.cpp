#include "link/connection_error.hpp"
#include "link/dispatcher_error.hpp"
#include "link/request_error.hpp"
#include "tests/common/log_capture.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace quillon::link {
namespace {

using D = DispatcherError;
using S = DispatcherStrategyError;

struct DispatcherRow {
  D error;
  std::string text;
  std::string debug;
  bool cause;
  bool retry;
  bool reconnect;
  // What the exchange's caller sees.
  std::string request_text;
  bool request_cause;
  bool request_retry;
  bool request_has_source;
};

TEST(DispatcherError, EveryCaseAnswersAndConvertsByTable) {
  const std::vector<DispatcherRow> rows = {
      {D::RequestProcessingFailed{"Failed to append unique_id to packet.", S::RequestInProgress{"3"}},
       "Failed to successfully handle the request: Failed to append unique_id to packet.. Error: Request with this "
       "message type is active on the HSM. Message type: \"3\".",
       "RequestProcessingFailed(\"Failed to append unique_id to packet.\", RequestInProgress(\"3\"))", false, true,
       false, "Failed to send request to the Server. Error: Failed to append unique_id to packet.", true, true, false},
      {D::RegisterRequest{}, "Request Registration Error.", "RegisterRequest", true, true, false,
       "Failed to send request to the Server. Error: Dispatcher unable to register new request.", true, true, false},
      {D::Disconnected{"Reader was dropped."}, "Dispatcher is disconnected. Error: \"Reader was dropped.\"",
       "Disconnected(\"Reader was dropped.\")", false, false, true,
       "Server is disconnected. Error: Tls disconnected. Reason: Reader was dropped.", true, false, false},
      {D::IoOperationOtherError{"x"}, "IO Operation Failed: \"x\".", "IoOperationOtherError(\"x\")", true, false, true,
       "Server is disconnected. Error: Tls disconnected. Reason: x", true, false, false},
      {D::IoOperationWouldBlock{"x"}, "IO Operation would block even though set to non-blocking: \"x\".",
       "IoOperationWouldBlock(\"x\")", true, true, false,
       "Failed to send request to the Server. Error: Socket error. Reason: x", true, true, false},
      {D::IoOperationInvalidData{"x"}, "IO Operation received invalid data: \"x\".", "IoOperationInvalidData(\"x\")",
       true, true, false, "Server is disconnected. Error: Tls disconnected. Reason: x", true, false, false},
      {D::IoOperationInterrupted{"x"}, "IO Operation was interrupted: \"x\".", "IoOperationInterrupted(\"x\")", true,
       true, false, "Failed to send request to the Server. Error: Socket error. Reason: x", true, true, false},
      {D::IoOperationTimedOut{"x"}, "IO Operation timed out: \"x\".", "IoOperationTimedOut(\"x\")", true, true, false,
       "Failed to send request to the Server. Error: Socket error. Reason: x", true, true, false},
      {D::ChannelReceiveError{}, "Receive Channel Error. Error: RecvError(())", "ChannelReceiveError(RecvError(()))",
       false, true, false, "Failed to receive response. Error: Receive Channel Error. Error: RecvError(())", false,
       true, true},
      {D::ReaderClosed{}, "General error received from reader task.", "ReaderClosed", true, false, true,
       "Server is disconnected. Error: Dispatcher reader task is closed.", true, false, false},
      {D::StrategyDisconnected{S::Disconnected{}},
       "Dispatcher strategy disconnected. Error: Dispatcher Strategy is disconnected.",
       "StrategyDisconnected(Disconnected)", false, false, true,
       "Server is disconnected. Error: Dispatcher strategy disconnected. Reason: Disconnected", true, false, false},
      {D::StrategyDisconnected{S::SliceToStructFailed{}},
       "Dispatcher strategy disconnected. Error: Slice cannot be converted to C structure.",
       "StrategyDisconnected(SliceToStructFailed)", true, false, true,
       "Server is disconnected. Error: Dispatcher strategy disconnected. Reason: SliceToStructFailed", true, false,
       false},
      {D::StrategyDisconnected{S::StructToSliceFailed{}},
       "Dispatcher strategy disconnected. Error: C structure could not be converted into byte slice.",
       "StrategyDisconnected(StructToSliceFailed)", true, false, true,
       "Server is disconnected. Error: Dispatcher strategy disconnected. Reason: StructToSliceFailed", true, false,
       false},
      {D::StrategyDisconnected{S::InvalidRequestPayloadLen{"n"}},
       "Dispatcher strategy disconnected. Error: Invalid length of the request payload: \"n\".",
       "StrategyDisconnected(InvalidRequestPayloadLen(\"n\"))", false, false, true,
       "Server is disconnected. Error: Dispatcher strategy disconnected. Reason: InvalidRequestPayloadLen(\"n\")", true,
       false, false},
      {D::PayloadReadTimeout{}, "Timeout trying to read payload of the request", "PayloadReadTimeout", true, false,
       true, "Timeout trying to handle the request. Error: Timeout trying to read payload of the request", true, false,
       false},
      {D::ResponseReceiveTimeout{}, "Timeout trying to receive response from server", "ResponseReceiveTimeout", true,
       true, false, "Timeout trying to handle the request. Error: Timeout trying to receive response from server", true,
       true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.debug);
    EXPECT_EQ(row.error.to_string(), row.text);
    EXPECT_EQ(row.error.debug_string(), row.debug);
    EXPECT_EQ(row.error.error_cause(), row.cause);
    EXPECT_EQ(row.error.retryable(), row.retry);
    EXPECT_EQ(row.error.source(), nullptr);
    EXPECT_EQ(does_dispatcher_error_require_reconnect(row.error), row.reconnect);

    RequestError converted = RequestError::from(row.error);
    EXPECT_EQ(converted.to_string(), row.request_text);
    EXPECT_EQ(converted.error_cause(), row.request_cause);
    EXPECT_EQ(converted.retryable(), row.request_retry);
    ASSERT_EQ(converted.source() != nullptr, row.request_has_source);
    if (converted.source()) {
      EXPECT_EQ(converted.source()->debug_string(), row.debug);
    }
  }
}

TEST(DispatcherError, CopiesShareTheReceiveError) {
  D original{D::ChannelReceiveError{}};
  D copy = original;
  EXPECT_EQ(copy.get_if<D::ChannelReceiveError>()->error.get(), original.get_if<D::ChannelReceiveError>()->error.get());
}

TEST(DispatcherStrategyError, TextsQuoteTheirPayload) {
  EXPECT_EQ(S(S::RequestInProgress{"3"}).to_string(),
            "Request with this message type is active on the HSM. Message type: \"3\".");
  EXPECT_EQ(S(S::InvalidRequestPayloadLen{"a\"b\n"}).to_string(),
            "Invalid length of the request payload: \"a\\\"b\\n\".");
  EXPECT_EQ(S(S::InvalidRequestPayloadLen{"a\"b\n"}).debug_string(), "InvalidRequestPayloadLen(\"a\\\"b\\n\")");
}

TEST(MapIoError, ClassifiesByOsCodeFirstThenKind) {
  struct Row {
    IoError io;
    std::string debug;
  };
  const std::string m = "Failed to read packet.. Internal Error: boom";
  const std::vector<Row> rows = {
      {{IoErrorKind::Other, EINTR, "boom"}, "IoOperationInterrupted(\"" + m + "\")"},
      {{IoErrorKind::Other, EAGAIN, "boom"}, "IoOperationWouldBlock(\"" + m + "\")"},
      {{IoErrorKind::Other, ETIMEDOUT, "boom"}, "IoOperationTimedOut(\"" + m + "\")"},
      {{IoErrorKind::Other, ECONNRESET, "boom"}, "Disconnected(\"" + m + "\")"},
      {{IoErrorKind::Interrupted, std::nullopt, "boom"}, "IoOperationInterrupted(\"" + m + "\")"},
      {{IoErrorKind::WouldBlock, std::nullopt, "boom"}, "IoOperationWouldBlock(\"" + m + "\")"},
      {{IoErrorKind::InvalidData, std::nullopt, "boom"}, "IoOperationInvalidData(\"" + m + "\")"},
      {{IoErrorKind::TimedOut, std::nullopt, "boom"}, "IoOperationTimedOut(\"" + m + "\")"},
      {{IoErrorKind::UnexpectedEof, std::nullopt, "boom"}, "Disconnected(\"HSM actively closed the connection.\")"},
      {{IoErrorKind::Other, std::nullopt, "boom"}, "IoOperationOtherError(\"" + m + "\")"},
      {{IoErrorKind::BrokenPipe, std::nullopt, "boom"}, "Disconnected(\"" + m + "\")"},
      {{IoErrorKind::WriteZero, std::nullopt, "boom"}, "Disconnected(\"" + m + "\")"},
  };
  for (const auto& row : rows) {
    testing::LogCapture capture;
    D error = map_io_error_to_dispatcher_error("Failed to read packet.", row.io);
    EXPECT_EQ(error.debug_string(), row.debug);
    // Logged before any classification, for every kind.
    EXPECT_TRUE(capture.contains(log::Level::Error, "Error in Dispatcher: " + m + " "));
  }
}

// A read or write of ours that was cancelled, or whose stream we closed, is
// how a link ends at every shutdown: logged for debugging only, classified
// as before. Its neighbours in the table of codes stay errors.
TEST(MapIoError, OnlyOurOwnCancellationIsLoggedBelowError) {
  struct Row {
    IoError io;
    log::Level level;
  };
  const std::vector<Row> rows = {
      {{IoErrorKind::Other, ECANCELED, "Operation canceled"}, log::Level::Debug},
      {{IoErrorKind::ConnectionAborted, ECONNABORTED, "Operation canceled"}, log::Level::Error},
      {{IoErrorKind::Other, EBADF, "Bad file descriptor"}, log::Level::Error},
      {{IoErrorKind::Other, std::nullopt, "Operation canceled"}, log::Level::Error},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.io.debug_string());
    testing::LogCapture capture;
    D error = map_io_error_to_dispatcher_error("Failed to read packet.", row.io);
    const auto events = capture.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, row.level);
    EXPECT_EQ(events[0].message,
              "Error in Dispatcher: Failed to read packet.. Internal Error: " + row.io.description + " ");
    if (row.level == log::Level::Debug) {
      EXPECT_TRUE(error.is<D::Disconnected>());
      EXPECT_TRUE(does_dispatcher_error_require_reconnect(error));
    }
  }
}

TEST(MapIoError, EndOfStreamIsANonRetryableDisconnect) {
  D error = map_io_error_to_dispatcher_error("x", {IoErrorKind::UnexpectedEof, std::nullopt, "eof"});
  EXPECT_EQ(error.to_string(), "Dispatcher is disconnected. Error: \"HSM actively closed the connection.\"");
  EXPECT_TRUE(does_dispatcher_error_require_reconnect(error));
  EXPECT_FALSE(error.error_cause());
  EXPECT_FALSE(error.retryable());
}

TEST(ConnectionErrors, TextsAndAnswersThroughCreationError) {
  using C = ConnectionError;
  struct Row {
    C error;
    std::string text;
    bool retried;
  };
  const std::vector<Row> rows = {
      {C::ClientCaCertProcessing{ClientCaCertError::TempFileCreate{"no space"}},
       "Failed to create temp certificate file. no space.", true},
      {C::TcpServerConnection{"HSM { IP: \"h\", Port: 1 } with Error refused"},
       "Failed to establish Tcp connection to server. HSM { IP: \"h\", Port: 1 } with Error refused", true},
      {C::TlsServerConnection{}, "Tls connection to the server failed to establish.", true},
      {C::InvalidClientCert{}, "Invalid Client Certificate/Key provided for server connection.", false},
      {C::InvalidClientCert{"the default client identity cannot be read: /d/outer-client.crt: No such file"},
       "Invalid Client Certificate/Key provided for server connection. Reason: the default client identity cannot be "
       "read: /d/outer-client.crt: No such file.",
       false},
      {C::InvalidCACertificate{}, "Invalid CA Certificate provided for server connection.", false},
      {C::InvalidNetworkMapping{}, "Invalid network mapping configuration provided.", false},
      {C::ClientSSLInitialization{"say \"hi\""}, "TLS Initialization Failed. Reason: \"say \\\"hi\\\"\".", true},
      {C::ConnectionTimeout{}, "Timeout trying to establish connection with the server.", true},
      {C::ConnectionTimeout{"no answer from 10.0.0.7:1792 within 20 s"},
       "Timeout trying to establish connection with the server. Reason: no answer from 10.0.0.7:1792 within 20 s.",
       true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(row.error.to_string(), row.text);
    CreationError creation{CreationError::ConnectionInternal{row.error}};
    EXPECT_EQ(creation.to_string(), "Failed to establish connection with the server. " + row.text);
    EXPECT_EQ(creation.error_cause(), row.retried);
    EXPECT_EQ(creation.retryable(), row.retried);
  }
  // A refused HSM certificate lies on the HSM's side, and no attempt cures it.
  CreationError refused{CreationError::ConnectionInternal{
      C::TlsServerConnection{"the HSM's certificate was refused: certificate has expired", true}}};
  EXPECT_EQ(refused.to_string(),
            "Failed to establish connection with the server. Tls connection to the server failed to establish. "
            "Reason: the HSM's certificate was refused: certificate has expired.");
  EXPECT_TRUE(refused.error_cause());
  EXPECT_FALSE(refused.retryable());
  CreationError after{CreationError::ConnectionFailureAfterRetry{}};
  EXPECT_EQ(after.to_string(), "Failed to establish connection with the server after retries.");
  EXPECT_TRUE(after.error_cause());
  EXPECT_FALSE(after.retryable());
  EXPECT_EQ(ClientCaCertError(ClientCaCertError::TempDirCreate{"t"}).to_string(),
            "Failed to create temp directory to hold the certificates. t");
  EXPECT_EQ(ClientCaCertError(ClientCaCertError::WriteToTempFile{"w"}).to_string(),
            "Failed to write string to temp certificate file. w");
}

TEST(ClientDataError, DeviceIsRetryableOnlyWhenThrottled) {
  using core::CommonDeviceError;
  for (auto kind : {CommonDeviceError::Disconnected, CommonDeviceError::DeviceMemory, CommonDeviceError::DeviceError,
                    CommonDeviceError::Throttled}) {
    ClientDataError error{CommonDeviceError(kind)};
    EXPECT_TRUE(error.error_cause());
    EXPECT_EQ(error.retryable(), kind == CommonDeviceError::Throttled);
    EXPECT_EQ(error.to_string(), CommonDeviceError(kind).to_string());
    EXPECT_EQ(error.source(), nullptr);
  }
  EXPECT_EQ(ClientDataError(CommonDeviceError(CommonDeviceError::Throttled)).debug_string(), "Device(Throttled)");

  ClientDataError provider{core::CommonProviderError(core::CommonProviderError::OperationNotImplemented{"op"})};
  EXPECT_FALSE(provider.error_cause());
  EXPECT_FALSE(provider.retryable());
  EXPECT_EQ(provider.to_string(), "The following operation is not implemented: op.");
  EXPECT_EQ(provider.debug_string(), "Provider(OperationNotImplemented(\"op\"))");
}

}  // namespace
}  // namespace quillon::link
