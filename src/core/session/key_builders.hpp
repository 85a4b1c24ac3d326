#pragma once
// Builders and contexts handed out by session factories. A builder collects
// the attributes of the key to create (or to find) and is consumed by one
// asynchronous operation: call that operation on the builder as an rvalue,
// from a coroutine that owns the builder until the operation completes, and
// drop the builder afterwards.

#include "core/certificate.hpp"
#include "core/ecdsa_signature.hpp"
#include "core/key.hpp"
#include "core/key_derivation_errors.hpp"
#include "core/key_derivation_params.hpp"
#include "core/key_generation_errors.hpp"
#include "core/key_search_errors.hpp"
#include "core/object_iterator.hpp"
#include "core/session/async.hpp"
#include "core/session/attribute_builder.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillon::core {

using KeyIterator = ObjectIterator<BoxedKey>;
using CertificateIterator = ObjectIterator<BoxedCertificate>;

class FindKeysBuilder : public AttributeBuilder {
 public:
  virtual AsyncResult<KeyIterator, FindKeysError> build_find_keys_stream() && = 0;
};

class KeyImportBuilder : public AttributeBuilder {
 public:
  // The key material travels in the added attributes.
  virtual AsyncResult<BoxedKey, KeyImportError> import() && = 0;
};

class SymmetricKeyBuilder : public AttributeBuilder {
 public:
  virtual std::string debug_string() const = 0;
  virtual AsyncResult<BoxedKey, GenerateKeyError> generate() && = 0;
};

// One of the two templates of a key-pair builder.
class AttributeTemplate : public AttributeBuilder {};

struct KeyPair {
  BoxedKey public_key;
  BoxedKey private_key;
};

class KeyPairBuilder {
 public:
  virtual ~KeyPairBuilder() = default;
  virtual std::string debug_string() const = 0;
  // Borrowed from the builder; release it before `generate`.
  virtual std::expected<std::reference_wrapper<AttributeTemplate>, AddAttributeTemplateError>
  get_private_template() = 0;
  virtual std::expected<std::reference_wrapper<AttributeTemplate>, AddAttributeTemplateError> get_public_template() = 0;
  virtual AsyncResult<KeyPair, GenerateKeyPairError> generate() && = 0;
};

class EcdhKeyDerivationBuilder : public AttributeBuilder {
 public:
  // `base_key` is this side's private EC key.
  virtual AsyncResult<BoxedKey, ecdh_key_derivation::EcdhDeriveKeyError> ecdh_derive_key(const Key& base_key,
                                                                                         EcdhParams params) && = 0;
};

class Sp800_108KeyDerivationBuilder : public AttributeBuilder {
 public:
  // `prf`: 0..4 HMAC with SHA-1 .. SHA-512; 5 a PRF only `FixedInputData`
  // accepts.
  virtual AsyncResult<BoxedKey, sp800_108_key_derivation::Sp800_108DeriveKeyError> sp800_108_derive_key(
      const Key& base_key, std::uint8_t prf, Sp800_108DataType data) && = 0;
};

}  // namespace quillon::core
