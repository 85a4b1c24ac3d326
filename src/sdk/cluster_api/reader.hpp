#pragma once
// Reading a successful DescribeClusters response into its output. Keys are
// matched exactly after their escapes are resolved; unknown keys are
// skipped with their whole value; null is absent; a missing required
// member is the empty text.

#include "sdk/cluster_api/errors.hpp"
#include "sdk/cluster_api/model.hpp"

#include <cstdint>
#include <expected>
#include <string_view>

namespace quillon::sdk::quillonv2 {

// An empty body is an error like any other that is not one JSON object. A
// body that cannot be read is `Unhandled`
// with the reading error as cause and empty metadata; nothing partial is
// returned.
std::expected<DescribeClustersOutput, DescribeClustersError> de_describe_clusters_http_response(
    std::uint16_t status, const http::Headers& headers, std::string_view body);

}  // namespace quillon::sdk::quillonv2
