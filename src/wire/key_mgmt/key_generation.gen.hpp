// clang-format off
// Generated from src/wire/key_mgmt/key_generation.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by key_generation.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

#include <tuple>

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::wire::key_pair_generation {
class CreateGenerateKeyPairRequestError;
}  // namespace quillon::wire::key_pair_generation
namespace quillon::wire::symmetric_key_generation {
class CreateSymmetricKeyPkcsRequestError;
}  // namespace quillon::wire::symmetric_key_generation

namespace quillon::wire::key_pair_generation {

struct CreateGenerateKeyPairRequestErrorCases {
#line 5 "src/wire/key_mgmt/key_generation.def"
  using FfiUnhandledRc = key_mgmt::HexCode<"FfiUnhandledRc", "Unhandled return code received from qv1_api. Error: {}.", true, false, true>;
  using Internal = key_mgmt::Boxed<"Internal", "Failed to create GenerateKeyPair request. Error: {}">;
  using InvalidAttribute = key_mgmt::InvalidAttributeCase<>;
  using InvalidSubTemplate = key_mgmt::InvalidSubTemplateCase<>;
  using TypeConversionTou32 = key_mgmt::TooLargeForU32<>;
#line 30 "src/wire/key_mgmt/key_generation.gen.hpp"
  struct UnsupportedKeyType {
#line 10 "src/wire/key_mgmt/key_generation.def"
    core::KeyType key_type;
#line 34 "src/wire/key_mgmt/key_generation.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"UnsupportedKeyType", "Unsupported Key Type {}", false, false};
    auto fields() const { return std::tie(key_type); }
  };
  using List = ::quillon::core::CaseList<FfiUnhandledRc, Internal, InvalidAttribute, InvalidSubTemplate, TypeConversionTou32, UnsupportedKeyType>;
};

#line 12 "src/wire/key_mgmt/key_generation.def"
class CreateGenerateKeyPairRequestError : public ::quillon::core::CaseError<CreateGenerateKeyPairRequestError, CreateGenerateKeyPairRequestErrorCases> {
#line 43 "src/wire/key_mgmt/key_generation.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<CreateGenerateKeyPairRequestError, CreateGenerateKeyPairRequestErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::key_pair_generation
extern template struct quillon::core::ErrorBodies<quillon::wire::key_pair_generation::CreateGenerateKeyPairRequestError>;

namespace quillon::wire::symmetric_key_generation {

#line 14 "src/wire/key_mgmt/key_generation.def"
class CreateSymmetricKeyPkcsRequestError : public ::quillon::core::CaseError<CreateSymmetricKeyPkcsRequestError, CreateSymmetricKeyPkcsRequestErrorCases> {
#line 56 "src/wire/key_mgmt/key_generation.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<CreateSymmetricKeyPkcsRequestError, CreateSymmetricKeyPkcsRequestErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::symmetric_key_generation
extern template struct quillon::core::ErrorBodies<quillon::wire::symmetric_key_generation::CreateSymmetricKeyPkcsRequestError>;

