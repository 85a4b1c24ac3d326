// clang-format off
// Generated from src/core/attribute_error.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by attribute_error.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::core {
class CommonAttributeError;
}  // namespace quillon::core

namespace quillon::core {

#line 4 "src/core/attribute_error.def"
class CommonAttributeError : public ::quillon::core::CaseError<CommonAttributeError, CommonAttributeErrorCases> {
#line 20 "src/core/attribute_error.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<CommonAttributeError, CommonAttributeErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core
extern template struct quillon::core::ErrorBodies<quillon::core::CommonAttributeError>;

