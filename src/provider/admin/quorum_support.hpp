#pragma once
// What the quorum operations share inside the provider.

#include "wire/encoders/quorum.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace quillon::provider::admin {

inline constexpr std::string_view kQuorumTarget = "quillon_provider::qv1::session::quorum";

using TokenBytes = std::array<std::uint8_t, wire::kQuorumTokenSize>;

// The token of `token_data` (80-byte tokens back to back) that the HSM with
// `node_id` issued; a shorter remainder at the end is ignored.
std::optional<TokenBytes> search_token_for_server(std::uint32_t node_id, std::span<const std::uint8_t> token_data);

}  // namespace quillon::provider::admin
