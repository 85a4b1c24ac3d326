#pragma once
// EC public points: decoded from affine coordinates, SEC 1 octets
// (compressed or uncompressed) or the DER OCTET STRING that wraps the
// uncompressed octets, always checked to lie on their curve; encoded back to
// uncompressed octets, their DER wrapping, or fixed-width coordinates.

#include "support/openssl/asn1_octet_string.hpp"
#include "support/openssl/ec_curve.hpp"
#include "support/openssl/ec_point_errors.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

namespace quillon::support {

// Affine coordinates, big-endian, each exactly as wide as the curve's prime.
struct EcPointCoordinates {
  std::vector<std::uint8_t> x;
  std::vector<std::uint8_t> y;
  friend bool operator==(const EcPointCoordinates&, const EcPointCoordinates&) = default;
};

namespace detail {
struct EcPointImpl;
}

class UnCompressedEcPoint {
 public:
  // x and y: unsigned big-endian numbers of any length.
  static std::expected<UnCompressedEcPoint, UnCompressedEcPointInitFromCoordinatesError> try_from_coordinates(
      CurveId curve, std::span<const std::uint8_t> x, std::span<const std::uint8_t> y);
  static std::expected<UnCompressedEcPoint, UnCompressedEcPointInitError> try_from_compressed_ec_point_bytes(
      CurveId curve, std::span<const std::uint8_t> bytes);
  static std::expected<UnCompressedEcPoint, UnCompressedEcPointInitFromUncompressedBytesError>
  try_from_uncompressed_ec_point_bytes(CurveId curve, std::span<const std::uint8_t> bytes);
  static std::expected<UnCompressedEcPoint, UnCompressedEcPointInitFromDerUncompressedBytesError>
  try_from_der_encoded_uncompressed_ec_point_bytes(CurveId curve, std::span<const std::uint8_t> bytes);
  // The shared decoding step of both octet forms.
  static std::expected<UnCompressedEcPoint, UnCompressedEcPointInitError> try_from_bytes_inner(
      CurveId curve, std::span<const std::uint8_t> bytes);

  // 0x04 || X || Y (2L + 1 bytes).
  std::expected<std::vector<std::uint8_t>, UnCompressedEcPointConversionError> into_bytes() &&;
  // The DER OCTET STRING of those bytes.
  std::expected<std::vector<std::uint8_t>, UnCompressedEcPointDerEncodingError> try_into_der_encoded_ec_point() &&;
  // Not at infinity, on the curve, of the group's order.
  std::expected<void, EcPublicKeyCheckError> check_public_key() const;

  UnCompressedEcPoint(UnCompressedEcPoint&&) noexcept;
  UnCompressedEcPoint& operator=(UnCompressedEcPoint&&) noexcept;
  ~UnCompressedEcPoint();

 private:
  explicit UnCompressedEcPoint(std::unique_ptr<detail::EcPointImpl> impl);
  std::unique_ptr<detail::EcPointImpl> impl_;
};

// Whether `bytes` have the tag and total length of a DER OCTET STRING that
// wraps an uncompressed or compressed point of `curve` (nothing more is
// examined here).
bool is_der_encoded_ec_point(CurveId curve, std::span<const std::uint8_t> bytes);

class DerEncodedEcPoint {
 public:
  static std::expected<DerEncodedEcPoint, DerEncodedEcPointInitError> create(CurveId curve,
                                                                             std::span<const std::uint8_t> bytes);
  // The OCTET STRING's content.
  std::expected<std::vector<std::uint8_t>, DerEncodedEcPointExtractionError> into_value() &&;

 private:
  explicit DerEncodedEcPoint(Asn1OctetString string) : string_(std::move(string)) {}
  Asn1OctetString string_;
};

class EcPointWrapper {
 public:
  // Any octet form OpenSSL decodes (compressed, uncompressed, infinity).
  static std::expected<EcPointWrapper, EcPointWrapperInitError> from_octet_formatted_point(
      std::span<const std::uint8_t> bytes, CurveId curve);
  // Encoded public key bytes: the DER OCTET STRING form is unwrapped first;
  // bytes without a DER length are taken as raw octets.
  static std::expected<EcPointWrapper, EcPointWrapperInitError> from_ec_public_key_encoded(
      CurveId curve, std::span<const std::uint8_t> encoded);
  // A public key given as coordinates.
  static std::expected<EcPointWrapper, EcPointWrapperInitError> from_ec_public_key_coordinates(
      CurveId curve, const EcPointCoordinates& point);

  // Both coordinates, zero-padded on the left to the prime length.
  std::expected<EcPointCoordinates, EcPointCoordRetrievalError> into_ec_point() &&;

  EcPointWrapper(EcPointWrapper&&) noexcept;
  EcPointWrapper& operator=(EcPointWrapper&&) noexcept;
  ~EcPointWrapper();

 private:
  explicit EcPointWrapper(std::unique_ptr<detail::EcPointImpl> impl);
  std::unique_ptr<detail::EcPointImpl> impl_;
};

}  // namespace quillon::support
