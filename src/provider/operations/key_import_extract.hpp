#pragma once
// What an import sends as key data, taken out of the import's template:
// a secret key's value, an RSA private key as PKCS#8 or as modulus and
// private exponent, an EC private key as PKCS#8, a public key's modulus or
// point. Key material leaves the template as it is taken, and lives only in
// locked memory after that; the attributes it came in are wiped.

#include "core/key_generation_errors.hpp"
#include "provider/key_attribute_store.hpp"
#include "provider/key_operation_mode.hpp"
#include "support/secret_vec.hpp"

#include <cstdint>
#include <expected>

namespace quillon::provider {

inline constexpr std::string_view kExtractTarget =
    "quillon_provider::qv1::session::key_management::import::extract_key_data";

enum class RsaPrivateKeyImportMode : std::uint8_t { WithCrtComponents, WithNoCrtComponents };

struct ImportKeyMode {
  enum class Kind : std::uint8_t { Symmetric, RsaPrivate, RsaPublic, EcPublic, EcPrivate };
  Kind kind = Kind::Symmetric;
  RsaPrivateKeyImportMode rsa = RsaPrivateKeyImportMode::WithCrtComponents;

  // The mode of an import builder's operation mode; an RSA private key's
  // from the components present (looked at, not taken).
  static std::expected<ImportKeyMode, core::KeyImportError> from(OperationMode mode, const AttributeStore& attributes);
  // Secret material goes through the HSM-side wrapping first.
  bool is_wrapped() const { return kind != Kind::RsaPublic && kind != Kind::EcPublic; }
};

std::expected<RsaPrivateKeyImportMode, core::KeyImportError> rsa_private_key_import_mode(
    const AttributeStore& attributes);

// Takes the key material out of `attributes` (and, for an RSA key without
// CRT components, sets `ModulusBits`); nothing is sent.
std::expected<support::SecretVec, core::KeyImportError> extract_key_data(ImportKeyMode mode,
                                                                         AttributeStore& attributes);

}  // namespace quillon::provider
