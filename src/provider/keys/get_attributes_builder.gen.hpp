// clang-format off
// Generated from src/provider/keys/get_attributes_builder.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by get_attributes_builder.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

#include <tuple>

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::provider {
class GetAttributeRequestError;
class GetEcCurveError;
}  // namespace quillon::provider

namespace quillon::provider {

// Why one attribute request to the HSM failed.
struct GetAttributeRequestErrorCases {
  struct AttributeTypeSensitive {
    static constexpr ::quillon::core::ErrorCase row{"AttributeTypeSensitive", "The attribute you're attempting to retrieve is sensitive and can not be retrieved.", true, true};
  };
  struct AttributeTypeInvalid {
    static constexpr ::quillon::core::ErrorCase row{"AttributeTypeInvalid", "The attribute type specified is invalid.", true, true};
  };
  struct DataBufferTooLarge {
    static constexpr ::quillon::core::ErrorCase row{"DataBufferTooLarge", "Could not convert data_buffer length to u16", true, true};
  };
  struct DataBufferTooSmall {
    static constexpr ::quillon::core::ErrorCase row{"DataBufferTooSmall", "Data buffer provided is too small", true, true};
  };
  struct InvalidObject {
    static constexpr ::quillon::core::ErrorCase row{"InvalidObject", "The provided object is not valid for this HSM", false, false};
  };
#line 11 "src/provider/keys/get_attributes_builder.def"
  using Device = core::WrapCase<"Device", core::CommonDeviceError>;
  using Provider = core::WrapCase<"Provider", core::CommonProviderError>;
  using Authentication = core::FixedAnswerWrapCase<"Authentication", core::CommonAuthenticationError, false, false>;
#line 42 "src/provider/keys/get_attributes_builder.gen.hpp"
  using List = ::quillon::core::CaseList<AttributeTypeSensitive, AttributeTypeInvalid, DataBufferTooLarge, DataBufferTooSmall, InvalidObject, Device, Provider, Authentication>;
};

#line 15 "src/provider/keys/get_attributes_builder.def"
class GetAttributeRequestError : public ::quillon::core::CaseError<GetAttributeRequestError, GetAttributeRequestErrorCases> {
#line 48 "src/provider/keys/get_attributes_builder.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<GetAttributeRequestError, GetAttributeRequestErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::provider
extern template struct quillon::core::ErrorBodies<quillon::provider::GetAttributeRequestError>;

namespace quillon::provider {

// Why the HSM's curve number names no curve.
struct GetEcCurveErrorCases {
  struct CurveIdInvalid {
#line 19 "src/provider/keys/get_attributes_builder.def"
    std::uint32_t value;
#line 64 "src/provider/keys/get_attributes_builder.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"CurveIdInvalid", "The curve id from HSM, {}, is not valid.", true, false};
    auto fields() const { return std::tie(value); }
  };
  struct NidInvalid {
#line 20 "src/provider/keys/get_attributes_builder.def"
    std::int32_t nid;
#line 71 "src/provider/keys/get_attributes_builder.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"NidInvalid", "Nid {} could not be converted to CurveId.", true, false};
    auto fields() const { return std::tie(nid); }
  };
  struct IncorrectAttributeResponse {
    static constexpr ::quillon::core::ErrorCase row{"IncorrectAttributeResponse", "The HSM returned the wrong attribute.", true, true};
  };
  using List = ::quillon::core::CaseList<CurveIdInvalid, NidInvalid, IncorrectAttributeResponse>;
};

#line 23 "src/provider/keys/get_attributes_builder.def"
class GetEcCurveError : public ::quillon::core::CaseError<GetEcCurveError, GetEcCurveErrorCases> {
#line 83 "src/provider/keys/get_attributes_builder.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<GetEcCurveError, GetEcCurveErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::provider
extern template struct quillon::core::ErrorBodies<quillon::provider::GetEcCurveError>;

