#pragma once
// Case shapes shared by the errors of the key and object commands. Most of
// these errors mix the same few cases: an encoder return code shown as hex
// digits, a boxed inner error shown inside a sentence of the command's own,
// an attribute that could not be encoded, a sub-template that could not be
// built and a length that does not fit 32 bits.

#include "core/attribute.hpp"
#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace quillon::wire {

// The wrap and unwrap templates of a key being created, by kind.
using SubTemplates = std::map<core::SubTemplateAttribute, std::vector<core::Attribute>>;
// Crypto-user ids a new key is shared with; absent when the caller names none.
using ShareUserIds = std::optional<std::vector<std::uint16_t>>;

namespace key_mgmt {

// Where a case takes its `error_cause` or `retryable` answer from.
enum class Answer : std::uint8_t { Inner, Yes, No };

namespace detail {
inline bool answer(Answer a, bool inner) {
  return a == Answer::Inner ? inner : a == Answer::Yes;
}
}  // namespace detail

// A boxed inner error shown inside `Text`.
template <core::CaseName Name, core::CaseName Text, Answer Cause = Answer::Inner, Answer Retry = Answer::Inner>
struct Boxed {
  core::BoxedError error;
  static constexpr core::ErrorCase row{Name.view(), Text.view(), false, false};
  const core::QuillonInnerError& inner() const { return core::unbox(error); }
  const core::QuillonInnerError* source() const { return error.get(); }
  std::string text() const { return core::format_error_text(row.text, inner().to_string()); }
  bool cause() const { return detail::answer(Cause, inner().error_cause()); }
  bool retry() const { return detail::answer(Retry, inner().retryable()); }
};

// A vendor return code written as eight upper-case hexadecimal digits
// (`Prefixed`: behind "0x").
template <core::CaseName Name, core::CaseName Text, bool Cause = true, bool Retry = false, bool Prefixed = false>
struct HexCode {
  std::uint32_t code;
  static constexpr core::ErrorCase row{Name.view(), Text.view(), Cause, Retry};
  auto fields() const { return std::tie(code); }
  std::string text() const {
    return core::format_error_text(row.text, Prefixed ? fmt::format("0x{:08X}", code) : fmt::format("{:08X}", code));
  }
};

// The usual encoder return-code case.
using FfiUnhandledRc = HexCode<"FfiUnhandledRc", "Unhandled return code received from qv1_api. Code: {}.">;

// A length or count that does not fit 32 bits.
template <core::CaseName Name = "TypeConversionTou32">
struct TooLargeForU32 {
  std::uint64_t value;
  static constexpr core::ErrorCase row{Name.view(), "UX000: Failed to convert {} to u32", false, false};
  auto fields() const { return std::tie(value); }
};

// An attribute whose entry could not be built, with the reason. The text
// names the attribute by its kind.
template <core::CaseName Text = "Invalid attribute for Qv1. Attribute: {}, Error: {}">
struct InvalidAttributeCase {
  core::Attribute attribute;
  core::BoxedError error;
  static constexpr core::ErrorCase row{"InvalidAttribute", Text.view(), false, false};
  const core::QuillonInnerError& inner() const { return core::unbox(error); }
  const core::QuillonInnerError* source() const { return error.get(); }
  auto fields() const { return std::forward_as_tuple(attribute, inner()); }
  std::string text() const { return core::format_error_text(row.text, attribute.to_string(), inner().to_string()); }
};

// An attribute kind the command cannot carry. `Debug`: the text shows the
// attribute with its value.
template <core::CaseName Text = "Unsupported attribute for Qv1. Attribute: {}", bool Debug = false>
struct UnsupportedAttributeCase {
  core::Attribute attribute;
  static constexpr core::ErrorCase row{"UnsupportedAttribute", Text.view(), false, false};
  auto fields() const { return std::tie(attribute); }
  std::string text() const {
    return core::format_error_text(row.text, Debug ? attribute.debug_string() : attribute.to_string());
  }
};

// A sub-template that could not be built, with the reason.
template <core::CaseName Text = "Invalid sub template {} for Qv1. Error: {}">
struct InvalidSubTemplateCase {
  core::SubTemplateAttribute kind;
  core::BoxedError error;
  static constexpr core::ErrorCase row{"InvalidSubTemplate", Text.view(), false, false};
  const core::QuillonInnerError& inner() const { return core::unbox(error); }
  const core::QuillonInnerError* source() const { return error.get(); }
  auto fields() const { return std::forward_as_tuple(kind, inner()); }
  std::string text() const {
    return core::format_error_text(row.text, core::sub_template_name(kind), inner().to_string());
  }
};

// A case carrying a message that is its whole text.
template <core::CaseName Name, bool Cause = false, bool Retry = false>
struct Message {
  std::string message;
  static constexpr core::ErrorCase row{Name.view(), "{}", Cause, Retry};
  auto fields() const { return std::tie(message); }
};

// A case carrying a message shown inside `Text`.
template <core::CaseName Name, core::CaseName Text, bool Cause = false, bool Retry = false>
struct Reason {
  std::string message;
  static constexpr core::ErrorCase row{Name.view(), Text.view(), Cause, Retry};
  auto fields() const { return std::tie(message); }
};

}  // namespace key_mgmt
}  // namespace quillon::wire
