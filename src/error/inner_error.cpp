#include "error/inner_error.hpp"

namespace quillon::core {

namespace {
class MissingInnerError final : public QuillonInnerError {
 public:
  std::string to_string() const override { return "UX001: an error case was built without its inner error"; }
  std::string debug_string() const override { return "MissingInnerError"; }
  bool error_cause() const override { return false; }
  bool retryable() const override { return false; }
};
}  // namespace

const QuillonInnerError& unbox(const BoxedError& error) noexcept {
  static const MissingInnerError missing;
  return error ? *error : missing;
}

std::string debug_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace quillon::core
