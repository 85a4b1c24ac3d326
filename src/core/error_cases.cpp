#include "core/error_cases.hpp"

namespace quillon::core {

namespace detail {

namespace {
class MissingInnerError final : public QuillonInnerError {
 public:
  std::string to_string() const override { return "UX001: an error case was built without its inner error"; }
  std::string debug_string() const override { return "MissingInnerError"; }
  bool error_cause() const override { return false; }
  bool retryable() const override { return false; }
};
}  // namespace

const QuillonInnerError& missing_inner_error() {
  static const MissingInnerError error;
  return error;
}

}  // namespace detail

}  // namespace quillon::core
