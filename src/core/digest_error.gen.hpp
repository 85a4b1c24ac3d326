// clang-format off
// Generated from src/core/digest_error.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by digest_error.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::core::digest {
class DigestError;
}  // namespace quillon::core::digest

namespace quillon::core::digest {

#line 4 "src/core/digest_error.def"
class DigestError : public ::quillon::core::CaseError<DigestError, DigestErrorCases> {
#line 20 "src/core/digest_error.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<DigestError, DigestErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core::digest
extern template struct quillon::core::ErrorBodies<quillon::core::digest::DigestError>;

