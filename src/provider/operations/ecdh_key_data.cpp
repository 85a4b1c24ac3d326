/*
 * Works out the length of a key derived by ECDH and builds the key's bytes on the client. Failures
 * come back as error values that tell apart an incomplete template, a digest that cannot be found,
 * a failed hash and too little key data. ecdh_key_data takes the length as a plain argument and
 * does not look at the template itself.
 */
#include "provider/operations/ecdh_key_data.hpp"

#include "log/log.hpp"
#include "support/openssl/sha_digests.hpp"

#include <openssl/evp.h>

namespace quillon::provider::operations {

namespace {

using Error = core::ecdh_key_derivation::EcdhDeriveKeyError;
using A = core::CommonAttributeError;

// The digest of a one-byte selector, by its row's NID.
const EVP_MD* digest_of(std::uint8_t digest) {
  const support::ShaDigest* row = support::find_sha_digest(digest);
  // Null has two sources, a selector without a row and a NID that OpenSSL has no digest for;
  // ecdh_key_data answers both as an operation not implemented.
  return row != nullptr ? EVP_get_digestbynid(row->nid) : nullptr;
}

}  // namespace

std::expected<std::size_t, Error> expected_key_length(const AttributeStore& attributes) {
  const auto* type = attributes.find(core::AttributeKind::KeyType);
  if (type == nullptr) {
    log::error(kEcdhInnerTarget, "Key type attribute not found during key derivation.");
    return std::unexpected(Error(A(A::IncompleteTemplate{})));
  }
  // The triple DES length is fixed, so this test comes before the lookup of Size and such a
  // template may leave Size out.
  if (*type->get<core::AttributeKind::KeyType>() == core::KeyType::Des3) return 24;
  const auto* size = attributes.find(core::AttributeKind::Size);
  if (size == nullptr) {
    log::error(kEcdhInnerTarget, "Size attribute not found during key derivation.");
    return std::unexpected(Error(A(A::IncompleteTemplate{})));
  }
  return static_cast<std::size_t>(*size->get<core::AttributeKind::Size>());
}

support::SecretVec shared_secret_x(core::EcPoint point) {
  return std::move(point.x);
}

std::expected<support::SecretVec, Error> ecdh_key_data(const support::SecretVec& x,
                                                       const std::optional<std::vector<std::uint8_t>>& shared_data,
                                                       core::EcdhKdf kdf, std::size_t length) {
  support::SecretVec data = x;
  if (shared_data) data.extend_from_slice(*shared_data);
  if (kdf.kind == core::EcdhKdf::Kind::DigestKdf) {
    const EVP_MD* md = digest_of(kdf.digest);
    if (md == nullptr) {
      return std::unexpected(Error(core::CommonProviderError(
          core::CommonProviderError::OperationNotImplemented{"ECDH digest " + std::to_string(kdf.digest)})));
    }
    support::SecretVec digest = support::SecretVec::with_capacity(EVP_MAX_MD_SIZE);
    digest.resize(static_cast<std::size_t>(EVP_MD_get_size(md)));
    unsigned int written = 0;
    const auto input = data.inner_secret();
    if (EVP_Digest(input.data(), input.size(), digest.inner_secret_mut().data(), &written, md, nullptr) != 1) {
      return std::unexpected(Error(core::CommonProviderError(core::CommonProviderError::FunctionFailed{})));
    }
    data = std::move(digest);
  }
  // Too little data must be refused before the resize, which would otherwise lengthen the buffer.
  // With a 32-byte digest, a length of 24 keeps the first 24 bytes and a length of 48 is refused.
  if (data.size() < length) {
    log::error(kEcdhInnerTarget, "The key data is not large enough to create a key of size {}", length);
    return std::unexpected(Error(A(A::InvalidAttributeValue{core::Attribute::Size(length)})));
  }
  data.resize(length);
  return data;
}

}  // namespace quillon::provider::operations
