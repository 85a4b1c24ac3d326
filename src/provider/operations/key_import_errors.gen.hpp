// clang-format off
// Generated from src/provider/operations/key_import_errors.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by key_import_errors.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

#include <tuple>

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::provider {
class AttributeRetrievalError;
}  // namespace quillon::provider

namespace quillon::provider {

// An attribute of the wrong kind came out of the attribute map.
struct AttributeRetrievalErrorCases {
  struct InvalidType {
#line 6 "src/provider/operations/key_import_errors.def"
    std::string attribute;
#line 25 "src/provider/operations/key_import_errors.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"InvalidType", "UX000: Invalid attribute type retrieved {}.", true, false};
    auto fields() const { return std::tie(attribute); }
  };
  using List = ::quillon::core::CaseList<InvalidType>;
};

#line 8 "src/provider/operations/key_import_errors.def"
class AttributeRetrievalError : public ::quillon::core::CaseError<AttributeRetrievalError, AttributeRetrievalErrorCases> {
#line 34 "src/provider/operations/key_import_errors.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<AttributeRetrievalError, AttributeRetrievalErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::provider
extern template struct quillon::core::ErrorBodies<quillon::provider::AttributeRetrievalError>;

