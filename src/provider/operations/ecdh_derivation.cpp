// Secret keys derived by ECDH from an EC private key on the HSMs and a
// peer's public point: with the HSM's X9.63 KDF the key is made on the HSM
// and never leaves it; with a client-side digest or no KDF the shared secret
// comes back by point multiplication and is turned into the key's value
// here.

#include "core/key_derivation_errors.hpp"
#include "log/log.hpp"
#include "provider/connection_metrics.hpp"
#include "provider/dispatch_retry.hpp"
#include "provider/error_wrapping.hpp"
#include "provider/hsm_connection.hpp"
#include "provider/keys/key_creation.hpp"
#include "provider/keys/left_keys.hpp"
#include "provider/operations/derive_key_builder.hpp"
#include "provider/operations/ec_point_multiplication.hpp"
#include "provider/operations/ecdh_import_error.hpp"
#include "provider/operations/ecdh_key_data.hpp"
#include "provider/operations/key_generation.hpp"
#include "provider/operations/key_lookup.hpp"
#include "provider/operations/secret_key_import.hpp"
#include "provider/session.hpp"
#include "wire/key_mgmt/key_derivation.hpp"

#include <utility>

namespace quillon::provider {

namespace {

using core::ecdh_key_derivation::EcdhDeriveKeyError;
using operations::EcPointMultiplicationError;
using wire::ecdh_with_key_derivation::CreateEcdhWithKdfRequestError;
namespace ecdh = wire::ecdh_with_key_derivation;

constexpr std::string_view kBuilderTarget = "quillon_provider::qv1::session::key_management::derive::ecdh::builder";
constexpr std::string_view kInnerTarget = operations::kEcdhInnerTarget;
constexpr std::string_view kEcdhErrorTarget =
    "quillon_provider::qv1::session::key_management::derive::ecdh::builder::error";

using Error = core::ecdh_key_derivation::EcdhDeriveKeyError;
using CommonAttrError = core::CommonAttributeError;
using Kdf = core::EcdhKdf::Kind;

// Attribute and template faults are given back as the caller's own errors, with the attribute or
// sub-template kind that caused them. What remains is boxed as an internal error.
Error from_create_ecdh_with_kdf_request_error_to_ecdh_derive_key_error(CreateEcdhWithKdfRequestError error) {
  using R = CreateEcdhWithKdfRequestError;
  log::error(kEcdhErrorTarget, "{}", error.to_string());
  // An unsupported attribute and one with an invalid value both reach the caller as
  // InvalidAttribute; the log lines are what tells them apart.
  if (auto* c = error.get_if<R::UnsupportedAttribute>()) {
    log::error(kEcdhErrorTarget, "Attribute {} is not supported for ECDH with X9.63 key derivation",
               c->attribute.to_string());
    return Error(CommonAttrError(CommonAttrError::InvalidAttribute{c->attribute}));
  }
  if (auto* c = error.get_if<R::InvalidAttribute>()) {
    log::error(kEcdhErrorTarget, "{}", c->inner().debug_string());
    return Error(CommonAttrError(CommonAttrError::InvalidAttribute{c->attribute}));
  }
  if (auto* c = error.get_if<R::InvalidSubTemplate>()) {
    log::error(kEcdhErrorTarget, "{}", c->inner().debug_string());
    return Error(CommonAttrError(CommonAttrError::InvalidSubTemplate{c->kind}));
  }
  // Adds a log line and nothing more. There is no return here, so an empty public key goes on to
  // the internal error below like the other argument failures.
  if (auto* c = error.get_if<R::DeriveSymKeyArgsCreation>();
      c != nullptr && c->error.kind() == wire::EcdhWithKeyDerivationError::Kind::EmptyPublicKey) {
    log::error(kEcdhErrorTarget, "Failed to derive symmetric key args: Empty public key");
  }
  return provider_internal<Error>(core::box_error(std::move(error)));
}

// The point-multiplication errors, case for case; the case holding an inner
// error is the point's.
Error from_ec_point_multiplication_error(EcPointMultiplicationError error) {
  using P = EcPointMultiplicationError;
  // The multiplication uses InternalError for a peer point that would not decode, so the inner
  // error moves straight into the derivation's decoding case without another box around it.
  if (auto* c = error.get_if<P::InternalError>()) return Error(Error::EcPointDerDecoding{{std::move(c->error)}});
  if (auto* c = error.get_if<P::Authentication>()) return Error(std::move(c->error));
  if (auto* c = error.get_if<P::Device>()) return Error(std::move(c->error));
  if (auto* c = error.get_if<P::KeyUsage>()) return Error(std::move(c->error));
  if (auto* c = error.get_if<P::Session>()) return Error(std::move(c->error));
  if (auto* c = error.get_if<P::Provider>()) return Error(std::move(c->error));
  // Catches a case not listed above, boxing the complete error so that its detail is kept.
  return Error(Error::EcPointDerDecoding{{core::box_error(std::move(error))}});
}

// The peer's point as 0x04 || X || Y on the base key's curve.
std::expected<std::vector<std::uint8_t>, Error> get_ec_public_key_bytes(support::CurveId curve,
                                                                        const core::EcdhPublicKey& point) {
  // Both stages of decoding lead to the same EcPointDerDecoding error here; `on_curve` is not
  // consulted, unlike in the point multiplication.
  auto coordinates = operations::decode_peer_point(curve, point);
  if (!coordinates) {
    log::error(kInnerTarget, "Failed to extract decoded point: {}", coordinates.error().error->debug_string());
    return std::unexpected(Error(Error::EcPointDerDecoding{{std::move(coordinates.error().error)}}));
  }
  // The leading 0x04 marks an uncompressed point. With 32-byte coordinates the result is 1 + 32 +
  // 32 = 65 bytes. The split between X and Y is not written down, so both must have the curve's
  // full width.
  std::vector<std::uint8_t> octets{0x04};
  octets.insert(octets.end(), coordinates->x.begin(), coordinates->x.end());
  octets.insert(octets.end(), coordinates->y.begin(), coordinates->y.end());
  return octets;
}

// What an X9.63 request needs apart from the connection's session handle. It is shared as const
// between attempts, so a build must leave it as it found it.
struct X963Inputs {
  std::uint64_t base_handle = 0;
  std::uint8_t digest = 0;
  std::vector<std::uint8_t> public_key;
  std::optional<std::vector<std::uint8_t>> shared_data;
  TemplateLists lists;
};

asio::awaitable<std::expected<wire::HsmRequest, Error>> create_ecdh_with_key_derivation_request_for_connection(
    std::shared_ptr<HsmConnection> connection, std::shared_ptr<const X963Inputs> inputs) {
  auto session_handle = co_await connection->get_hsm_cryptographic_session_handle();
  if (!session_handle) co_return std::unexpected(map_common_errors<Error>(std::move(session_handle.error())));
  // A copy, because the request takes the lists by move and a later attempt on another connection
  // needs them intact.
  TemplateLists lists = inputs->lists;
  std::optional<std::span<const std::uint8_t>> shared;
  // A view, not a copy: it points into `inputs`, which this coroutine's own shared pointer keeps
  // alive while the request is built.
  if (inputs->shared_data) shared = *inputs->shared_data;
  // The enumerator's number itself goes into the request as the KDF byte, so renumbering Kdf would
  // change what the HSM is asked to do.
  auto request = ecdh::create_ecdh_with_key_derivation_request(
      *session_handle, inputs->base_handle, static_cast<std::uint8_t>(Kdf::X963Kdf), inputs->digest,
      std::move(lists.attributes), std::move(lists.sub_templates), inputs->public_key, shared);
  if (!request) {
    co_return std::unexpected(
        from_create_ecdh_with_kdf_request_error_to_ecdh_derive_key_error(std::move(request.error())));
  }
  log::trace(kInnerTarget, "Successfully created ECDH with KDF request");
  co_return std::move(*request);
}

// The deriver's state: the parameters, its own copy of the base key and the
// base key's curve.
struct HsmKeyDeriver {
  core::EcdhParams params;
  std::unique_ptr<core::Key> base_key;
  support::CurveId curve;
};

// Has the HSM compute the secret and make the key in one exchange. What comes back is the result
// for the new key and the connection it was made on, with no secret value passing through the
// client.
asio::awaitable<std::expected<CreatedKey, Error>> do_ecdh_with_kdf(std::shared_ptr<TavrinSession> session,
                                                                   std::shared_ptr<HsmKeyDeriver> deriver,
                                                                   KeyTemplate key_template) {
  const HsmKey* ours = as_hsm_key(*deriver->base_key);
  if (ours == nullptr) {
    co_return std::unexpected(Error(core::CommonKeyUsageError(core::CommonKeyUsageError::UnsupportedKeyType{})));
  }
  // A copy, so the chooser of connections has a key of its own that does not depend on the
  // deriver.
  const HsmKey base = *ours;
  log::trace(kInnerTarget, "Successfully retrieved base HSM key");
  auto handle = co_await operations::base_key_handle<Error>(session, base, kInnerTarget);
  if (!handle) co_return std::unexpected(std::move(handle.error()));
  // Decoding here turns a point that is not on the base key's curve into a local error before a
  // creation request is sent.
  auto public_key = get_ec_public_key_bytes(deriver->curve, deriver->params.public_key);
  if (!public_key) co_return std::unexpected(std::move(public_key.error()));
  auto shared_data = std::move(deriver->params).shared_data_deref();
  // Empty shared data is sent as none.
  if (shared_data && shared_data->empty()) shared_data.reset();
  // The template is converted to lists once, here; each build then copies those lists.
  auto inputs =
      std::make_shared<const X963Inputs>(X963Inputs{*handle, deriver->params.kdf.digest, std::move(*public_key),
                                                    std::move(shared_data), to_lists(std::move(key_template))});
  auto key_session = session->key_session();
  auto build = [inputs](std::shared_ptr<HsmConnection> c) {
    return create_ecdh_with_key_derivation_request_for_connection(std::move(c), inputs);
  };
  // One record shared by three users: the connection chooser, the sender and the clean-up after
  // it. Since the request creates an object, attempts have to be remembered, which the repeatable
  // point multiplication does not need.
  auto attempts = std::make_shared<CreationAttempts>();
  auto sent = co_await send_to_any_connection_with_key_crypto_session<Error>(
      session, RequestKind::CreatesObject, creating_connection_for(key_session, base, attempts), std::move(build),
      attempts);
  // Awaited before `sent` is examined, so the recorded attempts are dealt with after a success as
  // well as after a failure. Moving it below the check would skip it whenever sending failed.
  co_await leave_cut_off_attempts(session->key_session(), *attempts);
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  auto [reply, connection] = std::move(*sent);
  auto derived = ecdh::process_ecdh_with_kdf_response(std::move(reply));
  if (!derived) {
    log::error(kInnerTarget, "Firmware error during ECDH with KDF: {}", derived.error().to_string());
    auto mapped = operations::derived_key_firmware_error<Error>(derived.error(), kEcdhErrorTarget, true);
    // The connection that gave the refusal is the one whose metrics are updated, and this has to
    // happen before the mapped error is moved into the result.
    co_await update_connection_metrics_from_quillon_inner_error(mapped, connection);
    co_return std::unexpected(std::move(mapped));
  }
  log::debug(kInnerTarget, "Successfully processed ECDH with KDF request");
  // The connection travels with the derived key, so the later steps know where the key was made.
  co_return CreatedKey{*derived, std::move(connection)};
}

// The client-side roads: the shared secret's x comes back from the HSM, the
// key value is made from it here and imported through the HSM-side wrapping.
// Neither ever sits in an ordinary buffer.
asio::awaitable<std::expected<CreatedKey, Error>> do_ec_point_multiplication(std::shared_ptr<TavrinSession> session,
                                                                             std::shared_ptr<HsmKeyDeriver> deriver,
                                                                             KeyTemplate key_template) {
  // The exchange takes ownership of its key, so it gets a clone and the deriver keeps its own.
  auto exchange = operations::call_ec_point_multiplication(session, deriver->base_key->clone_box(), deriver->curve,
                                                           deriver->params.public_key);
  auto point = co_await std::move(exchange);
  if (!point) co_return std::unexpected(from_ec_point_multiplication_error(std::move(point.error())));
  // The secret is the x coordinate alone; y plays no part in the key value.
  const support::SecretVec x = operations::shared_secret_x(std::move(*point));
  // Must come before Size is removed from the template below, because the expected length is
  // worked out from these attributes.
  auto length = operations::expected_key_length(key_template.attributes);
  if (!length) co_return std::unexpected(std::move(length.error()));
  auto data = operations::ecdh_key_data(x, deriver->params.shared_data, deriver->params.kdf, *length);
  if (!data) co_return std::unexpected(std::move(data.error()));
  // The import carries the value itself, so a size beside it would be a
  // second length to agree with; a triple-DES template stays as it is.
  const auto* type = key_template.attributes.find(core::AttributeKind::KeyType);
  if (*type->get<core::AttributeKind::KeyType>() != core::KeyType::Des3) {
    // `take` removes the attribute from the template, and the detached value is then wiped. A
    // template without a Size passes through unchanged.
    if (auto size = key_template.attributes.take(core::AttributeKind::Size)) wipe_attribute_value(*size);
  }
  // The last use of the session, the data and the template, all of which are moved into the
  // import.
  auto import = import_secret_key_value(std::move(session), std::move(*data), std::move(key_template));
  auto imported = co_await std::move(import);
  if (!imported) {
    co_return std::unexpected(operations::from_key_import_error_to_ecdh_derive_key_error(std::move(imported.error())));
  }
  co_return std::move(*imported);
}

// Adds the ECDH parameters to the common derivation state, which supplies the session and the base
// key used below.
struct EcdhDerivation : operations::KeyDerivation {
  core::EcdhParams params;
};

std::expected<void, Error> ecdh_not_implemented(std::string message) {
  return std::unexpected(
      Error(core::CommonProviderError(core::CommonProviderError::OperationNotImplemented{std::move(message)})));
}

// Whether the cluster and the configuration allow the KDF choice.
std::expected<void, Error> validate_kdf(const TavrinSession& session, core::EcdhKdf kdf) {
  // Looked up once for the first two cases, which report a missing host as Disconnected. NoKdf
  // ignores it, as the flag check makes its own lookup and words its own error.
  auto host = session.provider_connection_arc();
  switch (kdf.kind) {
    case Kdf::X963Kdf:
      if (!host) return std::unexpected(Error(core::CommonDeviceError(core::CommonDeviceError::Disconnected)));
      if (!(*host)->allowed_features().contains(core::Feature::EcdhWithKdf)) {
        return ecdh_not_implemented("ECDH with KDF not available");
      }
      return {};
    case Kdf::DigestKdf:
      if (!host) return std::unexpected(Error(core::CommonDeviceError(core::CommonDeviceError::Disconnected)));
      // The option and the feature are both required. Either one missing gives the same message,
      // so the error alone does not tell which it was.
      if (!(*host)->key_operation_options().ecdh_digest_kdf) return ecdh_not_implemented("ecdh_digest_kdf");
      if (!(*host)->allowed_features().contains(core::Feature::EcdhWithDigestKdf)) {
        return ecdh_not_implemented("ecdh_digest_kdf");
      }
      return {};
    case Kdf::NoKdf: {
      auto allowed = operations::validate_ecdh_kdf_flag(session);
      if (!allowed) return std::unexpected(from_ec_point_multiplication_error(std::move(allowed.error())));
      return {};
    }
  }
  // Reached by a kind whose number matches no case above, which an enum can hold after a cast. The
  // number is put in the message.
  return ecdh_not_implemented("ECDH KDF " + std::to_string(static_cast<int>(kdf.kind)));
}

// Orders the steps so that refusals come before creation: session, curve, KDF choice, key
// permission, and then the key itself. The derivation is held by shared pointer throughout, so the
// builder may be gone by the time it runs.
asio::awaitable<std::expected<core::BoxedKey, Error>> ecdh_derive_key(std::shared_ptr<EcdhDerivation> derivation) {
  auto session = operations::derivation_session<Error>(derivation->session, kBuilderTarget);
  if (!session) co_return std::unexpected(std::move(session.error()));
  auto reading = operations::get_ec_curve<Error>(*session, derivation->base_key->clone_box());
  auto curve = co_await std::move(reading);
  if (!curve) co_return std::unexpected(std::move(curve.error()));
  // Needs no await, so an unavailable KDF is refused before the base key's permission is looked
  // up.
  if (auto allowed = validate_kdf(**session, derivation->params.kdf); !allowed) {
    co_return std::unexpected(std::move(allowed.error()));
  }
  log::trace(kBuilderTarget, "Doing ECDH Key Derivation with HSM");
  // The base key's permission is settled before a key is made from it: a
  // refused base key leaves nothing behind on the HSMs.
  auto check = operations::validate_key_for_derive<Error>(*session, derivation->base_key->clone_box());
  auto permitted = co_await std::move(check);
  if (!permitted) co_return std::unexpected(std::move(permitted.error()));

  // Moves the parameters out of the derivation, which is still passed on below for its other
  // state. Code after this line must read them through the deriver.
  auto deriver = std::make_shared<HsmKeyDeriver>(
      HsmKeyDeriver{std::move(derivation->params), derivation->base_key->clone_box(), *curve});
  // Captures the session weakly, so the callback does not keep it alive by itself. The lock
  // succeeds while this coroutine is running, because its local `session` holds a strong pointer.
  operations::MakeDerivedKey<Error> create = [deriver, weak = derivation->session](KeyTemplate key_template) {
    // Just X963Kdf stays on the HSM. validate_kdf has refused unknown kinds already, so the other
    // branch is left with DigestKdf and NoKdf.
    if (deriver->params.kdf.kind == Kdf::X963Kdf)
      return do_ecdh_with_kdf(weak.lock(), deriver, std::move(key_template));
    return do_ec_point_multiplication(weak.lock(), deriver, std::move(key_template));
  };
  auto creating = operations::create_derived_key<Error>(*session, derivation, std::move(create), kBuilderTarget);
  auto key = co_await std::move(creating);
  if (!key) co_return std::unexpected(std::move(key.error()));
  log::trace(kBuilderTarget, "Successfully derived the key: {}", key->debug_string());
  // Boxes the finished HsmKey as a general key, moving it because the local is not used again.
  co_return std::make_unique<HsmKey>(std::move(*key));
}

class EcdhKeyBuilderImpl final : public operations::DeriveKeyBuilderBase<core::EcdhKeyDerivationBuilder> {
 public:
  using DeriveKeyBuilderBase::DeriveKeyBuilderBase;

  // Callable on an rvalue only: the derivation state is taken out of the builder, so one builder
  // serves one derivation.
  core::AsyncResult<core::BoxedKey, Error> ecdh_derive_key(const core::Key& base_key, core::EcdhParams params) &&
      override {
    auto derivation = std::make_shared<EcdhDerivation>(EcdhDerivation{take_derivation(base_key), std::move(params)});
    // The qualification matters: inside this class the plain name would find this member, not the
    // free coroutine.
    return provider::ecdh_derive_key(std::move(derivation));
  }
};

}  // namespace

// Makes a builder and nothing else: whether the KDF is allowed is decided when the derivation
// runs, so a builder can be had for a derivation that is later refused.
std::expected<core::Boxed<core::EcdhKeyDerivationBuilder>, core::CommonProviderError>
TavrinSession::ecdh_derive_aes_key_builder() {
  return std::make_unique<EcdhKeyBuilderImpl>(shared_from_this(), OperationMode::DeriveAesKey);
}

// Differs from its two siblings in the operation mode alone; the derivation steps are shared.
std::expected<core::Boxed<core::EcdhKeyDerivationBuilder>, core::CommonProviderError>
TavrinSession::ecdh_derive_generic_secret_key_builder() {
  return std::make_unique<EcdhKeyBuilderImpl>(shared_from_this(), OperationMode::DeriveGenericSecretKey);
}

std::expected<core::Boxed<core::EcdhKeyDerivationBuilder>, core::CommonProviderError>
TavrinSession::ecdh_derive_des3_key_builder() {
  // shared_from_this requires a session already owned by a shared pointer; on any other it throws.
  return std::make_unique<EcdhKeyBuilderImpl>(shared_from_this(), OperationMode::DeriveDes3Key);
}

}  // namespace quillon::provider
