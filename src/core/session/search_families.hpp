#pragma once
// Key search, certificate store and key information families.

#include "core/attribute_value.hpp"
#include "core/certificate.hpp"
#include "core/certificate_errors.hpp"
#include "core/get_attribute_error.hpp"
#include "core/key.hpp"
#include "core/key_search_errors.hpp"
#include "core/public_half.hpp"
#include "core/session/async.hpp"
#include "core/session/key_builders.hpp"
#include "core/session/records.hpp"

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace quillon::core {

class CertificateOperations {
 public:
  virtual ~CertificateOperations() = default;
  virtual AsyncResult<BoxedCertificate, CreateCertificateError> create_certificate(
      std::vector<Attribute> attributes) = 0;
  virtual AsyncResult<CertificateIterator, FindCertificatesError> find_certificates(
      std::vector<Attribute> attributes) = 0;
  virtual AsyncResult<void, DestroyCertificateError> destroy_certificate(BoxedCertificate certificate) = 0;
  // One value per attribute read: present, absent, unreadable, or a kind a
  // certificate cannot have.
  virtual AsyncResult<std::vector<AttributeValue>, GetCertificateAttributesError> get_certificate_attribute_values(
      const Certificate& certificate, std::vector<AttributeKind> kinds) = 0;
  virtual AsyncResult<std::vector<AttributeValue>, GetAllCertificateAttributesError>
  get_all_certificate_attribute_values(const Certificate& certificate) = 0;
  virtual AsyncResult<void, SetCertificateAttributesError> set_certificate_attribute(
      const Certificate& certificate, std::vector<Attribute> attributes) = 0;
};

class FindKeys {
 public:
  virtual ~FindKeys() = default;
  virtual std::expected<std::unique_ptr<FindKeysBuilder>, FindKeysBuilderError> create_find_keys_builder() = 0;
  // Searches through the key-search builder.
  virtual AsyncResult<KeyIterator, FindKeysError> find_keys(std::vector<Attribute> template_attributes);
  virtual AsyncResult<BoxedKey, FindKeysError> find_key_by_reference(Bytes key_reference) = 0;
  virtual AsyncResult<BoxedKey, FindKeysError> find_key_by_private_number(Bytes private_number,
                                                                          std::uint8_t key_kind) = 0;
};

class FindObjects : public virtual FindKeys, public virtual CertificateOperations {
 public:
  // Keys and certificates matching the template; a search kind the session
  // does not implement counts as empty.
  virtual AsyncResult<std::pair<KeyIterator, CertificateIterator>, FindObjectsError> find_objects(
      std::vector<Attribute> template_attributes);
};

class KeyInformation {
 public:
  virtual ~KeyInformation() = default;
  // One entry per key for which information was obtained, in the given order.
  virtual AsyncResult<std::vector<ClusterKeyInfo>, GetKeyInfoError> get_keys_info(
      std::vector<std::reference_wrapper<const Key>> keys) = 0;
  virtual AsyncResult<ClusterKeyInfo, GetKeyInfoError> get_key_info(const Key& key);
};

class GetAllAttributes {
 public:
  virtual ~GetAllAttributes() = default;
  virtual AsyncResult<std::vector<ClusterAttribute>, GetObjectAttributesError> get_all_attributes(const Key& key) = 0;
  virtual AsyncResult<std::vector<ClusterAttribute>, GetObjectAttributesError> get_all_attributes_weak(
      const Key& key) = 0;
};

// What one HSM showed when asked whether it holds a key with a given public
// half under the key's handle.
enum class PublicHalfOutcome : std::uint8_t { Matches, Differs, Absent, Unreadable };
struct PublicHalfCheck {
  // "address:port".
  std::string hsm;
  PublicHalfOutcome outcome = PublicHalfOutcome::Unreadable;
  // Which part differs, or why the half could not be read; never key material.
  std::string detail;
};

// A key bound to a public half: it is used only on the HSMs seen to hold a
// key with that half under its handle, and an HSM that joins or reconnects
// is asked before it is used.
struct BoundKey {
  // None when no HSM matched.
  BoxedKey key;
  // The half of the matching HSMs, as they give it.
  std::optional<PublicHalf> public_half;
  // One per usable HSM, in their order.
  std::vector<PublicHalfCheck> checks;
};

// What became of the HSM whose signature with a bound key did not verify
// against the bound half.
struct UnverifiedSigner {
  // The HSM that made the signature ("address:port"); empty when not known.
  std::string hsm;
  // Whether the key may still be used without that HSM, the others that
  // served it asked again: a signature made once more goes to one of them.
  bool others_hold_key = false;
  // What the others showed when they do not ("address:port: the EC point
  // differs; ..."); never key material.
  std::string others;
};

class BindPublicHalf {
 public:
  virtual ~BindPublicHalf() = default;
  // Asks every usable HSM, side by side, for the public half of the key it
  // holds under `key`'s handle.
  virtual AsyncResult<BoundKey, GetObjectAttributesError> bind_public_half(const Key& key, PublicHalf half) = 0;
  // A signature this session made with the bound `key` does not verify
  // against its half: the HSM that made it no longer signs with the key
  // (until it reconnects or is asked again), and the other HSMs that did are
  // asked again for the half they hold.
  virtual Async<UnverifiedSigner> drop_unverified_signer(const Key& key) = 0;
};

}  // namespace quillon::core
