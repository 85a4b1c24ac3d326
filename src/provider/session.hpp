#pragma once
// `TavrinSession`: the client-side session every operation of the cluster
// runs on. It sends nothing when opened and owns no HSM session: it holds a
// weak link to what opened it (the cluster's provider connection, seen here
// as a `SessionHost`), its id and type, and the quorum approvals last
// granted to it. Login is cluster-wide: it lives in the host's last-login
// record, and every session of the host works under it.
//
// This file holds the session's own small operations, the connection list
// of cluster-wide operations and the authentication operations; user
// administration is in user_management.cpp.

#include "core/error_cases.hpp"
#include "core/feature.hpp"
#include "core/quorum_approval.hpp"
#include "core/quorum_errors.hpp"
#include "core/session/admin_families.hpp"
#include "core/session/provider_records.hpp"
#include "core/session/session.hpp"
#include "core/session/session_info.hpp"
#include "core/session_object_errors.hpp"
#include "core/user.hpp"
#include "error/inner_error.hpp"
#include "link/retry.hpp"
#include "provider/login.hpp"
#include "provider/session_id.hpp"
#include "provider/update_hsm_connection_state.hpp"
#include "support/openssl/rsa_public_key.hpp"

#include <boost/asio/awaitable.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

namespace quillon::config {
struct Options;
}  // namespace quillon::config

namespace quillon::provider {

class HsmConnection;
class KeyHost;
class KeySession;
class TavrinSession;

inline constexpr std::string_view kSessionTarget = "quillon_provider::qv1::session";

// The quorum service of user administration.
inline constexpr std::uint8_t kServiceUserManagement = 3;

// Why a session operation found no HSM connection to use.
enum class GetHsmConnectionErrorKind : std::uint8_t { ProviderDisconnected, HsmDisconnected, NoMatchingHsmFound };
inline constexpr auto kGetHsmConnectionErrorTable = std::to_array<core::ErrorCase>({
    {"ProviderDisconnected", "Underlying connection to provider was lost", true, false},
    {"HsmDisconnected", "Underlying connection to HSM was lost", true, false},
    {"NoMatchingHsmFound", "No HSM matching the specified criteria was found", true, false},
});
class GetHsmConnectionError : public core::TableError<GetHsmConnectionErrorKind, kGetHsmConnectionErrorTable> {
 public:
  static constexpr GetHsmConnectionErrorKind ProviderDisconnected = GetHsmConnectionErrorKind::ProviderDisconnected;
  static constexpr GetHsmConnectionErrorKind HsmDisconnected = GetHsmConnectionErrorKind::HsmDisconnected;
  static constexpr GetHsmConnectionErrorKind NoMatchingHsmFound = GetHsmConnectionErrorKind::NoMatchingHsmFound;
  using TableError::TableError;
};

// A session's state for `get_session_info`, from its type and the user type
// of the cluster's last login (none: nobody logged in).
std::expected<std::uint8_t, core::SessionInfoError> session_state(core::SessionType type,
                                                                  std::optional<wire::UserType> logged_in);

// What the cluster's provider connection offers its sessions.
class SessionHost {
 public:
  virtual ~SessionHost() = default;
  // The usable connections in pool order, after the connection choice's
  // waits; empty when none turned up. Never fails.
  virtual boost::asio::awaitable<std::vector<std::shared_ptr<HsmConnection>>> get_hsm_connections() = 0;
  // The balancer's choice among `candidates`; none for an empty list.
  virtual boost::asio::awaitable<std::shared_ptr<HsmConnection>> get_hsm_connection(
      std::vector<std::shared_ptr<HsmConnection>> candidates) = 0;
  // The features the cluster allows, copied.
  virtual std::unordered_set<core::Feature> allowed_features() const = 0;
  // The configuration's leave to use the HSMs' certificate store, fixed
  // when the provider connection was made.
  virtual bool certificate_storage_enabled() const { return false; }
  // A copy of the cluster's retry strategy; none when it has none.
  virtual std::unique_ptr<link::Retry> retry_strategy() const = 0;
  virtual std::shared_ptr<LastLoginRecord> last_login_record() const = 0;
  // The pool's clean-up, for connections a login takes to `Disconnected`.
  virtual StateUpdater state_updater() const = 0;
  // Forgets a closed session (the first live entry equal to it).
  virtual boost::asio::awaitable<void> remove_provider_session(std::shared_ptr<TavrinSession> session) = 0;
  // `self` (this host) as the host of its sessions' keys, none when it is not
  // one. Every signature's session asks, so a host that knows it is one says
  // so without the cast the default makes.
  virtual std::shared_ptr<KeyHost> as_key_host(const std::shared_ptr<SessionHost>& self);
  // The cluster options key operations read once per operation. No member
  // has a default of its own: `of` takes each from its option's row in
  // config/option_keys.hpp, so each default is written once.
  struct KeyOperationOptions {
    // Probe a key while setting up its operation, so an unusable key fails
    // the call itself.
    bool validate_key_at_init;
    // Sign with ECDSA even when the digest is weaker than the key.
    bool enable_ecdsa_with_weak_hash;
    // Triple-DES requests name their key in the extended header, and a key
    // at its usage limit is recreated and the request tried again.
    bool triple_des_key_reuse;
    // The pause after a triple-DES key was found at its usage limit: no
    // option of the file, `kTripleDesRetryPause`.
    std::chrono::milliseconds triple_des_retry_pause;
    // The configuration's leave to derive ECDH keys without the HSM's KDF.
    bool ecdh_without_kdf;
    bool ecdh_digest_kdf;

    // The options a cluster's "options" give, each absent one its row's
    // default; the weak-hash leave, whose row has none, is then what the
    // cluster allows.
    static KeyOperationOptions of(const config::Options& options, bool cluster_allows_weak_hash);
  };
  static constexpr std::chrono::milliseconds kTripleDesRetryPause{50};
  // By default those of a cluster without options that allows no weak hash.
  virtual KeyOperationOptions key_operation_options() const;

  // Every connection of the pool, usable or not, in pool order (a logout
  // reconnects them all). By default the usable ones.
  virtual boost::asio::awaitable<std::vector<std::shared_ptr<HsmConnection>>> all_hsm_connections();
  // The sessions opened on the host that still exist, in opening order.
  virtual boost::asio::awaitable<std::vector<std::shared_ptr<TavrinSession>>> open_sessions();
  // The password of a freshly initialised cluster's initial officer, a
  // setting whose default is `kDefaultInitialAdminPassword`.
  virtual support::SecretString initial_admin_password() const;
};

inline constexpr std::string_view kDefaultInitialAdminPassword = "password";

// A session's part in the clean-up of a connection that went away: the
// session, if it still exists, lets go of its keys on that connection's HSM.
// The provider connection runs it for every open session at once.
boost::asio::awaitable<void> clean_up_session_for_hsm_connection(std::weak_ptr<TavrinSession> session,
                                                                 std::shared_ptr<HsmConnection> connection);

// Every operation of `core::Session` is overridden here, so an operation
// left out is a compile error.
class TavrinSession final : public core::Session {
 public:
  // The host is held weakly; nothing is sent.
  static std::shared_ptr<TavrinSession> create(std::weak_ptr<SessionHost> host, ProviderSessionId id,
                                               core::SessionType type);

  // The session as the type it was created as; hides the base's, which
  // answers with the `core::Session` interface.
  std::shared_ptr<TavrinSession> shared_from_this() {
    return std::static_pointer_cast<TavrinSession>(core::Session::shared_from_this());
  }

  ProviderSessionId session_id() const { return session_id_; }
  // The session's key state: its keys' host and the session keys it made.
  const std::shared_ptr<KeySession>& key_session() const { return keys_; }
  core::SessionType session_type() const override { return session_type_; }
  // "ReadWrite(TavrinSessionInternal { ... })".
  std::string debug_string() const override;
  // "Session id: 7".
  std::string to_string() const { return "Session id: " + session_id_.to_string(); }
  friend bool operator==(const TavrinSession& a, const TavrinSession& b) {
    return a.session_type_ == b.session_type_ && a.session_id_ == b.session_id_;
  }

  // --- shared by every operation ------------------------------------------

  std::expected<std::shared_ptr<SessionHost>, GetHsmConnectionError> provider_connection_arc() const;
  // Every usable connection; empty is a success.
  boost::asio::awaitable<std::expected<std::vector<std::shared_ptr<HsmConnection>>, GetHsmConnectionError>>
  get_hsm_connections();
  // One usable connection, the balancer's choice, for a request any HSM serves.
  boost::asio::awaitable<std::expected<std::shared_ptr<HsmConnection>, GetHsmConnectionError>> get_hsm_connection();

  // Success when the cluster allows `feature`; else the caller's error made
  // from `OperationNotImplemented` naming `operation` (or from the lost
  // provider connection). Sends nothing.
  template <class E>
  std::expected<void, E> validate_feature(core::Feature feature, std::string_view operation) const {
    auto host = provider_connection_arc();
    if (!host) return std::unexpected(E(host.error()));
    if ((*host)->allowed_features().contains(feature)) return {};
    return std::unexpected(
        E(core::CommonProviderError(core::CommonProviderError::OperationNotImplemented{std::string(operation)})));
  }
  // The session's own copy of the cluster's retry strategy, made when it was
  // opened; none when the cluster has none.
  const link::Retry* retry_strategy() const { return retry_strategy_.get(); }

  std::optional<core::QuorumApproval> get_last_approved_token(std::uint8_t service) const;
  void set_last_approved_token(std::uint8_t service, core::QuorumApproval approval);
  void clear_last_approved_token(std::uint8_t service);

  // The quorum M value of a service as every usable HSM reports it.
  boost::asio::awaitable<std::expected<std::uint8_t, core::ListQuorumValuesError>> get_quorum_m_value(
      std::uint8_t service);

  // --- quorum tokens, M values and time-outs (admin/quorum_*.cpp) ----------

  // Approves on every usable HSM; on success remembers the approval under
  // the service of its first token.
  core::AsyncResult<void, core::ApproveQuorumTokenError> approve_quorum_token(core::QuorumApproval approval) override;
  // Deletes on every HSM the token it issued out of `token_data`; `all` yes
  // deletes every token (an Admin's right), absent goes with the token.
  boost::asio::awaitable<std::expected<void, core::DeleteTokensError>> delete_quorum_tokens(
      std::optional<bool> all, std::optional<core::Bytes> token_data);
  // The tokens of every approval given, joined, with no mode.
  core::AsyncResult<void, core::DeleteTokensError> delete_tokens(std::uint8_t service,
                                                                 std::vector<core::Bytes> tokens) override;
  core::AsyncResult<void, core::SetQuorumValueError> set_quorum_value(core::QuorumValueSetting setting,
                                                                      core::OptionalApproval approval) override;
  core::AsyncResult<void, core::SetTokenTimeoutError> set_timeout(core::TokenTimeoutSetting setting) override;
  core::AsyncResult<core::TokenTimeouts, core::ListTokenTimeoutsError> list_timeouts() override;
  // Every HSM's tokens, page by page, merged by owner, key and service.
  core::AsyncResult<std::vector<core::Token>, core::ListTokensError> list_tokens() override;
  // The M values of the management services, each agreed by every HSM.
  core::AsyncResult<core::QuorumValues, core::ListQuorumValuesError> list_quorum_values() override;
  // Every HSM issues one token for the service (a key service names its
  // key); the tokens joined in connection order (admin/token_generation.cpp).
  core::AsyncResult<core::Bytes, core::GenerateTokenError> generate_quorum_token(std::uint8_t service,
                                                                                 const core::Key* key) override;
  // Registers the logged-in user's quorum key on every HSM.
  core::AsyncResult<void, core::ModifyUserError> register_public_key(core::Bytes pem,
                                                                     core::SignedQuorumToken token) override;
  // Shares a persistent key with a user on every HSM, or takes the share back
  // (admin/key_sharing.cpp).
  core::AsyncResult<void, core::ShareKeyError> share_key(const core::Key& key, std::string username, core::Role role,
                                                         core::ShareOperation operation,
                                                         core::OptionalApproval approval) override;

  // --- policies and mTLS trust anchors (admin/policies.cpp, admin/trust_anchors.cpp)

  core::AsyncResult<void, core::SetPolicyError> set_policy(core::Policy policy, bool value,
                                                           core::OptionalApproval approval) override;
  // Only the kind of `policy` is read.
  core::AsyncResult<core::ClusterPolicy, core::GetPolicyError> get_policy(core::Policy policy, bool value) override;
  core::AsyncResult<core::MtlsTrustAnchor, core::RegisterMtlsTrustAnchorError> register_mtls_trust_anchor(
      core::Bytes certificate, core::OptionalApproval approval) override;
  core::AsyncResult<void, core::DeregisterMtlsTrustAnchorError> deregister_mtls_trust_anchor(
      core::TrustAnchorInputData trust_anchor, core::OptionalApproval approval) override;
  core::AsyncResult<std::vector<core::MtlsTrustAnchor>, core::ListMtlsTrustAnchorsError> list_mtls_trust_anchors()
      override;
  core::AsyncResult<core::ClusterPolicy, core::GetPolicyError> get_mtls_enforcement(std::uint8_t kind,
                                                                                    std::uint8_t value) override;
  core::AsyncResult<void, core::SetPolicyError> set_mtls_enforcement(std::uint8_t kind, std::uint8_t value,
                                                                     core::OptionalApproval approval) override;

  // --- the session itself ---------------------------------------------------

  core::Async<core::SessionInfo> get_session_info() override;
  // Forgets the session in its provider connection; the session stays usable
  // by whoever still holds it.
  core::AsyncResult<void, core::CloseSessionError> close_session() override;

  // --- the certificate store, one HSM per call (cert_store_ops.cpp,
  // cert_store_object_ops.cpp) ----------------------------------------------

  core::AsyncResult<core::BoxedCertificate, core::CreateCertificateError> create_certificate(
      std::vector<core::Attribute> attributes) override;
  // Marked truncated when the store still had pages at the search's limit.
  core::AsyncResult<core::CertificateIterator, core::FindCertificatesError> find_certificates(
      std::vector<core::Attribute> attributes) override;
  core::AsyncResult<void, core::DestroyCertificateError> destroy_certificate(
      core::BoxedCertificate certificate) override;
  core::AsyncResult<std::vector<core::AttributeValue>, core::GetCertificateAttributesError>
  get_certificate_attribute_values(const core::Certificate& certificate,
                                   std::vector<core::AttributeKind> kinds) override;
  core::AsyncResult<std::vector<core::AttributeValue>, core::GetAllCertificateAttributesError>
  get_all_certificate_attribute_values(const core::Certificate& certificate) override;
  core::AsyncResult<void, core::SetCertificateAttributesError> set_certificate_attribute(
      const core::Certificate& certificate, std::vector<core::Attribute> attributes) override;

  // --- keys (session_keys.cpp) ---------------------------------------------

  core::AsyncResult<core::BoxedKey, core::FindKeysError> find_key_by_reference(core::Bytes key_reference) override;
  core::AsyncResult<core::BoxedKey, core::FindKeysError> find_key_by_private_number(core::Bytes private_number,
                                                                                    std::uint8_t key_kind) override;
  core::AsyncResult<void, core::DeleteObjectError> delete_key(const core::Key& key) override;
  // Erased rather than tombstoned (keys/key_deletion.hpp): a tombstone keeps
  // the key's number taken on its HSMs, and the keys the others later give
  // that number could not be copied there.
  core::AsyncResult<void, core::DeleteObjectError> delete_unclaimed_key(const core::Key& key) override;
  // A search builder over every HSM of the cluster, as the logged-in user.
  std::expected<std::unique_ptr<core::FindKeysBuilder>, core::FindKeysBuilderError> create_find_keys_builder() override;
  core::AsyncResult<std::vector<core::ClusterKeyInfo>, core::GetKeyInfoError> get_keys_info(
      std::vector<std::reference_wrapper<const core::Key>> keys) override;
  core::AsyncResult<std::vector<core::ClusterAttribute>, core::GetObjectAttributesError> get_all_attributes(
      const core::Key& key) override;
  // As one HSM that holds the key answers: nothing is marked inconsistent.
  core::AsyncResult<std::vector<core::ClusterAttribute>, core::GetObjectAttributesError> get_all_attributes_weak(
      const core::Key& key) override;
  // Every usable HSM asked for the half it holds under the key's handle; the
  // bound key is used only where it matched (keys/key_binding.hpp).
  core::AsyncResult<core::BoundKey, core::GetObjectAttributesError> bind_public_half(const core::Key& key,
                                                                                     core::PublicHalf half) override;
  // The HSM whose signature with a bound key did not verify left out of its
  // holders (keys/key_binding.hpp).
  core::Async<core::UnverifiedSigner> drop_unverified_signer(const core::Key& key) override;
  // `Token` true makes the key persistent (`persist_key`).
  core::AsyncResult<void, core::SetKeyAttributesError> set_key_attribute(const core::Key& key,
                                                                         core::Attribute attribute) override;
  core::AsyncResult<void, core::SetKeyAttributesError> set_key_attribute_by_reference(
      core::ByteView key_reference, core::Attribute attribute, core::OptionalApproval approval) override;

  // --- moving keys (session_key_transfer.cpp) -------------------------------

  core::AsyncResult<void, core::PersistKeyError> persist_key(core::Key& key) override;
  core::AsyncResult<core::Bytes, core::ExtractMaskedKeyError> extract_masked_key(const core::Key& key,
                                                                                 bool skip_coverage_check) override;
  core::AsyncResult<void, core::InsertMaskedKeyError> insert_masked_key(core::Bytes key_reference,
                                                                        core::Bytes masked_object) override;
  std::expected<std::unique_ptr<core::GetAttributesBuilder>, core::CreateGetAttributesBuilderError>
  build_get_attribute_collection_builder(const core::Key& key) override;
  core::AsyncResult<core::Bytes, core::GetReferenceFileError> get_reference_file(const core::Key& key,
                                                                                 std::uint64_t length) override;

  // --- making keys (operations/key_generation.cpp) -------------------------

  std::expected<core::Boxed<core::KeyPairBuilder>, core::GenerateKeyPairBuilderError> generate_rsa_key_pair_builder(
      core::ShareUsers share_with_users) override;
  std::expected<core::Boxed<core::KeyPairBuilder>, core::GenerateKeyPairBuilderError> generate_ec_key_pair_builder(
      core::ShareUsers share_with_users) override;
  // operations/symmetric_key_generation.cpp
  std::expected<core::Boxed<core::SymmetricKeyBuilder>, core::CommonProviderError> create_des3_key_builder() override;
  std::expected<core::Boxed<core::SymmetricKeyBuilder>, core::CommonProviderError> create_aes_key_builder(
      core::ShareUsers share_with_users) override;
  std::expected<core::Boxed<core::SymmetricKeyBuilder>, core::CommonProviderError> create_generic_secret_key_builder(
      core::ShareUsers share_with_users) override;

  // --- importing keys (operations/key_import.cpp) ---------------------------

  std::expected<core::Boxed<core::KeyImportBuilder>, core::KeyImportBuilderError> create_import_aes_key_builder()
      override;
  std::expected<core::Boxed<core::KeyImportBuilder>, core::KeyImportBuilderError> create_import_triple_des_key_builder()
      override;
  std::expected<core::Boxed<core::KeyImportBuilder>, core::KeyImportBuilderError>
  create_import_generic_secret_key_builder() override;
  std::expected<core::Boxed<core::KeyImportBuilder>, core::KeyImportBuilderError>
  create_import_rsa_private_key_builder() override;
  std::expected<core::Boxed<core::KeyImportBuilder>, core::KeyImportBuilderError> create_import_rsa_public_key_builder()
      override;
  std::expected<core::Boxed<core::KeyImportBuilder>, core::KeyImportBuilderError> create_import_ec_private_key_builder()
      override;
  std::expected<core::Boxed<core::KeyImportBuilder>, core::KeyImportBuilderError> create_import_ec_public_key_builder()
      override;
  // --- unwrapping keys (operations/aes_unwrap.cpp, aes_cbc_unwrap.cpp, aes_gcm_unwrap.cpp)
  std::expected<std::unique_ptr<core::AesNoPaddingUnwrapKeyBuilder>, core::UnwrapKeyBuilderError>
  create_aes_no_padding_unwrap_key_builder(core::KeyType key_type, core::ObjectClass object_class,
                                           core::ShareUsers share_with_users) override;
  std::expected<std::unique_ptr<core::AesPkcs5PaddingUnwrapKeyBuilder>, core::UnwrapKeyBuilderError>
  create_aes_pkcs5_padding_unwrap_key_builder(core::KeyType key_type, core::ObjectClass object_class,
                                              core::ShareUsers share_with_users) override;
  std::expected<std::unique_ptr<core::AesZeroPaddingUnwrapKeyBuilder>, core::UnwrapKeyBuilderError>
  create_aes_zero_padding_unwrap_key_builder(core::KeyType key_type, core::ObjectClass object_class,
                                             core::ShareUsers share_with_users) override;
  std::expected<std::unique_ptr<core::AesCbcUnwrapKeyBuilder>, core::UnwrapKeyBuilderError>
  create_aes_cbc_no_padding_unwrap_key_builder(core::KeyType key_type, core::ObjectClass object_class,
                                               core::ShareUsers share_with_users) override;
  std::expected<std::unique_ptr<core::AesGcmUnwrapKeyBuilder>, core::UnwrapKeyBuilderError>
  create_aes_gcm_unwrap_key_builder(core::KeyType key_type, core::ObjectClass object_class,
                                    core::ShareUsers share_with_users) override;
  // --- deriving keys (operations/sp800_108_derivation.cpp, ecdh_derivation.cpp,
  // ec_point_multiplication.cpp)
  std::expected<core::Boxed<core::Sp800_108KeyDerivationBuilder>, core::CommonProviderError>
  sp800_108_derive_aes_key_builder() override;
  std::expected<core::Boxed<core::Sp800_108KeyDerivationBuilder>, core::CommonProviderError>
  sp800_108_derive_generic_secret_key_builder() override;
  std::expected<core::Boxed<core::Sp800_108KeyDerivationBuilder>, core::CommonProviderError>
  sp800_108_derive_des3_key_builder() override;
  std::expected<core::Boxed<core::EcdhKeyDerivationBuilder>, core::CommonProviderError> ecdh_derive_aes_key_builder()
      override;
  std::expected<core::Boxed<core::EcdhKeyDerivationBuilder>, core::CommonProviderError>
  ecdh_derive_generic_secret_key_builder() override;
  std::expected<core::Boxed<core::EcdhKeyDerivationBuilder>, core::CommonProviderError> ecdh_derive_des3_key_builder()
      override;
  core::AsyncResult<core::EcPoint, core::ec_point_multiplication::EcPointMultiplicationError> ec_point_multiply(
      const core::Key& key, core::EcPointMultiplyParams params) override;

  // --- signing, MACs, digests and random bytes (operations/*_ops.cpp) ------

  core::AsyncResult<core::EcdsaSignVerify::SignStreams, core::EcdsaSignVerify::Error> ecdsa_sign_with_no_digest(
      const core::Key& key, core::OptionalApproval approval) override;
  core::AsyncResult<core::EcdsaSignVerify::SignStreams, core::EcdsaSignVerify::Error> ecdsa_sign_with_digest(
      const core::Key& key, core::DigestMechanism digest, core::OptionalApproval approval) override;
  using OneChunkEcdsaSignFailure = core::EcdsaSignVerify::OneChunkFailure;
  core::AsyncResult<core::BoxedEcdsaSignature, OneChunkEcdsaSignFailure> ecdsa_sign_one_chunk(
      const core::Key& key, core::Bytes digest) override;
  core::AsyncResult<core::EcdsaSignVerify::VerifyStreams, core::EcdsaSignVerify::Error> ecdsa_verify_with_no_digest(
      const core::Key& key) override;
  core::AsyncResult<core::EcdsaSignVerify::VerifyStreams, core::EcdsaSignVerify::Error> ecdsa_verify_with_digest(
      const core::Key& key, core::DigestMechanism digest) override;
  core::AsyncResult<core::Streams<core::Bytes, core::SignStatus<core::Bytes>, core::hmac::HmacSignStreamError>,
                    core::hmac::HmacSignOperationError>
  hmac_sign(const core::Key& key, std::uint8_t hash) override;
  core::AsyncResult<core::Streams<core::HmacVerifyInputData, core::VerifyStatus, core::hmac::HmacVerifyStreamError>,
                    core::hmac::HmacVerifyOperationError>
  hmac_verify(const core::Key& key, std::uint8_t hash) override;
  core::AsyncResult<core::Streams<core::Bytes, core::SignStatus<core::Bytes>, core::cmac::CmacSignStreamError>,
                    core::cmac::CmacSignOperationError>
  cmac_sign(const core::Key& key) override;
  core::AsyncResult<core::Streams<core::VerifyInputData, core::VerifyStatus, core::cmac::CmacVerifyStreamError>,
                    core::cmac::CmacVerifyOperationError>
  cmac_verify(const core::Key& key) override;
  core::AsyncResult<core::DigestStreams, core::digest::DigestError> create_digest(
      core::DigestMechanism mechanism) override;
  core::AsyncResult<core::Bytes, core::generate_random::RandomGenerationError> generate_random(
      std::size_t length) override;

  // --- RSA (operations/rsa_ops.cpp) -------------------------------------------
  core::AsyncResult<core::RsaPkcsSignVerify::SignStreams, core::RsaPkcsSignVerify::Error> rsa_pkcs_sign(
      const core::Key& key, std::optional<core::DigestMechanism> digest, core::OptionalApproval approval) override;
  core::AsyncResult<core::RsaPkcsSignVerify::VerifyStreams, core::RsaPkcsSignVerify::Error> rsa_pkcs_verify(
      const core::Key& key, std::optional<core::DigestMechanism> digest) override;
  using OneChunkSignFailure = core::RsaPkcsSignVerify::OneChunkFailure;
  core::AsyncResult<core::Bytes, OneChunkSignFailure> rsa_pkcs_sign_one_chunk(const core::Key& key,
                                                                              core::Bytes data) override;
  core::AsyncResult<core::RsaNoPaddingSignVerify::SignStreams, core::RsaNoPaddingSignVerify::Error> rsa_no_padding_sign(
      const core::Key& key) override;
  core::AsyncResult<core::RsaNoPaddingSignVerify::SignStreams, core::RsaNoPaddingSignVerify::Error>
  rsa_no_padding_sign_checked(const core::Key& key, core::Bytes check) override;
  using OneChunkRawSignFailure = core::RsaNoPaddingSignVerify::OneChunkFailure;
  core::AsyncResult<core::Bytes, OneChunkRawSignFailure> rsa_no_padding_sign_one_chunk(const core::Key& key,
                                                                                       core::Bytes data) override;
  core::AsyncResult<core::RsaNoPaddingSignVerify::VerifyStreams, core::RsaNoPaddingSignVerify::Error>
  rsa_no_padding_verify(const core::Key& key) override;
  core::AsyncResult<core::RsaNoPaddingEncryptDecrypt::EncryptStreams, core::RsaNoPaddingEncryptDecrypt::Error>
  rsa_no_padding_public_key_encrypt(const core::Key& key) override;
  core::AsyncResult<core::RsaNoPaddingEncryptDecrypt::EncryptStreams, core::RsaNoPaddingEncryptDecrypt::Error>
  rsa_no_padding_public_key_encrypt_checked(const core::Key& key, core::Bytes check) override;
  core::AsyncResult<core::RsaNoPaddingEncryptDecrypt::DecryptStreams, core::RsaNoPaddingEncryptDecrypt::Error>
  rsa_no_padding_private_key_decrypt(const core::Key& key) override;
  core::AsyncResult<core::RsaPkcsEncryptDecrypt::CipherStreams, core::RsaPkcsEncryptDecrypt::Error> rsa_pkcs_encrypt(
      const core::Key& key) override;
  core::AsyncResult<core::RsaPkcsEncryptDecrypt::CipherStreams, core::RsaPkcsEncryptDecrypt::Error> rsa_pkcs_decrypt(
      const core::Key& key) override;
  core::AsyncResult<core::RsaPkcsOaepEncryptDecrypt::CipherStreams, core::RsaPkcsOaepEncryptDecrypt::Error>
  rsa_pkcs_oaep_encrypt(const core::Key& key, std::uint8_t hash, std::uint8_t mgf_hash) override;
  core::AsyncResult<core::RsaPkcsOaepEncryptDecrypt::CipherStreams, core::RsaPkcsOaepEncryptDecrypt::Error>
  rsa_pkcs_oaep_decrypt(const core::Key& key, std::uint8_t hash, std::uint8_t mgf_hash) override;
  core::AsyncResult<core::RsaPkcsPssSignVerify::SignStreams, core::RsaPkcsPssSignVerify::Error>
  rsa_pkcs_pss_sign_with_no_digest(const core::Key& key, std::uint64_t salt_length, std::uint8_t hash,
                                   core::OptionalApproval approval) override;
  core::AsyncResult<core::RsaPkcsPssSignVerify::VerifyStreams, core::RsaPkcsPssSignVerify::Error>
  rsa_pkcs_pss_verify_with_no_digest(const core::Key& key, std::uint64_t salt_length, std::uint8_t hash) override;
  core::AsyncResult<core::RsaPkcsPssSignVerify::SignStreams, core::RsaPkcsPssSignVerify::Error>
  rsa_pkcs_pss_sign_with_digest(const core::Key& key, std::uint64_t salt_length, std::uint8_t hash,
                                core::OptionalApproval approval) override;
  core::AsyncResult<core::RsaPkcsPssSignVerify::VerifyStreams, core::RsaPkcsPssSignVerify::Error>
  rsa_pkcs_pss_verify_with_digest(const core::Key& key, std::uint64_t salt_length, std::uint8_t hash) override;
  core::AsyncResult<
      core::Streams<core::Bytes, core::SignRecoverStatus, core::RsaPkcsSignRecoverVerifyRecover::StreamError>,
      core::RsaPkcsSignRecoverVerifyRecover::Error>
  rsa_pkcs_sign_recover(const core::Key& key) override;
  core::AsyncResult<
      core::Streams<core::Bytes, core::VerifyRecoverStatus, core::RsaPkcsSignRecoverVerifyRecover::StreamError>,
      core::RsaPkcsSignRecoverVerifyRecover::Error>
  rsa_pkcs_verify_recover(const core::Key& key) override;

  // --- RSA unwrap (operations/rsa_aes_unwrap.cpp, rsa_oaep_unwrap.cpp, rsa_pkcs_unwrap.cpp)

  std::expected<std::unique_ptr<core::RsaAesUnwrapKeyBuilder>, core::UnwrapKeyBuilderError>
  create_rsa_aes_unwrap_key_builder(core::KeyType key_type, core::ObjectClass object_class,
                                    core::ShareUsers share_with_users) override;
  std::expected<std::unique_ptr<core::RsaPkcsOaepUnwrapKeyBuilder>, core::UnwrapKeyBuilderError>
  create_rsa_pkcs_oaep_unwrap_key_builder(core::KeyType key_type, core::ObjectClass object_class,
                                          core::ShareUsers share_with_users) override;
  std::expected<std::unique_ptr<core::RsaPkcsUnwrapKeyBuilder>, core::UnwrapKeyBuilderError>
  create_rsa_pkcs_unwrap_key_builder(core::KeyType key_type, core::ObjectClass object_class,
                                     core::ShareUsers share_with_users) override;

  // --- block ciphers (operations/aes_block_ops.cpp, operations/des3_block_ops.cpp): every one opens
  // its context through operations/block_cipher_entry.hpp.

  using AesCbcResult = core::AsyncResult<core::AesCbc::Context, core::aes_cbc::OperationError>;
  using AesEcbResult = core::AsyncResult<core::AesEcb::Context, core::aes_ecb::OperationError>;
  using Des3CbcResult = core::AsyncResult<core::Des3Cbc::Context, core::des3_cbc::OperationError>;
  using Des3EcbResult = core::AsyncResult<core::Des3Ecb::Context, core::des3_ecb::OperationError>;
  using AesIv = std::array<std::uint8_t, 16>;
  using Des3Iv = std::array<std::uint8_t, 8>;
  AesCbcResult aes_cbc_encrypt(const core::Key& key, AesIv iv) override;
  AesCbcResult aes_cbc_pkcs7_encrypt(const core::Key& key, AesIv iv) override;
  AesCbcResult aes_cbc_decrypt(const core::Key& key, AesIv iv) override;
  AesCbcResult aes_cbc_pkcs7_decrypt(const core::Key& key, AesIv iv) override;
  AesEcbResult aes_ecb_encrypt(const core::Key& key) override;
  AesEcbResult aes_ecb_pkcs7_encrypt(const core::Key& key) override;
  AesEcbResult aes_ecb_decrypt(const core::Key& key) override;
  AesEcbResult aes_ecb_pkcs7_decrypt(const core::Key& key) override;
  Des3CbcResult des3_cbc_encrypt(const core::Key& key, Des3Iv iv) override;
  Des3CbcResult des3_cbc_pkcs7_encrypt(const core::Key& key, Des3Iv iv) override;
  Des3CbcResult des3_cbc_decrypt(const core::Key& key, Des3Iv iv) override;
  Des3CbcResult des3_cbc_pkcs7_decrypt(const core::Key& key, Des3Iv iv) override;
  Des3EcbResult des3_ecb_encrypt(const core::Key& key) override;
  Des3EcbResult des3_ecb_pkcs7_encrypt(const core::Key& key) override;
  Des3EcbResult des3_ecb_decrypt(const core::Key& key) override;
  Des3EcbResult des3_ecb_pkcs7_decrypt(const core::Key& key) override;

  // operations/aes_ctr_ops.cpp
  core::AsyncResult<core::AesCtr::CipherStreams, core::aes_ctr::OperationError> aes_ctr_encrypt(
      const core::Key& key, std::uint64_t counter_bits, core::ByteView initial_counter_block) override;
  core::AsyncResult<core::AesCtr::CipherStreams, core::aes_ctr::OperationError> aes_ctr_decrypt(
      const core::Key& key, std::uint64_t counter_bits, core::ByteView initial_counter_block) override;

  // operations/aes_gcm_ops.cpp
  core::AsyncResult<core::AesGcm::EncryptStreams, core::aes_gcm::OperationError> encrypt_aes_gcm(
      const core::Key& key, core::OptionalByteView iv, core::OptionalByteView aad,
      std::optional<std::uint64_t> tag_length_bits) override;
  core::AsyncResult<void, core::aes_gcm::OperationError> validate_encrypt_aes_gcm(
      const core::Key& key, core::OptionalByteView iv, std::optional<std::uint64_t> tag_length_bits) override;
  core::AsyncResult<void, core::aes_gcm::OperationError> validate_encrypt_quillon_aes_gcm(
      const core::Key& key, std::optional<std::uint64_t> tag_length_bits) override;
  core::AsyncResult<core::AesGcm::EncryptStreams, core::aes_gcm::OperationError> encrypt_quillon_aes_gcm(
      const core::Key& key, core::OptionalByteView aad, std::optional<std::uint64_t> tag_length_bits) override;
  core::AsyncResult<void, core::aes_gcm::OperationError> validate_decrypt_aes_gcm(
      const core::Key& key, core::OptionalByteView iv, std::optional<std::uint64_t> tag_length_bits) override;
  core::AsyncResult<void, core::aes_gcm::OperationError> validate_decrypt_quillon_aes_gcm(
      const core::Key& key, std::optional<std::uint64_t> tag_length_bits) override;
  core::AsyncResult<core::AesGcm::CipherStreams, core::aes_gcm::OperationError> decrypt_aes_gcm(
      const core::Key& key, core::OptionalByteView iv, core::OptionalByteView aad,
      std::optional<std::uint64_t> tag_length_bits) override;
  core::AsyncResult<core::AesGcm::CipherStreams, core::aes_gcm::OperationError> decrypt_quillon_aes_gcm(
      const core::Key& key, core::OptionalByteView aad, std::optional<std::uint64_t> tag_length_bits) override;

  // operations/gcm_key_wrap.cpp
  std::expected<std::unique_ptr<core::AesGcmWrapKeyContext>, core::CreateAesGcmWrapKeyContextError>
  create_aes_gcm_wrap_key_context(core::OptionalByteView aad, std::optional<std::uint64_t> tag_length_bits) override;
  core::AsyncResult<std::pair<core::Bytes, core::Bytes>, core::WrapKeyError> wrap_key_aes_gcm(
      const core::Key& wrapping_key, const core::Key& key, core::OptionalByteView iv, core::OptionalByteView aad,
      std::optional<std::uint64_t> tag_length_bits, core::OptionalApproval approval1,
      core::OptionalApproval approval2) override;

  // --- key wrap (operations/aes_wrap_context.cpp, rsa_wrap_context.cpp,
  // session_key_wrap.cpp) and export (operations/private_key_export.cpp)

  std::expected<std::unique_ptr<core::WrapKeyContext>, core::CreateAesWrapKeyContextError>
  create_aes_no_padding_wrap_key_context(std::optional<core::Bytes> iv) override;
  std::expected<std::unique_ptr<core::WrapKeyContext>, core::CreateAesWrapKeyContextError>
  create_aes_pkcs5_padding_wrap_key_context(std::optional<core::Bytes> iv) override;
  std::expected<std::unique_ptr<core::WrapKeyContext>, core::CreateAesWrapKeyContextError>
  create_aes_zero_padding_wrap_key_context(std::optional<core::Bytes> iv) override;
  std::expected<std::unique_ptr<core::WrapKeyContext>, core::CreateRsaAesWrapKeyContextError>
  create_rsa_aes_wrap_key_context(core::RsaAesParams params) override;
  std::expected<std::unique_ptr<core::WrapKeyContext>, core::CreateRsaAesWrapKeyContextError>
  create_rsa_pcks_oaep_wrap_context(std::uint8_t hash, std::uint8_t mgf_hash) override;
  std::unique_ptr<core::WrapKeyContext> create_rsa_pkcs_wrap_key_context() override;
  core::AsyncResult<core::Bytes, core::WrapKeyError> wrap_key_aes_no_pad(const core::Key& wrapping_key,
                                                                         const core::Key& key,
                                                                         std::optional<core::Bytes> iv,
                                                                         core::OptionalApproval approval1,
                                                                         core::OptionalApproval approval2) override;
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
  core::AsyncResult<core::Bytes, core::WrapKeyError> wrap_key_rsa_aes(const core::Key& wrapping_key,
                                                                      const core::Key& key, core::RsaAesParams params,
                                                                      core::OptionalApproval approval1,
                                                                      core::OptionalApproval approval2) override;
  core::AsyncResult<core::Bytes, core::WrapKeyError> wrap_key_rsa_oaep(const core::Key& wrapping_key,
                                                                       const core::Key& key, std::uint8_t hash,
                                                                       std::uint8_t mgf_hash,
                                                                       core::OptionalApproval approval1,
                                                                       core::OptionalApproval approval2) override;
  core::AsyncResult<core::Bytes, core::WrapKeyError> wrap_key_rsa_pkcs_pad(const core::Key& wrapping_key,
                                                                           const core::Key& key,
                                                                           core::OptionalApproval approval1,
                                                                           core::OptionalApproval approval2) override;
  core::AsyncResult<std::optional<support::SecretVec>, core::PrivateKeyExportError> extract_private_key_bytes(
      const core::Key& key) override;
  core::AsyncResult<core::RawPrivateKey, core::RawKeyExportFormatError> extract_private_key_bytes_format(
      const core::Key& key) override;

  // --- authentication -----------------------------------------------------

  core::AsyncResult<void, core::LoginError> login(const core::AuthenticationStrategy& strategy) override;
  core::AsyncResult<void, core::LoginError> login_with_mfa(const core::AuthenticationStrategy& strategy,
                                                           core::MfaStrategy mfa) override;
  core::AsyncResult<void, core::LoginError> login_get_any_error(const core::AuthenticationStrategy& strategy) override;
  core::AsyncResult<void, core::LoginError> login_with_mfa_get_any_error(const core::AuthenticationStrategy& strategy,
                                                                         core::MfaStrategy mfa) override;
  // Ends the cluster's login on every HSM (logout.cpp).
  core::AsyncResult<void, core::LogoutError> logout() override;
  core::Async<std::optional<std::string>> last_logged_in_username() override;
  core::Async<std::optional<core::Role>> last_logged_in_role() override;

  boost::asio::awaitable<std::expected<void, core::LoginError>> login_hsm(UserCredential credential);
  boost::asio::awaitable<std::expected<void, ClusterLoginError>> login_hsm_get_any_error(UserCredential credential);
  boost::asio::awaitable<std::optional<wire::UserType>> last_logged_in_user_type();
  boost::asio::awaitable<std::optional<wire::Username>> last_logged_in_wire_username();

  // --- user administration (user_management.cpp) --------------------------

  core::AsyncResult<void, core::CreateUserError> create_user(std::string_view username, support::SecretString password,
                                                             core::Role role, core::OptionalApproval approval) override;
  core::AsyncResult<void, core::ModifyUserError> modify_user(std::string_view username, support::SecretString password,
                                                             core::Role role, core::OptionalApproval approval,
                                                             std::optional<core::MfaUserUpdate> mfa,
                                                             bool confirm) override;
  core::AsyncResult<void, core::DeleteUserError> delete_user(std::string_view username, core::Role role,
                                                             core::OptionalApproval approval) override;
  core::AsyncResult<std::vector<core::User>, core::ListUsersError> list_users() override;
  // activation.cpp
  core::AsyncResult<void, core::ActivateClusterError> activate_cluster(support::SecretString admin_password) override;

  // How a password change treats multi-factor login and a registered key.
  enum class PasswordChangeMode : std::uint8_t { DisableMfa = 0, Unconfirmed = 1, Confirmed = 2 };
  boost::asio::awaitable<std::expected<void, core::ModifyUserError>> change_user_password(
      support::SecretString password, core::OptionalApproval approval, wire::UserType user_type,
      PasswordChangeMode mode, wire::Username username);

  // Registers a multi-factor key by token signing together with a new
  // password (key_registration.cpp).
  boost::asio::awaitable<std::expected<void, core::ModifyUserError>> token_sign_user_update(
      support::SecretString password, core::OptionalApproval approval, core::MfaUserUpdate mfa,
      wire::UserType user_type, wire::Username username);
  // Registers a user's quorum public key on every usable HSM: `token` signed
  // by the key's owner, with that signature.
  boost::asio::awaitable<std::expected<void, core::ModifyUserError>> register_quorum_public_key(
      wire::Username username, wire::UserType user_type, std::vector<std::uint8_t> token,
      support::RsaPublicKey public_key, support::Sha256Rsa2048Signature signature);

  // --- masked users (masked_user.cpp) --------------------------------------

  core::AsyncResult<core::UserObject, core::ExtractMaskedUserError> extract_masked_user(std::string_view username,
                                                                                        core::Role role) override;
  core::AsyncResult<void, core::InsertMaskedUserError> insert_masked_user(core::UserObject user) override;

 private:
  // Only `create` makes one, object and count in one allocation.
  struct Made {};

 public:
  TavrinSession(Made, std::weak_ptr<SessionHost> host, ProviderSessionId id, core::SessionType type);

 private:
  std::weak_ptr<SessionHost> provider_connection_;
  std::shared_ptr<KeySession> keys_;
  ProviderSessionId session_id_;
  core::SessionType session_type_;
  mutable std::mutex approvals_mutex_;
  std::map<std::uint8_t, core::QuorumApproval> approved_quorum_token_tracker_;
  std::unique_ptr<link::Retry> retry_strategy_;
};

}  // namespace quillon::provider
