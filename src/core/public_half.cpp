/*
 * Builds the public half of an RSA or EC key from a list of read attributes, and reports how two
 * such halves differ. public_half_from_attributes settles the key type first, then hands the list
 * to the RSA or EC helper, which returns the half or a reason as text. public_half_difference
 * compares two finished halves and leaves EC points to is_same_ec_point, so one point in different
 * encodings still matches.
 */
#include "core/public_half.hpp"

#include "support/openssl/ec_curve.hpp"
#include "support/openssl/ec_point.hpp"

#include <algorithm>

namespace quillon::core {

namespace {

// The first match wins if a kind occurs twice; null means no attribute yielded a value. The
// pointer is non-owning.
template <AttributeKind K>
const ReadAttribute::value_type<K>* public_half_value(std::span<const ReadAttribute> attributes) {
  for (const auto& attribute : attributes) {
    if (const auto* value = attribute.template get<K>()) return value;
  }
  return nullptr;
}

std::expected<PublicHalf, std::string> rsa_half_of(std::span<const ReadAttribute> attributes) {
  const auto* modulus = public_half_value<AttributeKind::Modulus>(attributes);
  const auto* exponent = public_half_value<AttributeKind::PublicExponent>(attributes);
  // Zero is refused like an absent value, so a half that gets built has a nonzero modulus and
  // exponent.
  if (modulus == nullptr || modulus->is_zero()) return std::unexpected(std::string("no RSA modulus"));
  if (exponent == nullptr || exponent->is_zero()) return std::unexpected(std::string("no RSA public exponent"));
  return RsaPublicHalf{{modulus->bytes().begin(), modulus->bytes().end()},
                       {exponent->bytes().begin(), exponent->bytes().end()}};
}

std::expected<PublicHalf, std::string> ec_half_of(std::span<const ReadAttribute> attributes) {
  const auto* params = public_half_value<AttributeKind::EcParams>(attributes);
  const auto* point = public_half_value<AttributeKind::EcPoint>(attributes);
  if (params == nullptr) return std::unexpected(std::string("no EC parameters"));
  if (point == nullptr) return std::unexpected(std::string("no EC point"));
  auto curve = support::curve_id_from_ec_params(*params);
  if (!curve) return std::unexpected(curve.error().to_string());
  // The curve has to be resolved first, because the point is decoded against it.
  auto decoded = support::UnCompressedEcPoint::try_from_der_encoded_uncompressed_ec_point_bytes(*curve, *point);
  if (!decoded) return std::unexpected("EC point: " + decoded.error().to_string());
  auto octets = std::move(*decoded).into_bytes();
  if (!octets) return std::unexpected("EC point: " + octets.error().to_string());
  return EcPublicHalf{support::curve_nid(*curve), std::move(*octets)};
}

}  // namespace

KeyType public_half_key_type(const PublicHalf& half) {
  return std::holds_alternative<RsaPublicHalf>(half) ? KeyType::Rsa : KeyType::Ec;
}

// The arguments are not interchangeable: `octets` may be uncompressed, compressed or hybrid, while
// `uncompressed` must be 0x04 followed by X and Y of equal length. For 65 bytes, each coordinate
// is (65 - 1) / 2 = 32 bytes, so a matching compressed point has 33.
bool is_same_ec_point(std::span<const std::uint8_t> octets, std::span<const std::uint8_t> uncompressed) {
  if (octets.empty() || uncompressed.size() < 3 || uncompressed.size() % 2 == 0 || uncompressed[0] != 0x04) {
    return false;
  }
  const std::size_t coordinate = (uncompressed.size() - 1) / 2;
  const auto coordinates = uncompressed.subspan(1);
  // The low bit of the form byte of a compressed or hybrid point is Y's.
  const bool y_odd = (uncompressed.back() & 1) != 0;
  const bool octets_odd = (octets[0] & 1) != 0;
  switch (octets[0]) {
    case 0x04: return std::ranges::equal(octets, uncompressed);
    case 0x02:
    case 0x03:
      // A compressed point carries X alone, so Y is checked through its parity: form byte 0x03
      // needs an odd last byte in `uncompressed`, 0x02 an even one.
      return octets.size() == 1 + coordinate && octets_odd == y_odd &&
             std::ranges::equal(octets.subspan(1), coordinates.first(coordinate));
    case 0x06:
    // The hybrid form byte differs from 0x04, so only the bytes after it are compared.
    case 0x07: return octets_odd == y_odd && std::ranges::equal(octets.subspan(1), coordinates);
    default: return false;
  }
}

std::optional<std::string> public_half_difference(const PublicHalf& expected, const PublicHalf& found) {
  if (const auto* file = std::get_if<RsaPublicHalf>(&expected)) {
    const auto* hsm = std::get_if<RsaPublicHalf>(&found);
    if (hsm == nullptr) return "the HSM key is no RSA key";
    if (file->modulus != hsm->modulus) return "the RSA modulus differs";
    if (file->exponent != hsm->exponent) return "the RSA public exponent differs";
    return std::nullopt;
  }
  const auto& file = std::get<EcPublicHalf>(expected);
  const auto* hsm = std::get_if<EcPublicHalf>(&found);
  if (hsm == nullptr) return "the HSM key is no EC key";
  if (file.curve_nid != hsm->curve_nid) return "the EC curve differs";
  // is_same_ec_point would reject an empty point too; testing here gives the more precise message.
  if (file.point.empty()) return "the EC point differs: the host key has none";
  if (!is_same_ec_point(file.point, hsm->point)) return "the EC point differs";
  return std::nullopt;
}

std::expected<PublicHalf, std::string> public_half_from_attributes(std::span<const ReadAttribute> attributes,
                                                                   KeyType assumed) {
  KeyType type = assumed;
  // A key type found in the attributes overrides `assumed`, which stands when the attribute is
  // absent or holds no value.
  if (const auto* named = public_half_value<AttributeKind::KeyType>(attributes); named != nullptr && *named) {
    type = **named;
  }
  if (type == KeyType::Rsa) return rsa_half_of(attributes);
  if (type == KeyType::Ec) return ec_half_of(attributes);
  return std::unexpected("a " + std::string(key_type_name(type)) + " key has no public half");
}

}  // namespace quillon::core
