#pragma once
// The attribute vocabulary of HSM objects.
//
//  * `Attribute`: one attribute with its value (templates, read results).
//  * `ReadAttribute`: as decoded from an HSM reply; the object class and the
//    key type may be unrecognised (absent).
//  * `AttributeKind`: the kind without a value; the ordinals are fixed and
//    travel in `AttributeValue` markers.
//  * `SubTemplateAttribute`: which sub-template a builder fills.
//
// Both attribute types are values: copies are deep, equality compares kind
// and value (sub-templates element by element, in order). Display is the kind
// name alone; the debug form shows the value.

#include "core/big_uint.hpp"
#include "core/key_type.hpp"
#include "core/object_class.hpp"
#include "core/utc_date_time.hpp"

#include <fmt/core.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace quillon::core {

enum class CertificateType : std::uint8_t { X509, Unknown };
enum class CertificateCategory : std::uint8_t { Unspecified, Unknown };

// The one list of kinds, in ordinal order: case name and value slot.
#define QUILLON_ATTRIBUTE_KINDS(X)     \
  X(ObjectClass, kClass)               \
  X(KeyType, kKeyType)                 \
  X(CertificateType, kCertificateType) \
  X(CertificateCategory, kCategory)    \
  X(Copyable, kBool)                   \
  X(StartDate, kDate)                  \
  X(EndDate, kDate)                    \
  X(Issuer, kBytes)                    \
  X(PublicKeyInfo, kBytes)             \
  X(SerialNumber, kBytes)              \
  X(Subject, kBytes)                   \
  X(EcParams, kBytes)                  \
  X(EcPoint, kBytes)                   \
  X(Id, kBytes)                        \
  X(CheckValue, kBytes)                \
  X(Value, kBytes)                     \
  X(Label, kText)                      \
  X(Coefficient, kBigInt)              \
  X(Exponent1, kBigInt)                \
  X(Exponent2, kBigInt)                \
  X(Modulus, kBigInt)                  \
  X(Prime1, kBigInt)                   \
  X(Prime2, kBigInt)                   \
  X(PrivateExponent, kBigInt)          \
  X(PublicExponent, kBigInt)           \
  X(ModulusBits, kU32)                 \
  X(Size, kU64)                        \
  X(AlwaysSensitive, kBool)            \
  X(Decrypt, kBool)                    \
  X(Derive, kBool)                     \
  X(Destroyable, kBool)                \
  X(Encrypt, kBool)                    \
  X(Extractable, kBool)                \
  X(Local, kBool)                      \
  X(Modifiable, kBool)                 \
  X(NeverExtractable, kBool)           \
  X(Private, kBool)                    \
  X(Sensitive, kBool)                  \
  X(Sign, kBool)                       \
  X(SignRecover, kBool)                \
  X(Token, kBool)                      \
  X(Trusted, kBool)                    \
  X(Unwrap, kBool)                     \
  X(Verify, kBool)                     \
  X(VerifyRecover, kBool)              \
  X(Wrap, kBool)                       \
  X(WrapWithTrusted, kBool)            \
  X(WrapTemplate, kTemplate)           \
  X(UnwrapTemplate, kTemplate)         \
  X(ManageKeyQuorumValue, kU8)         \
  X(UseKeyQuorumValue, kU8)

enum class AttributeKind : std::uint8_t {
#define QUILLON_X(name, slot) name,
  QUILLON_ATTRIBUTE_KINDS(QUILLON_X)
#undef QUILLON_X
      Unknown
};

inline constexpr std::size_t kAttributeKindCount = 51;  // without `Unknown`

std::string_view attribute_kind_name(AttributeKind kind);

enum class SubTemplateAttribute : std::uint8_t { UnwrapTemplate, WrapTemplate };

constexpr std::string_view sub_template_name(SubTemplateAttribute kind) {
  return kind == SubTemplateAttribute::UnwrapTemplate ? "UnwrapTemplate" : "WrapTemplate";
}

namespace attribute_detail {

// Slots of the value variant, in variant order.
enum Slot : std::size_t {
  kClass,
  kKeyType,
  kCertificateType,
  kCategory,
  kBool,
  kDate,
  kBytes,
  kText,
  kBigInt,
  kU32,
  kU64,
  kU8,
  kTemplate
};

inline constexpr std::array<Slot, kAttributeKindCount> kSlots{{
#define QUILLON_X(name, slot) slot,
    QUILLON_ATTRIBUTE_KINDS(QUILLON_X)
#undef QUILLON_X
}};

}  // namespace attribute_detail

// `Read` selects `ReadAttribute`: optional object class and key type, and
// sub-templates of read attributes.
template <bool Read>
class BasicAttribute {
 public:
  using Bytes = std::vector<std::uint8_t>;
  using ClassValue = std::conditional_t<Read, std::optional<core::ObjectClass>, core::ObjectClass>;
  using KeyTypeValue = std::conditional_t<Read, std::optional<core::KeyType>, core::KeyType>;
  using Template = std::vector<BasicAttribute>;
  using Storage =
      std::variant<ClassValue, KeyTypeValue, core::CertificateType, core::CertificateCategory, bool, UtcDateTime, Bytes,
                   std::string, BigEndianUnsignedBigInteger, std::uint32_t, std::uint64_t, std::uint8_t, Template>;

  template <AttributeKind K>
  using value_type = std::variant_alternative_t<attribute_detail::kSlots[static_cast<std::size_t>(K)], Storage>;

  template <AttributeKind K>
  static BasicAttribute make(value_type<K> value) {
    return BasicAttribute(
        K, Storage(std::in_place_index<attribute_detail::kSlots[static_cast<std::size_t>(K)]>, std::move(value)));
  }

  // One factory per kind, named as the kind: `Attribute::Label("a")`.
#define QUILLON_X(name, slot)                                         \
  static BasicAttribute name(value_type<AttributeKind::name> value) { \
    return make<AttributeKind::name>(std::move(value));               \
  }
  QUILLON_ATTRIBUTE_KINDS(QUILLON_X)
#undef QUILLON_X

  AttributeKind kind() const {
    return kind_;
  }
  const Storage& value() const& {
    return value_;
  }
  Storage&& value() && {
    return std::move(value_);
  }

  // The value when the attribute is of kind `K`.
  template <AttributeKind K>
  const value_type<K>* get() const {
    return kind_ == K ? &std::get<attribute_detail::kSlots[static_cast<std::size_t>(K)]>(value_) : nullptr;
  }

  // Joins a kind and a value of the kind's slot, for code that dispatches on
  // kinds at run time (decoders). A value of another slot is refused.
  static std::optional<BasicAttribute> from_parts(AttributeKind kind, Storage value) {
    auto index = static_cast<std::size_t>(kind);
    if (index >= kAttributeKindCount || value.index() != attribute_detail::kSlots[index]) return std::nullopt;
    return BasicAttribute(kind, std::move(value));
  }

  // The kind name.
  std::string to_string() const {
    return std::string(attribute_kind_name(kind_));
  }
  // "Token(true)", "Label(\"a\")", "KeyType(Aes)", "WrapTemplate([Sign(true)])".
  std::string debug_string() const;

  friend bool operator==(const BasicAttribute&, const BasicAttribute&) = default;

 private:
  friend BasicAttribute<true> to_read_attribute(BasicAttribute<false> attribute);
  BasicAttribute(AttributeKind kind, Storage value) : kind_(kind), value_(std::move(value)) {}

  AttributeKind kind_;
  Storage value_;
};

using Attribute = BasicAttribute<false>;
using ReadAttribute = BasicAttribute<true>;

extern template class BasicAttribute<false>;
extern template class BasicAttribute<true>;

// `ReadAttribute::from`: never fails; object class and key type become
// present values, sub-templates are converted element by element.
ReadAttribute to_read_attribute(Attribute attribute);

}  // namespace quillon::core

template <bool Read>
struct fmt::formatter<quillon::core::BasicAttribute<Read>> : fmt::formatter<std::string_view> {
  auto format(const quillon::core::BasicAttribute<Read>& a, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(quillon::core::attribute_kind_name(a.kind()), ctx);
  }
};

template <>
struct fmt::formatter<quillon::core::AttributeKind> : fmt::formatter<std::string_view> {
  auto format(quillon::core::AttributeKind k, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(quillon::core::attribute_kind_name(k), ctx);
  }
};

template <>
struct fmt::formatter<quillon::core::SubTemplateAttribute> : fmt::formatter<std::string_view> {
  auto format(quillon::core::SubTemplateAttribute k, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(quillon::core::sub_template_name(k), ctx);
  }
};
