#pragma once
// Reading every attribute of a key (opcode 34, or 33 to learn the reply size
// first) and changing one attribute (opcode 21).
//
// The get-all-attributes reply has a form of its own: small values are one
// byte or a 32-bit number instead of decimal text, and an EC key's curve
// number and point come back in the modulus-bits and modulus entries, from
// which the EC parameters and the DER point are derived again.
//
// Set-attribute values differ from template entries too: numbers are
// big-endian, byte strings and booleans end with a zero byte, and a label
// travels without one.

#include "core/attribute.hpp"
#include "wire/ffi_error.hpp"
#include "wire/firmware_error.hpp"
#include "wire/key_mgmt/cases.hpp"
#include "wire/key_mgmt/key_template.hpp"
#include "wire/request.hpp"
#include "wire/response.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <variant>
#include <vector>

namespace quillon::wire::get_all_attributes {

inline constexpr std::string_view kLogTarget = "qv1_marshaling::get_all_attributes";

}  // namespace quillon::wire::get_all_attributes
namespace quillon::wire::set_attribute {

struct RequestErrorCases {
  using UnsupportedAttribute =
      key_mgmt::UnsupportedAttributeCase<"Attribute {} is not supported in SetAttribute of QV1", true>;
  struct AttributeValueTooLarge {
    core::Attribute attribute;
    std::uint64_t length;
    static constexpr core::ErrorCase row{"AttributeValueTooLarge",
                                         "Value of attribute {} with length {} is too large for SetAttribute of QV1.",
                                         false, false};
    auto fields() const { return std::tie(attribute, length); }
    std::string text() const { return core::format_error_text(row.text, attribute.debug_string(), length); }
  };
  struct NullInLabel {
    static constexpr core::ErrorCase row{"NullInLabel", "Invalid label: label contains null bytes", false, false};
  };
  using InternalError =
      key_mgmt::Boxed<"InternalError", "IE000: SetAttribute request creation failed with internal error: {}">;
  struct UnsupportedKeyType {
    core::KeyType key_type;
    static constexpr core::ErrorCase row{"UnsupportedKeyType", "Unknown qv1 provider key type {}", false, false};
    auto fields() const { return std::tie(key_type); }
  };
  struct KeyTypeConversionError {
    std::uint32_t number;
    static constexpr core::ErrorCase row{"KeyTypeConversionError", "Qv1 key type {} could not be converted to a u32.",
                                         false, false};
    auto fields() const { return std::tie(number); }
  };
  struct UnsupportedObjectClass {
    core::ObjectClass object_class;
    static constexpr core::ErrorCase row{"UnsupportedObjectClass", "Unsupported Object Class {}", false, false};
    auto fields() const { return std::tie(object_class); }
  };
  struct ObjectClassConversionError {
    std::uint32_t number;
    static constexpr core::ErrorCase row{"ObjectClassConversionError",
                                         "Qv1 key class {} could not be converted to a u32.", false, false};
    auto fields() const { return std::tie(number); }
  };
  using SubtemplateAttributeError =
      core::WrapCase<"SubtemplateAttributeError", templates::SubTemplateAttributeRequestError>;
  using List = core::CaseList<UnsupportedAttribute, AttributeValueTooLarge, NullInLabel, InternalError,
                              UnsupportedKeyType, KeyTypeConversionError, UnsupportedObjectClass,
                              ObjectClassConversionError, SubtemplateAttributeError>;
};

}  // namespace quillon::wire::set_attribute

// The error types, from their table.
#include "wire/key_mgmt/attribute_commands.gen.hpp"

namespace quillon::wire::get_all_attributes {

// The output size the HSM asks for, or the key's attributes.
struct GetAllAttributesResponse {
  struct Size {
    std::uint32_t size;
    friend bool operator==(const Size&, const Size&) = default;
  };
  std::variant<Size, std::vector<core::ReadAttribute>> value;
};

// Without a size, the request asks only how large the reply would be.
std::expected<HsmRequest, RequestError> create_request(std::uint32_t session_handle, std::uint64_t key_handle,
                                                       std::optional<std::uint32_t> output_size);
// A reply fails as a whole: a wrong opcode, any byte shortage and any value
// outside its kind's form are `HsmResponseProcessing`.
std::expected<GetAllAttributesResponse, FirmwareError> process_response(HsmResponse response);

}  // namespace quillon::wire::get_all_attributes

namespace quillon::wire::set_attribute {

inline constexpr std::string_view kLogTarget = "qv1_marshaling::set_attribute";
inline constexpr std::size_t kMaxLabelLength = 127;

// The value bytes set-attribute sends for an attribute.
std::expected<attribute::Bytes, RequestError> value_bytes(const core::Attribute& attribute);

std::expected<HsmRequest, RequestError> create_request(std::uint32_t session_handle, std::uint64_t key_handle,
                                                       core::Attribute attribute);
FirmwareResult process_response(HsmResponse response);

}  // namespace quillon::wire::set_attribute
