// clang-format off
// Generated from src/core/wrap_unwrap_errors.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by wrap_unwrap_errors.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

#include <tuple>

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::core {
class UnwrapKeyBuilderError;
class WrapKeyError;
class CreateRsaAesWrapKeyContextError;
}  // namespace quillon::core

namespace quillon::core {

#line 4 "src/core/wrap_unwrap_errors.def"
class UnwrapKeyBuilderError : public ::quillon::core::CaseError<UnwrapKeyBuilderError, UnwrapKeyBuilderErrorCases> {
#line 24 "src/core/wrap_unwrap_errors.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<UnwrapKeyBuilderError, UnwrapKeyBuilderErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core
extern template struct quillon::core::ErrorBodies<quillon::core::UnwrapKeyBuilderError>;

namespace quillon::core {

#line 6 "src/core/wrap_unwrap_errors.def"
class WrapKeyError : public ::quillon::core::CaseError<WrapKeyError, WrapKeyErrorCases> {
#line 37 "src/core/wrap_unwrap_errors.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<WrapKeyError, WrapKeyErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core
extern template struct quillon::core::ErrorBodies<quillon::core::WrapKeyError>;

namespace quillon::core {

// Creating an RSA-AES wrap context: the four client failures of
// `CommonProviderError`, then the refusals of the context's parameters.
struct CreateRsaAesWrapKeyContextErrorCases {
#line 11 "src/core/wrap_unwrap_errors.def"
  using InternalError = CommonProviderErrorCases::InternalError;
  using HostMemory = CommonProviderErrorCases::HostMemory;
  using FunctionFailed = CommonProviderErrorCases::FunctionFailed;
  using OperationNotImplemented = CommonProviderErrorCases::OperationNotImplemented;
#line 56 "src/core/wrap_unwrap_errors.gen.hpp"
  struct InvalidAesKeySize {
#line 15 "src/core/wrap_unwrap_errors.def"
    std::uint64_t required{}; std::uint64_t given{};
#line 60 "src/core/wrap_unwrap_errors.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"InvalidAesKeySize", "Invalid AES key size: expected {} bits, found {}", false, false};
    auto fields() const { return std::tie(required, given); }
  };
#line 16 "src/core/wrap_unwrap_errors.def"
  using UnsupportedMaskGenerationFunctionForDigest = cases::UnsupportedMaskGenerationFunctionForDigest;
#line 66 "src/core/wrap_unwrap_errors.gen.hpp"
  using List = ::quillon::core::CaseList<InternalError, HostMemory, FunctionFailed, OperationNotImplemented, InvalidAesKeySize, UnsupportedMaskGenerationFunctionForDigest>;
};

#line 18 "src/core/wrap_unwrap_errors.def"
class CreateRsaAesWrapKeyContextError : public ::quillon::core::CaseError<CreateRsaAesWrapKeyContextError, CreateRsaAesWrapKeyContextErrorCases> {
#line 72 "src/core/wrap_unwrap_errors.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<CreateRsaAesWrapKeyContextError, CreateRsaAesWrapKeyContextErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core
extern template struct quillon::core::ErrorBodies<quillon::core::CreateRsaAesWrapKeyContextError>;

// Declared by hand below the table (its constructors are its own).
#line 21 "src/core/wrap_unwrap_errors.def"
extern template struct quillon::core::ErrorBodies<quillon::core::UnwrapKeyError>;
#line 84 "src/core/wrap_unwrap_errors.gen.hpp"

