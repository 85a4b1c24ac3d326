#include "wire/commands/regex_validator.hpp"

#include <mutex>
#include <regex>

namespace quillon::wire::commands {

std::expected<void, std::string> regex_validator(std::string_view pattern, std::string_view value,
                                                 std::string_view message) {
  // The standard library fills the locale's character cache lazily while a
  // pattern compiles, from whichever thread gets there first; requests built
  // side by side for several HSMs would race on it. Patterns are tiny and
  // compiled rarely, so one at a time costs nothing.
  static std::mutex compiling;
  try {
    const std::regex expression = [&] {
      const std::scoped_lock lock(compiling);
      return std::regex(pattern.begin(), pattern.end());
    }();
    if (std::regex_search(value.begin(), value.end(), expression)) return {};
    return std::unexpected(std::string(message));
  } catch (const std::regex_error& error) {
    // Bad patterns, and matches that exceed the engine's limits.
    return std::unexpected("UX000: " + std::string(error.what()));
  }
}

}  // namespace quillon::wire::commands
