// Default bodies of key and object import, and the refusals of operations
// that a session supplies only when it supports them.

#include "core/session/admin_families.hpp"
#include "core/session/crypto_families.hpp"
#include "core/session/key_object_families.hpp"
#include "log/log.hpp"

namespace quillon::core {

namespace {

// Log target shared by the error messages of `import_key`.
constexpr std::string_view kImportTarget = "quillon_core::session::key_import";

CommonProviderError not_implemented(const char* operation) {
  return CommonProviderError(CommonProviderErrorCases::OperationNotImplemented{operation});
}

KeyImportError attribute_error(CommonAttributeError error) {
  return KeyImportError(std::move(error));
}

// The import builders' failure has the provider kind's cases; the import
// reports it as that kind.
CommonProviderError as_provider_error(const KeyImportBuilderError& error) {
  // The generic lambda is instantiated for each case of the builder error, so a case that
  // `CommonProviderError` cannot be constructed from stops compilation here.
  return error.visit([](const auto& c) { return CommonProviderError(c); });
}

// Scans in order and returns a copy of the first value of kind `K`, so later duplicates are
// ignored. The copy stays usable after the attributes are moved away. No match, or an empty
// vector, gives `nullopt`.
template <AttributeKind K>
auto first_value(const std::vector<Attribute>& attributes) -> std::optional<Attribute::value_type<K>> {
  for (const auto& attribute : attributes) {
    if (auto* value = attribute.get<K>()) return *value;
  }
  return std::nullopt;
}

}  // namespace

// Reads the object class and key type, picks the matching builder factory, hands the whole
// template to that builder and awaits its import. Template problems are reported as attribute
// errors, factory failures as provider errors.
AsyncResult<BoxedKey, KeyImportError> ImportKeyBuilder::import_key(std::vector<Attribute> template_attributes) {
  const auto object_class = first_value<AttributeKind::ObjectClass>(template_attributes);
  if (!object_class) {
    log::error(kImportTarget, "Attribute Object Class is missing for this operation.");
    co_return std::unexpected(attribute_error(CommonAttributeError(CommonAttributeErrorCases::IncompleteTemplate{})));
  }
  const auto key_type = first_value<AttributeKind::KeyType>(template_attributes);
  if (!key_type) {
    // A missing class and a missing key type return the same `IncompleteTemplate` case; the log
    // line tells which one it was.
    log::error(kImportTarget, "Attribute Key Type is missing for this operation.");
    co_return std::unexpected(attribute_error(CommonAttributeError(CommonAttributeErrorCases::IncompleteTemplate{})));
  }

  // The placeholder error only gives `made` an initial state. A matching branch overwrites it, and
  // the unmatched path returns before `made` is read.
  std::expected<std::unique_ptr<KeyImportBuilder>, KeyImportBuilderError> made =
      std::unexpected(KeyImportBuilderError(CommonProviderErrorCases::FunctionFailed{}));
  // Kept apart from `made` so that an unsupported pair is not confused with a factory that was
  // called and failed.
  bool selected = true;
  // Both values must match: SecretKey with Aes selects the AES builder, while PublicKey with Aes
  // falls through to the last branch and ends as `InvalidTemplate`.
  if (*object_class == ObjectClass::SecretKey && *key_type == KeyType::Aes) {
    made = create_import_aes_key_builder();
  } else if (*object_class == ObjectClass::SecretKey && *key_type == KeyType::Des3) {
    made = create_import_triple_des_key_builder();
  } else if (*object_class == ObjectClass::SecretKey && *key_type == KeyType::GenericSecret) {
    made = create_import_generic_secret_key_builder();
  } else if (*object_class == ObjectClass::PublicKey && *key_type == KeyType::Ec) {
    made = create_import_ec_public_key_builder();
  } else if (*object_class == ObjectClass::PublicKey && *key_type == KeyType::Rsa) {
    made = create_import_rsa_public_key_builder();
  } else if (*object_class == ObjectClass::PrivateKey && *key_type == KeyType::Ec) {
    made = create_import_ec_private_key_builder();
  } else if (*object_class == ObjectClass::PrivateKey && *key_type == KeyType::Rsa) {
    made = create_import_rsa_private_key_builder();
  } else {
    selected = false;
  }
  if (!selected) {
    log::error(kImportTarget, "Invalid Object Class/Key Type combination for importing a key: {}, {}", *object_class,
               *key_type);
    co_return std::unexpected(attribute_error(CommonAttributeError(CommonAttributeErrorCases::InvalidTemplate{})));
  }
  if (!made) co_return std::unexpected(KeyImportError(as_provider_error(made.error())));

  std::unique_ptr<KeyImportBuilder> builder = std::move(*made);
  // Every attribute is forwarded in template order, including the class and key type already used
  // for the choice. The first one refused ends the call before any import is started.
  for (auto& attribute : template_attributes) {
    auto added = builder->add_attribute(std::move(attribute));
    if (!added) co_return std::unexpected(attribute_error(to_common_attribute_error(std::move(added).error())));
  }
  // `builder` stays in this coroutine's frame, which keeps it alive while the import is suspended.
  auto imported = co_await std::move(*builder).import();
  co_return imported;
}

// Routes certificates to `create_certificate` and every other class to `import_key`, wrapping
// either result in `ImportedObject`.
AsyncResult<ImportedObject, ImportObjectError> ImportObject::import_object(std::vector<Attribute> template_attributes) {
  const auto object_class = first_value<AttributeKind::ObjectClass>(template_attributes);
  // Checked here although `import_key` checks it too, because this caller gets
  // `ObjectClassMissing` instead of a wrapped key import error.
  if (!object_class) co_return std::unexpected(ImportObjectError(ImportObjectErrorCases::ObjectClassMissing{}));
  if (*object_class == ObjectClass::Certificate) {
    auto certificate = co_await create_certificate(std::move(template_attributes));
    if (!certificate) co_return std::unexpected(ImportObjectError(std::move(certificate).error()));
    co_return ImportedObject{std::move(*certificate)};
  }
  // Classes unsupported for keys are not filtered out here; the default `import_key` rejects them,
  // and its error is carried inside `ImportObjectError`.
  auto key = co_await import_key(std::move(template_attributes));
  if (!key) co_return std::unexpected(ImportObjectError(std::move(key).error()));
  co_return ImportedObject{std::move(*key)};
}

// Being a coroutine, this refuses through the awaited result and not by throwing; the parameters
// are unnamed because none is used.
AsyncResult<CertificateSigningRequest, GenerateCsrError> GenerateCSR::generate_csr(const Key&,
                                                                                   GenerateCSRInputParameters) {
  co_return std::unexpected(GenerateCsrError(not_implemented("Generate CSR")));
}

AsyncResult<std::vector<PolicySetting>, GetPolicyError> PolicyManagement::list_policy() {
  co_return std::unexpected(GetPolicyError(not_implemented("List Policy")));
}

AsyncResult<Des3Dukpt::CipherStreams, des3_dukpt::OperationError> Des3Dukpt::des3_cbc_dukpt_decrypt_for_bdk_ipek(
    const Key&, std::array<std::uint8_t, 8>, std::uint8_t, std::array<std::uint8_t, 10>, std::uint8_t) {
  co_return std::unexpected(des3_dukpt::OperationError(not_implemented("DES3 CBC DUKPT for BDK IPEK")));
}

AsyncResult<Des3Dukpt::CipherStreams, des3_dukpt::OperationError> Des3Dukpt::des3_ecb_dukpt_decrypt_for_bdk_ipek(
    const Key&, std::uint8_t, std::array<std::uint8_t, 10>, std::uint8_t) {
  co_return std::unexpected(des3_dukpt::OperationError(not_implemented("DES3 ECB DUKPT for BDK IPEK")));
}

}  // namespace quillon::core
