// clang-format off
// Generated from src/core/ec_point_multiplication_error.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by ec_point_multiplication_error.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::core::ec_point_multiplication {
class EcPointMultiplicationError;
}  // namespace quillon::core::ec_point_multiplication

namespace quillon::core::ec_point_multiplication {

struct EcPointMultiplicationErrorCases {
#line 5 "src/core/ec_point_multiplication_error.def"
  using InternalError = cases::InternalError;
  using Authentication = cases::Authentication;
  using Device = cases::Device;
  using KeyUsage = cases::KeyUsage;
  using Session = cases::Session;
  using Provider = cases::Provider;
#line 26 "src/core/ec_point_multiplication_error.gen.hpp"
  struct InvalidEcPoint {
    static constexpr ::quillon::core::ErrorCase row{"InvalidEcPoint", "The EC point to multiply is not valid for the key's curve.", false, false};
  };
  using List = ::quillon::core::CaseList<InternalError, Authentication, Device, KeyUsage, Session, Provider, InvalidEcPoint>;
};

#line 13 "src/core/ec_point_multiplication_error.def"
class EcPointMultiplicationError : public ::quillon::core::CaseError<EcPointMultiplicationError, EcPointMultiplicationErrorCases> {
#line 35 "src/core/ec_point_multiplication_error.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<EcPointMultiplicationError, EcPointMultiplicationErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core::ec_point_multiplication
extern template struct quillon::core::ErrorBodies<quillon::core::ec_point_multiplication::EcPointMultiplicationError>;

