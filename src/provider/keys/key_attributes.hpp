#pragma once
// Reading every attribute of a key on one HSM, and folding what several
// HSMs answered. The first request offers a 4500-byte reply; a key whose
// attributes need more costs exactly one more request, of the size the HSM
// named, and never a third.

#include "core/attribute.hpp"
#include "core/get_attribute_error.hpp"
#include "wire/firmware_error.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace quillon::provider {

class HsmConnection;

inline constexpr std::string_view kAttributesTarget = "quillon_provider::qv1::session::attribute::get_all_attributes";
inline constexpr std::uint32_t kDefaultAttributeBufferSize = 4500;

core::GetObjectAttributesError map_firmware_error_to_get_object_attributes_error(const wire::FirmwareError& error);
// Converts, logs the refusal with the connection and counts it against the
// connection when the HSM caused it.
boost::asio::awaitable<core::GetObjectAttributesError> map_process_response_error(
    wire::FirmwareError error, std::shared_ptr<HsmConnection> connection);

boost::asio::awaitable<std::expected<std::vector<core::ReadAttribute>, core::GetObjectAttributesError>>
get_all_key_attributes_for_connection(std::shared_ptr<HsmConnection> connection, std::uint64_t key_handle);

// The value first seen for one attribute kind and how many HSMs agreed.
struct AttributeData {
  core::ReadAttribute attribute;
  std::uint64_t count = 1;
};
using AttributeMergeMap = std::unordered_map<core::AttributeKind, AttributeData>;
// The first value of a kind wins; an equal value from a later HSM counts.
AttributeMergeMap fold_key_attributes(AttributeMergeMap map, core::ReadAttribute attribute);

}  // namespace quillon::provider
