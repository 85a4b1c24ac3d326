#pragma once
// AES-GCM tag lengths as callers give them, in bits: 64, 96 or 128.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace quillon::provider::operations {

// Absent stays absent; an accepted length in bytes; otherwise the refusal's
// text naming the refused value and the bounds.
std::expected<std::optional<std::size_t>, std::string> tag_length_in_bits_maybe_to_tag_length_in_bytes(
    std::optional<std::uint64_t> bits);

}  // namespace quillon::provider::operations
