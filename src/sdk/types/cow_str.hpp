#pragma once
// Text that is either borrowed (a static string, or a slice of the input a
// codec reads) or owned. Decoders hand out borrowed text when nothing had to
// change and own text only after decoding escapes.

#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace quillon::sdk {

class CowStr {
 public:
  CowStr() = default;
  // Borrowed: the caller keeps the text alive for as long as this is used.
  constexpr CowStr(std::string_view text) : text_(text) {}
  constexpr CowStr(const char* text) : text_(std::string_view(text)) {}
  CowStr(std::string text) : text_(std::move(text)) {}

  bool is_borrowed() const noexcept { return std::holds_alternative<std::string_view>(text_); }
  std::string_view view() const noexcept {
    if (auto* b = std::get_if<std::string_view>(&text_)) return *b;
    return std::get<std::string>(text_);
  }
  operator std::string_view() const noexcept { return view(); }
  std::string into_owned() && {
    if (auto* o = std::get_if<std::string>(&text_)) return std::move(*o);
    return std::string(std::get<std::string_view>(text_));
  }

  friend bool operator==(const CowStr& a, const CowStr& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const CowStr& a, std::string_view b) noexcept { return a.view() == b; }

 private:
  std::variant<std::string_view, std::string> text_;
};

}  // namespace quillon::sdk
