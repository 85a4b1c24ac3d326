// clang-format off
// Generated from src/wire/key_mgmt/object_lifecycle.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by object_lifecycle.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::wire::delete_object {
class CreateDeleteObjectRequestError;
}  // namespace quillon::wire::delete_object
namespace quillon::wire::tombstone_object {
class CreateTombstoneObjectRequestError;
}  // namespace quillon::wire::tombstone_object

namespace quillon::wire::delete_object {

struct CreateDeleteObjectRequestErrorCases {
#line 5 "src/wire/key_mgmt/object_lifecycle.def"
  using InternalError = key_mgmt::Boxed<"InternalError", "Failed to create DeleteObject request. Error: {}">;
  using FfiUnhandledRc = key_mgmt::FfiUnhandledRc;
#line 25 "src/wire/key_mgmt/object_lifecycle.gen.hpp"
  using List = ::quillon::core::CaseList<InternalError, FfiUnhandledRc>;
};

#line 8 "src/wire/key_mgmt/object_lifecycle.def"
class CreateDeleteObjectRequestError : public ::quillon::core::CaseError<CreateDeleteObjectRequestError, CreateDeleteObjectRequestErrorCases> {
#line 31 "src/wire/key_mgmt/object_lifecycle.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<CreateDeleteObjectRequestError, CreateDeleteObjectRequestErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::delete_object
extern template struct quillon::core::ErrorBodies<quillon::wire::delete_object::CreateDeleteObjectRequestError>;

namespace quillon::wire::tombstone_object {

struct CreateTombstoneObjectRequestErrorCases {
#line 11 "src/wire/key_mgmt/object_lifecycle.def"
  using InternalError = key_mgmt::Boxed<"InternalError", "Failed to create TombstoneObject request. Error: {}">;
  using FfiUnhandledRc = key_mgmt::FfiUnhandledRc;
#line 46 "src/wire/key_mgmt/object_lifecycle.gen.hpp"
  using List = ::quillon::core::CaseList<InternalError, FfiUnhandledRc>;
};

#line 14 "src/wire/key_mgmt/object_lifecycle.def"
class CreateTombstoneObjectRequestError : public ::quillon::core::CaseError<CreateTombstoneObjectRequestError, CreateTombstoneObjectRequestErrorCases> {
#line 52 "src/wire/key_mgmt/object_lifecycle.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<CreateTombstoneObjectRequestError, CreateTombstoneObjectRequestErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::tombstone_object
extern template struct quillon::core::ErrorBodies<quillon::wire::tombstone_object::CreateTombstoneObjectRequestError>;

