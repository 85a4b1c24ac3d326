#pragma once
// Table-driven checks for error types: one row per case with the expected
// text, debug form and answers, written out literally so that a wrong table
// entry in the code shows up as a failure.

#include "error/inner_error.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quillon::testing {

template <class E>
struct ErrorRow {
  E error;
  std::string text;
  std::string debug;
  bool cause;
  bool retry;
};

template <class E>
std::size_t case_index(const E& e) {
  if constexpr (requires { e.kind(); }) {
    return static_cast<std::size_t>(e.kind());
  } else {
    return e.index();
  }
}

// Checks every row and, unless `all_cases` is false, that the rows cover every
// case of `E`.
template <class E>
void check_error_table(const std::vector<ErrorRow<E>>& rows, bool all_cases = true) {
  std::set<std::size_t> seen;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.debug);
    const core::QuillonInnerError& error = row.error;
    EXPECT_EQ(error.to_string(), row.text);
    EXPECT_EQ(error.debug_string(), row.debug);
    EXPECT_EQ(error.error_cause(), row.cause);
    EXPECT_EQ(error.retryable(), row.retry);
    EXPECT_EQ(error.source(), nullptr);
    seen.insert(case_index(row.error));
  }
  if (all_cases) {
    EXPECT_EQ(seen.size(), E::case_count()) << "a case of the type has no row";
  }
}

// An inner error with chosen answers, to see what a wrapping case forwards.
class ProbeError final : public core::QuillonInnerError {
 public:
  ProbeError(std::string text, bool cause, bool retry) : text_(std::move(text)), cause_(cause), retry_(retry) {}
  std::string to_string() const override { return text_; }
  std::string debug_string() const override { return "Probe(" + core::debug_quote(text_) + ")"; }
  bool error_cause() const override { return cause_; }
  bool retryable() const override { return retry_; }

 private:
  std::string text_;
  bool cause_;
  bool retry_;
};

inline core::BoxedError probe(std::string text, bool cause, bool retry) {
  return core::box_error(ProbeError(std::move(text), cause, retry));
}

}  // namespace quillon::testing
