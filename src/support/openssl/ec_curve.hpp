#pragma once
// The six supported named EC curves, identified from the DER of their OID
// (an EC key's parameters attribute), with their OpenSSL NIDs and prime
// lengths; and the errors of turning a curve into an OpenSSL group.

#include "error/inner_error.hpp"
#include "support/openssl/openssl_error.hpp"
#include "support/openssl/ssl_error_case.hpp"

#include <fmt/core.h>

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace quillon::support {

enum class CurveId : std::uint8_t { Prime192v1, Prime256v1, Secp256k1, Secp224r1, Secp384r1, Secp521r1 };

// A value outside the enumeration is no curve: its name is "Unknown", its NID
// NID_undef, its lengths 0 and its parameters empty, so every operation on it
// fails instead of using another curve.
std::string_view curve_name(CurveId curve) noexcept;

int curve_nid(CurveId curve) noexcept;

// L: bytes of the curve's prime.
std::uint16_t curve_prime_length(CurveId curve) noexcept;

// The DER of the curve's OID.
std::span<const std::uint8_t> curve_ec_params(CurveId curve) noexcept;

// 2L + 1, L + 1, and their DER OCTET STRING lengths.
std::size_t curve_uncompressed_point_length(CurveId curve) noexcept;

std::size_t curve_compressed_point_length(CurveId curve) noexcept;

std::size_t curve_der_uncompressed_point_length(CurveId curve) noexcept;

std::size_t curve_der_compressed_point_length(CurveId curve) noexcept;

// Not an operation error: callers map it.
struct CurveIdInitError {
  std::vector<std::uint8_t> params;
  // "Ec parameter attribute conversion to Curve Id failed. Ec parameter: [6, 5, …]"
  std::string to_string() const;
};

std::expected<CurveId, CurveIdInitError> curve_id_from_ec_params(std::span<const std::uint8_t> params);
namespace ec_key_curve_cases {
using core::ErrorCase;
}  // namespace ec_key_curve_cases

}  // namespace quillon::support

// The error types, from their table.
#include "support/openssl/ec_curve.gen.hpp"

namespace quillon::support {

// The curve of an EC key, as the private-key encoder and the point-arithmetic
// users see it.
class EcKeyCurve {
 public:
  explicit EcKeyCurve(CurveId curve) noexcept : curve_(curve) {}
  // Logs the CurveId error text at error level on failure.
  static std::expected<EcKeyCurve, EcKeyCurveInitError> from_ec_params(std::span<const std::uint8_t> params);
  CurveId curve() const noexcept { return curve_; }
  // The curve's prime p, minimal big-endian.
  std::expected<std::vector<std::uint8_t>, PrimeRetrievalError> into_prime_info() const;
  friend bool operator==(const EcKeyCurve&, const EcKeyCurve&) = default;

 private:
  CurveId curve_;
};

}  // namespace quillon::support

// Defined out of line: the base's `format` lives in fmt/format.h, which this
// header keeps out of its includers.
template <>
struct fmt::formatter<quillon::support::CurveId> : fmt::formatter<std::string_view> {
  fmt::format_context::iterator format(quillon::support::CurveId c, fmt::format_context& ctx) const;
};
