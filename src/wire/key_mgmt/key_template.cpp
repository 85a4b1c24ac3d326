/*
 * Turns key attributes, sub-templates and share users into the byte buffer of a key template.
 * build_template encodes the attributes one by one through template_entry, then append_access adds
 * the access and share-user entries; the general and EC entry points differ only in the flag they
 * pass. from_attributes_to_template joins that buffer with the sub-template entries and works out
 * the entry count. The first failure ends the build, and its cause is wrapped in the error type of
 * each layer it passes through.
 */
#include "wire/key_mgmt/key_template.hpp"

#include "error/variant_error_bodies.hpp"
#include "log/log.hpp"
#include "support/openssl/ec_curve.hpp"
#include "wire/byte_order.hpp"
#include "wire/encoders/key_object.hpp"
#include "wire/packet_errors.hpp"

#include <array>
#include <limits>

namespace quillon::wire::templates {
namespace {

constexpr std::string_view kKeyTemplateTarget = "qv1_marshaling::common";
// The access count (owner plus share users) travels in 8 bits.
constexpr std::size_t kMaxShareUsers = 254;

using attribute::Bytes;
using K = core::AttributeKind;

// Entries are joined back to back with no padding or separator, so the order of the calls is the
// order in the buffer.
void append(Bytes& out, const Bytes& more) {
  out.insert(out.end(), more.begin(), more.end());
}

// A quorum value as the tagged vendor entry: "m_value:" with a big-endian
// u32, or "m_value2:" with one byte.
std::optional<Bytes> quorum_value(const core::Attribute& attribute) {
  // The 8-byte tag puts the number at offset 8: a value of 3 gives "m_value:" followed by 00 00 00
  // 03, 12 bytes in all. The other tag is 9 bytes long and makes a 10-byte value. An empty result
  // means the attribute is no quorum value, not that something failed.
  if (auto v = attribute.get<K::ManageKeyQuorumValue>()) {
    Bytes value{'m', '_', 'v', 'a', 'l', 'u', 'e', ':', 0, 0, 0, 0};
    put_be32(value, 8, *v);
    return value;
  }
  if (auto v = attribute.get<K::UseKeyQuorumValue>()) return Bytes{'m', '_', 'v', 'a', 'l', 'u', 'e', '2', ':', *v};
  return std::nullopt;
}

// Keeps the offending attribute next to the boxed reason, so the caller can tell which one of a
// list was refused.
AttributesToBufferError invalid(core::Attribute attribute, core::BoxedError reason) {
  return AttributesToBufferError(AttributesToBufferError::InvalidAttribute{std::move(attribute), std::move(reason)});
}

// The access and share-user entries behind the attribute entries.
std::expected<void, AttributesToBufferError> append_access(Bytes& out, ShareUserIds share_users) {
  using E = AttributesToBufferError;
  // The owner alone counts as 1. Three share users give 4, and the limit of 254 gives 255, the
  // largest value the cast below can hold.
  std::uint8_t count = 1;
  if (share_users) {
    if (share_users->size() > kMaxShareUsers) {
      log::error(kKeyTemplateTarget,
                 "Failed to convert share users length to u8: out of range integral type conversion attempted");
      return std::unexpected(E(E::InvalidShareUserValue{}));
    }
    count = static_cast<std::uint8_t>(share_users->size() + 1);
  }
  auto access = attribute::get_access_attribute_with_value_set(count);
  if (!access) {
    log::error(kKeyTemplateTarget, "Failed to get Access attribute: {}", access.error());
    return std::unexpected(E(E::InvalidAccessAttributeValue{}));
  }
  append(out, *access);
  // The presence of the list decides here, not its length: an empty but present list still leaves
  // the count at 1, yet a share-user entry is requested for it. The list is moved away, so its
  // size has to be read before this point.
  if (share_users) {
    auto entry =
        attribute::create_qv1_share_user_attribute_in_bytes(attribute::share_with_users(std::move(*share_users)));
    if (!entry) {
      log::error(kKeyTemplateTarget, "Failed to retrieve share user request buffer in bytes: {}", entry.error());
      return std::unexpected(E(E::InvalidShareUserValue{}));
    }
    append(out, *entry);
  }
  return {};
}

// The one entry of `attribute` in a key template. `ec_key`: the EC key rules,
// which keep the point and the public exponent in their own slots.
std::expected<Bytes, AttributesToBufferError> template_entry(const core::Attribute& attribute, bool ec_key) {
  // Curve parameters and quorum values are handled before the EC check because they change slot
  // for both kinds of template. Reaching the generic encoding at the end would send them under
  // their own kind.
  if (auto params = attribute.get<K::EcParams>()) {
    auto curve = support::EcKeyCurve::from_ec_params(*params);
    if (!curve) {
      core::BoxedError reason = core::box_error(curve.error());
      // EC templates add one more layer around the curve error, so code that unwraps the reason
      // finds a different type depending on the flag.
      if (ec_key) {
        reason = core::box_error(
            EcParamsAttributeHandlingError(EcParamsAttributeHandlingError::InvalidEcParamAttributeValue{{reason}}));
      }
      return std::unexpected(invalid(attribute, std::move(reason)));
    }
    auto entry =
        attribute::get_attribute_buffer(core::Attribute::ModulusBits(attribute::ec_curve_number(curve->curve())));
    if (!entry) return std::unexpected(invalid(attribute, core::box_error(entry.error())));
    return std::move(*entry);
  }
  if (auto value = quorum_value(attribute)) {
    auto entry = attribute::create_qv1_attribute_in_bytes(attribute::kVendorTaggedType, *value);
    if (!entry) return std::unexpected(invalid(attribute, core::box_error(entry.error())));
    return std::move(*entry);
  }
  if (!ec_key) {
    if (auto point = attribute.get<K::EcPoint>()) {
      auto entry = attribute::get_attribute_buffer(core::Attribute::Modulus(core::BigEndianUnsignedBigInteger(*point)));
      if (!entry) return std::unexpected(invalid(attribute, core::box_error(entry.error())));
      return std::move(*entry);
    }
    if (auto exponent = attribute.get<K::PublicExponent>()) {
      // The exponent is written through the u64 value buffer but has to pass to_u32 first; if that
      // conversion fails, the attribute is refused as InvalidAttribute.
      auto number = exponent->to_u32();
      if (!number) return std::unexpected(invalid(attribute, core::box_error(number.error())));
      auto entry = attribute::create_qv1_attribute_in_bytes(*attribute::type_code(K::PublicExponent),
                                                            attribute::get_u64_attribute_value_buffer(*number));
      if (!entry) return std::unexpected(invalid(attribute, core::box_error(entry.error())));
      return std::move(*entry);
    }
  }
  auto entry = attribute::get_attribute_buffer(attribute);
  if (!entry) return std::unexpected(invalid(attribute, core::box_error(entry.error())));
  return std::move(*entry);
}

}  // namespace

// Shared by the general and the EC key template.
std::expected<Bytes, AttributesToBufferError> build_template(std::vector<core::Attribute> attributes,
                                                             ShareUserIds share_users, bool ec_key) {
  Bytes out;
  // Attributes keep the caller's order, and duplicates are not merged. With an empty list the
  // buffer holds just what append_access adds.
  for (const auto& attribute : attributes) {
    auto entry = template_entry(attribute, ec_key);
    if (!entry) return std::unexpected(entry.error());
    append(out, *entry);
  }
  if (auto access = append_access(out, std::move(share_users)); !access) return std::unexpected(access.error());
  out.shrink_to_fit();
  return out;
}

std::expected<Bytes, AttributesToBufferError> get_template_buffer(std::vector<core::Attribute> attributes,
                                                                  ShareUserIds share_users) {
  return build_template(std::move(attributes), std::move(share_users), false);
}

std::expected<Bytes, SubTemplateAttributeRequestError> get_sub_template_buffer(
    std::vector<core::Attribute> attributes) {
  using E = SubTemplateAttributeRequestError;
  // Guards the cast to 32 bits in the wrapper_header call below, which would otherwise silently
  // drop the high bits of the count.
  if (attributes.size() > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(E(E::ExceededAttributeLimit{attributes.size()}));
  }
  // The entries are gathered apart from the output because the header in front of them needs their
  // total length. An empty attribute list still produces a header, with a count of 0.
  Bytes entries;
  for (auto& attribute : attributes) {
    auto entry = attribute::get_attribute_buffer(std::move(attribute));
    if (!entry) return std::unexpected(E(E::AttributeConversion{entry.error()}));
    append(entries, *entry);
  }
  auto header = Object::wrapper_header(static_cast<std::uint32_t>(attributes.size()), entries.size());
  if (!header) {
    return std::unexpected(
        E(E::Internal{core::box_error(WrapperInitializationError(WrapperInitializationError::DataLengthTooLarge{}))}));
  }
  Bytes out(header->begin(), header->end());
  append(out, entries);
  return out;
}

std::expected<Bytes, SubTemplateToBufferError> get_sub_template_buffer_from_hashmap(SubTemplates sub_templates) {
  Bytes out;
  // Looking the kinds up in a fixed order keeps the bytes independent of how the map orders its
  // keys. A missing kind is skipped, so an empty map gives an empty buffer and no error.
  for (auto kind : {core::SubTemplateAttribute::WrapTemplate, core::SubTemplateAttribute::UnwrapTemplate}) {
    auto found = sub_templates.find(kind);
    if (found == sub_templates.end()) continue;
    auto object = get_sub_template_buffer(std::move(found->second));
    if (!object) return std::unexpected(SubTemplateToBufferError(kind, core::box_error(object.error())));
    auto entry = kind == core::SubTemplateAttribute::WrapTemplate
                     ? attribute::get_wrap_template_attribute(std::move(*object))
                     : attribute::get_unwrap_template_attribute(std::move(*object));
    if (!entry) return std::unexpected(SubTemplateToBufferError(kind, core::box_error(entry.error())));
    append(out, *entry);
  }
  return out;
}

std::expected<Template, TemplateCreationError> from_attributes_to_template(std::vector<core::Attribute> attributes,
                                                                           SubTemplates sub_templates,
                                                                           ShareUserIds share_users) {
  using E = TemplateCreationError;
  // Counted before the moves below, which would leave the containers' sizes unreliable. Five
  // attributes and one wrap template give 5 + 1 + 1 = 7.
  const std::uint64_t count = attributes.size() + sub_templates.size() + 1;
  auto bytes = get_template_buffer(std::move(attributes), std::move(share_users));
  if (!bytes) return std::unexpected(E(E::AttributesToBuffer{bytes.error()}));
  auto subs = get_sub_template_buffer_from_hashmap(std::move(sub_templates));
  if (!subs) return std::unexpected(E(E::SubTemplateToBuffer{subs.error()}));
  append(*bytes, *subs);
  return Template{std::move(*bytes), count};
}

}  // namespace quillon::wire::templates

namespace quillon::wire::common {

std::expected<attribute::Bytes, templates::AttributesToBufferError> get_template_buffer_for_ec_key(
    std::vector<core::Attribute> attributes, ShareUserIds share_users) {
  // The true flag leaves the EC point and the public exponent to the generic encoding, while
  // get_template_buffer passes false and has them re-encoded.
  return templates::build_template(std::move(attributes), std::move(share_users), true);
}

}  // namespace quillon::wire::common

// The compiled bodies of the error types declared in the header.
#include "wire/key_mgmt/key_template.gen.inc"
