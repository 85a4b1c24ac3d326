// clang-format off
// Generated from src/wire/key_mgmt/find.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by find.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::wire::find_objects {
class CreateFindObjectsRequestError;
}  // namespace quillon::wire::find_objects
namespace quillon::wire::find_all_keys {
class CreateFindAllKeysRequestError;
}  // namespace quillon::wire::find_all_keys

namespace quillon::wire::find_objects {

struct CreateFindObjectsRequestErrorCases {
#line 5 "src/wire/key_mgmt/find.def"
  using FfiUnhandledRc = key_mgmt::FfiUnhandledRc;
  using UnsupportedAttribute = key_mgmt::UnsupportedAttributeCase<"Unsupported attribute provided to FindObjects. Attribute: {}.", true>;
  using InvalidAttribute = key_mgmt::InvalidAttributeCase<>;
  using InvalidSubTemplate = key_mgmt::InvalidSubTemplateCase<>;
  using InternalError = key_mgmt::Boxed<"InternalError", "Failed to create FindObjects request. Error: {}">;
  using TypeConversionTou32 = key_mgmt::TooLargeForU32<>;
#line 29 "src/wire/key_mgmt/find.gen.hpp"
  using List = ::quillon::core::CaseList<FfiUnhandledRc, UnsupportedAttribute, InvalidAttribute, InvalidSubTemplate, InternalError, TypeConversionTou32>;
};

#line 12 "src/wire/key_mgmt/find.def"
class CreateFindObjectsRequestError : public ::quillon::core::CaseError<CreateFindObjectsRequestError, CreateFindObjectsRequestErrorCases> {
#line 35 "src/wire/key_mgmt/find.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<CreateFindObjectsRequestError, CreateFindObjectsRequestErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::find_objects
extern template struct quillon::core::ErrorBodies<quillon::wire::find_objects::CreateFindObjectsRequestError>;

namespace quillon::wire::find_all_keys {

struct CreateFindAllKeysRequestErrorCases {
#line 15 "src/wire/key_mgmt/find.def"
  using FfiUnhandledRc = key_mgmt::FfiUnhandledRc;
  using InternalError = key_mgmt::Boxed<"InternalError", "Failed to create FindObjects request. Error: {}">;
#line 50 "src/wire/key_mgmt/find.gen.hpp"
  using List = ::quillon::core::CaseList<FfiUnhandledRc, InternalError>;
};

#line 18 "src/wire/key_mgmt/find.def"
class CreateFindAllKeysRequestError : public ::quillon::core::CaseError<CreateFindAllKeysRequestError, CreateFindAllKeysRequestErrorCases> {
#line 56 "src/wire/key_mgmt/find.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<CreateFindAllKeysRequestError, CreateFindAllKeysRequestErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::find_all_keys
extern template struct quillon::core::ErrorBodies<quillon::wire::find_all_keys::CreateFindAllKeysRequestError>;

