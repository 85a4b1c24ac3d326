#pragma once
// The errors of the end-to-end channel: `E2eEncryptionError` (every failure
// of setting up the inner TLS session and of carrying one request through
// it), `EstablishE2eError` (building and running the inner TLS handshake) and
// `SetSequenceNumberError` (a reply record refused by the replay window), with
// the conversions between them and from the response framing's error.

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"
#include "link/request_error.hpp"
#include "wire/commands/e2e_framing.hpp"
#include "wire/firmware_error.hpp"

#include <cstdint>
#include <string>
#include <tuple>

namespace quillon::link::e2e {

inline constexpr std::string_view kErrorTarget = "quillon_provider_common::e2e_encryption::error";
inline constexpr std::string_view kResponseErrorTarget = "quillon_provider::qv1::hsm_connection::e2e_encryption::error";

// The only TLS protocol version the inner session may use.
inline constexpr std::uint16_t kTls12Version = 0x0303;

// Cases written by hand (their text or answers are computed).
namespace establish_e2e_error_cases {
struct MinTlsVersion {
  std::uint16_t version = kTls12Version;
  std::string error;
  static constexpr core::ErrorCase row{"MinTlsVersion", "Unable to set Minimum Tls version: {}. Error: {}"};
  auto fields() const { return std::tie(version, error); }
};
}  // namespace establish_e2e_error_cases

// Cases written by hand (their text or answers are computed).
namespace set_sequence_number_error_cases {
// Each case carries the refused number and the window's base at the time.
struct AboveWindow {
  std::uint64_t sequence_number;
  std::uint64_t base;
  static constexpr core::ErrorCase row{"AboveWindow", "Sequence number {} is outside of window."};
  auto fields() const { return std::tie(sequence_number, base); }
  std::string text() const { return core::format_error_text(row.text, sequence_number); }
};
struct BelowWindow {
  std::uint64_t sequence_number;
  std::uint64_t base;
  static constexpr core::ErrorCase row{"BelowWindow", "Sequence number {} is outside of window."};
  auto fields() const { return std::tie(sequence_number, base); }
  std::string text() const { return core::format_error_text(row.text, sequence_number); }
};
struct AlreadyProcessed {
  std::uint64_t sequence_number;
  std::uint64_t base;
  static constexpr core::ErrorCase row{"AlreadyProcessed", "Sequence number {} has already been processed."};
  auto fields() const { return std::tie(sequence_number, base); }
  std::string text() const { return core::format_error_text(row.text, sequence_number); }
};
}  // namespace set_sequence_number_error_cases

}  // namespace quillon::link::e2e

// The error types, from their table.
#include "link/e2e/e2e_error.gen.hpp"

namespace quillon::link::e2e {

// Cases written by hand (their text or answers are computed).
namespace e2e_encryption_error_cases {
template <core::CaseName Name, core::CaseName Text, bool Cause, bool Retry>
struct Plain {
  static constexpr core::ErrorCase row{Name.view(), Text.view(), Cause, Retry};
};
template <core::CaseName Name, core::CaseName Text, bool Cause, bool Retry>
struct WithText {
  std::string text_value;
  static constexpr core::ErrorCase row{Name.view(), Text.view(), Cause, Retry};
  auto fields() const { return std::tie(text_value); }
};
template <core::CaseName Name, core::CaseName Text>
struct HandshakeStep {
  std::uint8_t message_type;
  std::string reason;
  static constexpr core::ErrorCase row{Name.view(), Text.view(), true, true};
  auto fields() const { return std::tie(message_type, reason); }
};
// The configured path, and why the file cannot be used (a sentence naming
// the key and the system's reason; empty when none is known), told after
// the fixed text so that the operator need not guess.
struct InvalidCACertPath {
  std::string text_value;
  std::string reason;
  static constexpr core::ErrorCase row{"InvalidCACertPath", "Invalid Certificate Authority file location: {}.", false,
                                       false};
  auto fields() const { return std::tie(text_value); }
  std::string text() const {
    std::string shown = core::format_error_text(row.text, text_value);
    if (!reason.empty()) shown += " " + reason;
    return shown;
  }
};
struct InvalidTlsVersion {
  EstablishE2eError error;
  static constexpr core::ErrorCase row{"InvalidTlsVersion", "Invalid cipherset used for e2e handshake. Error: {}"};
  auto fields() const { return std::tie(error); }
  bool cause() const { return !error.is<EstablishE2eError::CertFileUnusable>(); }
  bool retry() const { return false; }
};
struct ServerResponseError {
  using Payload = wire::FirmwareError;
  wire::FirmwareError error;
  static constexpr core::ErrorCase row{"ServerResponseError", "Received error from the server. Error: {}"};
  auto fields() const { return std::tie(error); }
  bool cause() const { return error.error_cause(); }
  bool retry() const { return error.retryable(); }
};
}  // namespace e2e_encryption_error_cases

// Declared below the table, with members of their own.
class E2eEncryptionError;

}  // namespace quillon::link::e2e

// The error types, from their table.
#include "link/e2e/e2e_encryption_error.gen.hpp"

namespace quillon::link::e2e {

class E2eEncryptionError : public core::CaseError<E2eEncryptionError, E2eEncryptionErrorCases> {
 public:
  using CaseError::CaseError;

  // The set-up error as the channel reports it (the TLS library's own text
  // without the set-up error's prefix).
  static E2eEncryptionError from(EstablishE2eError error);
  // A refusal of the replay window. A number outside the window is logged.
  static E2eEncryptionError from(const SetSequenceNumberError& error);
};

// The reason an `InvalidCACertPath` tells for an HSM CA file that cannot be
// used, from the system's (or the TLS library's) reason: the sentence names
// the configuration key, since the fixed text only says "file location".
std::string hsm_ca_file_unusable(std::string_view why);

// A reply that the framing could not turn into a TLS record; logged.
E2eEncryptionError from_prepare_e2e_response_error_to_e2e_encryption_error(
    wire::e2e_channel::PrepareE2eResponseError error);

}  // namespace quillon::link::e2e
