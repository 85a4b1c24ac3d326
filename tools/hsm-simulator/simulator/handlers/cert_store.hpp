#pragma once
// The certificate store behind the extension channel: the object operations
// (CreateObject, DestroyObject, FindObjects, GetAttributeValues,
// GetAllAttributeValues, SetAttributeValues) carried out on the HSM's
// `CertificateStoreState`. Searches answer in pages of the state's page size
// with a continuation token; refusals are Error answers with the store's
// error kinds.

#include "simulator/base/device_state.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace quillon::simulator::handlers {

// The response body ({"operation", "result"}) for a store operation, or
// nothing when `operation` is not one of the store's.
std::optional<nlohmann::json> answer_certificate_store(CertificateStoreState& store, const std::string& operation,
                                                       const nlohmann::json& parameters);

}  // namespace quillon::simulator::handlers
