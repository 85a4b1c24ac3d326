// clang-format off
// Generated from src/wire/key_mgmt/attribute_commands.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by attribute_commands.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::wire::get_all_attributes {
class RequestError;
}  // namespace quillon::wire::get_all_attributes
namespace quillon::wire::set_attribute {
class RequestError;
}  // namespace quillon::wire::set_attribute

namespace quillon::wire::get_all_attributes {

struct RequestErrorCases {
#line 5 "src/wire/key_mgmt/attribute_commands.def"
  using InternalError = key_mgmt::Boxed<"InternalError", "Request for attributes failed: {}">;
#line 24 "src/wire/key_mgmt/attribute_commands.gen.hpp"
  using List = ::quillon::core::CaseList<InternalError>;
};

#line 7 "src/wire/key_mgmt/attribute_commands.def"
class RequestError : public ::quillon::core::CaseError<RequestError, RequestErrorCases> {
#line 30 "src/wire/key_mgmt/attribute_commands.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<RequestError, RequestErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::get_all_attributes
extern template struct quillon::core::ErrorBodies<quillon::wire::get_all_attributes::RequestError>;

namespace quillon::wire::set_attribute {

#line 9 "src/wire/key_mgmt/attribute_commands.def"
class RequestError : public ::quillon::core::CaseError<RequestError, RequestErrorCases> {
#line 43 "src/wire/key_mgmt/attribute_commands.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<RequestError, RequestErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::set_attribute
extern template struct quillon::core::ErrorBodies<quillon::wire::set_attribute::RequestError>;

