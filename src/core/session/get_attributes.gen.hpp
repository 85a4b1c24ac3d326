// clang-format off
// Generated from src/core/session/get_attributes.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by get_attributes.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

#include <tuple>

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::core {
class GetAttributesError;
}  // namespace quillon::core

namespace quillon::core {

struct GetAttributesErrorCases {
#line 5 "src/core/session/get_attributes.def"
  using GetObjectAttributes = SourceForwardingCase<"GetObjectAttributes", GetObjectAttributesError>;
#line 23 "src/core/session/get_attributes.gen.hpp"
  struct UnexpectedNumberOfResponse {
#line 6 "src/core/session/get_attributes.def"
    std::size_t expected; std::size_t received;
#line 27 "src/core/session/get_attributes.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"UnexpectedNumberOfResponse", "IE000: Expected exactly {} attribute response, but got {}", true, true};
    auto fields() const { return std::tie(expected, received); }
  };
#line 7 "src/core/session/get_attributes.def"
  using Provider = SourceForwardingCase<"Provider", CommonProviderError>;
#line 33 "src/core/session/get_attributes.gen.hpp"
  using List = ::quillon::core::CaseList<GetObjectAttributes, UnexpectedNumberOfResponse, Provider>;
};

#line 9 "src/core/session/get_attributes.def"
class GetAttributesError : public ::quillon::core::CaseError<GetAttributesError, GetAttributesErrorCases> {
#line 39 "src/core/session/get_attributes.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<GetAttributesError, GetAttributesErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core
extern template struct quillon::core::ErrorBodies<quillon::core::GetAttributesError>;

