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
struct SignatureValidation : core::BoxedInner {  // carries an EcdsaSignatureValidationError
  static constexpr ErrorCase row{"SignatureValidation", "", false, false};
};
}  // namespace ecdsa_cases

// `pad` zero bytes followed by `bytes`.
std::vector<std::uint8_t> to_vector_with_zero_padding_at_left(std::span<const std::uint8_t> bytes, std::size_t pad);

}  // namespace quillon::support

// The error types, from their table.
#include "support/openssl/ecdsa_signature.gen.hpp"

namespace quillon::support {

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

}  // namespace quillon::support
