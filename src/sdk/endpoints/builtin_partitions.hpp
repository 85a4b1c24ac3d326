#pragma once
// The built-in partition table as JSON text.

#include <string_view>

namespace quillon::sdk::endpoints {

std::string_view builtin_partitions_json();

// The standard DNS suffix of the partitions "ywk" and "ywk-us-gov", which
// endpoint rules write for those two whatever a custom table says.
inline constexpr std::string_view kStandardDnsSuffix = "ywkservices.net";

}  // namespace quillon::sdk::endpoints
