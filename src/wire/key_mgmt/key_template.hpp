#pragma once
// Key templates: the attribute entries a key-creating or search command
// sends, followed by the access entry (how many users will hold the key),
// the share-user entry when the key is shared, and one wrap or unwrap
// template entry per sub-template. A few kinds go in another slot than their
// own: an EC curve travels as its curve number in the modulus-bits slot, an
// EC point in the modulus slot, and the quorum values as tagged vendor
// entries.
//
// A sub-template object is a 12-byte header (0, entry count, total length,
// big-endian) followed by plain entries; inside it no kind is moved.

#include "core/attribute.hpp"
#include "error/inner_error.hpp"
#include "wire/key_mgmt/attribute_codec.hpp"
#include "wire/key_mgmt/cases.hpp"

#include <cstdint>
#include <expected>
#include <vector>

namespace quillon::wire::templates {

namespace to_buffer_error {
using InvalidAttribute = key_mgmt::InvalidAttributeCase<>;
using UnsupportedAttribute = key_mgmt::UnsupportedAttributeCase<>;
struct InvalidAccessAttributeValue {
  static constexpr core::ErrorCase row{"InvalidAccessAttributeValue", "Invalid Access attribute value for Qv1", false,
                                       false};
};
struct InvalidShareUserValue {
  static constexpr core::ErrorCase row{"InvalidShareUserValue", "Invalid share user value for Qv1", false, false};
};
}  // namespace to_buffer_error

class AttributesToBufferError
    : public core::VariantError<AttributesToBufferError, to_buffer_error::InvalidAttribute,
                                to_buffer_error::UnsupportedAttribute, to_buffer_error::InvalidAccessAttributeValue,
                                to_buffer_error::InvalidShareUserValue> {
 public:
  using VariantError::VariantError;
  using InvalidAttribute = to_buffer_error::InvalidAttribute;
  using UnsupportedAttribute = to_buffer_error::UnsupportedAttribute;
  using InvalidAccessAttributeValue = to_buffer_error::InvalidAccessAttributeValue;
  using InvalidShareUserValue = to_buffer_error::InvalidShareUserValue;
};

namespace sub_template_error {
using AttributeConversion = core::WrapCase<"AttributeConversion", attribute::AttributeRequestError>;
struct ExceededAttributeLimit {
  std::uint64_t count;
  static constexpr core::ErrorCase row{
      "ExceededAttributeLimit", "Too many attributes in sub template. Unable to convert {} into u32", false, false};
  auto fields() const { return std::tie(count); }
};
using Internal = core::BoxedCase<"Internal">;
}  // namespace sub_template_error

class SubTemplateAttributeRequestError
    : public core::VariantError<SubTemplateAttributeRequestError, sub_template_error::AttributeConversion,
                                sub_template_error::ExceededAttributeLimit, sub_template_error::Internal> {
 public:
  using VariantError::VariantError;
  using AttributeConversion = sub_template_error::AttributeConversion;
  using ExceededAttributeLimit = sub_template_error::ExceededAttributeLimit;
  using Internal = sub_template_error::Internal;
};

// A sub-template (its kind) that could not be built; the inner error is a
// `SubTemplateAttributeRequestError` or an `AttributeRequestError`.
class SubTemplateToBufferError
    : public core::VariantError<SubTemplateToBufferError, key_mgmt::InvalidSubTemplateCase<>> {
 public:
  using VariantError::VariantError;
  SubTemplateToBufferError(core::SubTemplateAttribute kind, core::BoxedError error)
      : VariantError(key_mgmt::InvalidSubTemplateCase<>{kind, std::move(error)}) {}
  core::SubTemplateAttribute kind() const { return get_if<key_mgmt::InvalidSubTemplateCase<>>()->kind; }
  const core::BoxedError& inner_error() const { return get_if<key_mgmt::InvalidSubTemplateCase<>>()->error; }
};

namespace creation_error {
using AttributesToBuffer = core::WrapCase<"AttributesToBuffer", AttributesToBufferError>;
using SubTemplateToBuffer = core::WrapCase<"SubTemplateToBuffer", SubTemplateToBufferError>;
using AttributeRequest = core::WrapCase<"AttributeRequest", attribute::AttributeRequestError>;
}  // namespace creation_error

class TemplateCreationError
    : public core::VariantError<TemplateCreationError, creation_error::AttributesToBuffer,
                                creation_error::SubTemplateToBuffer, creation_error::AttributeRequest> {
 public:
  using VariantError::VariantError;
  using AttributesToBuffer = creation_error::AttributesToBuffer;
  using SubTemplateToBuffer = creation_error::SubTemplateToBuffer;
  using AttributeRequest = creation_error::AttributeRequest;
};

struct Template {
  attribute::Bytes bytes;
  // Attributes + sub-templates + the access entry; the share-user entry is
  // not counted.
  std::uint64_t attribute_count = 0;
};

// The attribute entries, the access entry and the share-user entry.
std::expected<attribute::Bytes, AttributesToBufferError> get_template_buffer(std::vector<core::Attribute> attributes,
                                                                             ShareUserIds share_users);
// One sub-template object.
std::expected<attribute::Bytes, SubTemplateAttributeRequestError> get_sub_template_buffer(
    std::vector<core::Attribute> attributes);
// The wrap and unwrap template entries, wrap first.
std::expected<attribute::Bytes, SubTemplateToBufferError> get_sub_template_buffer_from_hashmap(
    SubTemplates sub_templates);
std::expected<Template, TemplateCreationError> from_attributes_to_template(std::vector<core::Attribute> attributes,
                                                                           SubTemplates sub_templates,
                                                                           ShareUserIds share_users);

}  // namespace quillon::wire::templates

namespace quillon::wire::common {

// The template of an EC key for key-pair generation and public-key import:
// the curve as its number in the modulus-bits slot, quorum values as tagged
// entries, every other attribute as its own entry (the point included), then
// the access and share-user entries.
std::expected<attribute::Bytes, templates::AttributesToBufferError> get_template_buffer_for_ec_key(
    std::vector<core::Attribute> attributes, ShareUserIds share_users);

}  // namespace quillon::wire::common

// The bodies of the error types, from their table.
#include "wire/key_mgmt/key_template.gen.hpp"
