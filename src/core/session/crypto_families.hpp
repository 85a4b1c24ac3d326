#pragma once
// The cryptographic operation families of `Session`: block ciphers, AES-CTR
// and AES-GCM, MACs, digests, ECDSA, RSA in its paddings, and random
// generation. Streamed operations return a `MessageStreams` whose task the
// provider runs; set-up failures come back as the family's operation error,
// failures while data flows through the stream as its stream error.

#include "core/builder_factory_errors.hpp"
#include "core/cipher_errors.hpp"
#include "core/digest_error.hpp"
#include "core/ecdsa_errors.hpp"
#include "core/key.hpp"
#include "core/key_type.hpp"
#include "core/mac_errors.hpp"
#include "core/message_streams.hpp"
#include "core/object_class.hpp"
#include "core/random_generation_error.hpp"
#include "core/rsa_no_padding_errors.hpp"
#include "core/rsa_pkcs_errors.hpp"
#include "core/session/async.hpp"
#include "core/session/key_builders.hpp"
#include "core/session/unwrap_builders.hpp"
#include "core/wrap_unwrap_errors.hpp"

#include <array>
#include <memory>
#include <variant>

namespace quillon::core {

template <class E>
using BoxedMultipartContext = std::unique_ptr<MultipartContext<E>>;
template <class TInput, class TOutput, class E>
using Streams = MessageStreams<TInput, TOutput, E>;
using DigestStreams = BasicDigestStreams<digest::DigestError>;

class AesCbc {
 public:
  virtual ~AesCbc() = default;
  using Context = BoxedMultipartContext<aes_cbc::StreamError>;
  virtual AsyncResult<Context, aes_cbc::OperationError> aes_cbc_encrypt(const Key& key,
                                                                        std::array<std::uint8_t, 16> iv) = 0;
  virtual AsyncResult<Context, aes_cbc::OperationError> aes_cbc_pkcs7_encrypt(const Key& key,
                                                                              std::array<std::uint8_t, 16> iv) = 0;
  virtual AsyncResult<Context, aes_cbc::OperationError> aes_cbc_decrypt(const Key& key,
                                                                        std::array<std::uint8_t, 16> iv) = 0;
  virtual AsyncResult<Context, aes_cbc::OperationError> aes_cbc_pkcs7_decrypt(const Key& key,
                                                                              std::array<std::uint8_t, 16> iv) = 0;
  virtual std::expected<std::unique_ptr<AesCbcUnwrapKeyBuilder>, UnwrapKeyBuilderError>
  create_aes_cbc_no_padding_unwrap_key_builder(KeyType key_type, ObjectClass object_class,
                                               ShareUsers share_with_users) = 0;
};

class AesCtr {
 public:
  virtual ~AesCtr() = default;
  using CipherStreams = Streams<Bytes, std::optional<Bytes>, aes_ctr::StreamError>;
  // `counter_bits`: the provider accepts 32 only. `initial_counter_block`: 12
  // prefix bytes, then a 32-bit big-endian counter.
  virtual AsyncResult<CipherStreams, aes_ctr::OperationError> aes_ctr_encrypt(const Key& key,
                                                                              std::uint64_t counter_bits,
                                                                              ByteView initial_counter_block) = 0;
  virtual AsyncResult<CipherStreams, aes_ctr::OperationError> aes_ctr_decrypt(const Key& key,
                                                                              std::uint64_t counter_bits,
                                                                              ByteView initial_counter_block) = 0;
};

class AesEcb {
 public:
  virtual ~AesEcb() = default;
  using Context = BoxedMultipartContext<aes_ecb::StreamError>;
  virtual AsyncResult<Context, aes_ecb::OperationError> aes_ecb_encrypt(const Key& key) = 0;
  virtual AsyncResult<Context, aes_ecb::OperationError> aes_ecb_pkcs7_encrypt(const Key& key) = 0;
  virtual AsyncResult<Context, aes_ecb::OperationError> aes_ecb_decrypt(const Key& key) = 0;
  virtual AsyncResult<Context, aes_ecb::OperationError> aes_ecb_pkcs7_decrypt(const Key& key) = 0;
};

// The variants with `quillon` in their names carry the IV in the data: the
// HSM chooses it and the encryption result starts with it. Every encryption
// hands back the IV the HSM used, since without it the ciphertext could not
// be opened. An absent AAD and an empty one stay distinct.
class AesGcm {
 public:
  virtual ~AesGcm() = default;
  using CipherStreams = Streams<Bytes, std::optional<Bytes>, aes_gcm::StreamError>;
  // Plain variant: the ciphertext with the tag, then the IV. IV-in-data
  // variant: the IV, ciphertext and tag in one buffer, then nothing.
  using EncryptStreams = Streams<Bytes, std::pair<std::optional<Bytes>, std::optional<Bytes>>, aes_gcm::StreamError>;

  virtual AsyncResult<EncryptStreams, aes_gcm::OperationError> encrypt_aes_gcm(
      const Key& key, OptionalByteView iv, OptionalByteView aad, std::optional<std::uint64_t> tag_length_bits) = 0;
  virtual AsyncResult<void, aes_gcm::OperationError> validate_encrypt_aes_gcm(
      const Key& key, OptionalByteView iv, std::optional<std::uint64_t> tag_length_bits) = 0;
  virtual AsyncResult<void, aes_gcm::OperationError> validate_encrypt_quillon_aes_gcm(
      const Key& key, std::optional<std::uint64_t> tag_length_bits) = 0;
  virtual AsyncResult<EncryptStreams, aes_gcm::OperationError> encrypt_quillon_aes_gcm(
      const Key& key, OptionalByteView aad, std::optional<std::uint64_t> tag_length_bits) = 0;
  virtual AsyncResult<void, aes_gcm::OperationError> validate_decrypt_aes_gcm(
      const Key& key, OptionalByteView iv, std::optional<std::uint64_t> tag_length_bits) = 0;
  virtual AsyncResult<void, aes_gcm::OperationError> validate_decrypt_quillon_aes_gcm(
      const Key& key, std::optional<std::uint64_t> tag_length_bits) = 0;
  virtual AsyncResult<CipherStreams, aes_gcm::OperationError> decrypt_aes_gcm(
      const Key& key, OptionalByteView iv, OptionalByteView aad, std::optional<std::uint64_t> tag_length_bits) = 0;
  virtual AsyncResult<CipherStreams, aes_gcm::OperationError> decrypt_quillon_aes_gcm(
      const Key& key, OptionalByteView aad, std::optional<std::uint64_t> tag_length_bits) = 0;
  // Copies the AAD (empty when absent); refuses an absent tag length and one
  // other than 64, 96 or 128 bits.
  virtual std::expected<std::unique_ptr<AesGcmWrapKeyContext>, CreateAesGcmWrapKeyContextError>
  create_aes_gcm_wrap_key_context(OptionalByteView aad, std::optional<std::uint64_t> tag_length_bits) = 0;
  // The IV used, then the wrapped key. An absent IV lets the HSM choose.
  virtual AsyncResult<std::pair<Bytes, Bytes>, WrapKeyError> wrap_key_aes_gcm(
      const Key& wrapping_key, const Key& key, OptionalByteView iv, OptionalByteView aad,
      std::optional<std::uint64_t> tag_length_bits, OptionalApproval approval1, OptionalApproval approval2) = 0;
  // The product blob: the 12 IV bytes the HSM chose, then the wrapped key.
  virtual AsyncResult<Bytes, WrapKeyError> wrap_key_quillon_aes_gcm(const Key& wrapping_key, const Key& key,
                                                                    OptionalByteView aad,
                                                                    std::optional<std::uint64_t> tag_length_bits,
                                                                    OptionalApproval approval1,
                                                                    OptionalApproval approval2);
  virtual std::expected<std::unique_ptr<AesGcmUnwrapKeyBuilder>, UnwrapKeyBuilderError>
  create_aes_gcm_unwrap_key_builder(KeyType key_type, ObjectClass object_class, ShareUsers share_with_users) = 0;
};

class CmacSignVerify {
 public:
  virtual ~CmacSignVerify() = default;
  virtual AsyncResult<Streams<Bytes, SignStatus<Bytes>, cmac::CmacSignStreamError>, cmac::CmacSignOperationError>
  cmac_sign(const Key& key) = 0;
  virtual AsyncResult<Streams<VerifyInputData, VerifyStatus, cmac::CmacVerifyStreamError>,
                      cmac::CmacVerifyOperationError>
  cmac_verify(const Key& key) = 0;
};

class Des3Ecb {
 public:
  virtual ~Des3Ecb() = default;
  using Context = BoxedMultipartContext<des3_ecb::StreamError>;
  virtual AsyncResult<Context, des3_ecb::OperationError> des3_ecb_encrypt(const Key& key) = 0;
  virtual AsyncResult<Context, des3_ecb::OperationError> des3_ecb_pkcs7_encrypt(const Key& key) = 0;
  virtual AsyncResult<Context, des3_ecb::OperationError> des3_ecb_decrypt(const Key& key) = 0;
  virtual AsyncResult<Context, des3_ecb::OperationError> des3_ecb_pkcs7_decrypt(const Key& key) = 0;
};

// Both operations refuse unless a session supplies them.
class Des3Dukpt {
 public:
  virtual ~Des3Dukpt() = default;
  using CipherStreams = Streams<Bytes, std::optional<Bytes>, des3_dukpt::StreamError>;
  virtual AsyncResult<CipherStreams, des3_dukpt::OperationError> des3_cbc_dukpt_decrypt_for_bdk_ipek(
      const Key& key, std::array<std::uint8_t, 8> iv, std::uint8_t key_variant, std::array<std::uint8_t, 10> ksn,
      std::uint8_t key_usage);
  virtual AsyncResult<CipherStreams, des3_dukpt::OperationError> des3_ecb_dukpt_decrypt_for_bdk_ipek(
      const Key& key, std::uint8_t key_variant, std::array<std::uint8_t, 10> ksn, std::uint8_t key_usage);
};

class Digest {
 public:
  virtual ~Digest() = default;
  virtual AsyncResult<DigestStreams, digest::DigestError> create_digest(DigestMechanism mechanism) = 0;
};

class Des3Cbc {
 public:
  virtual ~Des3Cbc() = default;
  using Context = BoxedMultipartContext<des3_cbc::StreamError>;
  virtual AsyncResult<Context, des3_cbc::OperationError> des3_cbc_encrypt(const Key& key,
                                                                          std::array<std::uint8_t, 8> iv) = 0;
  virtual AsyncResult<Context, des3_cbc::OperationError> des3_cbc_pkcs7_encrypt(const Key& key,
                                                                                std::array<std::uint8_t, 8> iv) = 0;
  virtual AsyncResult<Context, des3_cbc::OperationError> des3_cbc_decrypt(const Key& key,
                                                                          std::array<std::uint8_t, 8> iv) = 0;
  virtual AsyncResult<Context, des3_cbc::OperationError> des3_cbc_pkcs7_decrypt(const Key& key,
                                                                                std::array<std::uint8_t, 8> iv) = 0;
};

class EcdsaSignVerify {
 public:
  virtual ~EcdsaSignVerify() = default;
  using SignStreams = Streams<Bytes, SignStatus<BoxedEcdsaSignature>, ecdsa::sign_verify::EcdsaSignStreamError>;
  using VerifyStreams = Streams<VerifyInputData, VerifyStatus, ecdsa::sign_verify::EcdsaVerifyStreamError>;
  using Error = ecdsa::sign_verify::OperationError;
  virtual AsyncResult<SignStreams, Error> ecdsa_sign_with_no_digest(const Key& key, OptionalApproval approval) = 0;
  // The failure of a one-chunk signature: at set-up, or as the stream's
  // error item would have carried it.
  using OneChunkFailure = std::variant<Error, ecdsa::sign_verify::EcdsaSignStreamError>;
  // `ecdsa_sign_with_no_digest` without approval for a digest that comes
  // whole, run in the caller's coroutine: the same set-up, checks and steps
  // without a streaming task and its channels, for callers (the engine's
  // ECDSA sign) whose every input is one chunk. An empty signature when the
  // final step gave none.
  virtual AsyncResult<BoxedEcdsaSignature, OneChunkFailure> ecdsa_sign_one_chunk(const Key& key, Bytes digest) = 0;
  virtual AsyncResult<SignStreams, Error> ecdsa_sign_with_digest(const Key& key, DigestMechanism digest,
                                                                 OptionalApproval approval) = 0;
  virtual AsyncResult<VerifyStreams, Error> ecdsa_verify_with_no_digest(const Key& key) = 0;
  virtual AsyncResult<VerifyStreams, Error> ecdsa_verify_with_digest(const Key& key, DigestMechanism digest) = 0;
};

// Hash selector: 0..4 for SHA-1, SHA-224, SHA-256, SHA-384, SHA-512.
class HmacSignVerify {
 public:
  virtual ~HmacSignVerify() = default;
  virtual AsyncResult<Streams<Bytes, SignStatus<Bytes>, hmac::HmacSignStreamError>, hmac::HmacSignOperationError>
  hmac_sign(const Key& key, std::uint8_t hash) = 0;
  virtual AsyncResult<Streams<HmacVerifyInputData, VerifyStatus, hmac::HmacVerifyStreamError>,
                      hmac::HmacVerifyOperationError>
  hmac_verify(const Key& key, std::uint8_t hash) = 0;
};

class RandomGeneration {
 public:
  virtual ~RandomGeneration() = default;
  virtual AsyncResult<Bytes, generate_random::RandomGenerationError> generate_random(std::size_t length) = 0;
};

class RsaNoPaddingSignVerify {
 public:
  virtual ~RsaNoPaddingSignVerify() = default;
  using SignStreams = Streams<Bytes, SignStatus<Bytes>, rsa_no_padding::sign_verify::RsaNoPaddingSignStreamError>;
  using VerifyStreams =
      Streams<VerifyInputData, VerifyStatus, rsa_no_padding::sign_verify::RsaNoPaddingVerifyStreamError>;
  using Error = rsa_no_padding::sign_verify::OperationError;
  virtual AsyncResult<SignStreams, Error> rsa_no_padding_sign(const Key& key) = 0;
  // `check` is used by the final step's check.
  virtual AsyncResult<SignStreams, Error> rsa_no_padding_sign_checked(const Key& key, Bytes check) = 0;
  // The failure of a one-chunk signature: at set-up, or as the stream's
  // error item would have carried it.
  using OneChunkFailure = std::variant<Error, rsa_no_padding::sign_verify::RsaNoPaddingSignStreamError>;
  // `rsa_no_padding_sign` for an input that comes whole, run in the caller's
  // coroutine: the same set-up, probe, limit and final request without a
  // streaming task and its channels, for callers (the engine's raw private
  // encrypt) whose every input is one chunk. Empty when the final step gave
  // no bytes.
  virtual AsyncResult<Bytes, OneChunkFailure> rsa_no_padding_sign_one_chunk(const Key& key, Bytes data) = 0;
  virtual AsyncResult<VerifyStreams, Error> rsa_no_padding_verify(const Key& key) = 0;
};

class RsaNoPaddingEncryptDecrypt {
 public:
  virtual ~RsaNoPaddingEncryptDecrypt() = default;
  using EncryptStreams =
      Streams<Bytes, std::optional<Bytes>, rsa_no_padding::encrypt_decrypt::RsaNoPaddingEncryptStreamError>;
  using DecryptStreams =
      Streams<Bytes, std::optional<Bytes>, rsa_no_padding::encrypt_decrypt::RsaNoPaddingDecryptStreamError>;
  using Error = rsa_no_padding::encrypt_decrypt::OperationError;
  virtual AsyncResult<EncryptStreams, Error> rsa_no_padding_public_key_encrypt(const Key& key) = 0;
  virtual AsyncResult<EncryptStreams, Error> rsa_no_padding_public_key_encrypt_checked(const Key& key, Bytes check) = 0;
  virtual AsyncResult<DecryptStreams, Error> rsa_no_padding_private_key_decrypt(const Key& key) = 0;
};

class RsaPkcsSignRecoverVerifyRecover {
 public:
  virtual ~RsaPkcsSignRecoverVerifyRecover() = default;
  using StreamError = rsa_pkcs::sign_recover_verify_recover::StreamError;
  using Error = rsa_pkcs::sign_recover_verify_recover::OperationError;
  virtual AsyncResult<Streams<Bytes, SignRecoverStatus, StreamError>, Error> rsa_pkcs_sign_recover(const Key& key) = 0;
  virtual AsyncResult<Streams<Bytes, VerifyRecoverStatus, StreamError>, Error> rsa_pkcs_verify_recover(
      const Key& key) = 0;
};

class RsaPkcsSignVerify {
 public:
  virtual ~RsaPkcsSignVerify() = default;
  using SignStreams = Streams<Bytes, SignStatus<Bytes>, rsa_pkcs::sign_verify::RsaPkcsSignStreamError>;
  using VerifyStreams = Streams<VerifyInputData, VerifyStatus, rsa_pkcs::sign_verify::RsaPkcsVerifyStreamError>;
  using Error = rsa_pkcs::sign_verify::OperationError;
  // Without `digest` the input is already the encoded digest.
  virtual AsyncResult<SignStreams, Error> rsa_pkcs_sign(const Key& key, std::optional<DigestMechanism> digest,
                                                        OptionalApproval approval) = 0;
  // The failure of a one-chunk signature: at set-up, or as the stream's
  // error item would have carried it.
  using OneChunkFailure = std::variant<Error, rsa_pkcs::sign_verify::RsaPkcsSignStreamError>;
  // `rsa_pkcs_sign` without digest or approval for an input that comes whole
  // (an encoded digest), run in the caller's coroutine: the same set-up,
  // checks and steps without a streaming task and its channels. Empty when
  // the final step gave no bytes.
  virtual AsyncResult<Bytes, OneChunkFailure> rsa_pkcs_sign_one_chunk(const Key& key, Bytes data) = 0;
  virtual AsyncResult<VerifyStreams, Error> rsa_pkcs_verify(const Key& key, std::optional<DigestMechanism> digest) = 0;
};

class RsaPkcsEncryptDecrypt {
 public:
  virtual ~RsaPkcsEncryptDecrypt() = default;
  using CipherStreams =
      Streams<Bytes, std::optional<Bytes>, rsa_pkcs::encrypt_decrypt::RsaPkcsEncryptDecryptStreamError>;
  using Error = rsa_pkcs::encrypt_decrypt::OperationError;
  virtual AsyncResult<CipherStreams, Error> rsa_pkcs_encrypt(const Key& key) = 0;
  virtual AsyncResult<CipherStreams, Error> rsa_pkcs_decrypt(const Key& key) = 0;
};

class RsaPkcsOaepEncryptDecrypt {
 public:
  virtual ~RsaPkcsOaepEncryptDecrypt() = default;
  using CipherStreams =
      Streams<Bytes, std::optional<Bytes>, rsa_pkcs_oaep::encrypt_decrypt::RsaPkcsOaepEncryptDecryptStreamError>;
  using Error = rsa_pkcs_oaep::encrypt_decrypt::RsaPkcsOaepOperationError;
  virtual AsyncResult<CipherStreams, Error> rsa_pkcs_oaep_encrypt(const Key& key, std::uint8_t hash,
                                                                  std::uint8_t mgf_hash) = 0;
  virtual AsyncResult<CipherStreams, Error> rsa_pkcs_oaep_decrypt(const Key& key, std::uint8_t hash,
                                                                  std::uint8_t mgf_hash) = 0;
};

class RsaPkcsPssSignVerify {
 public:
  virtual ~RsaPkcsPssSignVerify() = default;
  using SignStreams = Streams<Bytes, SignStatus<Bytes>, rsa_pkcs_pss::RsaPkcsPssSignStreamError>;
  using VerifyStreams = Streams<VerifyInputData, VerifyStatus, rsa_pkcs_pss::RsaPkcsPssVerifyStreamError>;
  using Error = rsa_pkcs_pss::OperationError;
  virtual AsyncResult<SignStreams, Error> rsa_pkcs_pss_sign_with_no_digest(const Key& key, std::uint64_t salt_length,
                                                                           std::uint8_t hash,
                                                                           OptionalApproval approval) = 0;
  virtual AsyncResult<VerifyStreams, Error> rsa_pkcs_pss_verify_with_no_digest(const Key& key,
                                                                               std::uint64_t salt_length,
                                                                               std::uint8_t hash) = 0;
  virtual AsyncResult<SignStreams, Error> rsa_pkcs_pss_sign_with_digest(const Key& key, std::uint64_t salt_length,
                                                                        std::uint8_t hash,
                                                                        OptionalApproval approval) = 0;
  virtual AsyncResult<VerifyStreams, Error> rsa_pkcs_pss_verify_with_digest(const Key& key, std::uint64_t salt_length,
                                                                            std::uint8_t hash) = 0;
};

}  // namespace quillon::core
