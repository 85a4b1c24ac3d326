#pragma once
// Framing of requests and replies that travel inside the end-to-end channel.
//
// For one request: `prepare_packet_data_wrapper` turns the request's vendor
// body into packet data (the plaintext of one inner TLS record) and reports
// the two expected reply fragment lengths; the channel encrypts it;
// `create_e2e_encrypt_record` wraps the TLS record into the outer request. For
// the reply: `prepare_e2e_response_for_decrypt` rebuilds the TLS record and
// returns its sequence number; the channel decrypts it; and
// `create_e2e_decrypt_record` puts the command's own status and payload in
// place for the command's parser.

#include "support/secret_vec.hpp"
#include "wire/commands/error_cases.hpp"
#include "wire/request.hpp"
#include "wire/response.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace quillon::wire::e2e_channel {

inline constexpr std::string_view kLogTarget = "qv1_marshaling::e2e_channel";
inline constexpr std::uint8_t kE2eMessage = 2;
inline constexpr std::uint8_t kTlsApplicationData = 0x17;
inline constexpr std::size_t kTlsRecordHeaderSize = 5;
inline constexpr std::size_t kE2eEncRecordSize = 28;
inline constexpr std::uint32_t kMaxPayloadLength = 2147483647;

// ---------------------------------------------------------------------------
// Errors

struct PreparePacketDataErrorCases {
  using NoPayload = commands::PlainCase<"NoPayload", "Failed to create packet for payload of 0 size.", true, false>;
  using SliceGenerationFailed =
      commands::PlainCase<"SliceGenerationFailed", "Failed to create a slice from raw pointers.", true, false>;
  using InconsistentRequest = commands::PlainCase<"InconsistentRequest", "Invalid request header fields specified.">;
  using RequestMaxLengthExceeded =
      commands::PlainCase<"RequestMaxLengthExceeded", "Maximum request length for E2E is exceeded.">;
  struct UnexpectedCApiFailed {
    std::uint32_t code;
    static constexpr core::ErrorCase row{
        "UnexpectedCApiFailed", "Unexpected failure when invoking ondrix_api. Response code: {}.", true, false};
    auto fields() const { return std::tie(code); }
  };
  using RequestCreationFailed =
      commands::BoxedTextCase<"RequestCreationFailed", "Failed to create request. Reason: {}">;
  using List = core::CaseList<NoPayload, SliceGenerationFailed, InconsistentRequest, RequestMaxLengthExceeded,
                              UnexpectedCApiFailed, RequestCreationFailed>;
};
class PreparePacketDataError : public core::CaseError<PreparePacketDataError, PreparePacketDataErrorCases> {
 public:
  using CaseError::CaseError;
};

// The channel wraps this error; its texts are for diagnostics only.
struct PrepareEncryptRecordErrorCases {
  using RequestMaxLengthExceeded =
      commands::PlainCase<"RequestMaxLengthExceeded", "Maximum request length for E2E is exceeded.">;
  using RequestCreationFailed =
      commands::BoxedTextCase<"RequestCreationFailed", "Failed to create request. Reason: {}">;
  struct EncryptedPacketLengthTooSmall {
    std::size_t length;
    std::size_t minimum;
    static constexpr core::ErrorCase row{"EncryptedPacketLengthTooSmall",
                                         "Encrypted packet length {} is smaller than the minimum {}.", false, false};
    auto fields() const { return std::tie(length, minimum); }
  };
  struct InvalidTlsRecordType {
    std::uint8_t type;
    static constexpr core::ErrorCase row{"InvalidTlsRecordType", "Invalid TLS record type {}.", false, false};
    auto fields() const { return std::tie(type); }
  };
  using TlsRecordLengthConversion =
      commands::BoxedTextCase<"TlsRecordLengthConversion", "Failed to convert the TLS record length. Error: {}">;
  using TlsRecordLengthIsZero = commands::PlainCase<"TlsRecordLengthIsZero", "The TLS record length is zero.">;
  struct InvalidTlsRecordLength {
    std::size_t declared;
    std::size_t actual;
    static constexpr core::ErrorCase row{"InvalidTlsRecordLength",
                                         "Invalid TLS record length {}. The record holds {} bytes.", false, false};
    auto fields() const { return std::tie(declared, actual); }
  };
  using InternalError = commands::BoxedTextCase<"InternalError", "Internal error. Error: {}">;
  using List = core::CaseList<RequestMaxLengthExceeded, RequestCreationFailed, EncryptedPacketLengthTooSmall,
                              InvalidTlsRecordType, TlsRecordLengthConversion, TlsRecordLengthIsZero,
                              InvalidTlsRecordLength, InternalError>;
};
class PrepareEncryptRecordError : public core::CaseError<PrepareEncryptRecordError, PrepareEncryptRecordErrorCases> {
 public:
  using CaseError::CaseError;
};

// Shown only; it takes no part in the cause and retry questions (both false).
struct PrepareE2eResponseErrorCases {
  using FailureResponse =
      commands::QuotedTextCase<"FailureResponse", "Failure response received from the HSM. Error: {}">;
  struct InvalidResponseSize {
    std::size_t size;
    static constexpr core::ErrorCase row{"InvalidResponseSize",
                                         "Invalid response size received from HSM. Response size: {}", false, false};
    auto fields() const { return std::tie(size); }
  };
  using InvalidResponseBuffer =
      commands::PlainCase<"InvalidResponseBuffer", "Invalid response buffer received from HSM.">;
  struct ErrorResponseCode {
    std::uint32_t code;
    static constexpr core::ErrorCase row{"ErrorResponseCode",
                                         "Received error response code from Server. Response Code: {}", false, false};
    auto fields() const { return std::tie(code); }
  };
  using SliceGenerationFailed =
      commands::PlainCase<"SliceGenerationFailed", "Failed to create a slice for the final packet.">;
  using SequenceNumberReadFailed = commands::PlainCase<"SequenceNumberReadFailed", "Failed to read sequence number.">;
  using List = core::CaseList<FailureResponse, InvalidResponseSize, InvalidResponseBuffer, ErrorResponseCode,
                              SliceGenerationFailed, SequenceNumberReadFailed>;
};
class PrepareE2eResponseError : public core::CaseError<PrepareE2eResponseError, PrepareE2eResponseErrorCases> {
 public:
  using CaseError::CaseError;
};

// ---------------------------------------------------------------------------
// Requests

// A framed request and the lengths of the two reply fragments it expects.
template <class Request>
struct FramedRequest {
  Request request;
  std::uint32_t frag0_len = 0;
  std::uint32_t frag1_len = 0;
};

// The payload length as the framing counts it; above 2147483647 bytes the
// request cannot be framed.
std::expected<std::uint32_t, PreparePacketDataError> get_payload_len(std::span<const std::uint8_t> payload);

// The request with its vendor body replaced by packet data and `req_type` 1.
// The given request is left unchanged.
std::expected<FramedRequest<HsmRequest>, PreparePacketDataError> prepare_packet_data_wrapper(const HsmRequest& request);
// The same for a request that carries secrets: every copy of the body and the
// packet data live in locked, wiped memory.
std::expected<FramedRequest<SecretHsmRequest>, PreparePacketDataError> prepare_packet_data_wrapper_into_secret_vec(
    const SecretHsmRequest& request);

// The 28-byte record that heads the outer request's payload, followed by
// `data` (the TLS record body). Nothing when `data` does not fit a u32 length.
std::optional<std::vector<std::uint8_t>> new_e2e_enc_record(std::uint64_t sequence_number, std::uint64_t reserved,
                                                            std::uint32_t rlength, std::uint32_t frag1_len,
                                                            std::span<const std::uint8_t> data);

// The outer request carrying one TLS application-data record (5-byte header
// included) written at `sequence_number`.
std::expected<HsmRequest, PrepareEncryptRecordError> create_e2e_encrypt_record(
    const HsmRequestT& framed, std::pair<std::uint32_t, std::uint32_t> fragment_lengths,
    std::span<const std::uint8_t> tls_record, std::uint64_t sequence_number);

// ---------------------------------------------------------------------------
// Replies

// Checks an encrypted reply, replaces its payload by the TLS record it
// carries and returns the record's sequence number. On failure the reply is
// unchanged.
std::expected<std::uint64_t, PrepareE2eResponseError> prepare_e2e_response_for_decrypt(HsmResponse& response);

// Puts the command's status and reply payload, de-framed from the decrypted
// packet data, into the reply. On failure the reply is unchanged.
std::expected<void, PrepareE2eResponseError> create_e2e_decrypt_record(HsmResponse& response,
                                                                       std::span<const std::uint8_t> plaintext);
std::expected<void, PrepareE2eResponseError> create_secret_e2e_decrypt_record(SecretHsmResponse& response,
                                                                              std::span<const std::uint8_t> plaintext);

}  // namespace quillon::wire::e2e_channel

// Compiled once, by the source that instantiates them; see ErrorBodies.
extern template struct quillon::core::ErrorBodies<quillon::wire::e2e_channel::PreparePacketDataError>;
extern template struct quillon::core::ErrorBodies<quillon::wire::e2e_channel::PrepareEncryptRecordError>;
extern template struct quillon::core::ErrorBodies<quillon::wire::e2e_channel::PrepareE2eResponseError>;
