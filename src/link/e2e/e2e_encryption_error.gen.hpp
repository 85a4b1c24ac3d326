// clang-format off
// Generated from src/link/e2e/e2e_encryption_error.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by e2e_encryption_error.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

namespace quillon::link::e2e {

struct E2eEncryptionErrorCases {
#line 6 "src/link/e2e/e2e_encryption_error.def"
  using InvalidCACertPath = e2e_encryption_error_cases::InvalidCACertPath;
  using CACertProcessingFailed = e2e_encryption_error_cases::Plain<"CACertProcessingFailed", "CA certificate processing failed with TLS library.", false, false>;
  using InvalidTlsVersion = e2e_encryption_error_cases::InvalidTlsVersion;
  using InvalidStatusRequestType = e2e_encryption_error_cases::Plain<"InvalidStatusRequestType", "Client failed to set request type.", true, false>;
  using HostVerificationFailed = e2e_encryption_error_cases::Plain<"HostVerificationFailed", "Failed to setup a callback for host verification for E2E.", true, false>;
#line 20 "src/link/e2e/e2e_encryption_error.gen.hpp"
  // Shows and answers as the link's error does.
#line 12 "src/link/e2e/e2e_encryption_error.def"
  using ServerConnection = core::WrapCase<"ServerConnection", RequestError>;
  using HandshakeStepRequestFailed = e2e_encryption_error_cases::HandshakeStep<"HandshakeStepRequestFailed", "E2E handshake step. Request type failed: {}. Reason: {}">;
  using HandshakeStepResponseFailed = e2e_encryption_error_cases::HandshakeStep<"HandshakeStepResponseFailed", "E2E handshake step. Response type failed: {}. Reason: {}">;
  using NegotiateFailed = e2e_encryption_error_cases::WithText<"NegotiateFailed", "TLS negotiation failed. Internal error: {}.", true, true>;
  using E2eIoServerStreamReadFailed = e2e_encryption_error_cases::Plain<"E2eIoServerStreamReadFailed", "Failed to read from the server stream.", true, true>;
  using E2eInitializeFailed = e2e_encryption_error_cases::Plain<"E2eInitializeFailed", "Failed to initialize E2E with the HSM.", true, true>;
  using E2eInitializeResponseFailed = e2e_encryption_error_cases::Plain<"E2eInitializeResponseFailed", "Failed to process initialize response from the HSM.", true, true>;
  using EncryptFailed = e2e_encryption_error_cases::Plain<"EncryptFailed", "Failed to encrypt using E2e session keys.", true, true>;
  using EncryptFormattingFailed = e2e_encryption_error_cases::Plain<"EncryptFormattingFailed", "Failed to format encrypted request.", true, true>;
  using DecryptFailed = e2e_encryption_error_cases::Plain<"DecryptFailed", "Failed to decrypt using e2e.", true, true>;
  using E2eResponseHeaderFailed = e2e_encryption_error_cases::Plain<"E2eResponseHeaderFailed", "E2E response header processing failed.", true, true>;
  using E2eResponseLengthExceeded = e2e_encryption_error_cases::Plain<"E2eResponseLengthExceeded", "E2E response received with length larger than allowed maximum.", true, true>;
  using E2eResponseFormattingFailed = e2e_encryption_error_cases::Plain<"E2eResponseFormattingFailed", "E2E response payload processing failed.", true, false>;
  using Disconnected = e2e_encryption_error_cases::WithText<"Disconnected", "E2E connection to the HSM is disconnected. Error: {}", true, false>;
  using ServerResponseError = e2e_encryption_error_cases::ServerResponseError;
#line 38 "src/link/e2e/e2e_encryption_error.gen.hpp"
  using List = ::quillon::core::CaseList<InvalidCACertPath, CACertProcessingFailed, InvalidTlsVersion, InvalidStatusRequestType, HostVerificationFailed, ServerConnection, HandshakeStepRequestFailed, HandshakeStepResponseFailed, NegotiateFailed, E2eIoServerStreamReadFailed, E2eInitializeFailed, E2eInitializeResponseFailed, EncryptFailed, EncryptFormattingFailed, DecryptFailed, E2eResponseHeaderFailed, E2eResponseLengthExceeded, E2eResponseFormattingFailed, Disconnected, ServerResponseError>;
};

}  // namespace quillon::link::e2e
#line 28 "src/link/e2e/e2e_encryption_error.def"
extern template struct quillon::core::ErrorBodies<quillon::link::e2e::E2eEncryptionError>;
#line 45 "src/link/e2e/e2e_encryption_error.gen.hpp"

