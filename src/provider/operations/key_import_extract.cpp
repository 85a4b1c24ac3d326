/*
 * Turns an import's attribute template into the single buffer of key data to be sent. A mode is
 * settled first from the operation and, for an RSA private key, from which components are present;
 * extraction then dispatches on that mode to one routine per kind of key. The private and
 * symmetric routines move attributes out of the shared store into holders that wipe themselves,
 * check the stored type, encode or join the bytes and return them in a `SecretVec`. Taking is
 * destructive, so the mode has to be decided before extraction, and a failed extraction can leave
 * the store partly emptied.
 */
#include "provider/operations/key_import_extract.hpp"

#include "log/log.hpp"
#include "provider/operations/key_import_errors.hpp"
#include "support/openssl/ec_curve.hpp"
#include "support/openssl/ec_point.hpp"
#include "support/openssl/private_key_info.hpp"

#include <array>
#include <limits>
#include <span>
#include <utility>
#include <vector>

namespace quillon::provider {

namespace {

using core::AttributeKind;
using core::KeyImportError;
using Bytes = std::vector<std::uint8_t>;
using Component = AttributeKind;

// An attribute taken out of the template; its value is wiped when it goes.
class TakenAttribute {
 public:
  // Takes the attribute over by value, so this holder becomes responsible for wiping it.
  explicit TakenAttribute(core::Attribute attribute) : attribute_(std::move(attribute)) {}
  // Declaring the move constructor removes the implicit copies, so a taken value has one holder at
  // a time and can still be returned or put in a vector.
  TakenAttribute(TakenAttribute&&) = default;
  // Assignment would replace a held value without running the destructor's wipe on it first, so it
  // is ruled out.
  TakenAttribute& operator=(TakenAttribute&&) = delete;
  ~TakenAttribute() { wipe_attribute_value(attribute_); }

  const core::Attribute& get() const { return attribute_; }
  // The bytes of a byte-string or big-integer value; empty for any other.
  std::span<const std::uint8_t> bytes() const {
    // The span borrows from `attribute_`: it must not be used after this holder is moved or
    // destroyed, which is why callers copy or encode the bytes before they return.
    if (const auto* b = std::get_if<Bytes>(&attribute_.value())) return *b;
    if (const auto* n = std::get_if<core::BigEndianUnsignedBigInteger>(&attribute_.value())) return n->bytes();
    return {};
  }

 private:
  core::Attribute attribute_;
};

// Removal takes effect at once and is not undone if a later step fails. A missing attribute is
// reported as an incomplete template, not as a bad value.
std::expected<TakenAttribute, KeyImportError> remove_attribute_from_map(AttributeStore& attributes,
                                                                        AttributeKind kind) {
  auto taken = attributes.take(kind);
  if (!taken) {
    log::error(kExtractTarget, "Attribute not found during key import.");
    return std::unexpected(incomplete_template());
  }
  return TakenAttribute(std::move(*taken));
}

// A value of the wrong type is reported as an internal error wrapping `AttributeRetrievalError`,
// not as one of the common attribute errors that tell the caller a value is invalid.
KeyImportError invalid_type(const core::Attribute& found) {
  return internal_error(
      core::box_error(AttributeRetrievalError(AttributeRetrievalError::InvalidType{loggable_attribute(found)})));
}

// The byte-string kinds (`EcParams`, `EcPoint`, `Value`).
std::expected<TakenAttribute, KeyImportError> remove_byte_vec_attribute_from_map(AttributeStore& attributes,
                                                                                 AttributeKind kind) {
  auto taken = remove_attribute_from_map(attributes, kind);
  if (!taken) return taken;
  // The kind used as the key does not prove which alternative the value holds, so that is checked
  // here. On a mismatch the attribute has already left the store, and it is wiped when `taken`
  // goes out of scope, after the error has been built from it.
  if (std::get_if<Bytes>(&taken->get().value()) == nullptr) {
    log::error(kExtractTarget, "Attribute discriminant {} does not match expected {}",
               core::attribute_kind_name(taken->get().kind()), core::attribute_kind_name(kind));
    return std::unexpected(invalid_type(taken->get()));
  }
  return taken;
}

// The RSA component kinds.
std::expected<TakenAttribute, KeyImportError> remove_big_endian_unsigned_integer_from_map(AttributeStore& attributes,
                                                                                          AttributeKind kind) {
  auto taken = remove_attribute_from_map(attributes, kind);
  if (!taken) return taken;
  if (std::get_if<core::BigEndianUnsignedBigInteger>(&taken->get().value()) == nullptr) {
    log::error(kExtractTarget, "Unsupported attribute discriminant provided to retrieve big integer {}",
               core::attribute_kind_name(kind));
    return std::unexpected(invalid_type(taken->get()));
  }
  return taken;
}

// Reserves the exact length before copying, so the append has no need to grow the buffer. The
// source is left as it was; wiping it stays with its holder.
support::SecretVec secret_of(std::span<const std::uint8_t> bytes) {
  support::SecretVec out = support::SecretVec::with_capacity(bytes.size());
  out.extend_from_slice(bytes);
  return out;
}

// An RSA private key import needs all three of these, whichever mode is chosen.
constexpr auto kBaseComponents =
    std::to_array<AttributeKind>({Component::Modulus, Component::PrivateExponent, Component::PublicExponent});
// These five count as a set: all present or all absent. Anything in between is refused by
// `rsa_private_key_import_mode`.
constexpr auto kCrtComponents = std::to_array<AttributeKind>(
    {Component::Prime1, Component::Prime2, Component::Exponent1, Component::Exponent2, Component::Coefficient});

std::expected<support::SecretVec, KeyImportError> symmetric_key_data(AttributeStore& attributes) {
  auto value = remove_attribute_from_map(attributes, Component::Value);
  if (!value) return std::unexpected(std::move(value.error()));
  // An empty byte string passes this check; only the type is tested here, not the length.
  if (std::get_if<Bytes>(&value->get().value()) == nullptr) return std::unexpected(invalid_type(value->get()));
  log::trace(kExtractTarget, "Successfully retrieved key value for import.");
  // The copy is complete before `value` is destroyed, so the wipe of the original cannot touch the
  // returned secret.
  return secret_of(value->bytes());
}

std::expected<support::SecretVec, KeyImportError> rsa_private_key_data(RsaPrivateKeyImportMode mode,
                                                                       AttributeStore& attributes) {
  if (mode == RsaPrivateKeyImportMode::WithCrtComponents) {
    // The order matters, because the parts are later picked by index. It differs from
    // `kBaseComponents`: here the public exponent comes second and the private exponent third.
    constexpr auto kOrder = std::to_array<AttributeKind>(
        {Component::Modulus, Component::PublicExponent, Component::PrivateExponent, Component::Prime1,
         Component::Prime2, Component::Exponent1, Component::Exponent2, Component::Coefficient});
    std::vector<TakenAttribute> parts;
    // Room for all eight parts up front keeps the vector from reallocating and moving key material
    // about while it fills.
    parts.reserve(kOrder.size());
    for (auto kind : kOrder) {
      auto taken = remove_big_endian_unsigned_integer_from_map(attributes, kind);
      // An early return destroys `parts`, which wipes the components already taken.
      if (!taken) return std::unexpected(std::move(taken.error()));
      parts.push_back(std::move(*taken));
    }
    // Filled by position from `kOrder`, so index 1 is the public exponent and index 7 the
    // coefficient. All the arguments are spans of the same type, so a change of order on one side
    // only would still compile and mix up the components. `parts` has to stay alive until the
    // encoding below is done.
    const support::RsaPrivateKeyComponents components{parts[0].bytes(), parts[1].bytes(), parts[2].bytes(),
                                                      parts[3].bytes(), parts[4].bytes(), parts[5].bytes(),
                                                      parts[6].bytes(), parts[7].bytes()};
    auto der = support::from_rsa_private_key_components_to_private_key_info_der_encoding(components);
    if (!der)
      return std::unexpected(from_rsa_private_key_info_encoding_error_to_key_import_error(std::move(der.error())));
    return std::move(*der);
  }
  auto modulus = remove_big_endian_unsigned_integer_from_map(attributes, Component::Modulus);
  if (!modulus) return std::unexpected(std::move(modulus.error()));
  auto exponent = remove_big_endian_unsigned_integer_from_map(attributes, Component::PrivateExponent);
  if (!exponent) return std::unexpected(std::move(exponent.error()));
  // Computed in 64 bits so that an oversized length shows up instead of wrapping. A 256-byte
  // modulus gives 2048; from 536870912 bytes on, the product no longer fits the 32-bit attribute
  // and the modulus is refused.
  const std::uint64_t bits = std::uint64_t{8} * modulus->bytes().size();
  if (bits > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(KeyImportError(core::CommonAttributeError(
        core::CommonAttributeError::InvalidAttributeValue{core::ErrorAttribute(modulus->get())})));
  }
  // Set after the range check, so the cast cannot truncate. The modulus itself has left the store
  // by now, and this keeps its size there.
  attributes.replace(core::Attribute::ModulusBits(static_cast<std::uint32_t>(bits)));
  // The result is the modulus followed directly by the private exponent, with no length or
  // separator between them. With 256 bytes each it is 512 bytes, and the split falls at
  // `ModulusBits` / 8 = 256. The public exponent is neither taken nor included in this mode.
  auto data = support::SecretVec::with_capacity(modulus->bytes().size() + exponent->bytes().size());
  data.extend_from_slice(modulus->bytes());
  data.extend_from_slice(exponent->bytes());
  return data;
}

// Reads the modulus in place through a const store, so unlike the private key paths it leaves the
// template unchanged. Only the modulus is returned; the public exponent is not looked at here.
std::expected<support::SecretVec, KeyImportError> rsa_public_key_data(const AttributeStore& attributes) {
  const core::Attribute* modulus = attributes.find(Component::Modulus);
  if (modulus == nullptr) {
    log::error(kExtractTarget, "Modulus attribute not found during key import.");
    return std::unexpected(incomplete_template());
  }
  const auto* number = std::get_if<core::BigEndianUnsignedBigInteger>(&modulus->value());
  if (number == nullptr) return std::unexpected(invalid_type(*modulus));
  return secret_of(number->bytes());
}

// Takes both the curve parameters and the private value out of the store, before either is parsed.
// The curve has to be decoded first, since the key is built on it.
std::expected<support::SecretVec, KeyImportError> ec_private_key_data(AttributeStore& attributes) {
  auto params = remove_byte_vec_attribute_from_map(attributes, Component::EcParams);
  if (!params) return std::unexpected(std::move(params.error()));
  auto value = remove_byte_vec_attribute_from_map(attributes, Component::Value);
  if (!value) return std::unexpected(std::move(value.error()));
  log::trace(kExtractTarget, "Successfully retrieved EcParams and Value attribute for import.");
  auto curve = support::EcKeyCurve::from_ec_params(params->bytes());
  if (!curve) return std::unexpected(from_ec_key_curve_init_error_to_key_import_error(std::move(curve.error())));
  auto key = support::EcPrivateKey::create(*curve, value->bytes());
  if (!key) return std::unexpected(from_ec_private_key_init_error_to_key_import_error(std::move(key.error())));
  // Called on an rvalue: the key is given up to the encoding and must not be used afterwards.
  auto der = std::move(*key).into_private_key_info_der_encoding();
  if (!der) return std::unexpected(from_ec_private_key_encoding_error_to_key_import_error(std::move(der.error())));
  return std::move(*der);
}

// Raw octets, or the content of a DER OCTET STRING of the curve's lengths.
std::expected<Bytes, KeyImportError> decode_maybe_encoded_ec_point(support::CurveId curve,
                                                                   std::span<const std::uint8_t> point) {
  // The first byte cannot tell the two forms apart, because 0x04 is both the OCTET STRING tag and
  // the mark of an uncompressed point. For P-256 a raw uncompressed point is 65 bytes, while the
  // wrapped one is 67: 0x04, 0x41, then those 65. Hence the curve is passed along with the bytes.
  auto der = support::DerEncodedEcPoint::create(curve, point);
  if (!der) {
    // Not being DER is an accepted outcome: the input is taken as raw octets and copied unchanged.
    // Other failures blame the caller's `EcPoint`, with the detail going to the log only.
    if (der.error().is<support::ec_point_cases::InputNotDerEncoded>()) {
      log::debug(kExtractTarget, "Input EcPoint is not DER encoded.");
      return Bytes(point.begin(), point.end());
    }
    log::error(kExtractTarget, "{}", der.error().to_string());
    return std::unexpected(invalid_attribute_value(Component::EcPoint));
  }
  auto value = std::move(*der).into_value();
  if (!value) {
    return std::unexpected(from_der_encoded_ec_point_extraction_error_to_key_import_error(std::move(value.error())));
  }
  return std::move(*value);
}

// Takes the octets by value so that a point that is not compressed can be handed back as it came.
// A compressed P-256 point of 33 bytes comes out as 65.
std::expected<Bytes, KeyImportError> uncompress_maybe_compressed_ec_point(support::CurveId curve, Bytes octets) {
  namespace pc = support::ec_point_cases;
  auto point = support::UnCompressedEcPoint::try_from_compressed_ec_point_bytes(curve, octets);
  if (!point) {
    const auto& error = point.error();
    if (error.is<pc::InputNotCompressed>()) {
      log::debug(kExtractTarget, "Input EcPoint is not compressed.");
      return octets;
    }
    // Failing to create the big-number context says nothing about the caller's input, so it
    // becomes an internal error and not an attribute error.
    if (error.is<pc::BigNumContextCreation>()) return std::unexpected(internal_error(core::box_error(error)));
    log::error(kExtractTarget, "{}", error.to_string());
    // A curve that cannot be turned into a group is blamed on `EcParams`; the remaining failures
    // are blamed on the point.
    return std::unexpected(
        invalid_attribute_value(error.is<pc::EcCurveToEcGroup>() ? Component::EcParams : Component::EcPoint));
  }
  auto bytes = std::move(*point).into_bytes();
  if (!bytes) {
    return std::unexpected(from_uncompressed_ec_point_conversion_error_to_key_import_error(std::move(bytes.error())));
  }
  return std::move(*bytes);
}

std::expected<support::SecretVec, KeyImportError> ec_public_key_data(AttributeStore& attributes) {
  auto point = remove_byte_vec_attribute_from_map(attributes, Component::EcPoint);
  if (!point) return std::unexpected(std::move(point.error()));
  log::trace(kExtractTarget, "Successfully retrieved Ec Point for import.");
  // The parameters are only looked up, so they stay in the template, while the point has been
  // taken out. The private key path takes both. The pointer refers into the store, so the store
  // must not be changed while it is in use.
  const core::Attribute* params = attributes.find(Component::EcParams);
  if (params == nullptr) {
    log::error(kExtractTarget, "EcParams attribute not found during key import.");
    return std::unexpected(incomplete_template());
  }
  const auto* params_bytes = std::get_if<Bytes>(&params->value());
  if (params_bytes == nullptr) return std::unexpected(invalid_type(*params));
  log::trace(kExtractTarget, "Successfully retrieved Ec Params for import.");
  auto curve = support::EcKeyCurve::from_ec_params(*params_bytes);
  if (!curve) return std::unexpected(from_ec_key_curve_init_error_to_key_import_error(std::move(curve.error())));
  log::trace(kExtractTarget, "Successfully converted Ec Params to Ec Curve.");
  // Unwrapping has to come before decompression: the byte that marks a point as compressed lies
  // inside the OCTET STRING, behind its tag and length.
  auto octets = decode_maybe_encoded_ec_point(curve->curve(), point->bytes());
  if (!octets) return std::unexpected(std::move(octets.error()));
  auto uncompressed = uncompress_maybe_compressed_ec_point(curve->curve(), std::move(*octets));
  if (!uncompressed) return std::unexpected(std::move(uncompressed.error()));
  // The point is copied into a `SecretVec` to match the return type shared by the extraction
  // routines.
  return secret_of(*uncompressed);
}

}  // namespace

std::expected<RsaPrivateKeyImportMode, KeyImportError> rsa_private_key_import_mode(const AttributeStore& attributes) {
  // Both helpers test presence only. A component of the wrong type still counts as present here
  // and is caught when it is extracted.
  auto all = [&](auto kinds) {
    for (auto kind : kinds) {
      if (!attributes.contains(kind)) return false;
    }
    return true;
  };
  auto none = [&](auto kinds) {
    for (auto kind : kinds) {
      if (attributes.contains(kind)) return false;
    }
    return true;
  };
  // With the base three and all five CRT components the mode is `WithCrtComponents`; with the base
  // three alone it is `WithNoCrtComponents`. With the base three plus just `Prime1` and `Prime2`,
  // neither inner test holds and control falls through to the incomplete template error, so a
  // partial set is never silently dropped.
  if (all(kBaseComponents)) {
    if (all(kCrtComponents)) return RsaPrivateKeyImportMode::WithCrtComponents;
    if (none(kCrtComponents)) return RsaPrivateKeyImportMode::WithNoCrtComponents;
  }
  log::error(kExtractTarget, "Incomplete set of RSA private key components provided for import operation.");
  return std::unexpected(incomplete_template());
}

std::expected<ImportKeyMode, KeyImportError> ImportKeyMode::from(OperationMode mode, const AttributeStore& attributes) {
  switch (mode) {
    case OperationMode::ImportAesKey:
    case OperationMode::ImportGenericSecretKey:
    // The three secret key operations share one mode, because each is sent as its bare `Value`.
    case OperationMode::ImportTripleDesKey: return ImportKeyMode{Kind::Symmetric};
    case OperationMode::ImportEcPrivateKey: return ImportKeyMode{Kind::EcPrivate};
    case OperationMode::ImportEcPublicKey: return ImportKeyMode{Kind::EcPublic};
    case OperationMode::ImportRsaPublicKey: return ImportKeyMode{Kind::RsaPublic};
    case OperationMode::ImportRsaPrivateKey: {
      auto rsa = rsa_private_key_import_mode(attributes);
      if (!rsa) return std::unexpected(std::move(rsa.error()));
      // The one case that sets `rsa`. For other kinds the field keeps its default, which carries
      // no meaning and is not read by `extract_key_data`.
      return ImportKeyMode{Kind::RsaPrivate, *rsa};
    }
    default: break;
  }
  log::error(kExtractTarget, "Invalid operation mode found during import: {}", operation_mode_name(mode));
  return std::unexpected(KeyImportError(core::CommonProviderError(core::CommonProviderError::FunctionFailed{})));
}

// Expects a mode worked out from these same attributes. If a component has gone missing since, the
// removal step reports an incomplete template, but the attributes taken before it are already
// gone, so a failed call cannot simply be repeated on the same store.
std::expected<support::SecretVec, KeyImportError> extract_key_data(ImportKeyMode mode, AttributeStore& attributes) {
  switch (mode.kind) {
    case ImportKeyMode::Kind::Symmetric: return symmetric_key_data(attributes);
    case ImportKeyMode::Kind::RsaPrivate: return rsa_private_key_data(mode.rsa, attributes);
    case ImportKeyMode::Kind::RsaPublic: return rsa_public_key_data(attributes);
    case ImportKeyMode::Kind::EcPublic: return ec_public_key_data(attributes);
    case ImportKeyMode::Kind::EcPrivate: return ec_private_key_data(attributes);
  }
  // Reached only if `kind` holds a value outside the enumerators. The switch has no default, so a
  // compiler can warn when a new kind is added without a case.
  return std::unexpected(KeyImportError(core::CommonProviderError(core::CommonProviderError::FunctionFailed{})));
}

}  // namespace quillon::provider
