// clang-format off
// Generated from src/wire/key_mgmt/wrap_unwrap.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by wrap_unwrap.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

#include <tuple>

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::wire::wrap_key {
class WrapKeyRequestError;
}  // namespace quillon::wire::wrap_key
namespace quillon::wire::aes_gcm_wrap_unwrap {
class AesGcmWrapRequestError;
class AesGcmUnwrapRequestError;
}  // namespace quillon::wire::aes_gcm_wrap_unwrap
namespace quillon::wire::unwrap {
class CreateUnwrapKeyRequestError;
}  // namespace quillon::wire::unwrap

namespace quillon::wire::wrap_key {

struct WrapKeyRequestErrorCases {
#line 5 "src/wire/key_mgmt/wrap_unwrap.def"
  using FfiUnhandledRc = key_mgmt::FfiUnhandledRc;
#line 30 "src/wire/key_mgmt/wrap_unwrap.gen.hpp"
  struct InvalidIVLength {
#line 6 "src/wire/key_mgmt/wrap_unwrap.def"
    std::uint64_t length;
#line 34 "src/wire/key_mgmt/wrap_unwrap.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"InvalidIVLength", "IV provided is an invalid size ({} bytes) for this mechanism.", false, false};
    auto fields() const { return std::tie(length); }
  };
#line 7 "src/wire/key_mgmt/wrap_unwrap.def"
  using Internal = key_mgmt::Boxed<"Internal", "Failed to create WrapKey request. Error: {}">;
#line 40 "src/wire/key_mgmt/wrap_unwrap.gen.hpp"
  using List = ::quillon::core::CaseList<FfiUnhandledRc, InvalidIVLength, Internal>;
};

#line 9 "src/wire/key_mgmt/wrap_unwrap.def"
class WrapKeyRequestError : public ::quillon::core::CaseError<WrapKeyRequestError, WrapKeyRequestErrorCases> {
#line 46 "src/wire/key_mgmt/wrap_unwrap.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<WrapKeyRequestError, WrapKeyRequestErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::wrap_key
extern template struct quillon::core::ErrorBodies<quillon::wire::wrap_key::WrapKeyRequestError>;

namespace quillon::wire::aes_gcm_wrap_unwrap {

struct AesGcmWrapRequestErrorCases {
#line 12 "src/wire/key_mgmt/wrap_unwrap.def"
  using TypeConversion = key_mgmt::Message<"TypeConversion">;
  using FfiUnhandledRc = key_mgmt::FfiUnhandledRc;
  using Internal = key_mgmt::Boxed<"Internal", "Failed to create WrapKey request. Error: {}">;
#line 62 "src/wire/key_mgmt/wrap_unwrap.gen.hpp"
  using List = ::quillon::core::CaseList<TypeConversion, FfiUnhandledRc, Internal>;
};

#line 16 "src/wire/key_mgmt/wrap_unwrap.def"
class AesGcmWrapRequestError : public ::quillon::core::CaseError<AesGcmWrapRequestError, AesGcmWrapRequestErrorCases> {
#line 68 "src/wire/key_mgmt/wrap_unwrap.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<AesGcmWrapRequestError, AesGcmWrapRequestErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::aes_gcm_wrap_unwrap
extern template struct quillon::core::ErrorBodies<quillon::wire::aes_gcm_wrap_unwrap::AesGcmWrapRequestError>;

namespace quillon::wire::aes_gcm_wrap_unwrap {

struct AesGcmUnwrapRequestErrorCases {
#line 19 "src/wire/key_mgmt/wrap_unwrap.def"
  using FfiUnhandledRc = key_mgmt::FfiUnhandledRc;
  using Internal = key_mgmt::Boxed<"Internal", "Failed to create AES-GCM Unwrap request. Error: {}">;
  using TypeConversion = key_mgmt::Message<"TypeConversion">;
  using InvalidAttribute = key_mgmt::InvalidAttributeCase<>;
  using UnsupportedAttribute = key_mgmt::Message<"UnsupportedAttribute">;
  using InvalidSubTemplate = key_mgmt::InvalidSubTemplateCase<>;
  using InvalidWrappedKeyLength = key_mgmt::Reason<"InvalidWrappedKeyLength", "Invalid wrapped key length. Reason: {}">;
  using InvalidTagLength = key_mgmt::Reason<"InvalidTagLength", "Invalid tag length. Reason: {}">;
#line 89 "src/wire/key_mgmt/wrap_unwrap.gen.hpp"
  using List = ::quillon::core::CaseList<FfiUnhandledRc, Internal, TypeConversion, InvalidAttribute, UnsupportedAttribute, InvalidSubTemplate, InvalidWrappedKeyLength, InvalidTagLength>;
};

#line 28 "src/wire/key_mgmt/wrap_unwrap.def"
class AesGcmUnwrapRequestError : public ::quillon::core::CaseError<AesGcmUnwrapRequestError, AesGcmUnwrapRequestErrorCases> {
#line 95 "src/wire/key_mgmt/wrap_unwrap.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<AesGcmUnwrapRequestError, AesGcmUnwrapRequestErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::aes_gcm_wrap_unwrap
extern template struct quillon::core::ErrorBodies<quillon::wire::aes_gcm_wrap_unwrap::AesGcmUnwrapRequestError>;

namespace quillon::wire::unwrap {

struct CreateUnwrapKeyRequestErrorCases {
  struct WrappedKeyLengthTooLarge {
#line 31 "src/wire/key_mgmt/wrap_unwrap.def"
    std::uint64_t length;
#line 110 "src/wire/key_mgmt/wrap_unwrap.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"WrappedKeyLengthTooLarge", "Wrapped key length {} cannot be converted to U32", false, false};
    auto fields() const { return std::tie(length); }
  };
  struct AttributeCountTooLarge {
#line 32 "src/wire/key_mgmt/wrap_unwrap.def"
    std::uint64_t count;
#line 117 "src/wire/key_mgmt/wrap_unwrap.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"AttributeCountTooLarge", "Attribute count {} cannot be converted to U32", false, false};
    auto fields() const { return std::tie(count); }
  };
  struct TemplateLengthTooLarge {
#line 33 "src/wire/key_mgmt/wrap_unwrap.def"
    std::uint64_t length;
#line 124 "src/wire/key_mgmt/wrap_unwrap.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"TemplateLengthTooLarge", "Template length {} cannot be converted to U32", false, false};
    auto fields() const { return std::tie(length); }
  };
#line 34 "src/wire/key_mgmt/wrap_unwrap.def"
  using AttributesToBuffer = core::WrapCase<"AttributesToBuffer", templates::AttributesToBufferError>;
  using SubTemplateToBuffer = core::WrapCase<"SubTemplateToBuffer", templates::SubTemplateToBufferError>;
  using Internal = key_mgmt::Boxed<"Internal", "Failed to create UnwrapKey request. Error: {}">;
#line 132 "src/wire/key_mgmt/wrap_unwrap.gen.hpp"
  using List = ::quillon::core::CaseList<WrappedKeyLengthTooLarge, AttributeCountTooLarge, TemplateLengthTooLarge, AttributesToBuffer, SubTemplateToBuffer, Internal>;
};

#line 38 "src/wire/key_mgmt/wrap_unwrap.def"
class CreateUnwrapKeyRequestError : public ::quillon::core::CaseError<CreateUnwrapKeyRequestError, CreateUnwrapKeyRequestErrorCases> {
#line 138 "src/wire/key_mgmt/wrap_unwrap.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<CreateUnwrapKeyRequestError, CreateUnwrapKeyRequestErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::unwrap
extern template struct quillon::core::ErrorBodies<quillon::wire::unwrap::CreateUnwrapKeyRequestError>;

