#include "provider/operations/unwrap_builder_setup.hpp"

#include <array>
#include <utility>

namespace quillon::provider {

namespace {

constexpr auto kUnwrapModes = std::to_array<UnwrapModeRow>({
    {core::KeyType::Aes, core::ObjectClass::SecretKey, OperationMode::UnwrapAesKey},
    {core::KeyType::Des3, core::ObjectClass::SecretKey, OperationMode::UnwrapTripleDesKey},
    {core::KeyType::GenericSecret, core::ObjectClass::SecretKey, OperationMode::UnwrapGenericSecretKey},
    {core::KeyType::Ec, core::ObjectClass::PrivateKey, OperationMode::UnwrapEcPrivateKey},
    {core::KeyType::Rsa, core::ObjectClass::PrivateKey, OperationMode::UnwrapRsaPrivateKey},
});

}  // namespace

const UnwrapModeRow* unwrap_mode_row(core::KeyType key_type) {
  for (const auto& row : kUnwrapModes) {
    if (row.key_type == key_type) return &row;
  }
  return nullptr;
}

std::expected<ProviderKeyBuilder, core::UnwrapKeyBuilderError> create_provider_key_builder_for_unwrap_common(
    std::shared_ptr<TavrinSession> session, core::KeyType key_type, core::ObjectClass object_class,
    core::ErrorWrapUnwrapMechanism mechanism, core::ShareUsers share_users) {
  const UnwrapModeRow* row = unwrap_mode_row(key_type);
  if (row == nullptr || row->object_class != object_class) {
    return std::unexpected(core::UnwrapKeyBuilderError(
        core::UnwrapKeyBuilderError::KeyTypeObjectClassNotSupported{object_class, key_type, mechanism}));
  }
  std::weak_ptr<TavrinSession> weak = session;
  session.reset();
  return ProviderKeyBuilder(std::move(weak), row->mode, std::move(share_users));
}

}  // namespace quillon::provider
