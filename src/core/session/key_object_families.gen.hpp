// clang-format off
// Generated from src/core/session/key_object_families.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by key_object_families.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::core {
class ImportObjectError;
}  // namespace quillon::core

namespace quillon::core {

struct ImportObjectErrorCases {
#line 5 "src/core/session/key_object_families.def"
  using KeyImport = WrapCase<"KeyImport", KeyImportError>;
  using CertificateCreation = WrapCase<"CertificateCreation", CreateCertificateError>;
#line 22 "src/core/session/key_object_families.gen.hpp"
  struct ObjectClassMissing {
    static constexpr ::quillon::core::ErrorCase row{"ObjectClassMissing", "Attribute Object Class is missing for this operation.", false, false};
  };
  using List = ::quillon::core::CaseList<KeyImport, CertificateCreation, ObjectClassMissing>;
};

#line 9 "src/core/session/key_object_families.def"
class ImportObjectError : public ::quillon::core::CaseError<ImportObjectError, ImportObjectErrorCases> {
#line 31 "src/core/session/key_object_families.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<ImportObjectError, ImportObjectErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core
extern template struct quillon::core::ErrorBodies<quillon::core::ImportObjectError>;

