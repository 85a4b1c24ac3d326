// The texts of the link errors, written out by hand: each case's name, the text of its
// row and its answers, as operators and their scripts know them. The tables' own test reads
// rows and code that both come from one `.def`, so it cannot see a row whose text or answers
// changed; this one fails on it, and on a case whose text is pinned nowhere.

#include "tests/core/generated_tables.hpp"

#include <gtest/gtest.h>

namespace quillon::testing {
namespace {

TEST(ErrorTexts, EveryLinkCaseShowsItsPinnedText) {
  check_pinned_texts(
      "link",
      {
          {"AboveWindow", "Sequence number {} is outside of window.", false, false},
          {"AlreadyProcessed", "Sequence number {} has already been processed.", false, false},
          {"BelowWindow", "Sequence number {} is outside of window.", false, false},
          {"CACertProcessingFailed", "CA certificate processing failed with TLS library.", false, false},
          {"CertFileUnusable", "Unable to process cert file: {}. Error: {}", false, false},
          {"ChannelReceiveError", "Receive Channel Error. Error: {}", false, true},
          {"ClientCaCertProcessing", "{}.", true, true},
          {"ClientSSLInitialization", "TLS Initialization Failed. Reason: {}.", true, true},
          {"ConnectionFailureAfterRetry", "Failed to establish connection with the server after retries.", true, false},
          {"ConnectionInternal", "Failed to establish connection with the server. {}", false, false},
          {"ConnectionTimeout", "Timeout trying to establish connection with the server.", true, true},
          {"DecryptFailed", "Failed to decrypt using e2e.", true, true},
          {"Disconnected", "Dispatcher is disconnected. Error: {}", false, false},
          {"Disconnected", "E2E connection to the HSM is disconnected. Error: {}", true, false},
          {"Disconnected", "Server is disconnected. Error: {}", true, false},
          {"E2eInitializeFailed", "Failed to initialize E2E with the HSM.", true, true},
          {"E2eInitializeResponseFailed", "Failed to process initialize response from the HSM.", true, true},
          {"E2eIoServerStreamReadFailed", "Failed to read from the server stream.", true, true},
          {"E2eResponseFormattingFailed", "E2E response payload processing failed.", true, false},
          {"E2eResponseHeaderFailed", "E2E response header processing failed.", true, true},
          {"E2eResponseLengthExceeded", "E2E response received with length larger than allowed maximum.", true, true},
          {"EncryptFailed", "Failed to encrypt using E2e session keys.", true, true},
          {"EncryptFormattingFailed", "Failed to format encrypted request.", true, true},
          {"EncryptedPrivateKey", "The PEM formatted private key is encrypted; no pass phrase can be given.", false,
           false},
          {"HandshakeStepRequestFailed", "E2E handshake step. Request type failed: {}. Reason: {}", true, true},
          {"HandshakeStepResponseFailed", "E2E handshake step. Response type failed: {}. Reason: {}", true, true},
          {"HostVerificationFailed", "Failed to setup a callback for host verification for E2E.", true, false},
          {"InvalidCACertPath", "Invalid Certificate Authority file location: {}.", false, false},
          {"InvalidCACertificate", "Invalid CA Certificate provided for server connection.", false, false},
          {"InvalidCertificatePem", "Failed to load PEM formatted certificate string.", false, false},
          {"InvalidClientCert", "Invalid Client Certificate/Key provided for server connection.", false, false},
          {"InvalidFutureState", "Invalid future state found when negotiating E2E", false, false},
          {"InvalidNetworkMapping", "Invalid network mapping configuration provided.", false, false},
          {"InvalidPrivateKeyPem", "Failed to load PEM formatted private key bytes.", false, false},
          {"InvalidStatusRequestType", "Client failed to set request type.", true, false},
          {"InvalidTlsVersion", "Invalid cipherset used for e2e handshake. Error: {}", false, false},
          {"IoOperationInterrupted", "IO Operation was interrupted: {}.", true, true},
          {"IoOperationInvalidData", "IO Operation received invalid data: {}.", true, true},
          {"IoOperationOtherError", "IO Operation Failed: {}.", true, false},
          {"IoOperationTimedOut", "IO Operation timed out: {}.", true, true},
          {"IoOperationWouldBlock", "IO Operation would block even though set to non-blocking: {}.", true, true},
          {"MinTlsVersion", "Unable to set Minimum Tls version: {}. Error: {}", false, false},
          {"NegotiateFailed", "TLS negotiation failed. Internal error: {}.", true, true},
          {"PayloadReadTimeout", "Timeout trying to read payload of the request", true, false},
          {"Pkcs12CreationFailed", "Failed to create pkcs12 certificate. Error: {}", false, false},
          {"Pkcs12SerializationFailed", "Failed to serialize pkcs12 certificate to DER encoding. Error: {}", false,
           false},
          {"ReaderClosed", "General error received from reader task.", true, false},
          {"ReceiveFailure", "Failed to receive response. Error: {}", false, false},
          {"RegisterRequest", "Request Registration Error.", true, true},
          {"RequestProcessingFailed", "Failed to successfully handle the request: {}. Error: {}", false, true},
          {"RequestTimeout", "Timeout trying to handle the request. Error: {}", false, false},
          {"ResponseReceiveTimeout", "Timeout trying to receive response from server", true, true},
          {"SendFailure", "Failed to send request to the Server. Error: {}", true, true},
          {"ServerResponseError", "Received error from the server. Error: {}", false, false},
          {"Stopped", "Connecting was stopped: the process is exiting.", false, false},
          {"StrategyDisconnected", "Dispatcher strategy disconnected. Error: {}", true, false},
          {"TcpServerConnection", "Failed to establish Tcp connection to server. {}", true, true},
          {"TempDirCreate", "Failed to create temp directory to hold the certificates. {}", false, false},
          {"TempFileCreate", "Failed to create temp certificate file. {}", false, false},
          {"TlsLibrary", "Unable to establish E2E. Error: {}", false, false},
          {"TlsServerConnection", "Tls connection to the server failed to establish.", true, true},
          {"WriteToTempFile", "Failed to write string to temp certificate file. {}", false, false},
      });
}

}  // namespace
}  // namespace quillon::testing
