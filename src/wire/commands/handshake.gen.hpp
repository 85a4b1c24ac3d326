// clang-format off
// Generated from src/wire/commands/handshake.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by handshake.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

#include <tuple>

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::wire::server_handshake {
class ServerVersionInfoRequestError;
class ServerVersionInfoResponseError;
class YwkVersionInfoRequestError;
class CreateServerInformationRequestError;
class ProcessServerInformationResponseError;
}  // namespace quillon::wire::server_handshake

namespace quillon::wire::server_handshake {

struct ServerVersionInfoRequestErrorCases {
#line 5 "src/wire/commands/handshake.def"
  using InvalidMajorVersionParameter = commands::PlainCase<"InvalidMajorVersionParameter", "Invalid major version parameter value.">;
  using InvalidMinorVersionParameter = commands::PlainCase<"InvalidMinorVersionParameter", "Invalid minor version parameter value.">;
  using UnexpectedHeaderGenerationError = commands::QuotedTextCase<"UnexpectedHeaderGenerationError", "Unexpected error. Error: {}", true, false>;
#line 29 "src/wire/commands/handshake.gen.hpp"
  using List = ::quillon::core::CaseList<InvalidMajorVersionParameter, InvalidMinorVersionParameter, UnexpectedHeaderGenerationError>;
};

#line 9 "src/wire/commands/handshake.def"
class ServerVersionInfoRequestError : public ::quillon::core::CaseError<ServerVersionInfoRequestError, ServerVersionInfoRequestErrorCases> {
#line 35 "src/wire/commands/handshake.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<ServerVersionInfoRequestError, ServerVersionInfoRequestErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::server_handshake
extern template struct quillon::core::ErrorBodies<quillon::wire::server_handshake::ServerVersionInfoRequestError>;

namespace quillon::wire::server_handshake {

struct ServerVersionInfoResponseErrorCases {
#line 12 "src/wire/commands/handshake.def"
  using HsmOperationFailed = commands::BoxedTextCase<"HsmOperationFailed", "HSM returned error. Error: {}">;
  using HsmResponseProcessingFailed = commands::PlainCase<"HsmResponseProcessingFailed", "Failed to create HsmResponse structure.">;
#line 50 "src/wire/commands/handshake.gen.hpp"
  using List = ::quillon::core::CaseList<HsmOperationFailed, HsmResponseProcessingFailed>;
};

#line 15 "src/wire/commands/handshake.def"
class ServerVersionInfoResponseError : public ::quillon::core::CaseError<ServerVersionInfoResponseError, ServerVersionInfoResponseErrorCases> {
#line 56 "src/wire/commands/handshake.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<ServerVersionInfoResponseError, ServerVersionInfoResponseErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::server_handshake
extern template struct quillon::core::ErrorBodies<quillon::wire::server_handshake::ServerVersionInfoResponseError>;

namespace quillon::wire::server_handshake {

// Shown only; it takes no part in the cause and retry questions (both false).
struct YwkVersionInfoRequestErrorCases {
  struct ComponentTypeConversion {
#line 19 "src/wire/commands/handshake.def"
    ywk_component_type type;
#line 72 "src/wire/commands/handshake.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"ComponentTypeConversion", "Failed to convert component type {} to u8.", false, false};
    auto fields() const { return std::tie(type); }
  };
#line 20 "src/wire/commands/handshake.def"
  using BuildIdConversion = commands::PlainCase<"BuildIdConversion", "Failed to convert Build ID to array.">;
#line 78 "src/wire/commands/handshake.gen.hpp"
  struct PayloadLengthConversion {
#line 21 "src/wire/commands/handshake.def"
    std::size_t length;
#line 82 "src/wire/commands/handshake.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"PayloadLengthConversion", "Failed to convert YWK version payload length {} to u16.", false, false};
    auto fields() const { return std::tie(length); }
  };
#line 22 "src/wire/commands/handshake.def"
  using SliceGenerationFailed = commands::PlainCase<"SliceGenerationFailed", "Failed to create a slice for the final packet.">;
#line 88 "src/wire/commands/handshake.gen.hpp"
  using List = ::quillon::core::CaseList<ComponentTypeConversion, BuildIdConversion, PayloadLengthConversion, SliceGenerationFailed>;
};

#line 24 "src/wire/commands/handshake.def"
class YwkVersionInfoRequestError : public ::quillon::core::CaseError<YwkVersionInfoRequestError, YwkVersionInfoRequestErrorCases> {
#line 94 "src/wire/commands/handshake.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<YwkVersionInfoRequestError, YwkVersionInfoRequestErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::server_handshake
extern template struct quillon::core::ErrorBodies<quillon::wire::server_handshake::YwkVersionInfoRequestError>;

namespace quillon::wire::server_handshake {

struct CreateServerInformationRequestErrorCases {
#line 27 "src/wire/commands/handshake.def"
  using SliceGenerationFailed = commands::PlainCase<"SliceGenerationFailed", "Failed to create a slice for the final packet.", true, false>;
  using UnexpectedHeaderGenerationError = commands::QuotedTextCase<"UnexpectedHeaderGenerationError", "Unexpected error. Error: {}", true, false>;
#line 109 "src/wire/commands/handshake.gen.hpp"
  using List = ::quillon::core::CaseList<SliceGenerationFailed, UnexpectedHeaderGenerationError>;
};

#line 30 "src/wire/commands/handshake.def"
class CreateServerInformationRequestError : public ::quillon::core::CaseError<CreateServerInformationRequestError, CreateServerInformationRequestErrorCases> {
#line 115 "src/wire/commands/handshake.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<CreateServerInformationRequestError, CreateServerInformationRequestErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::server_handshake
extern template struct quillon::core::ErrorBodies<quillon::wire::server_handshake::CreateServerInformationRequestError>;

namespace quillon::wire::server_handshake {

struct ProcessServerInformationResponseErrorCases {
#line 33 "src/wire/commands/handshake.def"
  using FirmwareError = core::WrapCase<"FirmwareError", wire::FirmwareError>;
#line 129 "src/wire/commands/handshake.gen.hpp"
  struct PayloadProcessing {
#line 34 "src/wire/commands/handshake.def"
    std::string reason;
#line 133 "src/wire/commands/handshake.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"PayloadProcessing", "Failed to process HSM response with reason {}", true, false};
    auto fields() const { return std::tie(reason); }
  };
  using List = ::quillon::core::CaseList<FirmwareError, PayloadProcessing>;
};

#line 36 "src/wire/commands/handshake.def"
class ProcessServerInformationResponseError : public ::quillon::core::CaseError<ProcessServerInformationResponseError, ProcessServerInformationResponseErrorCases> {
#line 142 "src/wire/commands/handshake.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<ProcessServerInformationResponseError, ProcessServerInformationResponseErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::server_handshake
extern template struct quillon::core::ErrorBodies<quillon::wire::server_handshake::ProcessServerInformationResponseError>;

