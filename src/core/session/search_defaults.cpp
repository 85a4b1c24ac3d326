// Default bodies of the key search and key-information operations: they only
// compose other operations of the same session.

#include "core/session/search_families.hpp"

namespace quillon::core {

namespace {

// Matches this one case only; a lost connection or any other provider error still counts as a real
// failure.
bool is_not_implemented(const CommonProviderError& error) {
  return error.is<CommonProviderErrorCases::OperationNotImplemented>();
}

// Works for an error type that names its provider case `Provider` and keeps the cause in `error`.
// An error of another case gives a null pointer here and so counts as a real failure.
template <class E>
bool provider_not_implemented(const E& error) {
  const auto* provider = error.template get_if<typename E::Provider>();
  return provider != nullptr && is_not_implemented(provider->error);
}

}  // namespace

AsyncResult<KeyIterator, FindKeysError> FindKeys::find_keys(std::vector<Attribute> template_attributes) {
  auto created = create_find_keys_builder();
  if (!created) co_return std::unexpected(FindKeysError(created.error()));
  std::unique_ptr<FindKeysBuilder> builder = std::move(*created);
  // The first attribute the builder rejects ends the call before any search is started.
  for (auto& attribute : template_attributes) {
    auto added = builder->add_attribute(std::move(attribute));
    if (!added) co_return std::unexpected(FindKeysError(to_common_attribute_error(std::move(added).error())));
  }
  auto found = co_await std::move(*builder).build_find_keys_stream();
  co_return found;
}

AsyncResult<std::pair<KeyIterator, CertificateIterator>, FindObjectsError> FindObjects::find_objects(
    std::vector<Attribute> template_attributes) {
  // Keys first, then certificates, one after the other; both always run.
  auto keys = co_await find_keys(template_attributes);
  // The key search got a copy of the template because it is needed again here; this is its last
  // use, so it is moved.
  auto certificates = co_await find_certificates(std::move(template_attributes));

  const bool keys_not_implemented = !keys && provider_not_implemented(keys.error());
  const bool certificates_not_implemented = !certificates && provider_not_implemented(certificates.error());

  // When both searches really fail, the key error is reported and the certificate error is
  // dropped.
  if (!keys && !keys_not_implemented) co_return std::unexpected(FindObjectsError(keys.error()));
  if (!certificates && !certificates_not_implemented) co_return std::unexpected(FindObjectsError(certificates.error()));
  // With neither kind implemented an empty pair would look like "nothing matched", so this is an
  // error instead.
  if (keys_not_implemented && certificates_not_implemented) {
    co_return std::unexpected(
        FindObjectsError(CommonProviderError(CommonProviderErrorCases::OperationNotImplemented{"Find Objects"})));
  }
  std::pair<KeyIterator, CertificateIterator> found;
  if (keys) found.first = std::move(*keys);
  if (certificates) found.second = std::move(*certificates);
  co_return found;
}

AsyncResult<ClusterKeyInfo, GetKeyInfoError> KeyInformation::get_key_info(const Key& key) {
  std::vector<std::reference_wrapper<const Key>> keys;
  keys.push_back(std::cref(key));
  auto infos = co_await get_keys_info(std::move(keys));
  if (!infos) co_return std::unexpected(std::move(infos).error());
  // An empty answer means there is no such key.
  if (infos->empty()) co_return std::unexpected(GetKeyInfoError(GetKeyInfoErrorCases::NoKeyFound{}));
  // One key was asked for, so the first entry is its answer.
  co_return std::move(infos->front());
}

}  // namespace quillon::core
