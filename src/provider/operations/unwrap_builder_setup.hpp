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

}  // namespace quillon::provider
