#pragma once
// The built-in configuration of each tool name: it stands in for a missing
// file and is the pattern for clusters that add-cluster appends.

#include <string_view>

namespace quillon::configure {

// The first marker the name contains, anywhere in it, chooses: configure-dyn,
// configure-jce, configure-cli; every other name gets the PKCS #11 template.
std::string_view get_default_json_config(std::string_view tool_name);

}  // namespace quillon::configure
