// clang-format off
// Generated from src/core/builder_factory_errors.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by builder_factory_errors.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::core {
class GenerateKeyPairBuilderError;
class CreateAesGcmWrapKeyContextError;
class CreateAesWrapKeyContextError;
class GenerateCsrError;
}  // namespace quillon::core

namespace quillon::core {

// The four cases of `CommonProviderError`, with its texts and answers.
struct GenerateKeyPairBuilderErrorCases {
#line 6 "src/core/builder_factory_errors.def"
  using InternalError = CommonProviderErrorCases::InternalError;
  using HostMemory = CommonProviderErrorCases::HostMemory;
  using FunctionFailed = CommonProviderErrorCases::FunctionFailed;
  using OperationNotImplemented = CommonProviderErrorCases::OperationNotImplemented;
#line 28 "src/core/builder_factory_errors.gen.hpp"
  using List = ::quillon::core::CaseList<InternalError, HostMemory, FunctionFailed, OperationNotImplemented>;
};

#line 11 "src/core/builder_factory_errors.def"
class GenerateKeyPairBuilderError : public ::quillon::core::CaseError<GenerateKeyPairBuilderError, GenerateKeyPairBuilderErrorCases> {
#line 34 "src/core/builder_factory_errors.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<GenerateKeyPairBuilderError, GenerateKeyPairBuilderErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core
extern template struct quillon::core::ErrorBodies<quillon::core::GenerateKeyPairBuilderError>;

namespace quillon::core {

#line 13 "src/core/builder_factory_errors.def"
class CreateAesGcmWrapKeyContextError : public ::quillon::core::CaseError<CreateAesGcmWrapKeyContextError, CreateAesGcmWrapKeyContextErrorCases> {
#line 47 "src/core/builder_factory_errors.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<CreateAesGcmWrapKeyContextError, CreateAesGcmWrapKeyContextErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core
extern template struct quillon::core::ErrorBodies<quillon::core::CreateAesGcmWrapKeyContextError>;

namespace quillon::core {

#line 15 "src/core/builder_factory_errors.def"
class CreateAesWrapKeyContextError : public ::quillon::core::CaseError<CreateAesWrapKeyContextError, CreateAesWrapKeyContextErrorCases> {
#line 60 "src/core/builder_factory_errors.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<CreateAesWrapKeyContextError, CreateAesWrapKeyContextErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core
extern template struct quillon::core::ErrorBodies<quillon::core::CreateAesWrapKeyContextError>;

namespace quillon::core {

// Only the refusal of sessions that cannot generate certificate requests.
struct GenerateCsrErrorCases {
#line 19 "src/core/builder_factory_errors.def"
  using Provider = WrapCase<"Provider", CommonProviderError>;
#line 75 "src/core/builder_factory_errors.gen.hpp"
  using List = ::quillon::core::CaseList<Provider>;
};

#line 21 "src/core/builder_factory_errors.def"
class GenerateCsrError : public ::quillon::core::CaseError<GenerateCsrError, GenerateCsrErrorCases> {
#line 81 "src/core/builder_factory_errors.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<GenerateCsrError, GenerateCsrErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core
extern template struct quillon::core::ErrorBodies<quillon::core::GenerateCsrError>;

