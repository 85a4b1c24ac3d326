#pragma once
// The outcome of reading one attribute for a caller, and the conversions from
// the decoded form of an HSM reply.

#include "core/attribute.hpp"
#include "core/common_errors.hpp"

#include <expected>
#include <optional>
#include <string>
#include <variant>

namespace quillon::core {

class AttributeValue {
 public:
  // The attribute exists and its value is representable.
  struct Present {
    Attribute attribute;
    friend bool operator==(const Present&, const Present&) = default;
  };
  // The object has no value for this attribute.
  struct NotPresent {
    AttributeKind kind;
    friend bool operator==(const NotPresent&, const NotPresent&) = default;
  };
  // A value came back but cannot be represented; the kind is absent when the
  // reported kind itself is not recognised.
  struct Unreadable {
    std::optional<AttributeKind> kind;
    friend bool operator==(const Unreadable&, const Unreadable&) = default;
  };
  // The caller asked for a kind the object cannot have (a key attribute of a
  // certificate): answered without asking the HSM.
  struct Unsupported {
    AttributeKind kind;
    friend bool operator==(const Unsupported&, const Unsupported&) = default;
  };

  AttributeValue(Present v) : value_(std::move(v)) {}
  AttributeValue(NotPresent v) : value_(v) {}
  AttributeValue(Unreadable v) : value_(v) {}
  AttributeValue(Unsupported v) : value_(v) {}

  // A missing object class or key type at the top level is an `Unreadable`
  // marker; inside a sub-template it fails the whole conversion.
  static std::expected<AttributeValue, CommonProviderError> try_from(ReadAttribute attribute);

  const std::variant<Present, NotPresent, Unreadable, Unsupported>& value() const { return value_; }
  template <class C>
  const C* get_if() const {
    return std::get_if<C>(&value_);
  }

  std::string debug_string() const;

  friend bool operator==(const AttributeValue&, const AttributeValue&) = default;

 private:
  std::variant<Present, NotPresent, Unreadable, Unsupported> value_;
};

// Fails with `FunctionFailed` when the object class or the key type is
// absent, at the top level or anywhere in a sub-template.
std::expected<Attribute, CommonProviderError> read_attribute_to_attribute(ReadAttribute attribute);

}  // namespace quillon::core
