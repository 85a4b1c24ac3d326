/*
 * Sits between `core::Session` and the provider's session, so a call made through the base
 * interface runs the derived override where there is one and lands here otherwise. The class adds
 * no data members; whatever state an operation needs belongs to the derived session. Most results
 * are a `core::AsyncResult`, while methods that hand out a builder or context answer at once, as a
 * rule in a `std::expected`. `last_logged_in_username`, `last_logged_in_role` and
 * `create_rsa_pkcs_wrap_key_context` name no error type at all. Every declaration carries
 * `override`, so a signature changed in `core::Session` alone stops the build here, and a derived
 * override has to repeat the return type, error included.
 */
#pragma once
// `UnimplementedSession`: a `core::Session` whose every operation refuses as
// not implemented, each with its own family's error. The provider's session
// derives from it and overrides the operations it carries out, so a family
// that is not there yet answers a clear error instead of leaving the session
// abstract. Only core headers here: every session source includes this one.

#include "core/session/session.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillon::provider {

// A session's description and state stay with the session proper:
// `debug_string`, `session_type` and `get_session_info` are left to it.
class UnimplementedSession : public core::Session {
 public:
  // AesCbc
  core::AsyncResult<core::AesCbc::Context, core::aes_cbc::OperationError> aes_cbc_encrypt(
      const core::Key& key, std::array<std::uint8_t, 16> iv) override;
  // PKCS #7 adds 1 to 16 bytes, even when the input already fills its blocks: 30 bytes become 32,
  // and 32 become 48. `aes_cbc_encrypt` has the same signature but nothing to fill a short last
  // block, so the compiler won't notice if the two are swapped.
  core::AsyncResult<core::AesCbc::Context, core::aes_cbc::OperationError> aes_cbc_pkcs7_encrypt(
      const core::Key& key, std::array<std::uint8_t, 16> iv) override;
  // Leaves padding in place. A 30-byte message from `aes_cbc_pkcs7_encrypt` would come back as 32
  // bytes ending in two bytes of value 2. The `iv` must be the one used to encrypt; a different
  // one garbles the first block and leaves the later ones readable.
  core::AsyncResult<core::AesCbc::Context, core::aes_cbc::OperationError> aes_cbc_decrypt(
      const core::Key& key, std::array<std::uint8_t, 16> iv) override;
  // The plaintext length is known only once the last block is decrypted and its padding read: 48
  // bytes of ciphertext give 32 to 47 bytes of data. Padding that doesn't parse is therefore an
  // error found at the end of the data, not at the start.
  core::AsyncResult<core::AesCbc::Context, core::aes_cbc::OperationError> aes_cbc_pkcs7_decrypt(
      const core::Key& key, std::array<std::uint8_t, 16> iv) override;
  // Only the builder is made here, so the answer is immediate and the `unique_ptr` makes the
  // caller its owner. `UnwrapKeyBuilderError` is shared by the unwrap builder methods of all
  // families, so the error type alone doesn't tell which of them refused.
  std::expected<std::unique_ptr<core::AesCbcUnwrapKeyBuilder>, core::UnwrapKeyBuilderError>
  create_aes_cbc_no_padding_unwrap_key_builder(core::KeyType key_type, core::ObjectClass object_class,
                                               core::ShareUsers share_with_users) override;

  // AesCtr
  core::AsyncResult<core::AesCtr::CipherStreams, core::aes_ctr::OperationError> aes_ctr_encrypt(
      const core::Key& key, std::uint64_t counter_bits, core::ByteView initial_counter_block) override;
  // CTR applies the same keystream in both directions, so decryption has to start from the counter
  // width and block that encryption used. Nothing is padded: 20 bytes in give 20 bytes out. Unlike
  // the CBC `iv`, whose array type fixes 16 bytes, the counter block is a view of any length, so
  // an override has to check its size at run time.
  core::AsyncResult<core::AesCtr::CipherStreams, core::aes_ctr::OperationError> aes_ctr_decrypt(
      const core::Key& key, std::uint64_t counter_bits, core::ByteView initial_counter_block) override;

  // AesEcb
  core::AsyncResult<core::AesEcb::Context, core::aes_ecb::OperationError> aes_ecb_encrypt(
      const core::Key& key) override;
  // No `iv` appears in this family because ECB enciphers each block on its own; equal plaintext
  // blocks give equal ciphertext blocks. With padding, even empty input yields one full block of
  // 16 bytes.
  core::AsyncResult<core::AesEcb::Context, core::aes_ecb::OperationError> aes_ecb_pkcs7_encrypt(
      const core::Key& key) override;
  // Expects whole 16-byte blocks and returns as many bytes as it is given, so padding added by
  // `aes_ecb_pkcs7_encrypt` would stay in the output.
  core::AsyncResult<core::AesEcb::Context, core::aes_ecb::OperationError> aes_ecb_decrypt(
      const core::Key& key) override;
  // Valid input here is never empty, since padding adds at least one byte: the shortest ciphertext
  // is 16 bytes and decrypts to between 0 and 15 bytes.
  core::AsyncResult<core::AesEcb::Context, core::aes_ecb::OperationError> aes_ecb_pkcs7_decrypt(
      const core::Key& key) override;

  // AesGcm
  core::AsyncResult<core::AesGcm::EncryptStreams, core::aes_gcm::OperationError> encrypt_aes_gcm(
      const core::Key& key, core::OptionalByteView iv, core::OptionalByteView aad,
      std::optional<std::uint64_t> tag_length_bits) override;
  // Takes the arguments of `encrypt_aes_gcm` except `aad` and yields no streams, so success says
  // nothing about the additional data. An override should accept and refuse the same keys, ivs and
  // tag lengths as the encrypting method, or callers that ask first get a misleading answer.
  core::AsyncResult<void, core::aes_gcm::OperationError> validate_encrypt_aes_gcm(
      const core::Key& key, core::OptionalByteView iv, std::optional<std::uint64_t> tag_length_bits) override;
  // Has no `iv` to examine, because `encrypt_quillon_aes_gcm` doesn't take one from the caller
  // either.
  core::AsyncResult<void, core::aes_gcm::OperationError> validate_encrypt_quillon_aes_gcm(
      const core::Key& key, std::optional<std::uint64_t> tag_length_bits) override;
  // The caller can't supply an `iv` here. That matters to an override, since GCM loses its
  // protection when one key meets the same iv twice: uniqueness has to be ensured below this
  // interface. The stream type is the one `encrypt_aes_gcm` returns.
  core::AsyncResult<core::AesGcm::EncryptStreams, core::aes_gcm::OperationError> encrypt_quillon_aes_gcm(
      const core::Key& key, core::OptionalByteView aad, std::optional<std::uint64_t> tag_length_bits) override;
  // The tag length is counted in bits, so a 16-byte tag is 128, not 16. An absent value is
  // distinct from zero, and an override has to handle the two separately.
  core::AsyncResult<void, core::aes_gcm::OperationError> validate_decrypt_aes_gcm(
      const core::Key& key, core::OptionalByteView iv, std::optional<std::uint64_t> tag_length_bits) override;
  core::AsyncResult<void, core::aes_gcm::OperationError> validate_decrypt_quillon_aes_gcm(
      const core::Key& key, std::optional<std::uint64_t> tag_length_bits) override;
  // GCM decryption succeeds only if key, iv, additional data and tag length all match those used
  // to encrypt; a difference in any of them shows up as a failed tag check. The streams are
  // `CipherStreams`, whereas the encrypting side returns `EncryptStreams`, so code written for one
  // doesn't simply carry over to the other.
  core::AsyncResult<core::AesGcm::CipherStreams, core::aes_gcm::OperationError> decrypt_aes_gcm(
      const core::Key& key, core::OptionalByteView iv, core::OptionalByteView aad,
      std::optional<std::uint64_t> tag_length_bits) override;
  // With no `iv` parameter, the iv has to be obtained in some other way than from the caller's
  // arguments. Data from `encrypt_aes_gcm` with a caller-chosen iv belongs with `decrypt_aes_gcm`,
  // which can be given that iv.
  core::AsyncResult<core::AesGcm::CipherStreams, core::aes_gcm::OperationError> decrypt_quillon_aes_gcm(
      const core::Key& key, core::OptionalByteView aad, std::optional<std::uint64_t> tag_length_bits) override;
  // The additional data and tag length are fixed when the context is made, and no `iv` is asked
  // for. The result has its own context type, while the other wrap context methods return
  // `core::WrapKeyContext`.
  std::expected<std::unique_ptr<core::AesGcmWrapKeyContext>, core::CreateAesGcmWrapKeyContextError>
  create_aes_gcm_wrap_key_context(core::OptionalByteView aad, std::optional<std::uint64_t> tag_length_bits) override;
  // Returns two byte strings where the other `wrap_key_*` methods return one. Both halves of the
  // pair have the same type, so swapping them still compiles; an override has to keep the order
  // that `core::Session` callers expect. The same care applies to `wrapping_key` and `key`, which
  // are neighbours of one type.
  core::AsyncResult<std::pair<core::Bytes, core::Bytes>, core::WrapKeyError> wrap_key_aes_gcm(
      const core::Key& wrapping_key, const core::Key& key, core::OptionalByteView iv, core::OptionalByteView aad,
      std::optional<std::uint64_t> tag_length_bits, core::OptionalApproval approval1,
      core::OptionalApproval approval2) override;
  // Unlike `create_aes_gcm_wrap_key_context`, this takes neither additional data nor a tag length,
  // so those values have to reach the unwrap after the builder exists.
  std::expected<std::unique_ptr<core::AesGcmUnwrapKeyBuilder>, core::UnwrapKeyBuilderError>
  create_aes_gcm_unwrap_key_builder(core::KeyType key_type, core::ObjectClass object_class,
                                    core::ShareUsers share_with_users) override;

  // CmacSignVerify
  core::AsyncResult<core::Streams<core::Bytes, core::SignStatus<core::Bytes>, core::cmac::CmacSignStreamError>,
                    core::cmac::CmacSignOperationError>
  cmac_sign(const core::Key& key) override;
  // Two error types split the failures: `CmacVerifyOperationError` when the operation can't be
  // started, `CmacVerifyStreamError` once the streams are in use. A refusal from this class is of
  // the first kind, as no streams are handed out.
  core::AsyncResult<core::Streams<core::VerifyInputData, core::VerifyStatus, core::cmac::CmacVerifyStreamError>,
                    core::cmac::CmacVerifyOperationError>
  cmac_verify(const core::Key& key) override;

  // Des3Ecb
  core::AsyncResult<core::Des3Ecb::Context, core::des3_ecb::OperationError> des3_ecb_encrypt(
      const core::Key& key) override;
  // Triple DES works on 8-byte blocks, so the padding is 1 to 8 bytes: 16 bytes of input become
  // 24, where AES would make them 32.
  core::AsyncResult<core::Des3Ecb::Context, core::des3_ecb::OperationError> des3_ecb_pkcs7_encrypt(
      const core::Key& key) override;
  // Input has to be a multiple of 8 bytes, and any padding is returned as data.
  core::AsyncResult<core::Des3Ecb::Context, core::des3_ecb::OperationError> des3_ecb_decrypt(
      const core::Key& key) override;
  core::AsyncResult<core::Des3Ecb::Context, core::des3_ecb::OperationError> des3_ecb_pkcs7_decrypt(
      const core::Key& key) override;

  // Digest
  core::AsyncResult<core::DigestStreams, core::digest::DigestError> create_digest(
      core::DigestMechanism mechanism) override;

  // Des3Cbc
  core::AsyncResult<core::Des3Cbc::Context, core::des3_cbc::OperationError> des3_cbc_encrypt(
      const core::Key& key, std::array<std::uint8_t, 8> iv) override;
  // The 8-byte `iv` matches the Triple DES block, and its array type keeps a 16-byte AES iv from
  // being passed by mistake.
  core::AsyncResult<core::Des3Cbc::Context, core::des3_cbc::OperationError> des3_cbc_pkcs7_encrypt(
      const core::Key& key, std::array<std::uint8_t, 8> iv) override;
  core::AsyncResult<core::Des3Cbc::Context, core::des3_cbc::OperationError> des3_cbc_decrypt(
      const core::Key& key, std::array<std::uint8_t, 8> iv) override;
  // Removes 1 to 8 bytes of padding, so 24 bytes of ciphertext give 16 to 23 bytes of plaintext.
  core::AsyncResult<core::Des3Cbc::Context, core::des3_cbc::OperationError> des3_cbc_pkcs7_decrypt(
      const core::Key& key, std::array<std::uint8_t, 8> iv) override;

  // EcdsaSignVerify
  core::AsyncResult<core::EcdsaSignVerify::SignStreams, core::EcdsaSignVerify::Error> ecdsa_sign_with_no_digest(
      const core::Key& key, core::OptionalApproval approval) override;
  // The digest is named apart from the key, and the verifier has to be given the same one through
  // `ecdsa_verify_with_digest`; a mismatch makes a good signature fail.
  core::AsyncResult<core::EcdsaSignVerify::SignStreams, core::EcdsaSignVerify::Error> ecdsa_sign_with_digest(
      const core::Key& key, core::DigestMechanism digest, core::OptionalApproval approval) override;
  // Verification takes no approval, in contrast to both signing methods of this family.
  core::AsyncResult<core::EcdsaSignVerify::VerifyStreams, core::EcdsaSignVerify::Error> ecdsa_verify_with_no_digest(
      const core::Key& key) override;
  core::AsyncResult<core::EcdsaSignVerify::VerifyStreams, core::EcdsaSignVerify::Error> ecdsa_verify_with_digest(
      const core::Key& key, core::DigestMechanism digest) override;

  // HmacSignVerify
  core::AsyncResult<core::Streams<core::Bytes, core::SignStatus<core::Bytes>, core::hmac::HmacSignStreamError>,
                    core::hmac::HmacSignOperationError>
  hmac_sign(const core::Key& key, std::uint8_t hash) override;
  // The verify input has its own type, `HmacVerifyInputData`, distinct from the `VerifyInputData`
  // of CMAC. `hash` is a bare `std::uint8_t`, so an unsupported value compiles and has to be
  // refused at run time.
  core::AsyncResult<core::Streams<core::HmacVerifyInputData, core::VerifyStatus, core::hmac::HmacVerifyStreamError>,
                    core::hmac::HmacVerifyOperationError>
  hmac_verify(const core::Key& key, std::uint8_t hash) override;

  // RandomGeneration
  core::AsyncResult<core::Bytes, core::generate_random::RandomGenerationError> generate_random(
      std::size_t length) override;

  // RsaNoPaddingSignVerify
  core::AsyncResult<core::RsaNoPaddingSignVerify::SignStreams, core::RsaNoPaddingSignVerify::Error> rsa_no_padding_sign(
      const core::Key& key) override;
  // Differs from `rsa_no_padding_sign` by the extra `check` bytes, which are passed by value and
  // so are the operation's own argument rather than a reference to the caller's.
  core::AsyncResult<core::RsaNoPaddingSignVerify::SignStreams, core::RsaNoPaddingSignVerify::Error>
  rsa_no_padding_sign_checked(const core::Key& key, core::Bytes check) override;
  core::AsyncResult<core::RsaNoPaddingSignVerify::VerifyStreams, core::RsaNoPaddingSignVerify::Error>
  rsa_no_padding_verify(const core::Key& key) override;

  // RsaNoPaddingEncryptDecrypt
  core::AsyncResult<core::RsaNoPaddingEncryptDecrypt::EncryptStreams, core::RsaNoPaddingEncryptDecrypt::Error>
  rsa_no_padding_public_key_encrypt(const core::Key& key) override;
  // Without padding, the input read as a number has to be below the modulus, and equal inputs
  // under one key give equal outputs. The unchecked sibling has the same return type, so callers
  // handle both results alike.
  core::AsyncResult<core::RsaNoPaddingEncryptDecrypt::EncryptStreams, core::RsaNoPaddingEncryptDecrypt::Error>
  rsa_no_padding_public_key_encrypt_checked(const core::Key& key, core::Bytes check) override;
  core::AsyncResult<core::RsaNoPaddingEncryptDecrypt::DecryptStreams, core::RsaNoPaddingEncryptDecrypt::Error>
  rsa_no_padding_private_key_decrypt(const core::Key& key) override;

  // RsaPkcsSignRecoverVerifyRecover
  core::AsyncResult<
      core::Streams<core::Bytes, core::SignRecoverStatus, core::RsaPkcsSignRecoverVerifyRecover::StreamError>,
      core::RsaPkcsSignRecoverVerifyRecover::Error>
  rsa_pkcs_sign_recover(const core::Key& key) override;
  // Input and output are both byte data, as recovery yields the signed content itself and not just
  // a yes or no. That is why the status is `VerifyRecoverStatus` and not the `VerifyStatus` used
  // by CMAC and HMAC verification.
  core::AsyncResult<
      core::Streams<core::Bytes, core::VerifyRecoverStatus, core::RsaPkcsSignRecoverVerifyRecover::StreamError>,
      core::RsaPkcsSignRecoverVerifyRecover::Error>
  rsa_pkcs_verify_recover(const core::Key& key) override;

  // RsaPkcsSignVerify
  core::AsyncResult<core::RsaPkcsSignVerify::SignStreams, core::RsaPkcsSignVerify::Error> rsa_pkcs_sign(
      const core::Key& key, std::optional<core::DigestMechanism> digest, core::OptionalApproval approval) override;
  // An absent `digest` is a valid argument, so one method serves both cases that the ECDSA family
  // splits into two. Signer and verifier have to make the same choice.
  core::AsyncResult<core::RsaPkcsSignVerify::VerifyStreams, core::RsaPkcsSignVerify::Error> rsa_pkcs_verify(
      const core::Key& key, std::optional<core::DigestMechanism> digest) override;

  // RsaPkcsEncryptDecrypt
  core::AsyncResult<core::RsaPkcsEncryptDecrypt::CipherStreams, core::RsaPkcsEncryptDecrypt::Error> rsa_pkcs_encrypt(
      const core::Key& key) override;
  // PKCS #1 v1.5 encryption padding takes at least 11 bytes, so with a 2048-bit key the ciphertext
  // is 256 bytes and the plaintext at most 245.
  core::AsyncResult<core::RsaPkcsEncryptDecrypt::CipherStreams, core::RsaPkcsEncryptDecrypt::Error> rsa_pkcs_decrypt(
      const core::Key& key) override;

  // RsaPkcsOaepEncryptDecrypt
  core::AsyncResult<core::RsaPkcsOaepEncryptDecrypt::CipherStreams, core::RsaPkcsOaepEncryptDecrypt::Error>
  rsa_pkcs_oaep_encrypt(const core::Key& key, std::uint8_t hash, std::uint8_t mgf_hash) override;
  // Both hashes have to match those used to encrypt. They are neighbours of the same type, so
  // exchanging them compiles without complaint and shows only when decryption fails. The overhead
  // is two hash lengths plus 2 bytes: a 2048-bit key and a 32-byte hash leave 256 - 64 - 2 = 190
  // bytes for the message.
  core::AsyncResult<core::RsaPkcsOaepEncryptDecrypt::CipherStreams, core::RsaPkcsOaepEncryptDecrypt::Error>
  rsa_pkcs_oaep_decrypt(const core::Key& key, std::uint8_t hash, std::uint8_t mgf_hash) override;

  // RsaPkcsPssSignVerify
  core::AsyncResult<core::RsaPkcsPssSignVerify::SignStreams, core::RsaPkcsPssSignVerify::Error>
  rsa_pkcs_pss_sign_with_no_digest(const core::Key& key, std::uint64_t salt_length, std::uint8_t hash,
                                   core::OptionalApproval approval) override;
  // The salt length has an upper limit set by key and hash: a 2048-bit key with a 32-byte hash
  // leaves room for 256 - 32 - 2 = 222 bytes. The type admits far larger values, so an override
  // has to reject them.
  core::AsyncResult<core::RsaPkcsPssSignVerify::VerifyStreams, core::RsaPkcsPssSignVerify::Error>
  rsa_pkcs_pss_verify_with_no_digest(const core::Key& key, std::uint64_t salt_length, std::uint8_t hash) override;
  // Has the same parameters as `rsa_pkcs_pss_sign_with_no_digest`, so only the method name
  // separates the two; picking the wrong one isn't caught at compile time.
  core::AsyncResult<core::RsaPkcsPssSignVerify::SignStreams, core::RsaPkcsPssSignVerify::Error>
  rsa_pkcs_pss_sign_with_digest(const core::Key& key, std::uint64_t salt_length, std::uint8_t hash,
                                core::OptionalApproval approval) override;
  core::AsyncResult<core::RsaPkcsPssSignVerify::VerifyStreams, core::RsaPkcsPssSignVerify::Error>
  rsa_pkcs_pss_verify_with_digest(const core::Key& key, std::uint64_t salt_length, std::uint8_t hash) override;

  // Authentication
  core::AsyncResult<void, core::LoginError> login(const core::AuthenticationStrategy& strategy) override;
  core::AsyncResult<void, core::LoginError> login_with_mfa(const core::AuthenticationStrategy& strategy,
                                                           core::MfaStrategy mfa) override;
  // Shares its signature and error type with `login`, so a caller can switch between them without
  // changing how it handles the result.
  core::AsyncResult<void, core::LoginError> login_get_any_error(const core::AuthenticationStrategy& strategy) override;
  core::AsyncResult<void, core::LoginError> login_with_mfa_get_any_error(const core::AuthenticationStrategy& strategy,
                                                                         core::MfaStrategy mfa) override;
  core::AsyncResult<void, core::LogoutError> logout() override;
  // `core::Async` carries no error type here, so the return type leaves no place for a
  // not-implemented error. An override that does track logins has to use the empty optional for
  // the case where there is no name to give.
  core::Async<std::optional<std::string>> last_logged_in_username() override;
  core::Async<std::optional<core::Role>> last_logged_in_role() override;

  // UserManagement
  core::AsyncResult<void, core::CreateUserError> create_user(std::string_view username, support::SecretString password,
                                                             core::Role role, core::OptionalApproval approval) override;
  // `username` is a view: its characters belong to the caller. As the result is asynchronous, an
  // override that reads the name after returning has to copy it first. `mfa` is optional, so an
  // override must cover the call that carries no such update.
  core::AsyncResult<void, core::ModifyUserError> modify_user(std::string_view username, support::SecretString password,
                                                             core::Role role, core::OptionalApproval approval,
                                                             std::optional<core::MfaUserUpdate> mfa,
                                                             bool confirm) override;
  core::AsyncResult<void, core::DeleteUserError> delete_user(std::string_view username, core::Role role,
                                                             core::OptionalApproval approval) override;
  // An empty vector is a successful answer meaning no users, so a session that can't list them has
  // to return the error; an empty list would be taken as fact.
  core::AsyncResult<std::vector<core::User>, core::ListUsersError> list_users() override;
  core::AsyncResult<void, core::ActivateClusterError> activate_cluster(support::SecretString admin_password) override;

  // ExtractMaskedUser
  core::AsyncResult<core::UserObject, core::ExtractMaskedUserError> extract_masked_user(std::string_view username,
                                                                                        core::Role role) override;

  // InsertMaskedUser
  core::AsyncResult<void, core::InsertMaskedUserError> insert_masked_user(core::UserObject user) override;

  // QuorumTokenSign
  core::AsyncResult<void, core::ModifyUserError> register_public_key(core::Bytes pem,
                                                                     core::SignedQuorumToken token) override;
  core::AsyncResult<std::vector<core::Token>, core::ListTokensError> list_tokens() override;
  // Pairs with `set_quorum_value`, which changes one setting per call and takes an approval, while
  // reading takes no arguments.
  core::AsyncResult<core::QuorumValues, core::ListQuorumValuesError> list_quorum_values() override;
  core::AsyncResult<void, core::SetQuorumValueError> set_quorum_value(core::QuorumValueSetting setting,
                                                                      core::OptionalApproval approval) override;
  core::AsyncResult<void, core::ApproveQuorumTokenError> approve_quorum_token(core::QuorumApproval approval) override;
  // `key` is a pointer where most methods take a reference, so null is a possible argument and an
  // override has to test it before dereferencing. `service` is a plain byte that can hold values
  // no service uses.
  core::AsyncResult<core::Bytes, core::GenerateTokenError> generate_quorum_token(std::uint8_t service,
                                                                                 const core::Key* key) override;
  // The tokens come as a vector by value, which may be empty; an override has to decide that case
  // on purpose, so that no tokens listed is not mistaken for all tokens.
  core::AsyncResult<void, core::DeleteTokensError> delete_tokens(std::uint8_t service,
                                                                 std::vector<core::Bytes> tokens) override;
  core::AsyncResult<void, core::SetTokenTimeoutError> set_timeout(core::TokenTimeoutSetting setting) override;
  core::AsyncResult<core::TokenTimeouts, core::ListTokenTimeoutsError> list_timeouts() override;

  // MtlsConfiguration
  core::AsyncResult<core::MtlsTrustAnchor, core::RegisterMtlsTrustAnchorError> register_mtls_trust_anchor(
      core::Bytes certificate, core::OptionalApproval approval) override;
  core::AsyncResult<void, core::DeregisterMtlsTrustAnchorError> deregister_mtls_trust_anchor(
      core::TrustAnchorInputData trust_anchor, core::OptionalApproval approval) override;
  core::AsyncResult<std::vector<core::MtlsTrustAnchor>, core::ListMtlsTrustAnchorsError> list_mtls_trust_anchors()
      override;
  // Answers with `ClusterPolicy` and `GetPolicyError`, the types of `get_policy`, so a refusal
  // here reads as a policy error and not as one of the trust anchor errors.
  core::AsyncResult<core::ClusterPolicy, core::GetPolicyError> get_mtls_enforcement(std::uint8_t kind,
                                                                                    std::uint8_t value) override;
  // `first` and `second` have the same type and sit side by side, so their order is a convention
  // between caller and override that the compiler can't check.
  core::AsyncResult<void, core::SetPolicyError> set_mtls_enforcement(std::uint8_t first, std::uint8_t second,
                                                                     core::OptionalApproval approval) override;

  // PolicyManagement
  core::AsyncResult<void, core::SetPolicyError> set_policy(core::Policy policy, bool value,
                                                           core::OptionalApproval approval) override;
  core::AsyncResult<core::ClusterPolicy, core::GetPolicyError> get_policy(core::Policy policy, bool flag) override;

  // KeyShare
  core::AsyncResult<void, core::ShareKeyError> share_key(const core::Key& key, std::string username, core::Role role,
                                                         core::ShareOperation operation,
                                                         core::OptionalApproval approval) override;

  // ReferenceFile
  core::AsyncResult<core::Bytes, core::GetReferenceFileError> get_reference_file(const core::Key& key,
                                                                                 std::uint64_t length) override;

  // SessionDestruction
  core::AsyncResult<void, core::CloseSessionError> close_session() override;

  // SetAttributes
  core::AsyncResult<void, core::SetKeyAttributesError> set_key_attribute(const core::Key& key,
                                                                         core::Attribute attribute) override;
  // Names the key by bytes, so no `core::Key` object is needed, and accepts an approval that
  // `set_key_attribute` doesn't. Both report `SetKeyAttributesError`.
  core::AsyncResult<void, core::SetKeyAttributesError> set_key_attribute_by_reference(
      core::ByteView key_reference, core::Attribute attribute, core::OptionalApproval approval) override;

  // CreateGetAttributesBuilder
  std::expected<std::unique_ptr<core::GetAttributesBuilder>, core::CreateGetAttributesBuilderError>
  build_get_attribute_collection_builder(const core::Key& key) override;

  // ImportKeyBuilder
  std::expected<core::Boxed<core::KeyImportBuilder>, core::KeyImportBuilderError> create_import_aes_key_builder()
      override;
  // The import methods share one builder type and one error type, so the kind of key is settled by
  // which method is called; nothing in the returned type records it.
  std::expected<core::Boxed<core::KeyImportBuilder>, core::KeyImportBuilderError> create_import_triple_des_key_builder()
      override;
  std::expected<core::Boxed<core::KeyImportBuilder>, core::KeyImportBuilderError>
  create_import_generic_secret_key_builder() override;
  // RSA and EC have separate methods for private and public keys, while the symmetric kinds have
  // one each. Calling the wrong half isn't a type error.
  std::expected<core::Boxed<core::KeyImportBuilder>, core::KeyImportBuilderError>
  create_import_rsa_private_key_builder() override;
  std::expected<core::Boxed<core::KeyImportBuilder>, core::KeyImportBuilderError> create_import_rsa_public_key_builder()
      override;
  std::expected<core::Boxed<core::KeyImportBuilder>, core::KeyImportBuilderError> create_import_ec_private_key_builder()
      override;
  std::expected<core::Boxed<core::KeyImportBuilder>, core::KeyImportBuilderError> create_import_ec_public_key_builder()
      override;

  // CreateSymmetricKeyBuilder
  std::expected<core::Boxed<core::SymmetricKeyBuilder>, core::CommonProviderError> create_des3_key_builder() override;
  // Takes the users to share with up front, unlike `create_des3_key_builder`, which has no such
  // parameter.
  std::expected<core::Boxed<core::SymmetricKeyBuilder>, core::CommonProviderError> create_aes_key_builder(
      core::ShareUsers share_with_users) override;
  std::expected<core::Boxed<core::SymmetricKeyBuilder>, core::CommonProviderError> create_generic_secret_key_builder(
      core::ShareUsers share_with_users) override;

  // GenerateKeyPairBuilder
  std::expected<core::Boxed<core::KeyPairBuilder>, core::GenerateKeyPairBuilderError> generate_rsa_key_pair_builder(
      core::ShareUsers share_with_users) override;
  std::expected<core::Boxed<core::KeyPairBuilder>, core::GenerateKeyPairBuilderError> generate_ec_key_pair_builder(
      core::ShareUsers share_with_users) override;

  // EcdhDeriveKeyBuilder
  std::expected<core::Boxed<core::EcdhKeyDerivationBuilder>, core::CommonProviderError> ecdh_derive_aes_key_builder()
      override;
  // The three derivations differ in the kind of key to be produced, yet return the same builder
  // type. `CommonProviderError` is also what the symmetric key builders and the SP 800-108 ones
  // report.
  std::expected<core::Boxed<core::EcdhKeyDerivationBuilder>, core::CommonProviderError>
  ecdh_derive_generic_secret_key_builder() override;
  std::expected<core::Boxed<core::EcdhKeyDerivationBuilder>, core::CommonProviderError> ecdh_derive_des3_key_builder()
      override;

  // Sp800_108DeriveKeyBuilder
  std::expected<core::Boxed<core::Sp800_108KeyDerivationBuilder>, core::CommonProviderError>
  sp800_108_derive_aes_key_builder() override;
  std::expected<core::Boxed<core::Sp800_108KeyDerivationBuilder>, core::CommonProviderError>
  sp800_108_derive_generic_secret_key_builder() override;
  std::expected<core::Boxed<core::Sp800_108KeyDerivationBuilder>, core::CommonProviderError>
  sp800_108_derive_des3_key_builder() override;

  // DeleteObject
  core::AsyncResult<void, core::DeleteObjectError> delete_key(const core::Key& key) override;

  // KeyUtility
  core::AsyncResult<void, core::PersistKeyError> persist_key(core::Key& key) override;

  // KeyExport
  core::AsyncResult<std::optional<support::SecretVec>, core::PrivateKeyExportError> extract_private_key_bytes(
      const core::Key& key) override;
  // Always yields a `RawPrivateKey` on success, whereas `extract_private_key_bytes` may succeed
  // with an empty optional. The error types differ too, so the two calls need separate handling.
  core::AsyncResult<core::RawPrivateKey, core::RawKeyExportFormatError> extract_private_key_bytes_format(
      const core::Key& key) override;

  // EcPointMultiplication
  core::AsyncResult<core::EcPoint, core::ec_point_multiplication::EcPointMultiplicationError> ec_point_multiply(
      const core::Key& key, core::EcPointMultiplyParams params) override;

  // ExtractMaskedKey
  core::AsyncResult<core::Bytes, core::ExtractMaskedKeyError> extract_masked_key(const core::Key& key,
                                                                                 bool skip_coverage_check) override;

  // InsertMaskedKey
  core::AsyncResult<void, core::InsertMaskedKeyError> insert_masked_key(core::Bytes key_reference,
                                                                        core::Bytes masked_object) override;

  // CertificateOperations
  core::AsyncResult<core::BoxedCertificate, core::CreateCertificateError> create_certificate(
      std::vector<core::Attribute> attributes) override;
  core::AsyncResult<core::CertificateIterator, core::FindCertificatesError> find_certificates(
      std::vector<core::Attribute> attributes) override;
  // Takes the certificate by value, while the attribute methods below borrow it by const
  // reference; the caller passes the handle itself into the operation that ends the certificate.
  core::AsyncResult<void, core::DestroyCertificateError> destroy_certificate(
      core::BoxedCertificate certificate) override;
  core::AsyncResult<std::vector<core::AttributeValue>, core::GetCertificateAttributesError>
  get_certificate_attribute_values(const core::Certificate& certificate,
                                   std::vector<core::AttributeKind> kinds) override;
  core::AsyncResult<std::vector<core::AttributeValue>, core::GetAllCertificateAttributesError>
  get_all_certificate_attribute_values(const core::Certificate& certificate) override;
  // Accepts several attributes in one call, where `set_key_attribute` takes one. The single result
  // covers the whole list, so it can't say which attribute a failure concerns unless the error
  // value does.
  core::AsyncResult<void, core::SetCertificateAttributesError> set_certificate_attribute(
      const core::Certificate& certificate, std::vector<core::Attribute> attributes) override;

  // FindKeys
  std::expected<std::unique_ptr<core::FindKeysBuilder>, core::FindKeysBuilderError> create_find_keys_builder() override;
  // Returns one key and no optional, so finding no match has to be reported through
  // `FindKeysError` rather than as an empty success.
  core::AsyncResult<core::BoxedKey, core::FindKeysError> find_key_by_reference(core::Bytes key_reference) override;
  core::AsyncResult<core::BoxedKey, core::FindKeysError> find_key_by_private_number(core::Bytes private_number,
                                                                                    std::uint8_t key_kind) override;

  // KeyInformation
  core::AsyncResult<std::vector<core::ClusterKeyInfo>, core::GetKeyInfoError> get_keys_info(
      std::vector<std::reference_wrapper<const core::Key>> keys) override;

  // GetAllAttributes
  core::AsyncResult<std::vector<core::ClusterAttribute>, core::GetObjectAttributesError> get_all_attributes(
      const core::Key& key) override;
  // Has the signature of `get_all_attributes`, so the two can be exchanged without a compile error
  // and have to be told apart by name.
  core::AsyncResult<std::vector<core::ClusterAttribute>, core::GetObjectAttributesError> get_all_attributes_weak(
      const core::Key& key) override;

  // AesWrapUnwrap
  std::expected<std::unique_ptr<core::WrapKeyContext>, core::CreateAesWrapKeyContextError>
  create_aes_no_padding_wrap_key_context(std::optional<core::Bytes> iv) override;
  // An absent `iv` is allowed, and an override has to keep it distinct from an `iv` that is
  // present but has no bytes. All three AES paddings return the same context type, so the padding
  // is fixed by the method chosen here.
  std::expected<std::unique_ptr<core::WrapKeyContext>, core::CreateAesWrapKeyContextError>
  create_aes_pkcs5_padding_wrap_key_context(std::optional<core::Bytes> iv) override;
  std::expected<std::unique_ptr<core::WrapKeyContext>, core::CreateAesWrapKeyContextError>
  create_aes_zero_padding_wrap_key_context(std::optional<core::Bytes> iv) override;
  std::expected<std::unique_ptr<core::AesNoPaddingUnwrapKeyBuilder>, core::UnwrapKeyBuilderError>
  create_aes_no_padding_unwrap_key_builder(core::KeyType key_type, core::ObjectClass object_class,
                                           core::ShareUsers share_with_users) override;
  // Each padding has its own unwrap builder type, though the wrap side shares one. A builder for
  // one padding therefore can't be passed where another is expected, but the caller still has to
  // pick the padding the key was wrapped with.
  std::expected<std::unique_ptr<core::AesPkcs5PaddingUnwrapKeyBuilder>, core::UnwrapKeyBuilderError>
  create_aes_pkcs5_padding_unwrap_key_builder(core::KeyType key_type, core::ObjectClass object_class,
                                              core::ShareUsers share_with_users) override;
  std::expected<std::unique_ptr<core::AesZeroPaddingUnwrapKeyBuilder>, core::UnwrapKeyBuilderError>
  create_aes_zero_padding_unwrap_key_builder(core::KeyType key_type, core::ObjectClass object_class,
                                             core::ShareUsers share_with_users) override;

  // RsaAesWrapUnwrap
  std::expected<std::unique_ptr<core::WrapKeyContext>, core::CreateRsaAesWrapKeyContextError>
  create_rsa_aes_wrap_key_context(core::RsaAesParams params) override;
  std::expected<std::unique_ptr<core::RsaAesUnwrapKeyBuilder>, core::UnwrapKeyBuilderError>
  create_rsa_aes_unwrap_key_builder(core::KeyType key_type, core::ObjectClass object_class,
                                    core::ShareUsers share_with_users) override;

  // RsaPkcsOaepWrapUnwrap
  std::expected<std::unique_ptr<core::WrapKeyContext>, core::CreateRsaAesWrapKeyContextError>
  create_rsa_pcks_oaep_wrap_context(std::uint8_t hash, std::uint8_t mgf_hash) override;
  // Reports `UnwrapKeyBuilderError`, while its wrap counterpart,
  // `create_rsa_pcks_oaep_wrap_context`, reports the error type of the RSA-AES wrap context. The
  // hashes are given only on the wrap side here, so for unwrapping they have to be supplied later.
  std::expected<std::unique_ptr<core::RsaPkcsOaepUnwrapKeyBuilder>, core::UnwrapKeyBuilderError>
  create_rsa_pkcs_oaep_unwrap_key_builder(core::KeyType key_type, core::ObjectClass object_class,
                                          core::ShareUsers share_with_users) override;

  // RsaPkcsWrapUnwrap
  std::unique_ptr<core::WrapKeyContext> create_rsa_pkcs_wrap_key_context() override;
  // This side can report a failure, but `create_rsa_pkcs_wrap_key_context` returns a bare
  // `unique_ptr` with no error beside it, so code that handles both can't treat them alike.
  std::expected<std::unique_ptr<core::RsaPkcsUnwrapKeyBuilder>, core::UnwrapKeyBuilderError>
  create_rsa_pkcs_unwrap_key_builder(core::KeyType key_type, core::ObjectClass object_class,
                                     core::ShareUsers share_with_users) override;

  // WrapKey
  core::AsyncResult<core::Bytes, core::WrapKeyError> wrap_key_aes_no_pad(const core::Key& wrapping_key,
                                                                         const core::Key& key,
                                                                         std::optional<core::Bytes> iv,
                                                                         core::OptionalApproval approval1,
                                                                         core::OptionalApproval approval2) override;
  // Wraps in a single call and returns the wrapped bytes, without a context object in between.
  // `wrapping_key` comes first and `key`, the one being wrapped, second; both are `const
  // core::Key&`, so a swap compiles.
  core::AsyncResult<core::Bytes, core::WrapKeyError> wrap_key_aes_zero_pad(const core::Key& wrapping_key,
                                                                           const core::Key& key,
                                                                           std::optional<core::Bytes> iv,
                                                                           core::OptionalApproval approval1,
                                                                           core::OptionalApproval approval2) override;
  core::AsyncResult<core::Bytes, core::WrapKeyError> wrap_key_aes_pkcs5_pad(const core::Key& wrapping_key,
                                                                            const core::Key& key,
                                                                            std::optional<core::Bytes> iv,
                                                                            core::OptionalApproval approval1,
                                                                            core::OptionalApproval approval2) override;
  // Bundles its settings in `RsaAesParams`, the same type that `create_rsa_aes_wrap_key_context`
  // takes, so one value can describe both routes.
  core::AsyncResult<core::Bytes, core::WrapKeyError> wrap_key_rsa_aes(const core::Key& wrapping_key,
                                                                      const core::Key& key, core::RsaAesParams params,
                                                                      core::OptionalApproval approval1,
                                                                      core::OptionalApproval approval2) override;
  core::AsyncResult<core::Bytes, core::WrapKeyError> wrap_key_rsa_oaep(const core::Key& wrapping_key,
                                                                       const core::Key& key, std::uint8_t hash,
                                                                       std::uint8_t mgf_hash,
                                                                       core::OptionalApproval approval1,
                                                                       core::OptionalApproval approval2) override;
  // Needs neither an iv nor hash settings, but still takes two approvals, as the other one-call
  // wraps do. Both have the same type, so their order is the only thing that tells them apart.
  core::AsyncResult<core::Bytes, core::WrapKeyError> wrap_key_rsa_pkcs_pad(const core::Key& wrapping_key,
                                                                           const core::Key& key,
                                                                           core::OptionalApproval approval1,
                                                                           core::OptionalApproval approval2) override;
};

}  // namespace quillon::provider
