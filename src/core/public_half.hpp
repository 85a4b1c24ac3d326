#pragma once
// The public half of an asymmetric key, as a host's key file and an HSM each
// give it, and how the two are compared. A key file names an HSM key by its
// reference alone; only its public half tells whether the key an HSM holds
// under that reference is the file's key, whose signatures verify against
// the file's certificate.

#include "core/attribute.hpp"
#include "core/key_type.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace quillon::core {

// Modulus and public exponent, unsigned big-endian without leading zeros.
struct RsaPublicHalf {
  std::vector<std::uint8_t> modulus;
  std::vector<std::uint8_t> exponent;
  friend bool operator==(const RsaPublicHalf&, const RsaPublicHalf&) = default;
};

// The curve by its OpenSSL NID and the point as SEC 1 octets: uncompressed
// (0x04 || X || Y) as the HSMs give it; a key file's in whichever of the
// three forms the file keeps it, and empty when the file has none.
struct EcPublicHalf {
  int curve_nid = 0;
  std::vector<std::uint8_t> point;
  friend bool operator==(const EcPublicHalf&, const EcPublicHalf&) = default;
};

using PublicHalf = std::variant<RsaPublicHalf, EcPublicHalf>;

KeyType public_half_key_type(const PublicHalf& half);

// Whether `octets`, a point in any SEC 1 form (compressed, uncompressed or
// hybrid), is the point `uncompressed`.
bool is_same_ec_point(std::span<const std::uint8_t> octets, std::span<const std::uint8_t> uncompressed);

// Which part of `found` (an HSM key's half, as the HSMs give it) is not
// `expected` (a key file's): "the RSA modulus differs" and the like; none
// when they are the same key.
std::optional<std::string> public_half_difference(const PublicHalf& expected, const PublicHalf& found);

// The public half in the attributes an HSM gave for a key, read as the key
// type they name (as `assumed` when they name none), or what is missing or
// malformed there ("no RSA modulus").
std::expected<PublicHalf, std::string> public_half_from_attributes(std::span<const ReadAttribute> attributes,
                                                                   KeyType assumed);

}  // namespace quillon::core
