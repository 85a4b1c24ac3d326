// clang-format off
// Generated from src/wire/key_mgmt/key_derivation.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by key_derivation.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::wire::ecdh_with_key_derivation {
class CreateEcdhWithKdfRequestError;
}  // namespace quillon::wire::ecdh_with_key_derivation
namespace quillon::wire::ec_point_mult {
class CreateEcPointMultiplicationRequestError;
}  // namespace quillon::wire::ec_point_mult

// Written by hand in the header; their bodies are compiled from this table.
#line 5 "src/wire/key_mgmt/key_derivation.def"
extern template struct quillon::core::ErrorBodies<quillon::wire::sp800_108_key_derivation::CreateQv1Sp800_108KeyDerivationRequestError>;
#line 22 "src/wire/key_mgmt/key_derivation.gen.hpp"

#line 6 "src/wire/key_mgmt/key_derivation.def"
extern template struct quillon::core::ErrorBodies<quillon::wire::ec_point_mult::ProcessEcPointMultiplicationResponseError>;
#line 26 "src/wire/key_mgmt/key_derivation.gen.hpp"

namespace quillon::wire::ecdh_with_key_derivation {

#line 8 "src/wire/key_mgmt/key_derivation.def"
class CreateEcdhWithKdfRequestError : public ::quillon::core::CaseError<CreateEcdhWithKdfRequestError, CreateEcdhWithKdfRequestErrorCases> {
#line 32 "src/wire/key_mgmt/key_derivation.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<CreateEcdhWithKdfRequestError, CreateEcdhWithKdfRequestErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::ecdh_with_key_derivation
extern template struct quillon::core::ErrorBodies<quillon::wire::ecdh_with_key_derivation::CreateEcdhWithKdfRequestError>;

namespace quillon::wire::ec_point_mult {

#line 10 "src/wire/key_mgmt/key_derivation.def"
class CreateEcPointMultiplicationRequestError : public ::quillon::core::CaseError<CreateEcPointMultiplicationRequestError, CreateEcPointMultiplicationRequestErrorCases> {
#line 45 "src/wire/key_mgmt/key_derivation.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<CreateEcPointMultiplicationRequestError, CreateEcPointMultiplicationRequestErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::wire::ec_point_mult
extern template struct quillon::core::ErrorBodies<quillon::wire::ec_point_mult::CreateEcPointMultiplicationRequestError>;

