/*
 * Builds the encoded HSM requests for a new RSA or EC key pair and for a new secret key, and reads
 * the new handles out of the replies. Both builders turn attributes and sub-templates into
 * template bytes, check that the lengths fit 32 bits and then run an encoder inside
 * HsmRequest::from_qox2_fn. Failures come back as values: a failing stage is mapped to a case of
 * the builder's own error type and ends the build there. The reply functions take nothing from the
 * request, so the caller must hand each reply to the function that matches its request.
 */
#include "wire/key_mgmt/key_generation.hpp"

#include "error/variant_error_bodies.hpp"
#include "log/log.hpp"
#include "wire/byte_order.hpp"
#include "wire/encoders/key_generation.hpp"
#include "wire/encoders/key_object.hpp"
#include "wire/key_mgmt/encoder_errors.hpp"
#include "wire/key_mgmt/reply_checks.hpp"

#include <limits>

namespace quillon::wire {
namespace {

using K = core::AttributeKind;

// The bound is inclusive: 4294967295 passes and 4294967296 is refused.
bool key_generation_fits_u32(std::uint64_t n) {
  return n <= std::numeric_limits<std::uint32_t>::max();
}

}  // namespace

// This number goes to the key generation encoders and into the errors that name a refused key
// type, here and in the public key import.
std::uint32_t vendor_key_type(core::KeyType key_type) {
  return attribute::key_type_number(key_type);
}

namespace key_pair_generation {
namespace {

const key_mgmt::FixedReplyTexts kTexts{kLogTarget,
                                       "Failed to process response of key pair generation. Response: {}. Error: {}",
                                       "HSM failed to generate key pair: {}."};

// One template: the attribute entries and the sub-template entries.
std::expected<attribute::Bytes, CreateGenerateKeyPairRequestError> full_template(
    core::KeyType key_type, std::vector<core::Attribute> attributes, SubTemplates sub_templates,
    ShareUserIds share_users) {
  using E = CreateGenerateKeyPairRequestError;
  // Attribute entries come first in the template and sub-template entries follow. An attribute
  // failure returns before the sub-templates are looked at, so it is the one reported when both
  // are bad.
  auto bytes = get_template_buffer_for_key_type(key_type, std::move(attributes), std::move(share_users));
  if (!bytes) return std::unexpected(bytes.error());
  auto subs = templates::get_sub_template_buffer_from_hashmap(std::move(sub_templates));
  if (!subs) return std::unexpected(E(E::InvalidSubTemplate{subs.error().kind(), subs.error().inner_error()}));
  bytes->insert(bytes->end(), subs->begin(), subs->end());
  return bytes;
}

}  // namespace

// Boxes the whole conversion error, not just its inner cause, so the text of the original case
// stays reachable from the mapped one.
CreateGenerateKeyPairRequestError map_attributes_to_buffer_error_to_create_generate_key_pair_request_error(
    const templates::AttributesToBufferError& error) {
  using E = CreateGenerateKeyPairRequestError;
  if (auto invalid = error.get_if<templates::AttributesToBufferError::InvalidAttribute>()) {
    return E(E::InvalidAttribute{invalid->attribute, core::box_error(error)});
  }
  // This error type has no case of its own for an unsupported attribute, so it is reported as
  // InvalidAttribute. Only the boxed error still tells the two apart.
  if (auto unsupported = error.get_if<templates::AttributesToBufferError::UnsupportedAttribute>()) {
    return E(E::InvalidAttribute{unsupported->attribute, core::box_error(error)});
  }
  return E(E::Internal{core::box_error(error)});
}

std::expected<attribute::Bytes, CreateGenerateKeyPairRequestError> get_template_buffer_for_key_type(
    core::KeyType key_type, std::vector<core::Attribute> attributes, ShareUserIds share_users) {
  using E = CreateGenerateKeyPairRequestError;
  // Starts as a success holding empty bytes. Each accepted key type must assign it, or an empty
  // template would pass the check below as a good one.
  std::expected<attribute::Bytes, templates::AttributesToBufferError> bytes;
  switch (key_type) {
    case core::KeyType::Ec:
      bytes = common::get_template_buffer_for_ec_key(std::move(attributes), std::move(share_users));
      break;
    case core::KeyType::Rsa:
      bytes = templates::get_template_buffer(std::move(attributes), std::move(share_users));
      break;
    // Secret key types end here before any attribute is converted, so the key type is reported
    // even if the attributes are bad too.
    default: return std::unexpected(E(E::UnsupportedKeyType{key_type}));
  }
  if (!bytes)
    return std::unexpected(map_attributes_to_buffer_error_to_create_generate_key_pair_request_error(bytes.error()));
  // The function's error type differs from that of the local result, so the bytes are moved out
  // into a new expected.
  return std::move(*bytes);
}

std::expected<HsmRequest, CreateGenerateKeyPairRequestError> create_generate_key_pair_request(
    std::uint32_t session_handle, core::KeyType key_type, std::vector<core::Attribute> public_attributes,
    SubTemplates public_sub_templates, std::vector<core::Attribute> private_attributes,
    SubTemplates private_sub_templates, ShareUserIds share_users) {
  using E = CreateGenerateKeyPairRequestError;
  // The share users are copied into this first call and moved into the second. If the order of the
  // two blocks changes, the move must stay with the later one.
  auto public_template =
      full_template(key_type, std::move(public_attributes), std::move(public_sub_templates), share_users);
  if (!public_template) return std::unexpected(public_template.error());
  auto private_template =
      full_template(key_type, std::move(private_attributes), std::move(private_sub_templates), std::move(share_users));
  if (!private_template) return std::unexpected(private_template.error());
  // Both templates are measured after their sub-templates are appended, so the limit covers all
  // the bytes handed to the encoder. The public template is checked first and is the one named if
  // both are too long.
  if (!key_generation_fits_u32(public_template->size()))
    return std::unexpected(E(E::TypeConversionTou32{public_template->size()}));
  if (!key_generation_fits_u32(private_template->size()))
    return std::unexpected(E(E::TypeConversionTou32{private_template->size()}));
  // The lambda borrows both templates and the key type by reference, so it has to run before this
  // function returns.
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Plain, [&](encoded_request* record) {
    return Qox2GenerateKeyPairPkcs(session_handle, vendor_key_type(key_type), ByteSpan(*public_template),
                                   ByteSpan(*private_template), ReplyBuffer::Absent, nullptr, record);
  });
  if (!request) return std::unexpected(key_mgmt::split_encoder_error<E, typename E::Internal>(request.error()));
  return std::move(*request);
}

std::expected<std::pair<std::uint64_t, std::uint64_t>, FirmwareError> process_generate_key_pair_response(
    HsmResponse response) {
  auto payload = key_mgmt::read_fixed_reply(response, kReplySize, kTexts);
  if (!payload) return std::unexpected(payload.error());
  log::trace(kLogTarget, "Key Pair Generation successful.");
  // The public handle sits at bytes 16 to 23 and the private handle at 24 to 31. The pair is built
  // private first, the reverse of the order in the reply, and both elements are plain 64-bit
  // numbers, so a swap would still compile.
  return std::pair{get_be64(*payload, 24), get_be64(*payload, 16)};
}

}  // namespace key_pair_generation

namespace symmetric_key_generation {
namespace {

const key_mgmt::FixedReplyTexts kTexts{
    kLogTarget, "Failed to process response of symmetric key generation. Response: {}. Error: {}",
    "HSM failed to generate symmetric key: {}."};

}  // namespace

// A number without a name here is shown in decimal, so an error text can be made for any value.
std::string VendorKeyTypeName::to_string() const {
  switch (key_type) {
    case _KeyType::KEY_TYPE_RSA: return "KEY_TYPE_RSA";
    case _KeyType::KEY_TYPE_ECDSA: return "KEY_TYPE_ECDSA";
    case _KeyType::KEY_TYPE_GENERIC_SECRET: return "KEY_TYPE_GENERIC_SECRET";
    case _KeyType::KEY_TYPE_DES3: return "KEY_TYPE_DES3";
    case _KeyType::KEY_TYPE_AES: return "KEY_TYPE_AES";
    default: return std::to_string(key_type);
  }
}

// The checks run in a fixed order: type present, type allowed, size present, size in range. An EC
// request without a size therefore fails with InvalidKeyType, not KeySizeNotSpecified.
std::expected<HsmRequest, CreateSymmetricKeyPkcsRequestError> create_generate_symmetric_key_pkcs_request(
    std::uint32_t session_handle, std::vector<core::Attribute> attributes, SubTemplates sub_templates,
    ShareUserIds share_users) {
  using E = CreateSymmetricKeyPkcsRequestError;
  std::optional<core::KeyType> key_type;
  std::optional<std::uint64_t> key_size;
  // Must run before the attributes are moved into the template below. With sizes 128 and then 256
  // in the list, 128 is the one checked, while the whole list still goes to the template builder.
  for (const auto& attribute : attributes) {
    if (auto t = attribute.get<K::KeyType>(); t && !key_type) key_type = *t;
    if (auto s = attribute.get<K::Size>(); s && !key_size) key_size = *s;
  }
  if (!key_type) {
    log::error(kLogTarget, "Key type not specified for generate symmetric key operation.");
    return std::unexpected(E(E::KeyTypeNotSpecified{}));
  }
  if (*key_type == core::KeyType::Ec || *key_type == core::KeyType::Rsa) {
    return std::unexpected(E(E::InvalidKeyType{vendor_key_type(*key_type)}));
  }
  if (!key_size) {
    log::error(kLogTarget, "Key size not specified for generate symmetric key operation.");
    return std::unexpected(E(E::KeySizeNotSpecified{}));
  }
  // The size found is only checked here. The encoder call below has no size argument, just the key
  // type and the template.
  if (!key_generation_fits_u32(*key_size)) return std::unexpected(E(E::KeySizeConversion{}));
  auto built =
      templates::from_attributes_to_template(std::move(attributes), std::move(sub_templates), std::move(share_users));
  if (!built) {
    // Attribute and sub-template failures keep their typed error in a matching case. Any other
    // template failure is boxed as Internal, so a case added to TemplateCreationError lands there
    // unless it gets a branch.
    return std::unexpected(built.error().visit([](const auto& c) -> E {
      using C = std::remove_cvref_t<decltype(c)>;
      if constexpr (std::is_same_v<C, templates::TemplateCreationError::AttributesToBuffer>) {
        return E(E::AttributesToBuffer{c.error});
      } else if constexpr (std::is_same_v<C, templates::TemplateCreationError::SubTemplateToBuffer>) {
        return E(E::SubTemplateToBuffer{c.error});
      } else {
        return E(E::Internal{core::box_error(c.error)});
      }
    }));
  }
  if (!key_generation_fits_u32(built->bytes.size()))
    return std::unexpected(E(E::TypeConversionTou32{built->bytes.size()}));
  log::trace(kLogTarget, "Successfully converted attributes to key-template buffer.");
  const std::uint32_t vendor_type = vendor_key_type(*key_type);
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Plain, [&](encoded_request* record) {
    return Qox2GenerateSymmetricKeyPkcs(session_handle, vendor_type, ByteSpan(built->bytes), ReplyBuffer::Absent,
                                        nullptr, record);
  });
  if (!request) return std::unexpected(key_mgmt::split_encoder_error<E, typename E::Internal>(request.error()));
  return std::move(*request);
}

std::expected<std::uint64_t, FirmwareError> process_generate_symmetric_key_response(HsmResponse response) {
  auto handle = key_mgmt::read_handle_reply(response, kTexts);
  // A failed reply is returned unchanged; the trace is written only when there is a handle.
  if (handle) log::trace(kLogTarget, "Symmetric key generate response successful.");
  return handle;
}

}  // namespace symmetric_key_generation
}  // namespace quillon::wire

// The compiled bodies of the error types declared in the header.
#include "wire/key_mgmt/key_generation.gen.inc"
