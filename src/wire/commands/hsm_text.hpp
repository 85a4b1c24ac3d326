#pragma once
// Fixed-size text fields of HSM replies: zero-terminated UTF-8 (or filling the
// whole field), with trailing white space removed.

#include "support/byte_reader.hpp"
#include "support/conversion_error.hpp"

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace quillon::wire::commands {

// Removes trailing Unicode white space (the characters Unicode classes as
// White_Space) from valid UTF-8 text.
std::string_view trim_trailing_unicode_whitespace(std::string_view text);

// Reads an `n`-byte field as text, trailing white space removed.
std::expected<std::string, support::ConversionError> read_trimmed_text(support::ByteReader& reader, std::size_t n);

}  // namespace quillon::wire::commands
