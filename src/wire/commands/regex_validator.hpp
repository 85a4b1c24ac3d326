#pragma once
// Checks a value against a regular expression.

#include <expected>
#include <string>
#include <string_view>

namespace quillon::wire::commands {

// Success when `pattern` finds a match in `value`; otherwise `message`. A
// pattern that does not compile fails with "UX000: " and the compiler's text.
std::expected<void, std::string> regex_validator(std::string_view pattern, std::string_view value,
                                                 std::string_view message);

}  // namespace quillon::wire::commands
