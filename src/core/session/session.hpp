/*
 * Joins the operation families into one abstract interface, so that a single object answers every
 * call. Some families bring bodies of their own that call back into other operations of the same
 * object: `find_keys` runs on the builder from `create_find_keys_builder`, `find_objects` on
 * `find_keys` and `find_certificates`, and `get_key_info` on `get_keys_info`. An implementation
 * therefore has to supply the pure virtual operations and may leave those composed ones as they
 * are.
 */
#pragma once
// One session on a cluster: the union of every operation family. The provider
// implements it once; front ends hold it as a shared pointer and never see the
// provider's types.

#include "core/session/crypto_families.hpp"
#include "core/session/key_families.hpp"

#include <memory>
#include <string>

namespace quillon::core {

// The bases are virtual because families overlap: `FindObjects` itself derives from `FindKeys` and
// `CertificateOperations`, which are also listed here. With plain inheritance a session would hold
// two of each, and a call to `find_keys` would be ambiguous. `std::enable_shared_from_this` lets a
// session hand out owning pointers to itself, which works only once a `std::shared_ptr` owns it;
// before that, as in a constructor, `shared_from_this` throws `std::bad_weak_ptr`.
class Session : public virtual AesCbc,
                public virtual AesCtr,
                public virtual AesEcb,
                public virtual AesGcm,
                public virtual AesWrapUnwrap,
                public virtual Authentication,
                public virtual BindPublicHalf,
                public virtual CmacSignVerify,
                public virtual CertificateOperations,
                public virtual CreateGetAttributesBuilder,
                public virtual CreateSymmetricKeyBuilder,
                public virtual DeleteObject,
                public virtual Des3Ecb,
                public virtual Des3Dukpt,
                public virtual Digest,
                public virtual Des3Cbc,
                public virtual EcdhDeriveKeyBuilder,
                public virtual EcPointMultiplication,
                public virtual EcdsaSignVerify,
                public virtual ExtractMaskedKey,
                public virtual ExtractMaskedUser,
                public virtual FindKeys,
                public virtual FindObjects,
                public virtual GetAllAttributes,
                public virtual GenerateCSR,
                public virtual GenerateKeyPairBuilder,
                public virtual GetSessionInfo,
                public virtual HmacSignVerify,
                public virtual InsertMaskedKey,
                public virtual InsertMaskedUser,
                public virtual ImportKeyBuilder,
                public virtual ImportObject,
                public virtual KeyExport,
                public virtual KeyUtility,
                public virtual MtlsConfiguration,
                public virtual KeyInformation,
                public virtual KeyShare,
                public virtual QuorumTokenSign,
                public virtual RandomGeneration,
                public virtual RsaAesWrapUnwrap,
                public virtual RsaNoPaddingSignVerify,
                public virtual RsaNoPaddingEncryptDecrypt,
                public virtual RsaPkcsSignRecoverVerifyRecover,
                public virtual ReferenceFile,
                public virtual RsaPkcsSignVerify,
                public virtual RsaPkcsEncryptDecrypt,
                public virtual RsaPkcsOaepWrapUnwrap,
                public virtual RsaPkcsWrapUnwrap,
                public virtual RsaPkcsOaepEncryptDecrypt,
                public virtual SessionDestruction,
                public virtual SetAttributes,
                public virtual PolicyManagement,
                public virtual Sp800_108DeriveKeyBuilder,
                public virtual UserManagement,
                public virtual WrapKey,
                public virtual RsaPkcsPssSignVerify,
                public virtual UnwrapKey,
                public std::enable_shared_from_this<Session> {
 public:
  virtual std::string debug_string() const = 0;
};

using SharedSession = std::shared_ptr<Session>;

}  // namespace quillon::core
