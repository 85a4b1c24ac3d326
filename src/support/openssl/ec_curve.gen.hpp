// clang-format off
// Generated from src/support/openssl/ec_curve.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by ec_curve.gen.inc.
#pragma once

#include "error/inner_error.hpp"

#include <tuple>

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::support {
class EcKeyParamsToEcGroupConversionError;
class EcKeyCurveInitError;
class PrimeRetrievalError;
}  // namespace quillon::support

namespace quillon::support::ec_group_cases {

// A case compares by value where its fields do (the comparison is deleted where one does not),
// so that an error over such cases may `same_value`; clang warns of every such deletion.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdefaulted-function-deleted"
#endif
struct InvalidNid {
#line 5 "src/support/openssl/ec_curve.def"
  int nid; OpensslErrorQueue errors;
#line 30 "src/support/openssl/ec_curve.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"InvalidNid", "Failed to create EcGroup from provided Nid: {}. Reason: {}", true, false};
  auto fields() const { return std::tie(nid, errors); }
  friend bool operator==(const InvalidNid&, const InvalidNid&) = default;
};
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

}  // namespace quillon::support::ec_group_cases
namespace quillon::support {

#line 7 "src/support/openssl/ec_curve.def"
class EcKeyParamsToEcGroupConversionError : public ::quillon::core::VariantError<EcKeyParamsToEcGroupConversionError, ec_group_cases::InvalidNid> {
#line 44 "src/support/openssl/ec_curve.gen.hpp"
 public:
  using VariantError::VariantError;
};
}  // namespace quillon::support
extern template struct quillon::core::ErrorBodies<quillon::support::EcKeyParamsToEcGroupConversionError>;

namespace quillon::support::ec_key_curve_cases {

// A case compares by value where its fields do (the comparison is deleted where one does not),
// so that an error over such cases may `same_value`; clang warns of every such deletion.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdefaulted-function-deleted"
#endif
struct EcParamToNid {
  static constexpr ::quillon::core::ErrorCase row{"EcParamToNid", "Ec parameter attribute conversion to NID failed.", false, false};
  friend bool operator==(const EcParamToNid&, const EcParamToNid&) = default;
};
struct BigNumContextCreation {
#line 10 "src/support/openssl/ec_curve.def"
  ::quillon::support::OpensslErrorQueue errors;
#line 66 "src/support/openssl/ec_curve.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"BigNumContextCreation", "Failed to create BigNum Context. Reason: {}", true, false};
  auto fields() const { return std::tie(errors); }
  friend bool operator==(const BigNumContextCreation&, const BigNumContextCreation&) = default;
};
struct BigNumCreation {
#line 11 "src/support/openssl/ec_curve.def"
  ::quillon::support::OpensslErrorQueue errors;
#line 74 "src/support/openssl/ec_curve.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"BigNumCreation", "Failed to create BigNum. Reason: {}", true, false};
  auto fields() const { return std::tie(errors); }
  friend bool operator==(const BigNumCreation&, const BigNumCreation&) = default;
};
struct EcCurveToEcGroup {
#line 12 "src/support/openssl/ec_curve.def"
  EcKeyParamsToEcGroupConversionError error;
#line 82 "src/support/openssl/ec_curve.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"EcCurveToEcGroup", "Failed to convert Ec Params to Ec Group. Reason: {}", true, false};
  auto fields() const { return std::tie(error); }
  friend bool operator==(const EcCurveToEcGroup&, const EcCurveToEcGroup&) = default;
};
struct PrimeRetrieval {
#line 13 "src/support/openssl/ec_curve.def"
  ::quillon::support::OpensslErrorQueue errors;
#line 90 "src/support/openssl/ec_curve.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"PrimeRetrieval", "Failed to retrieve the prime parameter set for Ec Group. Reason: {}", true, false};
  auto fields() const { return std::tie(errors); }
  friend bool operator==(const PrimeRetrieval&, const PrimeRetrieval&) = default;
};
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

}  // namespace quillon::support::ec_key_curve_cases
namespace quillon::support {

#line 15 "src/support/openssl/ec_curve.def"
class EcKeyCurveInitError : public ::quillon::core::VariantError<EcKeyCurveInitError, ec_key_curve_cases::EcParamToNid> {
#line 104 "src/support/openssl/ec_curve.gen.hpp"
 public:
  using VariantError::VariantError;
};
}  // namespace quillon::support
extern template struct quillon::core::ErrorBodies<quillon::support::EcKeyCurveInitError>;

namespace quillon::support {

#line 16 "src/support/openssl/ec_curve.def"
class PrimeRetrievalError : public ::quillon::core::VariantError<PrimeRetrievalError, ec_key_curve_cases::BigNumContextCreation, ec_key_curve_cases::BigNumCreation, ec_key_curve_cases::EcCurveToEcGroup, ec_key_curve_cases::PrimeRetrieval> {
#line 115 "src/support/openssl/ec_curve.gen.hpp"
 public:
  using VariantError::VariantError;
};
}  // namespace quillon::support
extern template struct quillon::core::ErrorBodies<quillon::support::PrimeRetrievalError>;

