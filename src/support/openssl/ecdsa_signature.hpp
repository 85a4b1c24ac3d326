#pragma once
// ECDSA signatures as fixed-width r and s: read from DER (ECDSA-Sig-Value) or
// from raw r || s, checked against the curve order, and written back as DER.

#include "error/inner_error.hpp"
#include "support/openssl/ec_curve.hpp"
#include "support/openssl/ssl_error_case.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <tuple>
#include <vector>

namespace quillon::support {

namespace ecdsa_cases {
using core::ErrorCase;
struct EcKeyCurveToEcGroup {
  EcKeyParamsToEcGroupConversionError error;
  static constexpr ErrorCase row{"EcKeyCurveToEcGroup", "", true, false};
  auto fields() const { return std::tie(error); }
  std::string text() const { return error.to_string(); }
};
QUILLON_SSL_CASE(BigNumberInitialization, "Failed to create new BigNumber. Error: {}.", true, true);
QUILLON_SSL_CASE(BigNumberContextInitialization, "Failed to create new BigNumberContext. Error: {}.", true, true);
QUILLON_SSL_CASE(GetOrderFromEcGroup, "Failed to get order from EC group. Error: {}.", true, false);
QUILLON_SSL_CASE(RToBigNumber, "Failed to convert padded `r` to big number. Error: {}.", true, false);
QUILLON_SSL_CASE(SToBigNumber, "Failed to convert padded `s` to big number. Error: {}.", false, false);
struct RIsNotPositive {
  static constexpr ErrorCase row{"RIsNotPositive", "`r` is invalid because it is not positive", false, false};
};
struct SIsNotPositive {
  static constexpr ErrorCase row{"SIsNotPositive", "`s` is invalid because it is not positive", false, false};
};
struct InvalidRComparingToOrder {
  static constexpr ErrorCase row{"InvalidRComparingToOrder", "`r` is invalid because it should be smaller than order",
                                 false, false};
};
struct InvalidSComparingToOrder {
  static constexpr ErrorCase row{"InvalidSComparingToOrder", "`s` is invalid because it should be smaller than order",
                                 false, false};
};
QUILLON_SSL_CASE(EcdsaSigCreation, "Failed to create a new EcdsaSig. Error: {}.", false, false);
QUILLON_SSL_CASE(DerEncoding, "Failed to DER encode EcdsaSig structure. Error: {}.", false, false);
struct InvalidSignatureLength {
  std::string reason;
  static constexpr ErrorCase row{"InvalidSignatureLength", "The length of signature is invalid. Reason: {}", false,
                                 false};
  auto fields() const { return std::tie(reason); }
};
struct SignatureValidation : core::BoxedInner {  // carries an EcdsaSignatureValidationError
  static constexpr ErrorCase row{"SignatureValidation", "", false, false};
};
}  // namespace ecdsa_cases

class EcdsaSignatureValidationError
    : public core::VariantError<EcdsaSignatureValidationError, ecdsa_cases::EcKeyCurveToEcGroup,
                                ecdsa_cases::BigNumberInitialization, ecdsa_cases::BigNumberContextInitialization,
                                ecdsa_cases::GetOrderFromEcGroup, ecdsa_cases::RToBigNumber, ecdsa_cases::SToBigNumber,
                                ecdsa_cases::RIsNotPositive, ecdsa_cases::SIsNotPositive,
                                ecdsa_cases::InvalidRComparingToOrder, ecdsa_cases::InvalidSComparingToOrder> {
 public:
  using VariantError::VariantError;
};

// Its users map it into their own errors.
class EcdsaDecodedSignatureCreationError
    : public core::VariantError<EcdsaDecodedSignatureCreationError, ecdsa_cases::InvalidSignatureLength,
                                ecdsa_cases::SignatureValidation> {
 public:
  using VariantError::VariantError;
};

class EcdsaEncodedSignatureCreationError
    : public core::VariantError<EcdsaEncodedSignatureCreationError, ecdsa_cases::RToBigNumber,
                                ecdsa_cases::SToBigNumber, ecdsa_cases::EcdsaSigCreation, ecdsa_cases::DerEncoding> {
 public:
  using VariantError::VariantError;
};

class EcdsaDecodedSignature {
 public:
  // DER when the bytes read as DER (bytes after the structure are not
  // examined), else raw r || s: an even length up to 2L, split in the middle
  // and each half left-padded to L. Then 0 < r, s < n is checked.
  static std::expected<EcdsaDecodedSignature, EcdsaDecodedSignatureCreationError> from_signature_and_curve_id(
      std::vector<std::uint8_t> signature, CurveId curve);
  // r and s already at the curve's component length, as an HSM returned
  // them; only their encoding is left to do.
  static EcdsaDecodedSignature from_components(std::vector<std::uint8_t> r, std::vector<std::uint8_t> s) {
    return EcdsaDecodedSignature(std::move(r), std::move(s));
  }

  std::vector<std::uint8_t> r() const { return r_; }
  std::vector<std::uint8_t> s() const { return s_; }

  // Minimal DER INTEGERs: the padding disappears, a 0x00 is added where the
  // top bit is set.
  std::expected<std::vector<std::uint8_t>, EcdsaEncodedSignatureCreationError> into_der_encoded_signature() &&;

 private:
  EcdsaDecodedSignature(std::vector<std::uint8_t> r, std::vector<std::uint8_t> s)
      : r_(std::move(r)), s_(std::move(s)) {}
  std::vector<std::uint8_t> r_;
  std::vector<std::uint8_t> s_;
};

// `pad` zero bytes followed by `bytes`.
std::vector<std::uint8_t> to_vector_with_zero_padding_at_left(std::span<const std::uint8_t> bytes, std::size_t pad);

}  // namespace quillon::support

// Compiled once, by the source that instantiates them; see ErrorBodies.
extern template struct quillon::core::ErrorBodies<quillon::support::EcdsaSignatureValidationError>;
extern template struct quillon::core::ErrorBodies<quillon::support::EcdsaDecodedSignatureCreationError>;
extern template struct quillon::core::ErrorBodies<quillon::support::EcdsaEncodedSignatureCreationError>;
