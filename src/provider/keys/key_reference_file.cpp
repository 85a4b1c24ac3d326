/*
 * Builds the key reference for an HSM key by fetching the key's type through the attribute builder
 * and passing it, with the handle and the wanted length, to construct_key_reference.
 */
#include "provider/keys/key_reference_file.hpp"

#include "log/log.hpp"
#include "support/async/asio_alias.hpp"

namespace quillon::provider {

using core::GetReferenceFileError;

namespace {

GetReferenceFileError reference_file_internal(core::BoxedError error) {
  return GetReferenceFileError(core::CommonProviderError(core::CommonProviderError::InternalError{std::move(error)}));
}

// Serves two cases: a type that has no reference layout, and a key object that is not one of ours.
GetReferenceFileError unsupported_key_type() {
  return GetReferenceFileError(core::CommonKeyUsageError(core::CommonKeyUsageError::UnsupportedKeyType{}));
}

}  // namespace

// Only an unsupported type is reported as a key usage error. The others, such as a length that
// markers cannot fill, are boxed as Internal.
GetReferenceFileError to_get_reference_file_error(const KeyReferenceError& error) {
  log::error(kReferenceFileTarget, "{}", error.to_string());
  if (error.is<KeyReferenceError::UnsupportedKeyType>()) return unsupported_key_type();
  return GetReferenceFileError(GetReferenceFileError::Internal{core::box_error(error)});
}

asio::awaitable<std::expected<std::vector<std::uint8_t>, GetReferenceFileError>> get_reference_file(
    std::expected<std::unique_ptr<core::GetAttributesBuilder>, core::CreateGetAttributesBuilderError> builder,
    std::optional<HsmKey> key, std::uint64_t length) {
  using E = GetReferenceFileError;
  // The builder may arrive as an error; it is turned into this call's own error before anything is
  // fetched.
  if (!builder) co_return std::unexpected(reference_file_internal(core::box_error(std::move(builder.error()))));
  // The value is not read: the kind names what to fetch.
  if (auto added = (*builder)->add_attribute(core::Attribute::KeyType(core::KeyType::Rsa)); !added) {
    co_return std::unexpected(E(core::to_common_attribute_error(std::move(added.error()))));
  }
  auto fetched = co_await std::move(**builder).fetch();
  if (!fetched) co_return std::unexpected(reference_file_internal(core::box_error(std::move(fetched.error()))));
  if (fetched->empty()) co_return std::unexpected(E(E::UnexpectedError{}));
  const auto& first = fetched->front();
  // The HSM can refuse the single attribute although the fetch succeeded. This must be ruled out
  // before the std::get below, which throws on the wrong alternative.
  if (const auto* refused = std::get_if<core::GetAttributeErrorResponse>(&first)) {
    co_return std::unexpected(reference_file_internal(core::box_error(refused->error)));
  }
  const auto* key_type = std::get<core::GetAttributeResponse>(first).attribute.get<core::AttributeKind::KeyType>();
  if (key_type == nullptr) co_return std::unexpected(E(E::UnexpectedError{}));
  // Tested after the fetch, so a failed fetch is what the caller sees when both are wrong.
  if (!key) co_return std::unexpected(unsupported_key_type());
  auto reference = construct_key_reference(static_cast<std::size_t>(length), key->handle(), *key_type);
  if (!reference) co_return std::unexpected(to_get_reference_file_error(reference.error()));
  co_return std::move(*reference);
}

}  // namespace quillon::provider
