#pragma once
// Object attributes on the wire. A template entry is
//   u32 BE type code, u32 BE value length, value bytes
// where numbers and booleans are ASCII decimal text ended by a line feed,
// byte strings travel as they are and a label ends with a zero byte. The
// vendor's access entry (0x171) counts the users holding an object; its
// tagged entry (0x80000000) carries the share-user list and the quorum
// values. Values that come back from an HSM in the same text forms are
// turned into attributes again by `build_attribute_with_value`.

#include "core/attribute.hpp"
#include "core/error_cases.hpp"
#include "error/inner_error.hpp"
#include "support/conversion_error.hpp"
#include "support/openssl/ec_curve.hpp"
#include "wire/attribute_ids.hpp"
#include "wire/encoders/arguments.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace quillon::wire::attribute {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint32_t kAccessType = attribute_id::CKA_ACCESS;
inline constexpr std::uint32_t kVendorTaggedType = attribute_id::CKA_VENDOR_DEFINED;
inline constexpr std::uint32_t kWrapTemplateType = attribute_id::CKA_WRAP_TEMPLATE;
inline constexpr std::uint32_t kUnwrapTemplateType = attribute_id::CKA_UNWRAP_TEMPLATE;
// The codes under which an HSM reports the two quorum values.
inline constexpr std::uint32_t kManageKeyQuorumValueId = attribute_id::CKA_M_VALUE;
inline constexpr std::uint32_t kUseKeyQuorumValueId = attribute_id::CKA_USE_KEY_MVALUE;

// The vendor numbers of object classes (no number for certificates: 0) and
// key types.
std::uint32_t object_class_number(core::ObjectClass value);
std::uint32_t key_type_number(core::KeyType value);

// The type code of a kind in entries; none for the kinds that have no code
// (certificate kinds and the like).
std::optional<std::uint32_t> type_code(core::AttributeKind kind);

namespace request_error {
struct ConversionToBufferFailed {
  static constexpr core::ErrorCase row{"ConversionToBufferFailed", "UX000: Failed to create Attribute request.", true,
                                       false};
};
struct InvalidAttributeValue {
  core::Attribute attribute;
  static constexpr core::ErrorCase row{"InvalidAttributeValue", "Invalid Attribute Value: {}", false, false};
  auto fields() const { return std::tie(attribute); }
  std::string text() const { return core::format_error_text(row.text, attribute.debug_string()); }
};
struct TypeConversionTou32 {
  std::uint64_t length;
  static constexpr core::ErrorCase row{"TypeConversionTou32", "UX000: Failed to convert {} to u32", false, false};
  auto fields() const { return std::tie(length); }
};
struct TypeConversionTousize {
  std::uint32_t value;
  static constexpr core::ErrorCase row{"TypeConversionTousize", "UX000: Failed to convert {} to usize", false, false};
  auto fields() const { return std::tie(value); }
};
struct UnsupportedAttribute {
  core::Attribute attribute;
  static constexpr core::ErrorCase row{"UnsupportedAttribute", "Provider does not support Attribute: {}", false, false};
  auto fields() const { return std::tie(attribute); }
  std::string text() const { return core::format_error_text(row.text, attribute.debug_string()); }
};
using Internal = core::BoxedCase<"Internal">;
}  // namespace request_error

class AttributeRequestError
    : public core::VariantError<AttributeRequestError, request_error::ConversionToBufferFailed,
                                request_error::InvalidAttributeValue, request_error::TypeConversionTou32,
                                request_error::TypeConversionTousize, request_error::UnsupportedAttribute,
                                request_error::Internal> {
 public:
  using VariantError::VariantError;
  using ConversionToBufferFailed = request_error::ConversionToBufferFailed;
  using InvalidAttributeValue = request_error::InvalidAttributeValue;
  using TypeConversionTou32 = request_error::TypeConversionTou32;
  using TypeConversionTousize = request_error::TypeConversionTousize;
  using UnsupportedAttribute = request_error::UnsupportedAttribute;
  using Internal = request_error::Internal;
};

// The id of a key type or object class that came back from an HSM and has
// no domain value: a vendor number this client does not use (unsupported)
// or no known number at all (invalid).
struct KeyTypeIdError {
  bool supported_by_vendor;
  std::uint32_t id;
  std::string to_string() const;
  std::string debug_string() const;
  friend bool operator==(const KeyTypeIdError&, const KeyTypeIdError&) = default;
};
struct ObjectClassIdError {
  bool supported_by_vendor;
  std::uint32_t id;
  std::string to_string() const;
  std::string debug_string() const;
  friend bool operator==(const ObjectClassIdError&, const ObjectClassIdError&) = default;
};

namespace copy_error {
struct UnsupportedAttribute {
  core::Attribute attribute;
  static constexpr core::ErrorCase row{"UnsupportedAttribute", "Provider does not support attribute {}", false, false};
  auto fields() const { return std::tie(attribute); }
  std::string text() const { return core::format_error_text(row.text, attribute.debug_string()); }
};
struct ObjectClass {
  ObjectClassIdError error;
  static constexpr core::ErrorCase row{"ObjectClass", "{}", false, false};
  auto fields() const { return std::tie(error); }
};
struct KeyType {
  KeyTypeIdError error;
  static constexpr core::ErrorCase row{"KeyType", "{}", false, false};
  auto fields() const { return std::tie(error); }
};
struct InvalidBoolean {
  std::uint8_t byte;
  static constexpr core::ErrorCase row{"InvalidBoolean", "The data provided by the HSM, {}, was not expected.", false,
                                       false};
  auto fields() const { return std::tie(byte); }
};
struct InvalidString {
  std::string reason;
  static constexpr core::ErrorCase row{
      "InvalidString", "The String provided could not be converted to this attribute due to {}", false, false};
  auto fields() const { return std::tie(reason); }
};
struct DataWrongSize {
  static constexpr core::ErrorCase row{
      "DataWrongSize", "The data provided for this attribute is not valid due to it's length", false, false};
};
}  // namespace copy_error

// A value that came back from an HSM and cannot become an attribute.
class CopyAttributeError
    : public core::VariantError<CopyAttributeError, copy_error::UnsupportedAttribute, copy_error::ObjectClass,
                                copy_error::KeyType, copy_error::InvalidBoolean, copy_error::InvalidString,
                                copy_error::DataWrongSize> {
 public:
  using VariantError::VariantError;
  using UnsupportedAttribute = copy_error::UnsupportedAttribute;
  using ObjectClass = copy_error::ObjectClass;
  using KeyType = copy_error::KeyType;
  using InvalidBoolean = copy_error::InvalidBoolean;
  using InvalidString = copy_error::InvalidString;
  using DataWrongSize = copy_error::DataWrongSize;
};

// --- Building entries -------------------------------------------------------

std::expected<Bytes, AttributeRequestError> create_qv1_attribute_in_bytes(std::uint32_t type, ByteSpan value);
// The entry of one attribute.
std::expected<Bytes, AttributeRequestError> get_attribute_buffer(core::Attribute attribute);
// "2048\n".
Bytes get_u64_attribute_value_buffer(std::uint64_t value);
// The text and a zero byte; a text holding a zero byte cannot be sent.
std::expected<Bytes, AttributeRequestError> get_string_attribute_value_buffer(std::string_view text);
// The access entry: how many users hold the object.
std::expected<Bytes, AttributeRequestError> get_access_attribute_with_value_set(std::uint8_t count);
// "users:", two zero bytes, then each id big-endian.
Bytes share_with_users(std::vector<std::uint16_t> user_ids);
std::expected<Bytes, AttributeRequestError> create_qv1_share_user_attribute_in_bytes(Bytes share_users);
// A sub-template object as a wrap or unwrap template entry.
std::expected<Bytes, AttributeRequestError> get_wrap_template_attribute(Bytes sub_template);
std::expected<Bytes, AttributeRequestError> get_unwrap_template_attribute(Bytes sub_template);

// --- Reading values back ----------------------------------------------------

// The kind a type code names, with an empty or zero value; none for codes
// whose values this client never reads back (among them Value and EcPoint).
std::optional<core::Attribute> get_attribute_from_id(std::uint32_t type);
// An attribute of `template_attribute`'s kind holding the decoded value.
std::expected<core::Attribute, CopyAttributeError> build_attribute_with_value(const core::Attribute& template_attribute,
                                                                              ByteSpan value);

std::expected<std::uint8_t, CopyAttributeError> u8_from_ascii_bytes(ByteSpan value);
std::expected<std::uint32_t, CopyAttributeError> u32_from_ascii_bytes(ByteSpan value);
std::expected<std::uint64_t, CopyAttributeError> u64_from_ascii_bytes(ByteSpan value);
std::expected<bool, CopyAttributeError> bool_from_ascii(ByteSpan value, const core::Attribute& template_attribute);

// --- EC keys ----------------------------------------------------------------
// An EC key carries its curve as the OpenSSL curve number in the modulus-bits
// slot and its public point in the modulus slot.

std::uint32_t ec_curve_number(support::CurveId curve);
std::expected<support::CurveId, support::ConversionError> ec_curve_id_from_modulus_bits(std::uint32_t number);
// The DER OCTET STRING of an uncompressed point of `curve`.
std::expected<Bytes, support::ConversionError> der_encode_ec_point(support::CurveId curve, Bytes point);

}  // namespace quillon::wire::attribute

// The bodies of the error types, from their table.
#include "wire/key_mgmt/attribute_codec.gen.hpp"
