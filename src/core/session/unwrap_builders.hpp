#pragma once
// Unwrap builders and wrap contexts. An unwrap builder carries the new key's
// template; its one operation takes the unwrapping key, then the wrapped
// bytes, and consumes the builder.

#include "core/key.hpp"
#include "core/key_derivation_params.hpp"
#include "core/session/async.hpp"
#include "core/session/attribute_builder.hpp"
#include "core/wrap_unwrap_errors.hpp"

#include <array>
#include <cstdint>
#include <optional>

namespace quillon::core {

// ---------------------------------------------------------------------------
// Unwrap builders: each operation takes the unwrapping key, then the wrapped
// bytes, and yields the new key created with the builder's attributes.

class AesCbcUnwrapKeyBuilder : public AttributeBuilder {
 public:
  virtual AsyncResult<BoxedKey, UnwrapKeyError> unwrap_key_aes_cbc_no_padding(const Key& unwrapping_key, Bytes wrapped,
                                                                              std::array<std::uint8_t, 16> iv) && = 0;
};

class AesGcmUnwrapKeyBuilder : public AttributeBuilder {
 public:
  virtual AsyncResult<BoxedKey, UnwrapKeyError> unwrap_key_aes_gcm(const Key& unwrapping_key, Bytes wrapped,
                                                                   ByteView iv, OptionalByteView aad,
                                                                   std::optional<std::uint64_t> tag_length_bits,
                                                                   OptionalApproval approval) && = 0;

  // Unwraps the product AES-GCM blob: 12 IV bytes, then the wrapped key.
  virtual AsyncResult<BoxedKey, UnwrapKeyError> unwrap_key_quillon_aes_gcm(const Key& unwrapping_key, Bytes wrapped,
                                                                           OptionalByteView aad,
                                                                           std::optional<std::uint64_t> tag_length_bits,
                                                                           OptionalApproval approval) &&;
};

class AesNoPaddingUnwrapKeyBuilder : public AttributeBuilder {
 public:
  // `iv`: the 8 IV bytes in memory order.
  virtual AsyncResult<BoxedKey, UnwrapKeyError> unwrap_key_aes_no_padding(const Key& unwrapping_key, Bytes wrapped,
                                                                          std::optional<std::uint64_t> iv,
                                                                          OptionalApproval approval) && = 0;
};

class AesPkcs5PaddingUnwrapKeyBuilder : public AttributeBuilder {
 public:
  virtual AsyncResult<BoxedKey, UnwrapKeyError> unwrap_key_aes_pkcs5_padding(const Key& unwrapping_key, Bytes wrapped,
                                                                             std::optional<std::uint64_t> iv,
                                                                             OptionalApproval approval) && = 0;
};

class AesZeroPaddingUnwrapKeyBuilder : public AttributeBuilder {
 public:
  virtual AsyncResult<BoxedKey, UnwrapKeyError> unwrap_key_aes_zero_padding(const Key& unwrapping_key, Bytes wrapped,
                                                                            OptionalApproval approval) && = 0;
};

class RsaAesUnwrapKeyBuilder : public AttributeBuilder {
 public:
  virtual AsyncResult<BoxedKey, UnwrapKeyError> unwrap_key_rsa_aes(const Key& unwrapping_key, Bytes wrapped,
                                                                   RsaAesParams params,
                                                                   OptionalApproval approval) && = 0;
};

class RsaPkcsUnwrapKeyBuilder : public AttributeBuilder {
 public:
  virtual AsyncResult<BoxedKey, UnwrapKeyError> unwrap_key_rsa_pkcs(const Key& unwrapping_key, Bytes wrapped,
                                                                    OptionalApproval approval) && = 0;
};

class RsaPkcsOaepUnwrapKeyBuilder : public AttributeBuilder {
 public:
  virtual AsyncResult<BoxedKey, UnwrapKeyError> unwrap_key_rsa_pkcs_oaep(const Key& unwrapping_key, Bytes wrapped,
                                                                         std::uint8_t hash, std::uint8_t mgf_hash,
                                                                         OptionalApproval approval) && = 0;
};

// ---------------------------------------------------------------------------
// Wrap contexts: a mechanism with its parameters that wraps any number of keys.

class WrapKeyContext {
 public:
  virtual ~WrapKeyContext() = default;
  virtual AsyncResult<Bytes, WrapKeyError> wrap(const Key& wrapping_key, const Key& key) const = 0;
  virtual std::optional<Bytes> iv() const = 0;
  virtual std::optional<std::uint8_t> block_size() const = 0;
};

// Remembers the IV the HSM chose in its last successful wrap.
class AesGcmWrapKeyContext {
 public:
  virtual ~AesGcmWrapKeyContext() = default;
  virtual AsyncResult<Bytes, WrapKeyError> wrap(const Key& wrapping_key, const Key& key) = 0;
  virtual std::optional<Bytes> iv() const = 0;
  virtual Bytes aad() const = 0;
  virtual std::optional<std::uint64_t> tag_len_bits() const = 0;
  virtual std::uint8_t block_size() const = 0;
};

}  // namespace quillon::core
