#pragma once
// The set-up every unwrap builder of a session shares: the new key's type
// fixes its creation mode and the object class it must have.

#include "core/key_type.hpp"
#include "core/object_class.hpp"
#include "core/session/async.hpp"
#include "core/wrap_unwrap_errors.hpp"
#include "provider/key_operation_mode.hpp"
#include "provider/key_templates.hpp"

#include <expected>
#include <memory>
#include <utility>

namespace quillon::provider {

class TavrinSession;

// The unwrap mode of a key type, with the object class the key must have.
struct UnwrapModeRow {
  core::KeyType key_type;
  core::ObjectClass object_class;
  OperationMode mode;
};
const UnwrapModeRow* unwrap_mode_row(core::KeyType key_type);

// An empty builder in the key type's unwrap mode, holding the session
// weakly; `mechanism` only names the unwrap in the refusal.
std::expected<ProviderKeyBuilder, core::UnwrapKeyBuilderError> create_provider_key_builder_for_unwrap_common(
    std::shared_ptr<TavrinSession> session, core::KeyType key_type, core::ObjectClass object_class,
    core::ErrorWrapUnwrapMechanism mechanism, core::ShareUsers share_users);

// The caller's builder of one mechanism around that common builder.
template <class Builder, class Interface>
std::expected<std::unique_ptr<Interface>, core::UnwrapKeyBuilderError> make_unwrap_key_builder(
    std::shared_ptr<TavrinSession> session, core::KeyType key_type, core::ObjectClass object_class,
    core::ErrorWrapUnwrapMechanism mechanism, core::ShareUsers share_users) {
  auto builder = create_provider_key_builder_for_unwrap_common(std::move(session), key_type, object_class, mechanism,
                                                               std::move(share_users));
  if (!builder) return std::unexpected(std::move(builder.error()));
  return std::make_unique<Builder>(std::move(*builder));
}

}  // namespace quillon::provider
