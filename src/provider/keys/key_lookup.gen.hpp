// clang-format off
// Generated from src/provider/keys/key_lookup.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by key_lookup.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

#include <tuple>

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::provider {
class FindSingleKeyError;
}  // namespace quillon::provider

namespace quillon::provider {

struct FindSingleKeyErrorCases {
#line 5 "src/provider/keys/key_lookup.def"
  using Device = core::cases::Device;
  using Provider = core::cases::Provider;
#line 24 "src/provider/keys/key_lookup.gen.hpp"
  struct KeyNotFound {
    static constexpr ::quillon::core::ErrorCase row{"KeyNotFound", "Key not found", false, true};
  };
#line 8 "src/provider/keys/key_lookup.def"
  using Internal = core::BoxedCase<"Internal">;
#line 30 "src/provider/keys/key_lookup.gen.hpp"
  struct TooManyKeysFound {
#line 9 "src/provider/keys/key_lookup.def"
    std::size_t count{};
#line 34 "src/provider/keys/key_lookup.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"TooManyKeysFound", "UX000: Expected to find utmost 1 key. Found {} keys", true, false};
    auto fields() const { return std::tie(count); }
  };
#line 10 "src/provider/keys/key_lookup.def"
  using UnsupportedAttribute = find_single_key_error_cases::UnsupportedAttribute;
  using InvalidAttribute = find_single_key_error_cases::InvalidAttribute;
  using InvalidSubTemplate = find_single_key_error_cases::InvalidSubTemplate;
#line 42 "src/provider/keys/key_lookup.gen.hpp"
  using List = ::quillon::core::CaseList<Device, Provider, KeyNotFound, Internal, TooManyKeysFound, UnsupportedAttribute, InvalidAttribute, InvalidSubTemplate>;
};

#line 14 "src/provider/keys/key_lookup.def"
class FindSingleKeyError : public ::quillon::core::CaseError<FindSingleKeyError, FindSingleKeyErrorCases> {
#line 48 "src/provider/keys/key_lookup.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<FindSingleKeyError, FindSingleKeyErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::provider
extern template struct quillon::core::ErrorBodies<quillon::provider::FindSingleKeyError>;

