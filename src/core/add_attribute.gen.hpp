// clang-format off
// Generated from src/core/add_attribute.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by add_attribute.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

#include <tuple>

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::core {
class AddAttributeError;
class AddSubTemplateError;
}  // namespace quillon::core

namespace quillon::core {

#line 4 "src/core/add_attribute.def"
class AddAttributeError : public ::quillon::core::CaseError<AddAttributeError, AddAttributeErrorCases> {
#line 23 "src/core/add_attribute.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<AddAttributeError, AddAttributeErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core
extern template struct quillon::core::ErrorBodies<quillon::core::AddAttributeError>;

namespace quillon::core {

struct AddSubTemplateErrorCases {
  struct UnsupportedSubTemplate {
#line 7 "src/core/add_attribute.def"
    SubTemplateAttribute sub_template;
#line 38 "src/core/add_attribute.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"UnsupportedSubTemplate", "Sub-template {} is not supported here", false, false};
    auto fields() const { return std::tie(sub_template); }
  };
  struct DuplicateSubTemplate {
#line 8 "src/core/add_attribute.def"
    SubTemplateAttribute sub_template;
#line 45 "src/core/add_attribute.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"DuplicateSubTemplate", "Sub-template {} was already added", false, false};
    auto fields() const { return std::tie(sub_template); }
  };
  using List = ::quillon::core::CaseList<UnsupportedSubTemplate, DuplicateSubTemplate>;
};

#line 10 "src/core/add_attribute.def"
class AddSubTemplateError : public ::quillon::core::CaseError<AddSubTemplateError, AddSubTemplateErrorCases> {
#line 54 "src/core/add_attribute.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<AddSubTemplateError, AddSubTemplateErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core
extern template struct quillon::core::ErrorBodies<quillon::core::AddSubTemplateError>;

