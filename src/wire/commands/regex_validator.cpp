#include "wire/commands/regex_validator.hpp"

#include <regex>

namespace quillon::wire::commands {

std::expected<void, std::string> regex_validator(std::string_view pattern, std::string_view value,
                                                 std::string_view message) {
  try {
    const std::regex expression(pattern.begin(), pattern.end());
    if (std::regex_search(value.begin(), value.end(), expression)) return {};
    return std::unexpected(std::string(message));
  } catch (const std::regex_error& error) {
    // Bad patterns, and matches that exceed the engine's limits.
    return std::unexpected("UX000: " + std::string(error.what()));
  }
}

}  // namespace quillon::wire::commands
