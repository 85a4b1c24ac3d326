// clang-format off
// Generated from src/wire/commands/e2e_framing.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by e2e_framing.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

#include <tuple>

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::wire::e2e_channel {
class PreparePacketDataError;
class PrepareEncryptRecordError;
class PrepareE2eResponseError;
}  // namespace quillon::wire::e2e_channel

namespace quillon::wire::e2e_channel {

struct PreparePacketDataErrorCases {
#line 5 "src/wire/commands/e2e_framing.def"
  using NoPayload = commands::PlainCase<"NoPayload", "Failed to create packet for payload of 0 size.", true, false>;
  using SliceGenerationFailed = commands::PlainCase<"SliceGenerationFailed", "Failed to create a slice from raw pointers.", true, false>;
  using InconsistentRequest = commands::PlainCase<"InconsistentRequest", "Invalid request header fields specified.">;
  using RequestMaxLengthExceeded = commands::PlainCase<"RequestMaxLengthExceeded", "Maximum request length for E2E is exceeded.">;
#line 28 "src/wire/commands/e2e_framing.gen.hpp"
  struct UnexpectedCApiFailed {
#line 9 "src/wire/commands/e2e_framing.def"
    std::uint32_t code;
#line 32 "src/wire/commands/e2e_framing.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"UnexpectedCApiFailed", "Unexpected failure when invoking ondrix_api. Response code: {}.", true, false};
    auto fields() const { return std::tie(code); }
  };
#line 10 "src/wire/commands/e2e_framing.def"
  using RequestCreationFailed = commands::BoxedTextCase<"RequestCreationFailed", "Failed to create request. Reason: {}">;
#line 38 "src/wire/commands/e2e_framing.gen.hpp"
  using List = ::quillon::core::CaseList<NoPayload, SliceGenerationFailed, InconsistentRequest, RequestMaxLengthExceeded, UnexpectedCApiFailed, RequestCreationFailed>;
};

#line 12 "src/wire/commands/e2e_framing.def"
class PreparePacketDataError : public ::quillon::core::CaseError<PreparePacketDataError, PreparePacketDataErrorCases> {
#line 44 "src/wire/commands/e2e_framing.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<PreparePacketDataError, PreparePacketDataErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::e2e_channel
extern template struct quillon::core::ErrorBodies<quillon::wire::e2e_channel::PreparePacketDataError>;

namespace quillon::wire::e2e_channel {

// The channel wraps this error; its texts are for diagnostics only.
struct PrepareEncryptRecordErrorCases {
#line 16 "src/wire/commands/e2e_framing.def"
  using RequestMaxLengthExceeded = commands::PlainCase<"RequestMaxLengthExceeded", "Maximum request length for E2E is exceeded.">;
  using RequestCreationFailed = commands::BoxedTextCase<"RequestCreationFailed", "Failed to create request. Reason: {}">;
#line 60 "src/wire/commands/e2e_framing.gen.hpp"
  struct EncryptedPacketLengthTooSmall {
#line 18 "src/wire/commands/e2e_framing.def"
    std::size_t length; std::size_t minimum;
#line 64 "src/wire/commands/e2e_framing.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"EncryptedPacketLengthTooSmall", "Encrypted packet length {} is smaller than the minimum {}.", false, false};
    auto fields() const { return std::tie(length, minimum); }
  };
  struct InvalidTlsRecordType {
#line 19 "src/wire/commands/e2e_framing.def"
    std::uint8_t type;
#line 71 "src/wire/commands/e2e_framing.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"InvalidTlsRecordType", "Invalid TLS record type {}.", false, false};
    auto fields() const { return std::tie(type); }
  };
#line 20 "src/wire/commands/e2e_framing.def"
  using TlsRecordLengthConversion = commands::BoxedTextCase<"TlsRecordLengthConversion", "Failed to convert the TLS record length. Error: {}">;
  using TlsRecordLengthIsZero = commands::PlainCase<"TlsRecordLengthIsZero", "The TLS record length is zero.">;
#line 78 "src/wire/commands/e2e_framing.gen.hpp"
  struct InvalidTlsRecordLength {
#line 22 "src/wire/commands/e2e_framing.def"
    std::size_t declared; std::size_t actual;
#line 82 "src/wire/commands/e2e_framing.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"InvalidTlsRecordLength", "Invalid TLS record length {}. The record holds {} bytes.", false, false};
    auto fields() const { return std::tie(declared, actual); }
  };
#line 23 "src/wire/commands/e2e_framing.def"
  using InternalError = commands::BoxedTextCase<"InternalError", "Internal error. Error: {}">;
#line 88 "src/wire/commands/e2e_framing.gen.hpp"
  using List = ::quillon::core::CaseList<RequestMaxLengthExceeded, RequestCreationFailed, EncryptedPacketLengthTooSmall, InvalidTlsRecordType, TlsRecordLengthConversion, TlsRecordLengthIsZero, InvalidTlsRecordLength, InternalError>;
};

#line 25 "src/wire/commands/e2e_framing.def"
class PrepareEncryptRecordError : public ::quillon::core::CaseError<PrepareEncryptRecordError, PrepareEncryptRecordErrorCases> {
#line 94 "src/wire/commands/e2e_framing.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<PrepareEncryptRecordError, PrepareEncryptRecordErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::e2e_channel
extern template struct quillon::core::ErrorBodies<quillon::wire::e2e_channel::PrepareEncryptRecordError>;

namespace quillon::wire::e2e_channel {

// Shown only; it takes no part in the cause and retry questions (both false).
struct PrepareE2eResponseErrorCases {
#line 29 "src/wire/commands/e2e_framing.def"
  using FailureResponse = commands::QuotedTextCase<"FailureResponse", "Failure response received from the HSM. Error: {}">;
#line 109 "src/wire/commands/e2e_framing.gen.hpp"
  struct InvalidResponseSize {
#line 30 "src/wire/commands/e2e_framing.def"
    std::size_t size;
#line 113 "src/wire/commands/e2e_framing.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"InvalidResponseSize", "Invalid response size received from HSM. Response size: {}", false, false};
    auto fields() const { return std::tie(size); }
  };
#line 31 "src/wire/commands/e2e_framing.def"
  using InvalidResponseBuffer = commands::PlainCase<"InvalidResponseBuffer", "Invalid response buffer received from HSM.">;
#line 119 "src/wire/commands/e2e_framing.gen.hpp"
  struct ErrorResponseCode {
#line 32 "src/wire/commands/e2e_framing.def"
    std::uint32_t code;
#line 123 "src/wire/commands/e2e_framing.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"ErrorResponseCode", "Received error response code from Server. Response Code: {}", false, false};
    auto fields() const { return std::tie(code); }
  };
#line 33 "src/wire/commands/e2e_framing.def"
  using SliceGenerationFailed = commands::PlainCase<"SliceGenerationFailed", "Failed to create a slice for the final packet.">;
  using SequenceNumberReadFailed = commands::PlainCase<"SequenceNumberReadFailed", "Failed to read sequence number.">;
#line 130 "src/wire/commands/e2e_framing.gen.hpp"
  using List = ::quillon::core::CaseList<FailureResponse, InvalidResponseSize, InvalidResponseBuffer, ErrorResponseCode, SliceGenerationFailed, SequenceNumberReadFailed>;
};

#line 36 "src/wire/commands/e2e_framing.def"
class PrepareE2eResponseError : public ::quillon::core::CaseError<PrepareE2eResponseError, PrepareE2eResponseErrorCases> {
#line 136 "src/wire/commands/e2e_framing.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<PrepareE2eResponseError, PrepareE2eResponseErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::e2e_channel
extern template struct quillon::core::ErrorBodies<quillon::wire::e2e_channel::PrepareE2eResponseError>;

