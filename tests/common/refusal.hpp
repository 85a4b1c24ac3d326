#pragma once
// For a test that expects a call to be refused, where a value is needed (a
// table of calls, a list of texts): the debug form or the text of the error
// the call gave. A call that went through fails the test at the caller's line
// and gives a text no expectation matches, instead of reading an error the
// result does not hold.

#include <gtest/gtest.h>

#include <expected>
#include <source_location>
#include <string>

namespace quillon::testing {

inline constexpr const char* kNotRefused = "(the call was not refused)";

template <class T, class E>
std::string refusal_debug(const std::expected<T, E>& result,
                          std::source_location where = std::source_location::current()) {
  if (result.has_value()) {
    ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line())) << "the call was not refused";
    return kNotRefused;
  }
  return result.error().debug_string();
}

template <class T, class E>
std::string refusal_text(const std::expected<T, E>& result,
                         std::source_location where = std::source_location::current()) {
  if (result.has_value()) {
    ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line())) << "the call was not refused";
    return kNotRefused;
  }
  return result.error().to_string();
}

}  // namespace quillon::testing
