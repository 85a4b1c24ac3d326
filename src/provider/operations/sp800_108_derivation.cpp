// Secret keys derived inside an HSM from a secret key it holds, with the
// counter-mode KDF of SP 800-108 and an HMAC or AES-CMAC PRF. The HSM keeps
// the result; the client names the base key, the PRF data and the template.

#include "core/key_derivation_errors.hpp"
#include "log/log.hpp"
#include "provider/connection_metrics.hpp"
#include "provider/dispatch_retry.hpp"
#include "provider/hsm_connection.hpp"
#include "provider/keys/key_creation.hpp"
#include "provider/keys/left_keys.hpp"
#include "provider/operations/derive_key_builder.hpp"
#include "provider/operations/key_generation.hpp"
#include "provider/operations/key_lookup.hpp"
#include "provider/session.hpp"
#include "wire/key_mgmt/key_derivation.hpp"

#include <utility>

namespace quillon::provider {

namespace {

using core::sp800_108_key_derivation::Sp800_108DeriveKeyError;
using wire::sp800_108_key_derivation::CreateQv1Sp800_108KeyDerivationRequestError;
using wire::sp800_108_key_derivation::Qv1Sp800_108KeyDerivation;

// Derives a secret key inside an HSM from a base key, and hands the client an `HsmKey` for the
// result. The builder packs the call's arguments into a shared `Sp800_108Derivation`; the
// coroutine behind it checks the session and the base key, then gives `create_derived_key` a
// callback that does the sending. That callback resolves the base key's handle once and lets the
// retrying sender build a fresh request for the connection of an attempt. Inputs are shared
// read-only between attempts, so a failed attempt leaves them whole for the next.
constexpr std::string_view kSp800_108BuilderTarget =
    "quillon_provider::qv1::session::key_management::derive::sp800_108_derive::builder";
constexpr std::string_view kSp800_108InnerTarget =
    "quillon_provider::qv1::session::key_management::derive::sp800_108_derive::builder::derive_key_inner";
constexpr std::string_view kSp800_108ErrorTarget =
    "quillon_provider::qv1::session::key_management::derive::sp800_108_derive::builder::error";

// The caller gets only the attribute or sub-template kind; the detail goes to the log. An
// unsupported attribute, for one, is returned as `InvalidAttribute` with that attribute, so only
// the log tells it from a malformed one.
Sp800_108DeriveKeyError from_create_qv1_sp800_108_key_derivation_request_error_to_sp800_108_key_derivation_error(
    CreateQv1Sp800_108KeyDerivationRequestError error) {
  using R = CreateQv1Sp800_108KeyDerivationRequestError;
  using A = core::CommonAttributeError;
  if (auto* c = error.get_if<R::InvalidAttribute>()) {
    log::error(kSp800_108ErrorTarget, "{}", c->inner().debug_string());
    return Sp800_108DeriveKeyError(A(A::InvalidAttribute{c->attribute}));
  }
  if (auto* c = error.get_if<R::UnsupportedAttribute>()) {
    log::error(kSp800_108ErrorTarget, "Attribute {} is not supported for SP800-108 key derivation",
               c->attribute.to_string());
    return Sp800_108DeriveKeyError(A(A::InvalidAttribute{c->attribute}));
  }
  if (auto* c = error.get_if<R::InvalidSubTemplate>()) {
    log::error(kSp800_108ErrorTarget, "{}", c->inner().debug_string());
    return Sp800_108DeriveKeyError(A(A::InvalidSubTemplate{c->kind}));
  }
  // Bad PRF data carries the whole request error as its boxed cause, so nothing is logged here.
  // The error is moved only in the return, after the last test that reads it.
  if (error.is<R::DeriveSymKeyArgsCreation>() || error.is<R::InvalidSp800_108Data>()) {
    return Sp800_108DeriveKeyError(Sp800_108DeriveKeyError::InvalidSp800_108Data{core::box_error(std::move(error))});
  }
  // A kind not matched above ends here as an internal error, so a new kind that the client can
  // correct needs its own branch before this line.
  return Sp800_108DeriveKeyError(Sp800_108DeriveKeyError::Internal{{core::box_error(std::move(error))}});
}

// What the attempts of one derivation have in common. It is held as const behind a shared pointer,
// and whatever depends on the chosen HSM is left out and fetched while a request is built.
struct DerivationInputs {
  std::uint64_t base_handle = 0;
  std::uint8_t prf = 0;
  core::Sp800_108DataType data;
  TemplateLists lists;
};

// Builds the request for one connection. The session handle in it comes from that connection, so a
// request is not carried over to another HSM but built again. Both pointers are taken by value to
// stay alive while the coroutine is suspended.
asio::awaitable<std::expected<wire::HsmRequest, Sp800_108DeriveKeyError>> sp800_108_request_for_connection(
    std::shared_ptr<HsmConnection> connection, std::shared_ptr<const DerivationInputs> inputs) {
  auto session_handle = co_await connection->get_hsm_cryptographic_session_handle();
  if (!session_handle)
    co_return std::unexpected(map_common_errors<Sp800_108DeriveKeyError>(std::move(session_handle.error())));
  // `create_request` consumes its lists, so it gets a copy; the shared inputs must still hold
  // every attribute when a second attempt is built.
  TemplateLists lists = inputs->lists;
  auto request =
      Qv1Sp800_108KeyDerivation::create_request(*session_handle, inputs->base_handle, inputs->prf, inputs->data,
                                                std::move(lists.attributes), std::move(lists.sub_templates));
  if (!request) {
    co_return std::unexpected(from_create_qv1_sp800_108_key_derivation_request_error_to_sp800_108_key_derivation_error(
        std::move(request.error())));
  }
  co_return std::move(*request);
}

// Returns the new handle together with the connection that answered, which need not be the one the
// caller's earlier lookup found.
asio::awaitable<std::expected<CreatedKey, Sp800_108DeriveKeyError>> create_sp800_108_key(
    std::shared_ptr<TavrinSession> session, HsmKey base, std::uint8_t prf, core::Sp800_108DataType data,
    KeyTemplate key_template) {
  log::trace(kSp800_108InnerTarget, "Successfully retrieved base HSM key");
  auto handle = co_await operations::base_key_handle<Sp800_108DeriveKeyError>(session, base, kSp800_108InnerTarget);
  if (!handle) co_return std::unexpected(std::move(handle.error()));
  // The handle must be known before this point, since the inputs cannot change once they are
  // const.
  auto inputs = std::make_shared<const DerivationInputs>(
      DerivationInputs{*handle, prf, std::move(data), to_lists(std::move(key_template))});
  auto key_session = session->key_session();
  // Captures the pointer by value and only copies it, so the callable can run once per attempt and
  // outlive the statement that moves it away.
  auto build = [inputs](std::shared_ptr<HsmConnection> c) {
    return sp800_108_request_for_connection(std::move(c), inputs);
  };
  // One record, shared by the connection chooser, the sender and the clean-up below; separate
  // records would leave the clean-up with nothing to go by.
  auto attempts = std::make_shared<CreationAttempts>();
  auto sent = co_await send_to_any_connection_with_key_crypto_session<Sp800_108DeriveKeyError>(
      session, RequestKind::CreatesObject, creating_connection_for(key_session, base, attempts), std::move(build),
      attempts);
  // Must stay ahead of the check of `sent`: attempts can be cut off whether the call in the end
  // succeeds or fails, and an early return would skip them.
  co_await leave_cut_off_attempts(session->key_session(), *attempts);
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  auto [reply, connection] = std::move(*sent);
  log::trace(kSp800_108InnerTarget, "Successfully received response for SP800-108 key derivation");
  // A reply that arrived is not yet a success: the HSM's own refusal is found only here, when the
  // reply is decoded.
  auto derived = Qv1Sp800_108KeyDerivation::process_response(std::move(reply));
  if (!derived) {
    auto mapped =
        operations::derived_key_firmware_error<Sp800_108DeriveKeyError>(derived.error(), kSp800_108ErrorTarget, false);
    // Comes before the return because that moves `mapped` away. The connection is the one that
    // replied, so the error is set against the right HSM.
    co_await update_connection_metrics_from_quillon_inner_error(mapped, connection);
    co_return std::unexpected(std::move(mapped));
  }
  log::trace(kSp800_108InnerTarget, "Derived HSM key handle is {}", *derived);
  co_return CreatedKey{*derived, std::move(connection)};
}

// Filled by position as an aggregate: the base part first, then `prf`, then `data`. Reordering the
// fields or adding a constructor breaks the initialization in the builder.
struct Sp800_108Derivation : operations::KeyDerivation {
  std::uint8_t prf = 0;
  core::Sp800_108DataType data;
};

asio::awaitable<std::expected<core::BoxedKey, Sp800_108DeriveKeyError>> sp800_108_derive_key(
    std::shared_ptr<Sp800_108Derivation> derivation) {
  auto session = operations::derivation_session<Sp800_108DeriveKeyError>(derivation->session, kSp800_108BuilderTarget);
  if (!session) co_return std::unexpected(std::move(session.error()));
  // Null means a key that is not an HSM key, which is refused before any lookup. The pointer looks
  // into `derivation->base_key`, so it is good only while `derivation` lives.
  const HsmKey* base = as_hsm_key(*derivation->base_key);
  if (base == nullptr) {
    co_return std::unexpected(
        Sp800_108DeriveKeyError(core::CommonKeyUsageError(core::CommonKeyUsageError::UnsupportedKeyType{})));
  }
  log::trace(kSp800_108BuilderTarget, "Successfully retrieved base HSM key");
  // Whether the derivation can start at all, and where it would go; every
  // attempt chooses its HSM again.
  const operations::KeyLookupLog texts{kSp800_108BuilderTarget, "", "Base HSM key handle is {}",
                                       "Successfully retrieved HSM Connection of the given base HSM key",
                                       "HSM session handle is {}"};
  // The lookup gets a clone, so the derivation keeps its own base key. The connection found is
  // used for the log line alone and is not passed on.
  auto finding = operations::find_key_on_hsm(*session, derivation->base_key->clone_box(), texts);
  auto lookup = co_await std::move(finding);
  if (!lookup) co_return std::unexpected(operations::from_key_lookup_failure<Sp800_108DeriveKeyError>(lookup.error()));
  log::trace(kSp800_108BuilderTarget, "Doing SP800-108 Key Derivation with HSM: {}.", lookup->connection->to_string());

  // Holds its own copy of the base key and a share of the derivation, not the raw `base` pointer.
  // The PRF data is copied on a call, not moved, so the derivation stays complete.
  operations::MakeDerivedKey<Sp800_108DeriveKeyError> create = [derivation,
                                                                base_key = *base](KeyTemplate key_template) {
    return create_sp800_108_key(derivation->session.lock(), base_key, derivation->prf, derivation->data,
                                std::move(key_template));
  };
  auto creating = operations::create_derived_key<Sp800_108DeriveKeyError>(*session, derivation, std::move(create),
                                                                          kSp800_108BuilderTarget);
  auto key = co_await std::move(creating);
  if (!key) co_return std::unexpected(std::move(key.error()));
  log::trace(kSp800_108BuilderTarget, "Successfully derived the key: {}.", key->debug_string());
  co_return std::make_unique<HsmKey>(std::move(*key));
}

class Sp800_108KeyBuilderImpl final : public operations::DeriveKeyBuilderBase<core::Sp800_108KeyDerivationBuilder> {
 public:
  using DeriveKeyBuilderBase::DeriveKeyBuilderBase;

  // Not a coroutine itself: `base_key` is a reference, so it is read now. An awaitable starts only
  // when awaited, by which time the caller's key might be gone.
  core::AsyncResult<core::BoxedKey, Sp800_108DeriveKeyError>
      sp800_108_derive_key(const core::Key& base_key, std::uint8_t prf, core::Sp800_108DataType data) && override {
    auto derivation =
        std::make_shared<Sp800_108Derivation>(Sp800_108Derivation{take_derivation(base_key), prf, std::move(data)});
    // The `provider::` is needed: inside this class the plain name finds the member function,
    // which hides the free coroutine.
    return provider::sp800_108_derive_key(std::move(derivation));
  }
};

}  // namespace

// The three factories differ only in the operation mode. `shared_from_this` needs a session
// already owned by a `shared_ptr`, and throws otherwise.
std::expected<core::Boxed<core::Sp800_108KeyDerivationBuilder>, core::CommonProviderError>
TavrinSession::sp800_108_derive_aes_key_builder() {
  return std::make_unique<Sp800_108KeyBuilderImpl>(shared_from_this(), OperationMode::DeriveAesKey);
}

std::expected<core::Boxed<core::Sp800_108KeyDerivationBuilder>, core::CommonProviderError>
TavrinSession::sp800_108_derive_generic_secret_key_builder() {
  return std::make_unique<Sp800_108KeyBuilderImpl>(shared_from_this(), OperationMode::DeriveGenericSecretKey);
}

std::expected<core::Boxed<core::Sp800_108KeyDerivationBuilder>, core::CommonProviderError>
TavrinSession::sp800_108_derive_des3_key_builder() {
  return std::make_unique<Sp800_108KeyBuilderImpl>(shared_from_this(), OperationMode::DeriveDes3Key);
}

}  // namespace quillon::provider
