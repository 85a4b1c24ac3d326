// clang-format off
// Generated from src/wire/key_mgmt/key_share.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by key_share.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

#include <tuple>

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::wire::share_key {
class RequestError;
}  // namespace quillon::wire::share_key
namespace quillon::wire::get_single_key_hash {
class CreateGetSingleKeyHashRequestError;
}  // namespace quillon::wire::get_single_key_hash
namespace quillon::wire::persistent_key_mitigation {
class PersistentKeyMitigationResponseError;
}  // namespace quillon::wire::persistent_key_mitigation

namespace quillon::wire::share_key {

struct RequestErrorCases {
#line 5 "src/wire/key_mgmt/key_share.def"
  using InternalError = key_mgmt::Boxed<"InternalError", "Failed to create key share/unshare request. Error: {}">;
#line 29 "src/wire/key_mgmt/key_share.gen.hpp"
  struct InvalidUserCount {
    static constexpr ::quillon::core::ErrorCase row{"InvalidUserCount", "No user(s) to share or unshare the key were specified. At least one user must be specified.", false, false};
  };
  struct TypeConversionTou8 {
#line 7 "src/wire/key_mgmt/key_share.def"
    std::uint64_t count;
#line 36 "src/wire/key_mgmt/key_share.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"TypeConversionTou8", "UX000: Failed to convert {} to u8", false, false};
    auto fields() const { return std::tie(count); }
  };
  using List = ::quillon::core::CaseList<InternalError, InvalidUserCount, TypeConversionTou8>;
};

#line 9 "src/wire/key_mgmt/key_share.def"
class RequestError : public ::quillon::core::CaseError<RequestError, RequestErrorCases> {
#line 45 "src/wire/key_mgmt/key_share.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<RequestError, RequestErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::share_key
extern template struct quillon::core::ErrorBodies<quillon::wire::share_key::RequestError>;

namespace quillon::wire::get_single_key_hash {

struct CreateGetSingleKeyHashRequestErrorCases {
#line 12 "src/wire/key_mgmt/key_share.def"
  using FfiUnhandledRc = key_mgmt::FfiUnhandledRc;
  using InternalError = key_mgmt::Boxed<"InternalError", "Failed to create GetSingleKeyHash request. Error: {}">;
#line 60 "src/wire/key_mgmt/key_share.gen.hpp"
  using List = ::quillon::core::CaseList<FfiUnhandledRc, InternalError>;
};

#line 15 "src/wire/key_mgmt/key_share.def"
class CreateGetSingleKeyHashRequestError : public ::quillon::core::CaseError<CreateGetSingleKeyHashRequestError, CreateGetSingleKeyHashRequestErrorCases> {
#line 66 "src/wire/key_mgmt/key_share.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<CreateGetSingleKeyHashRequestError, CreateGetSingleKeyHashRequestErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::get_single_key_hash
extern template struct quillon::core::ErrorBodies<quillon::wire::get_single_key_hash::CreateGetSingleKeyHashRequestError>;

namespace quillon::wire::persistent_key_mitigation {

#line 17 "src/wire/key_mgmt/key_share.def"
class PersistentKeyMitigationResponseError : public ::quillon::core::CaseError<PersistentKeyMitigationResponseError, PersistentKeyMitigationResponseErrorCases> {
#line 79 "src/wire/key_mgmt/key_share.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<PersistentKeyMitigationResponseError, PersistentKeyMitigationResponseErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::persistent_key_mitigation
extern template struct quillon::core::ErrorBodies<quillon::wire::persistent_key_mitigation::PersistentKeyMitigationResponseError>;

