/*
 * Logs a user in on every HSM it is given and reports how many refused. For each HSM the password
 * is sealed for that HSM's own management session, a second-factor signer may sign the digest of
 * each sealed password, and a login request is then sent. One stage runs on all HSMs before the
 * next begins, and an HSM that fails a stage drops out without stopping the others; only a signer
 * that fails outright ends the whole login. `LastLoginRecord` keeps the credential once at least
 * one HSM took it, and its lock is held through all the stages. After a partial success, the HSMs
 * that failed are moved to another state according to their error.
 */
#include "provider/login.hpp"

#include "error/variant_error_bodies.hpp"
#include "log/log.hpp"
#include "provider/connection_metrics.hpp"
#include "provider/hsm_connection.hpp"
#include "provider/join_all.hpp"
#include "provider/password_digest.hpp"
#include "provider/password_encryption.hpp"
#include "provider/user_support.hpp"
#include "support/async/asio_alias.hpp"
#include "wire/commands/login.hpp"

#include <openssl/sha.h>

#include <map>

namespace quillon::provider {
namespace {

using core::LoginError;

LoginError login_disconnected() {
  return LoginError(core::CommonDeviceError(core::CommonDeviceError::Disconnected));
}

// A failed HSM with the error it gave.
struct Failure {
  LoginError error;
  std::shared_ptr<HsmConnection> connection;
};

// The login request keeps 484 bytes for the sealed password, 228 when a
// second factor's 256-byte signature shares them, and its encoder refuses a
// longer one only as invalid parameters. Sealed, a password is an IV and
// whole AES blocks of password, session handle and application id (8 bytes)
// and 1 to 16 bytes of padding (encrypt_password_inner): what is told is the
// longest password whose sealed form still fits.
constexpr std::size_t kSealedPasswordRoom = 484;
// Taken from the password's room only when a signature is sent: 484 - 256 = 228 bytes.
constexpr std::size_t kSecondFactorSignatureSize = 256;
constexpr std::size_t kCipherBlockSize = 16;
constexpr std::size_t kSealedPasswordTrailer = 8;

constexpr std::size_t sealed_password_room(bool second_factor) {
  return kSealedPasswordRoom - (second_factor ? kSecondFactorSignatureSize : 0);
}

// Whole blocks that fit after the IV, less the 8-byte trailer and the least padding of one byte.
// Without a second factor 29 blocks fit: 29 * 16 - 8 - 1 = 455. With one, 13 fit: 13 * 16 - 8 - 1
// = 199. One byte more would need a further block, which no longer fits.
constexpr std::size_t longest_login_password(bool second_factor) {
  const std::size_t blocks = (sealed_password_room(second_factor) - kPasswordIvLength) / kCipherBlockSize;
  return blocks * kCipherBlockSize - kSealedPasswordTrailer - 1;
}
// Ties the limit told to operators to the sizes above: a change of the IV length or of the room
// that moves it stops the build.
static_assert(longest_login_password(false) == 455 && longest_login_password(true) == 199);

// A login request the encoder refused for a password too long to fit: its
// text, then the limit, so that the operator learns it is the password and
// how long it may be (never the password, nor its length).
class PasswordTooLongForLogin final : public core::QuillonInnerError {
 public:
  // Only the text differs from the encoder's error; the debug text, cause and retryability are
  // forwarded, so callers that decide by those behave as they would for the wrapped error.
  PasswordTooLongForLogin(wire::login::RequestError error, bool second_factor)
      : error_(std::move(error)), second_factor_(second_factor) {}
  std::string to_string() const override {
    return fmt::format("{} The password is too long: a login takes at most {} bytes of password{}.", error_.to_string(),
                       longest_login_password(second_factor_), second_factor_ ? " with a second factor" : "");
  }
  std::string debug_string() const override { return error_.debug_string(); }
  bool error_cause() const override { return error_.error_cause(); }
  bool retryable() const override { return error_.retryable(); }
  // Points into this object, so it must not be kept longer than the error itself.
  const QuillonInnerError* source() const override { return &error_; }

 private:
  wire::login::RequestError error_;
  bool second_factor_;
};

using SignatureMap = std::map<std::vector<std::uint8_t>, support::Sha256Rsa2048Signature, DigestOrder>;

// The signer's answer as a map from digest to signature; entries whose
// digest or signature has the wrong length are logged and left out.
SignatureMap collect_login_successes_and_failures_from_mfa(std::vector<core::SignedToken> signed_tokens) {
  SignatureMap signatures;
  std::size_t position = 0;
  for (auto& signed_token : signed_tokens) {
    // Counted from 1, and before the checks, so that the logged position also counts the entries
    // left out.
    ++position;
    auto hash = support::Sha256Hash::from_hashed_vec(signed_token.token);
    auto signature = support::Sha256Rsa2048Signature::from_vec_u8(std::move(signed_token.signature));
    if (hash && signature) {
      // The token handed back is the digest that was given to the signer, which makes it the key.
      // When a digest comes twice, the later signature wins.
      signatures.insert_or_assign(std::vector<std::uint8_t>(hash->bytes().begin(), hash->bytes().end()),
                                  std::move(*signature));
    } else if (!hash && signature) {
      log::error(kLoginTarget, "Error with unsigned token for signed token {}: {}", position, hash.error().to_string());
    } else if (hash && !signature) {
      log::error(kLoginTarget, "Error with signature for signed token {}: {}", position, signature.error().to_string());
    } else {
      log::error(kLoginTarget, "Errors with unsigned token for signed token {}: {}", position,
                 hash.error().to_string());
      log::error(kLoginTarget, "Errors with signature for signed token {}: {}", position,
                 signature.error().to_string());
    }
  }
  return signatures;
}

LoginError missing_signed_token() {
  return LoginError(
      core::MfaError(core::MfaError::TokenSign{core::TokenSignError(core::TokenSignError::MissingSignedToken{})}));
}

// Answers whether the connection was taken to `Disconnected`.
asio::awaitable<bool> mark_failed_connection(Failure failure, StateUpdater updater) {
  log::warn(kLoginTarget, "CC001: Login unsuccessful on connection: {} due to: {}",
            failure.connection->hsm_info().debug_string(), failure.error.to_string());
  const LoginError& e = failure.error;
  // These errors say nothing against the credential: the session, the device or the HSM's login
  // state is at fault, so a reconnect may cure them. A firmware error without a mapping of its own
  // arrives here as `InternalError` and takes this path too.
  if (e.is<LoginError::AlreadyLoggedIn>() || e.is<LoginError::AnotherUserAlreadyLoggedIn>() ||
      e.is<LoginError::AuthenticationCredentialRetrievalFailure>() || e.is<LoginError::Device>() ||
      e.is<LoginError::Provider>() || e.is<LoginError::InternalError>() || e.is<LoginError::InvalidSession>()) {
    // The pool monitor reconnects it and replays the stored login there.
    co_await failure.connection->to_disconnected(std::move(updater));
    co_return true;
  }
  // What remains, such as wrong credentials, a locked user, an invalid role or a missing
  // second-factor signature, would fail the same way after a reconnect.
  auto marked = co_await failure.connection->to_failed_authentication();
  if (!marked)
    log::error(kLoginTarget, "Failed to mark connection as failed authentication {}", marked.error().to_string());
  co_return false;
}

}  // namespace

// --- credentials -------------------------------------------------------------

std::expected<UserCredential, core::CredentialError> UserCredential::user_credential_and_mfa(
    core::UserCredential credential, std::optional<core::MfaStrategy> mfa_strategy) {
  // The role is checked before the username, so a credential with both wrong reports the role. A
  // missing username or password is let through here and refused only when a login needs it, as
  // `IncorrectAuthenticationCredentials`.
  auto type = user_type_of(credential.role);
  if (!type) return std::unexpected(core::CredentialError(core::CredentialError::InvalidRole{credential.role}));
  UserCredential out;
  out.user_type = *type;
  if (credential.username) {
    auto name = wire::Username::try_from(*credential.username);
    if (!name) return std::unexpected(name.error());
    out.username = *name;
  }
  if (credential.password) out.password = support::SecretString(*credential.password);
  out.mfa_strategy = std::move(mfa_strategy);
  return out;
}

asio::awaitable<std::optional<wire::Username>> LastLoginRecord::username() {
  auto guard = co_await lock.read();
  co_return credential ? credential->username : std::nullopt;
}

asio::awaitable<std::optional<wire::UserType>> LastLoginRecord::user_type() {
  auto guard = co_await lock.read();
  co_return credential ? std::optional(credential->user_type) : std::nullopt;
}

asio::awaitable<void> LastLoginRecord::replace_password_if_user(wire::Username user, support::SecretString password) {
  auto guard = co_await lock.write();
  // A record without a username compares unequal to any user, so it is left alone, as is one that
  // another user's login has replaced meanwhile.
  if (credential && credential->username == user) credential->password = std::move(password);
}

// Turns the strict result of `login_on_connections`, which is an error as soon as one HSM fails,
// into one that accepts any success: 1 failed of 3 is a success, 3 of 3 gives the first error. An
// error without counts stays an error.
std::expected<void, LoginError> ClusterLoginError::fold_any_success() const {
  if (const auto* failed = get_if<Failed>()) {
    if (failed->failed < failed->total) return {};
    return std::unexpected(failed->error);
  }
  return std::unexpected(first_error());
}

LoginError ClusterLoginError::first_error() const {
  if (const auto* login = get_if<Login>()) return login->error;
  if (const auto* failed = get_if<Failed>()) return failed->error;
  return LoginError(LoginError::NotImplemented{});
}

// --- the per-HSM steps -------------------------------------------------------

LoginError map_firmware_error_to_login_error(const wire::FirmwareError& error, const core::Role& role) {
  using Kind = wire::FirmwareErrorKind;
  // `InvalidInputData` is told as wrong credentials, like a plain login failure. An unlisted kind
  // keeps the firmware error boxed inside `InternalError`, so its detail is not lost.
  switch (error.kind()) {
    case Kind::UserAlreadyLoggedIn: return LoginError(LoginError::AlreadyLoggedIn{});
    case Kind::AnotherUserAlreadyLoggedIn: return LoginError(LoginError::AnotherUserAlreadyLoggedIn{});
    case Kind::LoginFailure:
    case Kind::InvalidInputData: return LoginError(LoginError::IncorrectAuthenticationCredentials{});
    case Kind::UserLocked: return LoginError(LoginError::UserLocked{});
    case Kind::InvalidUserType: return LoginError(LoginError::InvalidRole{role});
    default: return LoginError(LoginError::InternalError{core::box_error(error)});
  }
}

// The session handle is sealed in with the password, so the result is good for that session only
// and carries the handle along for the login request. The credential is held by reference across
// suspensions: the caller must keep it alive until this has finished.
asio::awaitable<std::expected<EncryptedData, LoginError>> do_encrypt_password_for_session_login(
    std::shared_ptr<HsmConnection> connection, const UserCredential& credential) {
  auto handle = co_await connection->get_hsm_management_session_handle();
  if (!handle) co_return std::unexpected(map_common_errors<LoginError>(std::move(handle.error())));
  const std::string hsm = connection->hsm_info().debug_string();
  log::debug(kLoginTarget, "Logging into {} and session {}", hsm, *handle);
  if (!credential.password) {
    log::error(kLoginTarget, "Failed to login to {} for session {}, password missing from UserCredentials.", hsm,
               *handle);
    co_return std::unexpected(LoginError(LoginError::IncorrectAuthenticationCredentials{}));
  }
  auto encrypted = co_await encrypt_password(connection, *credential.password, *handle);
  if (!encrypted) co_return std::unexpected(LoginError(LoginError::InternalError{core::box_error(encrypted.error())}));
  co_return EncryptedData{std::move(*encrypted), std::move(connection), *handle};
}

asio::awaitable<std::expected<void, LoginError>> do_login_with_encrypted_password(EncryptedDataSignedToken token,
                                                                                  const UserCredential& credential) {
  log::debug(kLoginTarget, "Using the user_type {}", wire::user_type_name(credential.user_type));
  if (!credential.username) {
    log::error(kLoginTarget, "Failed to login to {} for session {}, username missing from UserCredentials.",
               token.connection->hsm_info().debug_string(), token.session_handle);
    co_return std::unexpected(LoginError(LoginError::IncorrectAuthenticationCredentials{}));
  }
  const bool second_factor = token.signature.has_value();
  // Both flags are read before the password and the signature are moved into the request;
  // afterwards the token no longer tells its size.
  const bool too_long = token.encrypted_password.size() > sealed_password_room(second_factor);
  auto request = wire::login::create_request(
      token.session_handle, static_cast<std::uint32_t>(credential.user_type), *credential.username,
      support::SecretVec::from(std::move(token.encrypted_password)), std::move(token.signature));
  // The size decides nothing by itself: the encoder has to refuse first, and the length then only
  // chooses the clearer error.
  if (!request && too_long) {
    co_return std::unexpected(LoginError(
        LoginError::InternalError{core::box_error(PasswordTooLongForLogin(request.error(), second_factor))}));
  }
  if (!request) co_return std::unexpected(LoginError(LoginError::InternalError{core::box_error(request.error())}));
  log::trace(kLoginTarget, "Created login request for the HSM.");
  auto response = co_await token.connection->send_to_management_e2e(std::move(*request));
  if (!response) co_return std::unexpected(map_common_errors<LoginError>(std::move(response.error())));
  log::trace(kLoginTarget, "Received login response from the HSM.");
  auto checked = wire::login::process_response(*response);
  if (checked) {
    log::trace(kLoginTarget, "Successfully logged in on the HSM.");
    co_return std::expected<void, LoginError>{};
  }
  // Reached only when the HSM answered and refused. Failures to encode or to send have returned
  // above, so the metrics update below sees firmware refusals alone.
  LoginError error = map_firmware_error_to_login_error(checked.error(), role_of(credential.user_type));
  co_await update_connection_metrics_from_quillon_inner_error(error, token.connection);
  co_return std::unexpected(std::move(error));
}

// --- the cluster login -------------------------------------------------------

asio::awaitable<std::expected<void, ClusterLoginError>> login_on_connections(
    std::vector<std::shared_ptr<HsmConnection>> connections, std::shared_ptr<LastLoginRecord> record,
    UserCredential credential, StateUpdater updater) {
  // An empty list is an error, not a login that trivially succeeded. It also keeps `total` above
  // zero for the comparisons below.
  if (connections.empty()) {
    log::info(kLoginTarget, "No connected HSMs found to perform login operation.");
    co_return std::unexpected(ClusterLoginError(login_disconnected()));
  }
  const std::size_t total = connections.size();
  log::trace(kLoginTarget, "Retrieved {} hsm_connections to login.", total);

  std::vector<Failure> failures;
  {
    // Held until the outcome is stored: readers of the record and password replacements wait for
    // the whole login, and two logins on the same record run one after the other.
    auto guard = co_await record->lock.write();

    std::vector<asio::awaitable<std::expected<EncryptedData, LoginError>>> encryptions;
    for (const auto& connection : connections) {
      encryptions.push_back(do_encrypt_password_for_session_login(connection, credential));
    }
    auto encrypted = co_await join_all(std::move(encryptions));
    std::vector<EncryptedData> sealed;
    std::vector<Failure> encryption_failures;
    for (std::size_t i = 0; i < encrypted.size(); ++i) {
      if (encrypted[i]) {
        sealed.push_back(std::move(*encrypted[i]));
      } else {
        // Results are matched to connections by index, which relies on `join_all` keeping the
        // order it was given.
        encryption_failures.push_back({std::move(encrypted[i].error()), connections[i]});
      }
    }

    std::vector<EncryptedDataSignedToken> tokens;
    std::vector<Failure> mfa_failures;
    if (credential.mfa_strategy) {
      std::vector<std::vector<std::uint8_t>> digests;
      std::vector<core::UnsignedToken> unsigned_tokens;
      for (const auto& data : sealed) {
        // The digest covers the sealed password, not the password itself, so each signature
        // belongs to one HSM's session. `digests` stays parallel to `sealed` for the lookup below.
        digests.push_back(sha256(data.encrypted_password));
        unsigned_tokens.push_back(core::UnsignedToken{digests.back()});
      }
      // The signer is called once with the tokens of all HSMs, so one confirmation can serve the
      // whole cluster.
      auto signing = (*credential.mfa_strategy)(std::move(unsigned_tokens));
      auto signed_tokens = co_await std::move(signing);
      if (!signed_tokens) {
        // Without any signatures no login request is sent: the stored credential stays as it was
        // and no connection is marked.
        co_return std::unexpected(
            ClusterLoginError(LoginError(core::MfaError(core::MfaError::TokenSign{std::move(signed_tokens.error())}))));
      }
      SignatureMap signatures = collect_login_successes_and_failures_from_mfa(std::move(*signed_tokens));
      for (std::size_t i = 0; i < sealed.size(); ++i) {
        auto found = signatures.find(digests[i]);
        if (found == signatures.end()) {
          // A digest that came back unsigned, or whose entry was left out as malformed, fails its
          // own HSM only.
          mfa_failures.push_back({missing_signed_token(), sealed[i].connection});
          continue;
        }
        tokens.push_back({std::move(sealed[i].encrypted_password), sealed[i].connection, std::move(found->second),
                          sealed[i].session_handle});
        signatures.erase(found);
      }
    } else {
      for (auto& data : sealed) {
        tokens.push_back({std::move(data.encrypted_password), data.connection, std::nullopt, data.session_handle});
      }
    }

    std::vector<std::shared_ptr<HsmConnection>> asked;
    std::vector<asio::awaitable<std::expected<void, LoginError>>> logins;
    for (auto& token : tokens) {
      // Copied before the token is moved into its login, so that a failure can still be traced to
      // its connection.
      asked.push_back(token.connection);
      logins.push_back(do_login_with_encrypted_password(std::move(token), credential));
    }
    auto logged_in = co_await join_all(std::move(logins));
    for (std::size_t i = 0; i < logged_in.size(); ++i) {
      if (!logged_in[i]) failures.push_back({std::move(logged_in[i].error()), asked[i]});
    }
    // Login failures come first, then encryption, then second-factor ones. The first entry is the
    // error reported, so an HSM's own refusal is preferred over the earlier stages' errors.
    for (auto* list : {&encryption_failures, &mfa_failures}) {
      for (auto& failure : *list) failures.push_back(std::move(failure));
    }

    // One success is enough to store the credential: with 2 failures of 3 it replaces the old one,
    // with 3 of 3 the old one stays. The logins read it by reference, so it may be moved only now
    // that all have finished.
    if (failures.size() < total) record->credential = std::move(credential);
  }

  // When every HSM refused, the credential itself is the likely fault, so no connection changes
  // state. The record's lock is already released here, so its readers do not wait for the marking.
  if (!failures.empty() && failures.size() < total) {
    std::vector<asio::awaitable<bool>> marks;
    // Each mark gets its own copy of the failure, as the first one is still read for the log and
    // the result below.
    for (const auto& failure : failures) marks.push_back(mark_failed_connection(failure, updater));
    co_await join_all(std::move(marks));
  }
  if (failures.empty()) co_return std::expected<void, ClusterLoginError>{};
  const Failure& first = failures.front();
  log::error(kLoginTarget,
             "Failed to login to HSM. {} connections failed, out of {}. Returning first error from {}, {}.",
             failures.size(), total, first.connection->hsm_info().debug_string(), first.error.to_string());
  co_return std::unexpected(ClusterLoginError(ClusterLoginError::Failed{first.error, failures.size(), total}));
}

// Logs in on a single HSM with the password alone: no signer is called and no signature sent. It
// neither reads nor stores the last login and does not mark the connection on failure; the error
// is simply returned.
asio::awaitable<std::expected<void, LoginError>> login_on_connection(std::shared_ptr<HsmConnection> connection,
                                                                     UserCredential credential) {
  auto encrypted = co_await do_encrypt_password_for_session_login(connection, credential);
  if (!encrypted) co_return std::unexpected(std::move(encrypted.error()));
  EncryptedDataSignedToken token{std::move(encrypted->encrypted_password), connection, std::nullopt,
                                 encrypted->session_handle};
  auto logging_in = do_login_with_encrypted_password(std::move(token), credential);
  co_return co_await std::move(logging_in);
}

}  // namespace quillon::provider

// The compiled bodies of the error types declared in the header.
#include "provider/login.gen.inc"
