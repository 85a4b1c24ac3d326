/*
 * Renders attributes as text of the form Kind(value) and converts an attribute into its read form.
 * Both work by visiting the stored variant, with the handling of each value type chosen at compile
 * time. Both also recurse, because a sub-template holds further attributes.
 */
#include "core/attribute.hpp"

#include "error/inner_error.hpp"

namespace quillon::core {

namespace {

// Generated from the kind list and indexed by the enum's numeric value, so the two must keep the
// same order. The extra last slot holds "Unknown".
constexpr std::array<std::string_view, kAttributeKindCount + 1> kKindNames{{
#define QUILLON_X(name, slot) #name,
    QUILLON_ATTRIBUTE_KINDS(QUILLON_X)
#undef QUILLON_X
        "Unknown",
}};

std::string_view certificate_type_name(CertificateType v) {
  return v == CertificateType::X509 ? "X509" : "Unknown";
}
std::string_view certificate_category_name(CertificateCategory v) {
  return v == CertificateCategory::Unspecified ? "Unspecified" : "Unknown";
}

// The bool test must stay ahead of the integral one: bool is an integral type, and true would
// otherwise print as 1. A type no branch names falls to the last one and compiles only if it has
// size() and indexable elements with debug_string().
template <class T>
std::string value_debug(const T& v) {
  using V = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<V, ObjectClass>) {
    return std::string(object_class_name(v));
  } else if constexpr (std::is_same_v<V, KeyType>) {
    return std::string(key_type_name(v));
  } else if constexpr (std::is_same_v<V, CertificateType>) {
    return std::string(certificate_type_name(v));
  } else if constexpr (std::is_same_v<V, CertificateCategory>) {
    return std::string(certificate_category_name(v));
  } else if constexpr (std::is_same_v<V, std::optional<ObjectClass>> || std::is_same_v<V, std::optional<KeyType>>) {
    // The call recurses with the inner type and so reaches the name branches above.
    return v ? "Some(" + value_debug(*v) + ")" : std::string("None");
  } else if constexpr (std::is_same_v<V, bool>) {
    return v ? "true" : "false";
  } else if constexpr (std::is_same_v<V, UtcDateTime>) {
    return v.iso8601();
  } else if constexpr (std::is_same_v<V, std::vector<std::uint8_t>>) {
    return debug_bytes(v);
  } else if constexpr (std::is_same_v<V, std::string>) {
    return debug_quote(v);
  } else if constexpr (std::is_same_v<V, BigEndianUnsignedBigInteger>) {
    return v.debug_string();
  } else if constexpr (std::is_integral_v<V>) {
    // The cast suits unsigned values; a signed -1 would print as 18446744073709551615.
    return std::to_string(static_cast<std::uint64_t>(v));
  } else {
    // A sub-template: its attributes in their debug form.
    std::string out = "[";
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) out += ", ";
      out += v[i].debug_string();
    }
    return out + "]";
  }
}

}  // namespace

// A number beyond the table yields "Unknown" instead of an out-of-range read.
std::string_view attribute_kind_name(AttributeKind kind) {
  auto index = static_cast<std::size_t>(kind);
  return index < kKindNames.size() ? kKindNames[index] : std::string_view("Unknown");
}

template <bool Read>
std::string BasicAttribute<Read>::debug_string() const {
  std::string out(attribute_kind_name(kind_));
  out += '(';
  out += std::visit([](const auto& v) { return value_debug(v); }, value_);
  out += ')';
  return out;
}

// The member template's body is visible only in this source file, so both forms are instantiated
// here for others to link against.
template class BasicAttribute<false>;
template class BasicAttribute<true>;

ReadAttribute to_read_attribute(Attribute attribute) {
  // Read first, because the value is moved out of the attribute below.
  const AttributeKind kind = attribute.kind();
  ReadAttribute::Storage value = std::visit(
      [](auto&& v) -> ReadAttribute::Storage {
        using V = std::remove_cvref_t<decltype(v)>;
        if constexpr (std::is_same_v<V, ObjectClass>) {
          // Chosen by index, so the read alternative need not be exactly ObjectClass, only
          // constructible from it; the key type is handled alike.
          return ReadAttribute::Storage(std::in_place_index<attribute_detail::kClass>, v);
        } else if constexpr (std::is_same_v<V, KeyType>) {
          return ReadAttribute::Storage(std::in_place_index<attribute_detail::kKeyType>, v);
        } else if constexpr (std::is_same_v<V, Attribute::Template>) {
          ReadAttribute::Template converted;
          converted.reserve(v.size());
          // Converts nested attributes one by one, keeping their order and number.
          for (auto& element : v) converted.push_back(to_read_attribute(std::move(element)));
          return ReadAttribute::Storage(std::in_place_index<attribute_detail::kTemplate>, std::move(converted));
        } else {
          // Selecting by type compiles only if the read storage holds V exactly once, so a value
          // type without a read counterpart is caught at build time.
          return ReadAttribute::Storage(std::in_place_type<V>, std::move(v));
        }
      },
      std::move(attribute).value());
  return ReadAttribute(kind, std::move(value));
}

}  // namespace quillon::core
