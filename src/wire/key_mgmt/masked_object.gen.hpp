// clang-format off
// Generated from src/wire/key_mgmt/masked_object.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by masked_object.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::wire::object_extraction {
class ExtractMaskedObjectRequestError;
class ProcessExtractMaskedObjectResponseError;
}  // namespace quillon::wire::object_extraction
namespace quillon::wire::insert_masked_object {
class InsertMaskedObjectRequestError;
}  // namespace quillon::wire::insert_masked_object

namespace quillon::wire::object_extraction {

struct ExtractMaskedObjectRequestErrorCases {
#line 5 "src/wire/key_mgmt/masked_object.def"
  using InternalError = key_mgmt::Boxed<"InternalError", "Failed to create ExtractMaskedObject request. Error: {}">;
  using FfiUnhandledRc = key_mgmt::FfiUnhandledRc;
#line 26 "src/wire/key_mgmt/masked_object.gen.hpp"
  using List = ::quillon::core::CaseList<InternalError, FfiUnhandledRc>;
};

#line 8 "src/wire/key_mgmt/masked_object.def"
class ExtractMaskedObjectRequestError : public ::quillon::core::CaseError<ExtractMaskedObjectRequestError, ExtractMaskedObjectRequestErrorCases> {
#line 32 "src/wire/key_mgmt/masked_object.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<ExtractMaskedObjectRequestError, ExtractMaskedObjectRequestErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::object_extraction
extern template struct quillon::core::ErrorBodies<quillon::wire::object_extraction::ExtractMaskedObjectRequestError>;

namespace quillon::wire::object_extraction {

#line 10 "src/wire/key_mgmt/masked_object.def"
class ProcessExtractMaskedObjectResponseError : public ::quillon::core::CaseError<ProcessExtractMaskedObjectResponseError, ProcessExtractMaskedObjectResponseErrorCases> {
#line 45 "src/wire/key_mgmt/masked_object.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<ProcessExtractMaskedObjectResponseError, ProcessExtractMaskedObjectResponseErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::object_extraction
extern template struct quillon::core::ErrorBodies<quillon::wire::object_extraction::ProcessExtractMaskedObjectResponseError>;

namespace quillon::wire::insert_masked_object {

#line 12 "src/wire/key_mgmt/masked_object.def"
class InsertMaskedObjectRequestError : public ::quillon::core::CaseError<InsertMaskedObjectRequestError, InsertMaskedObjectRequestErrorCases> {
#line 58 "src/wire/key_mgmt/masked_object.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<InsertMaskedObjectRequestError, InsertMaskedObjectRequestErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::insert_masked_object
extern template struct quillon::core::ErrorBodies<quillon::wire::insert_masked_object::InsertMaskedObjectRequestError>;

