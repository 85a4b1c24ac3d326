/*
 * Declares the abstract interfaces through which a session wraps and unwraps keys. The mechanism
 * families at the top are factories: they hand out a context for wrapping or a builder for
 * unwrapping, each owned by the caller. The two classes at the end take the mechanism as a
 * run-time parameter and forward to the matching operation. They inherit virtually, so a session
 * class that implements both directions holds one copy of the shared AES-GCM base.
 */
#pragma once
// Key wrap and unwrap families. The dispatching defaults compose the mechanism
// operations of the same session.

#include "core/key.hpp"
#include "core/session/async.hpp"
#include "core/session/crypto_families.hpp"
#include "core/session/records.hpp"
#include "core/session/unwrap_builders.hpp"
#include "core/wrap_params.hpp"
#include "core/wrap_unwrap_errors.hpp"

#include <memory>
#include <optional>
#include <vector>

namespace quillon::core {

// Factories for the three AES key wrap paddings. Key type, object class and sharing are fixed when
// an unwrap builder is created, before it is given any wrapped bytes.
class AesWrapUnwrap {
 public:
  virtual ~AesWrapUnwrap() = default;
  // Without an IV the no-padding context uses the RFC 3394 default (eight
  // bytes 0xA6).
  virtual std::expected<std::unique_ptr<WrapKeyContext>, CreateAesWrapKeyContextError>
  create_aes_no_padding_wrap_key_context(std::optional<Bytes> iv) = 0;
  // The IV is optional here as well and is passed by value, so the context can take it over
  // without depending on the caller's buffer.
  virtual std::expected<std::unique_ptr<WrapKeyContext>, CreateAesWrapKeyContextError>
  create_aes_pkcs5_padding_wrap_key_context(std::optional<Bytes> iv) = 0;
  virtual std::expected<std::unique_ptr<WrapKeyContext>, CreateAesWrapKeyContextError>
  create_aes_zero_padding_wrap_key_context(std::optional<Bytes> iv) = 0;
  // Every unwrap factory in these families reports `UnwrapKeyBuilderError`, whatever the
  // mechanism, so code that picks a builder at run time has one creation error to convert.
  virtual std::expected<std::unique_ptr<AesNoPaddingUnwrapKeyBuilder>, UnwrapKeyBuilderError>
  create_aes_no_padding_unwrap_key_builder(KeyType key_type, ObjectClass object_class, ShareUsers share_with_users) = 0;
  virtual std::expected<std::unique_ptr<AesPkcs5PaddingUnwrapKeyBuilder>, UnwrapKeyBuilderError>
  create_aes_pkcs5_padding_unwrap_key_builder(KeyType key_type, ObjectClass object_class,
                                              ShareUsers share_with_users) = 0;
  virtual std::expected<std::unique_ptr<AesZeroPaddingUnwrapKeyBuilder>, UnwrapKeyBuilderError>
  create_aes_zero_padding_unwrap_key_builder(KeyType key_type, ObjectClass object_class,
                                             ShareUsers share_with_users) = 0;
};

class RsaAesWrapUnwrap {
 public:
  virtual ~RsaAesWrapUnwrap() = default;
  // Wrap contexts of all mechanisms share the type `WrapKeyContext`, while unwrap builders have a
  // type for each mechanism. Code that chooses between mechanisms can therefore hold any context
  // in one pointer, but not any builder.
  virtual std::expected<std::unique_ptr<WrapKeyContext>, CreateRsaAesWrapKeyContextError>
  create_rsa_aes_wrap_key_context(RsaAesParams params) = 0;
  virtual std::expected<std::unique_ptr<RsaAesUnwrapKeyBuilder>, UnwrapKeyBuilderError>
  create_rsa_aes_unwrap_key_builder(KeyType key_type, ObjectClass object_class, ShareUsers share_with_users) = 0;
};

class RsaPkcsOaepWrapUnwrap {
 public:
  virtual ~RsaPkcsOaepWrapUnwrap() = default;
  // Both digests are plain `std::uint8_t` values, so swapping them compiles without complaint: the
  // message hash comes first, the MGF hash second. Failures use the same error type as the RSA-AES
  // context, so the type alone does not tell which mechanism failed.
  virtual std::expected<std::unique_ptr<WrapKeyContext>, CreateRsaAesWrapKeyContextError>
  create_rsa_pcks_oaep_wrap_context(std::uint8_t hash, std::uint8_t mgf_hash) = 0;
  virtual std::expected<std::unique_ptr<RsaPkcsOaepUnwrapKeyBuilder>, UnwrapKeyBuilderError>
  create_rsa_pkcs_oaep_unwrap_key_builder(KeyType key_type, ObjectClass object_class, ShareUsers share_with_users) = 0;
};

class RsaPkcsWrapUnwrap {
 public:
  virtual ~RsaPkcsWrapUnwrap() = default;
  // Takes no parameters and has no error channel, unlike the other context factories here, so an
  // implementation cannot report a failure through the return value.
  virtual std::unique_ptr<WrapKeyContext> create_rsa_pkcs_wrap_key_context() = 0;
  virtual std::expected<std::unique_ptr<RsaPkcsUnwrapKeyBuilder>, UnwrapKeyBuilderError>
  create_rsa_pkcs_unwrap_key_builder(KeyType key_type, ObjectClass object_class, ShareUsers share_with_users) = 0;
};

// An implementation supplies one operation for each mechanism and inherits the dispatch, which it
// may still override. The two AES-GCM operations come from the `AesGcm` base and so are not
// declared again here.
class WrapKey : public virtual AesGcm {
 public:
  // Calls the one operation that carries out the mechanism `params` names.
  virtual AsyncResult<WrappedKey, WrapKeyError> wrap_key(const Key& wrapping_key, const Key& key, WrapParams params,
                                                         OptionalApproval approval1, OptionalApproval approval2);
  // The default `wrap_key` labels these bytes `Plain`, so there is no separate slot for an IV in
  // the result. The same holds for the other operations below that return `Bytes`.
  virtual AsyncResult<Bytes, WrapKeyError> wrap_key_aes_no_pad(const Key& wrapping_key, const Key& key,
                                                               std::optional<Bytes> iv, OptionalApproval approval1,
                                                               OptionalApproval approval2) = 0;
  // Has the same signature as the no-padding and PKCS5 operations, so the compiler will not notice
  // if a dispatch branch calls the wrong one of the three.
  virtual AsyncResult<Bytes, WrapKeyError> wrap_key_aes_zero_pad(const Key& wrapping_key, const Key& key,
                                                                 std::optional<Bytes> iv, OptionalApproval approval1,
                                                                 OptionalApproval approval2) = 0;
  virtual AsyncResult<Bytes, WrapKeyError> wrap_key_aes_pkcs5_pad(const Key& wrapping_key, const Key& key,
                                                                  std::optional<Bytes> iv, OptionalApproval approval1,
                                                                  OptionalApproval approval2) = 0;
  virtual AsyncResult<Bytes, WrapKeyError> wrap_key_rsa_aes(const Key& wrapping_key, const Key& key,
                                                            RsaAesParams params, OptionalApproval approval1,
                                                            OptionalApproval approval2) = 0;
  // `wrap_key` passes `hash` and then `mgf_hash` straight from the parameters; an override must
  // keep that order, since both have the same type.
  virtual AsyncResult<Bytes, WrapKeyError> wrap_key_rsa_oaep(const Key& wrapping_key, const Key& key, std::uint8_t hash,
                                                             std::uint8_t mgf_hash, OptionalApproval approval1,
                                                             OptionalApproval approval2) = 0;
  // The mechanism has no settings, so `wrap_key` only checks which alternative is held and
  // forwards the keys and approvals.
  virtual AsyncResult<Bytes, WrapKeyError> wrap_key_rsa_pkcs_pad(const Key& wrapping_key, const Key& key,
                                                                 OptionalApproval approval1,
                                                                 OptionalApproval approval2) = 0;
};

// Unlike `WrapKey`, it inherits the mechanism families themselves, because its dispatch needs
// their builder factories. The bases must stay virtual: a class that also derives from `WrapKey`
// would otherwise contain two `AesGcm` objects, and calls to that base would be ambiguous.
class UnwrapKey : public virtual AesWrapUnwrap,
                  public virtual RsaAesWrapUnwrap,
                  public virtual RsaPkcsOaepWrapUnwrap,
                  public virtual RsaPkcsWrapUnwrap,
                  public virtual AesGcm {
 public:
  // Picks the unwrap builder by mechanism, loads the template into it and
  // runs its unwrap. The template must name the key type and object class.
  virtual AsyncResult<BoxedKey, UnwrapKeyError> unwrap_key(Bytes wrapped_key, const Key& unwrapping_key,
                                                           std::vector<Attribute> template_attributes,
                                                           UnwrapParams params, OptionalApproval approval,
                                                           ShareUsers share_with_users);
};

}  // namespace quillon::core
