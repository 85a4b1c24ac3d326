/*
 * Reads one attribute of a base key to learn its curve or whether it may derive, completes the new
 * key's template, and turns failures into the caller's error type E. The two attribute readers are
 * coroutines that own their session and key, so both stay alive while the read is suspended. The
 * template check runs without awaiting and passes a refused default to the attribute-error
 * mapping. E must be constructible from each common error family that the instantiated function
 * uses.
 */
#pragma once
// What the derivations and the point multiplication share: the base key's
// curve, its derive permission, and how the refusals of the key-creating
// steps read as the operation's error.

#include "core/attribute_error.hpp"
#include "core/common_errors.hpp"
#include "core/key.hpp"
#include "core/session/get_attributes.hpp"
#include "log/log.hpp"
#include "provider/key_templates.hpp"
#include "provider/operations/key_generation_errors.hpp"
#include "provider/session.hpp"
#include "support/openssl/ec_curve.hpp"
#include "wire/firmware_error.hpp"

#include <boost/asio/awaitable.hpp>

#include <array>
#include <expected>
#include <memory>
#include <string_view>
#include <utility>

namespace quillon::provider::operations {

inline constexpr std::string_view kDeriveTarget = "quillon_provider::qv1::session::key_management::derive";
inline constexpr std::string_view kEcCommonTarget = "quillon_provider::qv1::session::ec_common";

// The named curve of an EC key, read from its `EcParams` on the HSMs. A key
// whose parameters cannot be read is no EC key for the caller.
template <class E>
boost::asio::awaitable<std::expected<support::CurveId, E>> get_ec_curve(std::shared_ptr<TavrinSession> session,
                                                                        std::unique_ptr<core::Key> key) {
  std::shared_ptr<core::CreateGetAttributesBuilder> reader = session;
  std::array<core::Attribute, 1> request{core::Attribute::EcParams({})};
  auto pending = core::get_attributes(std::move(reader), *key, std::move(request));
  auto read = co_await std::move(pending);
  // Every read failure, a connection problem included, becomes KeyTypeInconsistent; the real cause
  // survives only in this log line, unlike in validate_key_for_derive, which passes provider
  // errors on.
  if (!read) {
    log::error(kEcCommonTarget, "{}", read.error().to_string());
    co_return std::unexpected(E(core::CommonKeyUsageError(core::CommonKeyUsageError::KeyTypeInconsistent{})));
  }
  const auto* params = (*read)[0].template get<core::AttributeKind::EcParams>();
  if (params == nullptr) {
    log::error(kEcCommonTarget, "IE000: Expect EcParams, but received {}.", (*read)[0].to_string());
    co_return std::unexpected(E(core::CommonProviderError(core::CommonProviderError::FunctionFailed{})));
  }
  // Parameters that were read but name no curve the parser accepts end as an internal failure
  // carrying the parser's error, not as KeyTypeInconsistent.
  auto curve = support::EcKeyCurve::from_ec_params(*params);
  if (!curve) {
    co_return std::unexpected(
        E(core::CommonProviderError(core::CommonProviderError::InternalError{core::box_error(curve.error())})));
  }
  co_return curve->curve();
}

// The base key's `Derive` attribute must be true.
template <class E>
boost::asio::awaitable<std::expected<void, E>> validate_key_for_derive(std::shared_ptr<TavrinSession> session,
                                                                       std::unique_ptr<core::Key> key) {
  std::shared_ptr<core::CreateGetAttributesBuilder> reader = session;
  // The false here only fills the request; the permission tested below comes from the answer.
  std::array<core::Attribute, 1> request{core::Attribute::Derive(false)};
  auto pending = core::get_attributes(std::move(reader), *key, std::move(request));
  auto read = co_await std::move(pending);
  if (!read) {
    // A provider failure keeps its own error, so the caller can still tell it from a key problem.
    // Other read failures are boxed whole as an internal failure.
    if (auto* provider = read.error().template get_if<core::GetAttributesError::Provider>()) {
      co_return std::unexpected(E(provider->error));
    }
    co_return std::unexpected(
        E(core::CommonProviderError(core::CommonProviderError::InternalError{core::box_error(read.error())})));
  }
  const auto* derive = (*read)[0].template get<core::AttributeKind::Derive>();
  if (derive == nullptr) {
    log::error(kDeriveTarget, "Unexpected attribute {}; expecting Derive.", (*read)[0].to_string());
    co_return std::unexpected(E(core::CommonProviderError(core::CommonProviderError::FunctionFailed{})));
  }
  // A successful read is not yet permission: a false value is refused as KeyFunctionNotPermitted,
  // without a log line here.
  if (!*derive) {
    co_return std::unexpected(E(core::CommonKeyUsageError(core::CommonKeyUsageError::KeyFunctionNotPermitted{})));
  }
  co_return std::expected<void, E>{};
}

// An HSM's refusal of a derive request. `log_every_kind`: the unmapped
// kinds are logged too.
template <class E>
E derived_key_firmware_error(const wire::FirmwareError& error, std::string_view target, bool log_every_kind) {
  using K = wire::FirmwareErrorKind;
  using U = core::CommonKeyUsageError;
  // The key-creation mapping is asked first and wins wherever it gives an answer; the switch only
  // fills its gaps. For example, a KeyNotFound it leaves unmapped becomes KeyHandleInvalid, while
  // a kind that neither knows stays empty and falls through to the boxed internal failure at the
  // end.
  std::optional<E> mapped = key_creation_firmware_error<E>(error);
  if (!mapped) {
    switch (error.kind()) {
      case K::FunctionFailed: mapped = E(core::CommonProviderError(core::CommonProviderError::FunctionFailed{})); break;
      case K::KeyNotPermitted: mapped = E(U(U::KeyFunctionNotPermitted{})); break;
      case K::InvalidObject:
      case K::InvalidKey:
      case K::KeyNotFound: mapped = E(U(U::KeyHandleInvalid{})); break;
      case K::KeyTypeInconsistent: mapped = E(U(U::KeyTypeInconsistent{})); break;
      default: break;
    }
  }
  // Logging must come before the return below, which moves the mapped error out. With
  // log_every_kind false, an unmapped kind is not logged here, but its details still travel inside
  // the internal failure.
  if (mapped || log_every_kind) log::error(target, "{}", error.to_string());
  if (mapped) return std::move(*mapped);
  return E(core::CommonProviderError(core::CommonProviderError::InternalError{core::box_error(error)}));
}

// The template's required attributes and defaults, read as a derivation's
// attribute errors; the refusal's reason stays in the log.
template <class E>
E from_ensure_default_attributes_error(EnsureDefaultAttributesError error, std::string_view target) {
  using A = core::CommonAttributeError;
  using Add = core::AddAttributeError;
  if (error.is<EnsureDefaultAttributesError::MissingAttribute>()) {
    log::error(target, "{}", error.to_string());
    return E(A(A::IncompleteTemplate{}));
  }
  // The pointer is dereferenced unchecked, which relies on AddAttributeFailed being the sole
  // alternative to MissingAttribute; a new alternative needs its own branch before this line.
  auto& added = error.get_if<EnsureDefaultAttributesError::AddAttributeFailed>()->error;
  // Returns ahead of the log call, so a read-only refusal is reported by its attribute alone.
  // Kinds matched by none of the branches end as InvalidTemplate.
  if (auto* c = added.get_if<Add::AttributeReadOnly>()) return E(A(A::AttributeReadOnly{c->attribute}));
  log::error(target, "{}", added.to_string());
  if (auto* c = added.get_if<Add::UnsupportedAttribute>()) return E(A(A::InvalidAttribute{c->attribute}));
  if (auto* c = added.get_if<Add::InvalidAttributeValue>()) return E(A(A::InvalidAttributeValue{c->attribute}));
  return E(A(A::InvalidTemplate{}));
}

// Checks the template before anything is sent: every attribute the mode
// needs, then its defaults.
template <class E>
std::expected<void, E> prepare_derived_key_template(ProviderAttributeTemplateBuilder& builder,
                                                    std::string_view target) {
  // Runs before the defaults, so a template that fails validation returns without
  // ensure_default_attributes having been called on the builder. All validation failures read as
  // IncompleteTemplate, with the detail only in the log.
  if (auto valid = builder.validate_attribute_set(); !valid) {
    log::error(target, "{}", valid.error().to_string());
    return std::unexpected(E(core::CommonAttributeError(core::CommonAttributeError::IncompleteTemplate{})));
  }
  // Works on the caller's builder by reference, so the key must later be made from this same
  // builder.
  if (auto defaults = builder.ensure_default_attributes(); !defaults) {
    return std::unexpected(from_ensure_default_attributes_error<E>(std::move(defaults.error()), target));
  }
  return {};
}

}  // namespace quillon::provider::operations
