#pragma once
// Helpers shared by the sources that call the token service: its
// temporary credentials as `Credentials`, and default role session names.

#include "sdk/config/credentials.hpp"
#include "sdk/zorv/zorv.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace quillon::sdk::providers::zorv_util {

config::CredentialsResult into_credentials(const std::optional<zorv::Credentials>& credentials,
                                           std::string_view provider_name);

// The base, a hyphen and the milliseconds since the Unix epoch.
std::string default_session_name(std::string_view base, SystemTime now);

}  // namespace quillon::sdk::providers::zorv_util
