// clang-format off
// Generated from src/core/key_search_errors.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by key_search_errors.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::core {
class GetKeyInfoError;
}  // namespace quillon::core

// The key-search errors, declared by hand above the table.
#line 5 "src/core/key_search_errors.def"
extern template struct quillon::core::ErrorBodies<quillon::core::FindKeysBuilderError>;
#line 19 "src/core/key_search_errors.gen.hpp"

#line 6 "src/core/key_search_errors.def"
extern template struct quillon::core::ErrorBodies<quillon::core::FindKeysError>;
#line 23 "src/core/key_search_errors.gen.hpp"

#line 7 "src/core/key_search_errors.def"
extern template struct quillon::core::ErrorBodies<quillon::core::FindObjectsError>;
#line 27 "src/core/key_search_errors.gen.hpp"

namespace quillon::core {

struct GetKeyInfoErrorCases {
  struct NotImplemented {
    static constexpr ::quillon::core::ErrorCase row{"NotImplemented", "Get Key Info is not implemented", true, false};
  };
  struct NotLoggedIn {
    static constexpr ::quillon::core::ErrorCase row{"NotLoggedIn", "User is not logged in", false, false};
  };
  struct CryptoUserNotLoggedIn {
    static constexpr ::quillon::core::ErrorCase row{"CryptoUserNotLoggedIn", "A Crypto User must be logged in to get key information.", false, false};
  };
  struct NoKeyFound {
    static constexpr ::quillon::core::ErrorCase row{"NoKeyFound", "No matching key found.", true, false};
  };
  struct NoKeyOwnerFound {
    static constexpr ::quillon::core::ErrorCase row{"NoKeyOwnerFound", "No key owner found.", true, false};
  };
  struct SharedUserUnknown {
    static constexpr ::quillon::core::ErrorCase row{"SharedUserUnknown", "Key shared with unknown user.", true, false};
  };
#line 16 "src/core/key_search_errors.def"
  using KeyUsage = cases::KeyUsage;
  using Device = cases::Device;
  using Provider = cases::Provider;
  using Session = cases::Session;
#line 55 "src/core/key_search_errors.gen.hpp"
  using List = ::quillon::core::CaseList<NotImplemented, NotLoggedIn, CryptoUserNotLoggedIn, NoKeyFound, NoKeyOwnerFound, SharedUserUnknown, KeyUsage, Device, Provider, Session>;
};

#line 21 "src/core/key_search_errors.def"
class GetKeyInfoError : public ::quillon::core::CaseError<GetKeyInfoError, GetKeyInfoErrorCases> {
#line 61 "src/core/key_search_errors.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<GetKeyInfoError, GetKeyInfoErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core
extern template struct quillon::core::ErrorBodies<quillon::core::GetKeyInfoError>;

