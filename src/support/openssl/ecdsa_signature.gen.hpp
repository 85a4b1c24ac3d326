// clang-format off
// Generated from src/support/openssl/ecdsa_signature.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by ecdsa_signature.gen.inc.
#pragma once

#include "error/inner_error.hpp"

#include <tuple>

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::support {
class EcdsaSignatureValidationError;
class EcdsaDecodedSignatureCreationError;
class EcdsaEncodedSignatureCreationError;
}  // namespace quillon::support

namespace quillon::support::ecdsa_cases {

// A case compares by value where its fields do (the comparison is deleted where one does not),
// so that an error over such cases may `same_value`; clang warns of every such deletion.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdefaulted-function-deleted"
#endif
struct BigNumberInitialization {
#line 5 "src/support/openssl/ecdsa_signature.def"
  ::quillon::support::OpensslErrorQueue errors;
#line 30 "src/support/openssl/ecdsa_signature.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"BigNumberInitialization", "Failed to create new BigNumber. Error: {}.", true, true};
  auto fields() const { return std::tie(errors); }
  friend bool operator==(const BigNumberInitialization&, const BigNumberInitialization&) = default;
};
struct BigNumberContextInitialization {
#line 6 "src/support/openssl/ecdsa_signature.def"
  ::quillon::support::OpensslErrorQueue errors;
#line 38 "src/support/openssl/ecdsa_signature.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"BigNumberContextInitialization", "Failed to create new BigNumberContext. Error: {}.", true, true};
  auto fields() const { return std::tie(errors); }
  friend bool operator==(const BigNumberContextInitialization&, const BigNumberContextInitialization&) = default;
};
struct GetOrderFromEcGroup {
#line 7 "src/support/openssl/ecdsa_signature.def"
  ::quillon::support::OpensslErrorQueue errors;
#line 46 "src/support/openssl/ecdsa_signature.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"GetOrderFromEcGroup", "Failed to get order from EC group. Error: {}.", true, false};
  auto fields() const { return std::tie(errors); }
  friend bool operator==(const GetOrderFromEcGroup&, const GetOrderFromEcGroup&) = default;
};
struct RToBigNumber {
#line 8 "src/support/openssl/ecdsa_signature.def"
  ::quillon::support::OpensslErrorQueue errors;
#line 54 "src/support/openssl/ecdsa_signature.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"RToBigNumber", "Failed to convert padded `r` to big number. Error: {}.", true, false};
  auto fields() const { return std::tie(errors); }
  friend bool operator==(const RToBigNumber&, const RToBigNumber&) = default;
};
struct SToBigNumber {
#line 9 "src/support/openssl/ecdsa_signature.def"
  ::quillon::support::OpensslErrorQueue errors;
#line 62 "src/support/openssl/ecdsa_signature.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"SToBigNumber", "Failed to convert padded `s` to big number. Error: {}.", false, false};
  auto fields() const { return std::tie(errors); }
  friend bool operator==(const SToBigNumber&, const SToBigNumber&) = default;
};
struct RIsNotPositive {
  static constexpr ::quillon::core::ErrorCase row{"RIsNotPositive", "`r` is invalid because it is not positive", false, false};
  friend bool operator==(const RIsNotPositive&, const RIsNotPositive&) = default;
};
struct SIsNotPositive {
  static constexpr ::quillon::core::ErrorCase row{"SIsNotPositive", "`s` is invalid because it is not positive", false, false};
  friend bool operator==(const SIsNotPositive&, const SIsNotPositive&) = default;
};
struct InvalidRComparingToOrder {
  static constexpr ::quillon::core::ErrorCase row{"InvalidRComparingToOrder", "`r` is invalid because it should be smaller than order", false, false};
  friend bool operator==(const InvalidRComparingToOrder&, const InvalidRComparingToOrder&) = default;
};
struct InvalidSComparingToOrder {
  static constexpr ::quillon::core::ErrorCase row{"InvalidSComparingToOrder", "`s` is invalid because it should be smaller than order", false, false};
  friend bool operator==(const InvalidSComparingToOrder&, const InvalidSComparingToOrder&) = default;
};
struct EcdsaSigCreation {
#line 14 "src/support/openssl/ecdsa_signature.def"
  ::quillon::support::OpensslErrorQueue errors;
#line 86 "src/support/openssl/ecdsa_signature.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"EcdsaSigCreation", "Failed to create a new EcdsaSig. Error: {}.", false, false};
  auto fields() const { return std::tie(errors); }
  friend bool operator==(const EcdsaSigCreation&, const EcdsaSigCreation&) = default;
};
struct DerEncoding {
#line 15 "src/support/openssl/ecdsa_signature.def"
  ::quillon::support::OpensslErrorQueue errors;
#line 94 "src/support/openssl/ecdsa_signature.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"DerEncoding", "Failed to DER encode EcdsaSig structure. Error: {}.", false, false};
  auto fields() const { return std::tie(errors); }
  friend bool operator==(const DerEncoding&, const DerEncoding&) = default;
};
struct InvalidSignatureLength {
#line 16 "src/support/openssl/ecdsa_signature.def"
  std::string reason;
#line 102 "src/support/openssl/ecdsa_signature.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"InvalidSignatureLength", "The length of signature is invalid. Reason: {}", false, false};
  auto fields() const { return std::tie(reason); }
  friend bool operator==(const InvalidSignatureLength&, const InvalidSignatureLength&) = default;
};
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

}  // namespace quillon::support::ecdsa_cases
namespace quillon::support {

#line 18 "src/support/openssl/ecdsa_signature.def"
class EcdsaSignatureValidationError : public ::quillon::core::VariantError<EcdsaSignatureValidationError, ecdsa_cases::EcKeyCurveToEcGroup, ecdsa_cases::BigNumberInitialization, ecdsa_cases::BigNumberContextInitialization, ecdsa_cases::GetOrderFromEcGroup, ecdsa_cases::RToBigNumber, ecdsa_cases::SToBigNumber, ecdsa_cases::RIsNotPositive, ecdsa_cases::SIsNotPositive, ecdsa_cases::InvalidRComparingToOrder, ecdsa_cases::InvalidSComparingToOrder> {
#line 116 "src/support/openssl/ecdsa_signature.gen.hpp"
 public:
  using VariantError::VariantError;
};
}  // namespace quillon::support
extern template struct quillon::core::ErrorBodies<quillon::support::EcdsaSignatureValidationError>;

namespace quillon::support {

// Its users map it into their own errors.
#line 20 "src/support/openssl/ecdsa_signature.def"
class EcdsaDecodedSignatureCreationError : public ::quillon::core::VariantError<EcdsaDecodedSignatureCreationError, ecdsa_cases::InvalidSignatureLength, ecdsa_cases::SignatureValidation> {
#line 128 "src/support/openssl/ecdsa_signature.gen.hpp"
 public:
  using VariantError::VariantError;
};
}  // namespace quillon::support
extern template struct quillon::core::ErrorBodies<quillon::support::EcdsaDecodedSignatureCreationError>;

namespace quillon::support {

#line 21 "src/support/openssl/ecdsa_signature.def"
class EcdsaEncodedSignatureCreationError : public ::quillon::core::VariantError<EcdsaEncodedSignatureCreationError, ecdsa_cases::RToBigNumber, ecdsa_cases::SToBigNumber, ecdsa_cases::EcdsaSigCreation, ecdsa_cases::DerEncoding> {
#line 139 "src/support/openssl/ecdsa_signature.gen.hpp"
 public:
  using VariantError::VariantError;
};
}  // namespace quillon::support
extern template struct quillon::core::ErrorBodies<quillon::support::EcdsaEncodedSignatureCreationError>;

