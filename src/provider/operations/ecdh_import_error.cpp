#include "provider/operations/ecdh_import_error.hpp"

#include <utility>

namespace quillon::provider::operations {

core::ecdh_key_derivation::EcdhDeriveKeyError from_key_import_error_to_ecdh_derive_key_error(
    core::KeyImportError error) {
  using Error = core::ecdh_key_derivation::EcdhDeriveKeyError;
  using I = core::KeyImportError;
  using P = core::CommonProviderError;
  if (auto* c = error.get_if<I::Attribute>()) return Error(std::move(c->error));
  if (auto* c = error.get_if<I::Authentication>()) return Error(std::move(c->error));
  if (auto* c = error.get_if<I::Device>()) return Error(std::move(c->error));
  if (auto* c = error.get_if<I::Provider>()) return Error(std::move(c->error));
  if (auto* c = error.get_if<I::Session>()) return Error(std::move(c->error));
  if (auto* c = error.get_if<I::KeyCreation>()) return Error(Error::KeyCreation{std::move(c->error)});
  if (auto* c = error.get_if<I::Internal>()) return Error(P(P::InternalError{std::move(c->error)}));
  return Error(P(P::InternalError{core::box_error(std::move(error))}));
}

}  // namespace quillon::provider::operations
