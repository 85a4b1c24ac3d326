/*
 * Keeps what is known about the supported curves in one constant table and derives the point
 * lengths from it. Lookups by CurveId go through a bounds-checked index, and the accessors turn a
 * missing row into a neutral value. In the other direction the table is scanned for the exact OID
 * bytes, and EcKeyCurve wraps that scan with logging and its own error. Only the prime itself
 * comes from OpenSSL, by way of ec_group_from_curve, which the point code also uses.
 */
#include "support/openssl/ec_curve.hpp"

#include "error/variant_error_bodies.hpp"
#include "log/log.hpp"
#include "support/openssl/ec_group.hpp"

#include <openssl/err.h>
#include <openssl/obj_mac.h>

#include <algorithm>
#include <array>

namespace quillon::support {

namespace {

struct CurveRow {
  CurveId id;
  std::string_view name;
  int nid;
  // In whole bytes, rounded up: the 521 bits of Secp521r1 take 66.
  std::uint16_t prime_length;
  // Sized for the longest encoding. Shorter ones leave zeros at the end, so readers must cut the
  // array to params_length.
  std::array<std::uint8_t, 10> params;
  std::size_t params_length;
};

// The rows must stand in the order of the CurveId enumerators, because row() uses the value as an
// index: Secp384r1 has value 4 and must be the fifth row. The `id` member plays no part in that
// lookup; it is what the search by OID bytes returns.
constexpr auto kCurves = std::to_array<CurveRow>({
    {CurveId::Prime192v1,
     "Prime192v1",
     NID_X9_62_prime192v1,
     24,
     {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x01},
     10},
    {CurveId::Prime256v1,
     "Prime256v1",
     NID_X9_62_prime256v1,
     32,
     {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07},
     10},
    {CurveId::Secp256k1, "Secp256k1", NID_secp256k1, 32, {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x0A}, 7},
    {CurveId::Secp224r1, "Secp224r1", NID_secp224r1, 28, {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x21}, 7},
    {CurveId::Secp384r1, "Secp384r1", NID_secp384r1, 48, {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x22}, 7},
    {CurveId::Secp521r1, "Secp521r1", NID_secp521r1, 66, {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x23}, 7},
});

// Nothing for a value outside the enumeration (one cast from a number): it
// must not pass for another curve.
const CurveRow* row(CurveId curve) noexcept {
  const auto index = static_cast<std::size_t>(curve);
  return index < kCurves.size() ? &kCurves[index] : nullptr;
}

// Adds the tag byte and the length bytes: one length byte up to 127, two above. This holds for
// content up to 255 bytes, and the longest here is the uncompressed Secp521r1 point, 2 * 66 + 1 =
// 133, which gives 136.
std::size_t der_length(std::size_t content) noexcept {
  return content + (content > 127 ? 3 : 2);
}

}  // namespace

std::string_view curve_name(CurveId curve) noexcept {
  const CurveRow* r = row(curve);
  return r ? r->name : std::string_view("Unknown");
}
int curve_nid(CurveId curve) noexcept {
  const CurveRow* r = row(curve);
  return r ? r->nid : NID_undef;
}
std::uint16_t curve_prime_length(CurveId curve) noexcept {
  const CurveRow* r = row(curve);
  return r ? r->prime_length : 0;
}
std::span<const std::uint8_t> curve_ec_params(CurveId curve) noexcept {
  const CurveRow* r = row(curve);
  // The span points into the constant table, so it stays valid for the whole run.
  return r ? std::span(r->params).first(r->params_length) : std::span<const std::uint8_t>();
}
std::size_t curve_uncompressed_point_length(CurveId curve) noexcept {
  // The row test matters because the formula alone would give 1 for a curve without a row.
  // Prime256v1 gives 2 * 32 + 1 = 65.
  return row(curve) ? 2u * curve_prime_length(curve) + 1 : 0;
}
std::size_t curve_compressed_point_length(CurveId curve) noexcept {
  return row(curve) ? curve_prime_length(curve) + 1u : 0;
}
std::size_t curve_der_uncompressed_point_length(CurveId curve) noexcept {
  // Tested again because der_length(0) is 2, not 0. Prime256v1 gives 67 here and 35 for the
  // compressed form.
  return row(curve) ? der_length(curve_uncompressed_point_length(curve)) : 0;
}
std::size_t curve_der_compressed_point_length(CurveId curve) noexcept {
  return row(curve) ? der_length(curve_compressed_point_length(curve)) : 0;
}

std::string CurveIdInitError::to_string() const {
  return "Ec parameter attribute conversion to Curve Id failed. Ec parameter: " + core::debug_value(params);
}

std::expected<CurveId, CurveIdInitError> curve_id_from_ec_params(std::span<const std::uint8_t> params) {
  for (const auto& r : kCurves) {
    auto expected = std::span(r.params).first(r.params_length);
    // Comparing with both end iterators makes the lengths count too, so a truncated OID, one with
    // trailing bytes or an empty input matches no row.
    if (std::equal(params.begin(), params.end(), expected.begin(), expected.end())) return r.id;
  }
  // The input is copied, so the error can outlive the caller's buffer.
  return std::unexpected(CurveIdInitError{{params.begin(), params.end()}});
}

std::expected<EcKeyCurve, EcKeyCurveInitError> EcKeyCurve::from_ec_params(std::span<const std::uint8_t> params) {
  auto curve = curve_id_from_ec_params(params);
  if (!curve) {
    // The returned error has no fields, so the log is where the rejected bytes can be seen.
    log::error("openssl_sys_binding::private_key_info_encoding::ec", "{}", curve.error().to_string());
    return std::unexpected(EcKeyCurveInitError(ec_key_curve_cases::EcParamToNid{}));
  }
  return EcKeyCurve(*curve);
}

std::expected<std::vector<std::uint8_t>, PrimeRetrievalError> EcKeyCurve::into_prime_info() const {
  namespace c = ec_key_curve_cases;
  ERR_clear_error();
  // `a` and `b` receive the curve's coefficients and are not read afterwards.
  ossl::Bn p(BN_new()), a(BN_new()), b(BN_new());
  if (!p || !a || !b) return std::unexpected(PrimeRetrievalError(c::BigNumCreation{OpensslErrorQueue::take()}));
  auto group = detail::ec_group_from_curve(curve_);
  if (!group) return std::unexpected(PrimeRetrievalError(c::EcCurveToEcGroup{group.error()}));
  ossl::BnCtx ctx(BN_CTX_new());
  if (!ctx) return std::unexpected(PrimeRetrievalError(c::BigNumContextCreation{OpensslErrorQueue::take()}));
  if (EC_GROUP_get_curve(group->get(), p.get(), a.get(), b.get(), ctx.get()) != 1) {
    return std::unexpected(PrimeRetrievalError(c::PrimeRetrieval{OpensslErrorQueue::take()}));
  }
  log::trace("openssl_sys_binding::private_key_info_encoding::ec",
             "Successfully retrieved the prime parameter from the ec curve.");
  // BN_num_bytes counts no leading zeros, so this size fits exactly what BN_bn2bin writes.
  std::vector<std::uint8_t> out(static_cast<std::size_t>(BN_num_bytes(p.get())));
  BN_bn2bin(p.get(), out.data());
  return out;
}

namespace detail {

// Does not clear the error queue itself; callers do so before their first OpenSSL call. A value
// outside the enumeration arrives as NID_undef, for which OpenSSL has no group, and fails as
// InvalidNid.
std::expected<ossl::EcGroup, EcKeyParamsToEcGroupConversionError> ec_group_from_curve(CurveId curve) {
  ossl::EcGroup group(EC_GROUP_new_by_curve_name(curve_nid(curve)));
  if (!group) {
    return std::unexpected(
        EcKeyParamsToEcGroupConversionError(ec_group_cases::InvalidNid{curve_nid(curve), OpensslErrorQueue::take()}));
  }
  log::trace("openssl_sys_binding::private_key_info_encoding::ec", "Successfully converted Ec Curve to Ec Group.");
  return group;
}

}  // namespace detail

}  // namespace quillon::support

// Passes the name to the string formatter, so width and alignment given in a format string apply
// to it.
fmt::format_context::iterator fmt::formatter<quillon::support::CurveId>::format(quillon::support::CurveId c,
                                                                                fmt::format_context& ctx) const {
  return fmt::formatter<std::string_view>::format(quillon::support::curve_name(c), ctx);
}

// The compiled bodies of the error types declared in the header.
#include "support/openssl/ec_curve.gen.inc"
