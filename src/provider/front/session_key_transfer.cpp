// The operations of `TavrinSession` that move keys: a session key made
// persistent on the cluster, masked objects out of and into the HSMs, and
// the key reference a host key carries.

#include "provider/keys/get_attributes_builder.hpp"
#include "provider/keys/key_host.hpp"
#include "provider/keys/key_persist.hpp"
#include "provider/keys/key_reference_file.hpp"
#include "provider/keys/masked_key_session.hpp"
#include "provider/session.hpp"

namespace quillon::provider {

namespace {

// The caller's object may be gone by the time the operation runs: the key
// is copied before it starts.
std::optional<HsmKey> hsm_key_copy(const core::Key& key) {
  const HsmKey* ours = as_hsm_key(key);
  return ours ? std::optional<HsmKey>(*ours) : std::nullopt;
}

}  // namespace

core::AsyncResult<void, core::PersistKeyError> TavrinSession::persist_key(core::Key& key) {
  return persist_key_object(keys_, dynamic_cast<HsmKey*>(&key));
}

core::AsyncResult<core::Bytes, core::ExtractMaskedKeyError> TavrinSession::extract_masked_key(
    const core::Key& key, bool skip_coverage_check) {
  return provider::extract_masked_key(shared_from_this(), hsm_key_copy(key), skip_coverage_check);
}

core::AsyncResult<void, core::InsertMaskedKeyError> TavrinSession::insert_masked_key(core::Bytes key_reference,
                                                                                     core::Bytes masked_object) {
  return provider::insert_masked_key(shared_from_this(), std::move(key_reference), std::move(masked_object));
}

std::expected<std::unique_ptr<core::GetAttributesBuilder>, core::CreateGetAttributesBuilderError>
TavrinSession::build_get_attribute_collection_builder(const core::Key& key) {
  return provider::build_get_attribute_collection_builder(key_session(), key);
}

core::AsyncResult<core::Bytes, core::GetReferenceFileError> TavrinSession::get_reference_file(const core::Key& key,
                                                                                              std::uint64_t length) {
  return provider::get_reference_file(build_get_attribute_collection_builder(key), hsm_key_copy(key), length);
}

}  // namespace quillon::provider
