#pragma once
// Key creation, import, derivation, export, persistence and deletion families.

#include "core/builder_factory_errors.hpp"
#include "core/certificate_errors.hpp"
#include "core/common_errors.hpp"
#include "core/ec_point_multiplication_error.hpp"
#include "core/key.hpp"
#include "core/key_generation_errors.hpp"
#include "core/key_lifecycle_errors.hpp"
#include "core/session/async.hpp"
#include "core/session/key_builders.hpp"
#include "core/session/records.hpp"
#include "core/session/search_families.hpp"
#include "support/secret_vec.hpp"

#include <memory>
#include <variant>
#include <vector>

namespace quillon::core {

template <class B>
using Boxed = std::unique_ptr<B>;

class ImportKeyBuilder {
 public:
  virtual ~ImportKeyBuilder() = default;
  // Picks the import builder by the template's object class and key type.
  virtual AsyncResult<BoxedKey, KeyImportError> import_key(std::vector<Attribute> template_attributes);
  virtual std::expected<Boxed<KeyImportBuilder>, KeyImportBuilderError> create_import_aes_key_builder() = 0;
  virtual std::expected<Boxed<KeyImportBuilder>, KeyImportBuilderError> create_import_triple_des_key_builder() = 0;
  virtual std::expected<Boxed<KeyImportBuilder>, KeyImportBuilderError> create_import_generic_secret_key_builder() = 0;
  virtual std::expected<Boxed<KeyImportBuilder>, KeyImportBuilderError> create_import_rsa_private_key_builder() = 0;
  virtual std::expected<Boxed<KeyImportBuilder>, KeyImportBuilderError> create_import_rsa_public_key_builder() = 0;
  virtual std::expected<Boxed<KeyImportBuilder>, KeyImportBuilderError> create_import_ec_private_key_builder() = 0;
  virtual std::expected<Boxed<KeyImportBuilder>, KeyImportBuilderError> create_import_ec_public_key_builder() = 0;
};

struct ImportedObject {
  std::variant<BoxedKey, BoxedCertificate> value;
};

}  // namespace quillon::core

// The error types, from their table.
#include "core/session/key_object_families.gen.hpp"

namespace quillon::core {

class ImportObject : public virtual ImportKeyBuilder, public virtual CertificateOperations {
 public:
  // A key or a certificate, by the template's object class.
  virtual AsyncResult<ImportedObject, ImportObjectError> import_object(std::vector<Attribute> template_attributes);
};

class GenerateCSR {
 public:
  virtual ~GenerateCSR() = default;
  // Refuses unless a session supplies it.
  virtual AsyncResult<CertificateSigningRequest, GenerateCsrError> generate_csr(const Key& key,
                                                                                GenerateCSRInputParameters params);
};

class CreateSymmetricKeyBuilder {
 public:
  virtual ~CreateSymmetricKeyBuilder() = default;
  virtual std::expected<Boxed<SymmetricKeyBuilder>, CommonProviderError> create_des3_key_builder() = 0;
  virtual std::expected<Boxed<SymmetricKeyBuilder>, CommonProviderError> create_aes_key_builder(
      ShareUsers share_with_users) = 0;
  virtual std::expected<Boxed<SymmetricKeyBuilder>, CommonProviderError> create_generic_secret_key_builder(
      ShareUsers share_with_users) = 0;
};

class GenerateKeyPairBuilder {
 public:
  virtual ~GenerateKeyPairBuilder() = default;
  virtual std::expected<Boxed<KeyPairBuilder>, GenerateKeyPairBuilderError> generate_rsa_key_pair_builder(
      ShareUsers share_with_users) = 0;
  virtual std::expected<Boxed<KeyPairBuilder>, GenerateKeyPairBuilderError> generate_ec_key_pair_builder(
      ShareUsers share_with_users) = 0;
};

class EcdhDeriveKeyBuilder {
 public:
  virtual ~EcdhDeriveKeyBuilder() = default;
  virtual std::expected<Boxed<EcdhKeyDerivationBuilder>, CommonProviderError> ecdh_derive_aes_key_builder() = 0;
  virtual std::expected<Boxed<EcdhKeyDerivationBuilder>, CommonProviderError>
  ecdh_derive_generic_secret_key_builder() = 0;
  virtual std::expected<Boxed<EcdhKeyDerivationBuilder>, CommonProviderError> ecdh_derive_des3_key_builder() = 0;
};

class Sp800_108DeriveKeyBuilder {
 public:
  virtual ~Sp800_108DeriveKeyBuilder() = default;
  virtual std::expected<Boxed<Sp800_108KeyDerivationBuilder>, CommonProviderError>
  sp800_108_derive_aes_key_builder() = 0;
  virtual std::expected<Boxed<Sp800_108KeyDerivationBuilder>, CommonProviderError>
  sp800_108_derive_generic_secret_key_builder() = 0;
  virtual std::expected<Boxed<Sp800_108KeyDerivationBuilder>, CommonProviderError>
  sp800_108_derive_des3_key_builder() = 0;
};

class DeleteObject {
 public:
  virtual ~DeleteObject() = default;
  virtual AsyncResult<void, DeleteObjectError> delete_key(const Key& key) = 0;
  // A key its caller made and gives up before anything used it (what came
  // after its creation failed): removed as a key nobody got, which leaves no
  // mark of it on the HSMs. By default as `delete_key`.
  virtual AsyncResult<void, DeleteObjectError> delete_unclaimed_key(const Key& key) { return delete_key(key); }
};

class KeyUtility {
 public:
  virtual ~KeyUtility() = default;
  // Turns a session key into a persistent key of the cluster; the caller's
  // key object is replaced by the persistent key, so it must stay alive
  // until the operation ends.
  virtual AsyncResult<void, PersistKeyError> persist_key(Key& key) = 0;
};

class KeyExport {
 public:
  virtual ~KeyExport() = default;
  // Absent when the cluster does not allow clear-key extraction.
  virtual AsyncResult<std::optional<support::SecretVec>, PrivateKeyExportError> extract_private_key_bytes(
      const Key& key) = 0;
  virtual AsyncResult<RawPrivateKey, RawKeyExportFormatError> extract_private_key_bytes_format(const Key& key) = 0;
};

class EcPointMultiplication {
 public:
  virtual ~EcPointMultiplication() = default;
  virtual AsyncResult<EcPoint, ec_point_multiplication::EcPointMultiplicationError> ec_point_multiply(
      const Key& key, EcPointMultiplyParams params) = 0;
};

class ExtractMaskedKey {
 public:
  virtual ~ExtractMaskedKey() = default;
  // Unless skipped, the key is first checked to be the same on every HSM.
  virtual AsyncResult<Bytes, ExtractMaskedKeyError> extract_masked_key(const Key& key, bool skip_coverage_check) = 0;
};

class InsertMaskedKey {
 public:
  virtual ~InsertMaskedKey() = default;
  // Into every HSM of the cluster, under the handle the 8-byte reference
  // names.
  virtual AsyncResult<void, InsertMaskedKeyError> insert_masked_key(Bytes key_reference, Bytes masked_object) = 0;
};

}  // namespace quillon::core
