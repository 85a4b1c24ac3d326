// clang-format off
// Generated from src/wire/key_mgmt/private_key_export.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by private_key_export.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

#include <tuple>

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::wire::private_key_export {
class UnwrapPrivateKeyForExportRequestError;
class UnwrapPrivateKeyForExportResponseError;
}  // namespace quillon::wire::private_key_export

namespace quillon::wire::private_key_export {

struct UnwrapPrivateKeyForExportRequestErrorCases {
#line 5 "src/wire/key_mgmt/private_key_export.def"
  using FfiUnhandledRc = core::WrapCase<"FfiUnhandledRc", HsmRequestFfiError>;
#line 24 "src/wire/key_mgmt/private_key_export.gen.hpp"
  struct DataBufferLen {
#line 6 "src/wire/key_mgmt/private_key_export.def"
    std::uint64_t length;
#line 28 "src/wire/key_mgmt/private_key_export.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"DataBufferLen", "Data buffer size invalid, {} could not be converted.", false, false};
    auto fields() const { return std::tie(length); }
  };
  using List = ::quillon::core::CaseList<FfiUnhandledRc, DataBufferLen>;
};

#line 8 "src/wire/key_mgmt/private_key_export.def"
class UnwrapPrivateKeyForExportRequestError : public ::quillon::core::CaseError<UnwrapPrivateKeyForExportRequestError, UnwrapPrivateKeyForExportRequestErrorCases> {
#line 37 "src/wire/key_mgmt/private_key_export.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<UnwrapPrivateKeyForExportRequestError, UnwrapPrivateKeyForExportRequestErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::private_key_export
extern template struct quillon::core::ErrorBodies<quillon::wire::private_key_export::UnwrapPrivateKeyForExportRequestError>;

namespace quillon::wire::private_key_export {

struct UnwrapPrivateKeyForExportResponseErrorCases {
#line 11 "src/wire/key_mgmt/private_key_export.def"
  using Firmware = core::WrapCase<"Firmware", FirmwareError>;
  using Internal = core::BoxedCase<"Internal">;
  using PayloadMissingResponseHeader = key_data_encryption::PayloadMissingResponseHeaderCase;
  using PayloadMissingResponsePayload = key_data_encryption::PayloadMissingResponsePayloadCase;
  using ResponseProcessingFailed = key_mgmt::Boxed<"ResponseProcessingFailed", "Payload parsing failed: {}">;
  using PayloadLengthTooLarge = key_data_encryption::PayloadLengthTooLargeCase;
#line 56 "src/wire/key_mgmt/private_key_export.gen.hpp"
  using List = ::quillon::core::CaseList<Firmware, Internal, PayloadMissingResponseHeader, PayloadMissingResponsePayload, ResponseProcessingFailed, PayloadLengthTooLarge>;
};

#line 18 "src/wire/key_mgmt/private_key_export.def"
class UnwrapPrivateKeyForExportResponseError : public ::quillon::core::CaseError<UnwrapPrivateKeyForExportResponseError, UnwrapPrivateKeyForExportResponseErrorCases> {
#line 62 "src/wire/key_mgmt/private_key_export.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<UnwrapPrivateKeyForExportResponseError, UnwrapPrivateKeyForExportResponseErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::private_key_export
extern template struct quillon::core::ErrorBodies<quillon::wire::private_key_export::UnwrapPrivateKeyForExportResponseError>;

