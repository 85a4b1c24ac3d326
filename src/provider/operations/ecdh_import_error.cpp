/*
 * Translates an import failure into the derivation's error by testing the cases in turn and moving
 * the first match's payload out, so the argument is used up.
 */
#include "provider/operations/ecdh_import_error.hpp"

#include <utility>

namespace quillon::provider::operations {

core::ecdh_key_derivation::EcdhDeriveKeyError from_key_import_error_to_ecdh_derive_key_error(
    core::KeyImportError error) {
  using DeriveError = core::ecdh_key_derivation::EcdhDeriveKeyError;
  using I = core::KeyImportError;
  using P = core::CommonProviderError;
  if (auto* c = error.get_if<I::Attribute>()) return DeriveError(std::move(c->error));
  if (auto* c = error.get_if<I::Authentication>()) return DeriveError(std::move(c->error));
  if (auto* c = error.get_if<I::Device>()) return DeriveError(std::move(c->error));
  if (auto* c = error.get_if<I::Provider>()) return DeriveError(std::move(c->error));
  if (auto* c = error.get_if<I::Session>()) return DeriveError(std::move(c->error));
  if (auto* c = error.get_if<I::KeyCreation>()) return DeriveError(DeriveError::KeyCreation{std::move(c->error)});
  // The inner error is moved across directly, so it is not boxed a second time.
  if (auto* c = error.get_if<I::Internal>()) return DeriveError(P(P::InternalError{std::move(c->error)}));
  // Nothing has been moved out when this line is reached, so the whole error can still be boxed.
  return DeriveError(P(P::InternalError{core::box_error(std::move(error))}));
}

}  // namespace quillon::provider::operations
