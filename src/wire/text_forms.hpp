#pragma once
// The text forms that packet dumps and diagnostics share.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quillon::wire {

// "[1, 2, 3]": bytes as decimal values.
std::string byte_list(std::span<const std::uint8_t> bytes);

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace quillon::wire
