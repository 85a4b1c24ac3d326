/*
 * Builds the requests and decodes the replies for fetching all attributes of a key and for setting
 * one attribute. A fetch reply goes from process_response to read_attributes, which hands each
 * entry to read_entry; entry_kind picks the value's layout and fixed_width its length. Modulus and
 * modulus-bits entries wait in Collected until the last entry is read, because they mean different
 * things for RSA and EC keys. On the set side, create_request turns the attribute into
 * value_bytes, whose binary and text forms differ from kind to kind.
 */
#include "wire/key_mgmt/attribute_commands.hpp"

#include "error/variant_error_bodies.hpp"
#include "log/log.hpp"
#include "support/byte_reader.hpp"
#include "support/conversion.hpp"
#include "support/openssl/ec_point.hpp"
#include "wire/attribute_ids.hpp"
#include "wire/byte_order.hpp"
#include "wire/commands/expected_try.hpp"
#include "wire/encoders/key_object.hpp"
#include "wire/response_header.hpp"
#include "wire/text_forms.hpp"

#include <fmt/format.h>

#include <limits>

namespace quillon::wire {
namespace {
using K = core::AttributeKind;
using support::ConversionError;
}  // namespace

namespace get_all_attributes {
namespace {

// A reply may carry either of these two opcodes. They do not tell a size answer from an attribute
// list; process_response decides that by the status of the reply header.
constexpr std::uint16_t kWithBuffer = 34;
constexpr std::uint16_t kSizeOnly = 33;
// With an InvalidLength status, this response code still counts as a good size answer.
constexpr std::uint32_t kSizeAnswerCode = 183;
constexpr std::uint32_t kWrapTemplate = attribute_id::CKA_WRAP_TEMPLATE;
constexpr std::uint32_t kUnwrapTemplate = attribute_id::CKA_UNWRAP_TEMPLATE;

// How a reply entry's value is laid out and what it becomes.
enum class Form : std::uint8_t {
  Class,
  KeyType,
  Bytes,
  // Zero bytes at the end are dropped, so an id that itself ends in zeros comes back shorter.
  TrimmedBytes,
  Label,
  BigInt,
  // Holds the modulus of an RSA key or the public point of an EC key; which one is known only once
  // the key type has been read.
  Modulus,
  ModulusBits,
  Size,
  Bool,
  // One byte like Bool, but 0xFF is accepted as well and read as false.
  Recover,
  Template,
  Quorum,
  // The value is still taken from the reader, so the next entry starts at the right place.
  Skip
};

// The kind has no effect for Modulus, ModulusBits and Skip, since read_entry returns for these
// before it builds an attribute.
struct EntryKind {
  Form form;
  K kind;
};

// A code that is not listed becomes Skip and not an error, so one unknown entry does not fail the
// whole reply. The form chosen here must store the slot that the kind expects, because
// read_attribute relies on the pair matching.
EntryKind entry_kind(std::uint32_t type) {
  switch (type) {
    case attribute_id::CKA_CLASS: return {Form::Class, K::ObjectClass};
    case attribute_id::CKA_KEY_TYPE: return {Form::KeyType, K::KeyType};
    case attribute_id::CKA_ID: return {Form::TrimmedBytes, K::Id};
    case attribute_id::CKA_KCV: return {Form::Bytes, K::CheckValue};
    case attribute_id::CKA_LABEL: return {Form::Label, K::Label};
    case attribute_id::CKA_COEFFICIENT: return {Form::BigInt, K::Coefficient};
    case attribute_id::CKA_EXPONENT_1: return {Form::BigInt, K::Exponent1};
    case attribute_id::CKA_EXPONENT_2: return {Form::BigInt, K::Exponent2};
    case attribute_id::CKA_MODULUS: return {Form::Modulus, K::Modulus};
    case attribute_id::CKA_PRIME_1: return {Form::BigInt, K::Prime1};
    case attribute_id::CKA_PRIME_2: return {Form::BigInt, K::Prime2};
    case attribute_id::CKA_PRIVATE_EXPONENT: return {Form::BigInt, K::PrivateExponent};
    case attribute_id::CKA_PUBLIC_EXPONENT: return {Form::BigInt, K::PublicExponent};
    case attribute_id::CKA_MODULUS_BITS: return {Form::ModulusBits, K::ModulusBits};
    case attribute_id::CKA_VALUE_LEN: return {Form::Size, K::Size};
    case attribute_id::CKA_ALWAYS_SENSITIVE: return {Form::Bool, K::AlwaysSensitive};
    case attribute_id::CKA_DECRYPT: return {Form::Bool, K::Decrypt};
    case attribute_id::CKA_DERIVE: return {Form::Bool, K::Derive};
    case attribute_id::CKA_DESTROYABLE: return {Form::Bool, K::Destroyable};
    case attribute_id::CKA_ENCRYPT: return {Form::Bool, K::Encrypt};
    case attribute_id::CKA_EXTRACTABLE: return {Form::Bool, K::Extractable};
    case attribute_id::CKA_LOCAL: return {Form::Bool, K::Local};
    case attribute_id::CKA_MODIFIABLE: return {Form::Bool, K::Modifiable};
    case attribute_id::CKA_NEVER_EXTRACTABLE: return {Form::Bool, K::NeverExtractable};
    case attribute_id::CKA_PRIVATE: return {Form::Bool, K::Private};
    case attribute_id::CKA_SENSITIVE: return {Form::Bool, K::Sensitive};
    case attribute_id::CKA_SIGN: return {Form::Bool, K::Sign};
    case attribute_id::CKA_SIGN_RECOVER: return {Form::Recover, K::SignRecover};
    case attribute_id::CKA_TOKEN: return {Form::Bool, K::Token};
    case attribute_id::CKA_TRUSTED: return {Form::Bool, K::Trusted};
    case attribute_id::CKA_UNWRAP: return {Form::Bool, K::Unwrap};
    case attribute_id::CKA_VERIFY: return {Form::Bool, K::Verify};
    case attribute_id::CKA_VERIFY_RECOVER: return {Form::Recover, K::VerifyRecover};
    case attribute_id::CKA_WRAP: return {Form::Bool, K::Wrap};
    case attribute_id::CKA_WRAP_WITH_TRUSTED: return {Form::Bool, K::WrapWithTrusted};
    case kWrapTemplate: return {Form::Template, K::WrapTemplate};
    case kUnwrapTemplate: return {Form::Template, K::UnwrapTemplate};
    case attribute_id::CKA_M_VALUE: return {Form::Quorum, K::ManageKeyQuorumValue};
    case attribute_id::CKA_USE_KEY_MVALUE: return {Form::Quorum, K::UseKeyQuorumValue};
    default: return {Form::Skip, K::Unknown};
  }
}

// The fixed width of the value, or 0 for length-prefixed values.
std::size_t fixed_width(Form form) {
  // read_entry reads value[0] or four bytes without a further length check, so each form read that
  // way must have its width here. A form left to the default takes whatever length the entry
  // declares, even zero.
  switch (form) {
    case Form::Class:
    case Form::KeyType:
    case Form::Bool:
    case Form::Recover:
    case Form::Quorum: return 1;
    case Form::ModulusBits:
    case Form::Size: return 4;
    default: return 0;
  }
}

// Boxes a payload failure inside a conversion error, so that the entry readers can return one
// error type throughout.
ConversionError unexpected_value(std::string reason) {
  return ConversionError(ConversionError::UnexpectedValue{core::box_error(
      HsmResponseProcessingError(HsmResponseProcessingError::PayloadProcessingFailed{std::move(reason)}))});
}

// An unknown number is logged and gives an empty value. The ObjectClass attribute is still added
// to the result, holding no class.
std::optional<core::ObjectClass> object_class(std::uint8_t byte) {
  switch (byte) {
    case 2: return core::ObjectClass::PublicKey;
    case 3: return core::ObjectClass::PrivateKey;
    case 4: return core::ObjectClass::SecretKey;
    default: log::error(kLogTarget, "Unexpected object class value: {}", byte); return std::nullopt;
  }
}

// As with object classes, an unknown number is not an error. It does mean that a modulus or
// modulus-bits entry of this key is later left out, since neither the RSA nor the EC branch
// applies.
std::optional<core::KeyType> key_type(std::uint8_t byte) {
  switch (byte) {
    case 0: return core::KeyType::Rsa;
    case 3: return core::KeyType::Ec;
    case 16: return core::KeyType::GenericSecret;
    case 21: return core::KeyType::Des3;
    case 31: return core::KeyType::Aes;
    default: log::error(kLogTarget, "Unexpected key type value: {}", byte); return std::nullopt;
  }
}

// Returns a view into the same memory, so the input must outlive it. For example, 05 00 07 00 00
// becomes 05 00 07; inner zeros stay, and input of only zeros becomes empty.
std::span<const std::uint8_t> trim_trailing_zeros(std::span<const std::uint8_t> bytes) {
  std::size_t end = bytes.size();
  while (end > 0 && bytes[end - 1] == 0) --end;
  return bytes.first(end);
}

core::ReadAttribute read_attribute(K kind, core::ReadAttribute::Storage storage) {
  // The result is used unchecked: the caller must pass a storage slot that belongs to the kind.
  return *core::ReadAttribute::from_parts(kind, std::move(storage));
}

// The attributes of a sub-template value; none when one of its entries has
// an unknown type (the whole template is then left out).
std::expected<std::optional<std::vector<core::ReadAttribute>>, ConversionError> read_sub_template(
    std::span<const std::uint8_t> value) {
  support::ByteReader reader(value);
  std::span<const std::uint8_t> head;
  // The template starts with 12 bytes, of which only the big-endian entry count at offset 4 is
  // used. With 00 00 00 02 in bytes 4 to 7, two entries are read.
  QUILLON_TRY(head, reader.take(12));
  const std::uint32_t count = get_be32(head, 4);
  std::vector<core::ReadAttribute> out;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t type = 0, length = 0;
    std::span<const std::uint8_t> entry;
    QUILLON_TRY(type, reader.read_u32_be());
    QUILLON_TRY(length, reader.read_u32_be());
    QUILLON_TRY(entry, reader.take(length));
    auto kind = attribute::get_attribute_from_id(type);
    if (!kind) {
      log::warn(kLogTarget, "Invalid attribute type in sub-template: {}", type);
      // Stopping in the middle does not disturb the outer reader, which has already moved past the
      // whole template value.
      return std::nullopt;
    }
    // Inner values are in the text forms, such as "2048" and a line feed for a number, and not in
    // the binary forms of the outer entries, hence the separate decoder.
    auto converted = attribute::build_attribute_with_value(*kind, entry);
    if (!converted) {
      log::warn(kLogTarget, "Invalid attribute value in sub-template for attribute type: {}.", type);
      // A bad value costs only this entry, while an unknown type drops the whole template. The
      // reader already stands at the next entry.
      continue;
    }
    out.push_back(core::to_read_attribute(std::move(*converted)));
  }
  // Bytes left after the last counted entry are only logged; the attributes read so far are kept.
  if (reader.remaining() != 0) log::warn(kLogTarget, "Unrecognized value in sub-template.");
  return out;
}

struct Collected {
  std::vector<core::ReadAttribute> attributes;
  // The outer optional tells whether a key type entry was seen, the inner one whether its number
  // was known.
  std::optional<std::optional<core::KeyType>> key_type;
  // If the entry occurs twice, the last value wins; the same holds for the modulus bits.
  std::optional<std::vector<std::uint8_t>> modulus;
  // A bit length for RSA, but the OpenSSL curve number for EC.
  std::optional<std::uint32_t> modulus_bits;
};

// One entry; returns nothing when the entry is dropped.
std::expected<void, ConversionError> read_entry(support::ByteReader& reader, Collected& collected) {
  namespace ad = core::attribute_detail;
  std::uint32_t type = 0, length = 0;
  QUILLON_TRY(type, reader.read_u32_be());
  QUILLON_TRY(length, reader.read_u32_be());
  const EntryKind entry = entry_kind(type);
  const std::size_t width = fixed_width(entry.form);
  // For example, a Bool entry that declares 4 bytes is refused here, which ends the decoding of
  // the whole reply.
  if (width != 0 && length != width) {
    // Reading the fixed width regardless would take the rest of this value
    // as the start of the next entry.
    return std::unexpected(
        unexpected_value(fmt::format("attribute type {} declares {} value bytes, expected {}", type, length, width)));
  }
  std::span<const std::uint8_t> value;
  QUILLON_TRY(value, reader.take(width != 0 ? width : length));
  core::ReadAttribute::Storage storage;
  switch (entry.form) {
    case Form::Class: storage.emplace<ad::kClass>(object_class(value[0])); break;
    case Form::KeyType: {
      auto type_value = key_type(value[0]);
      // Kept a second time because read_attributes needs it after the loop to interpret the
      // modulus slots.
      collected.key_type = type_value;
      storage.emplace<ad::kKeyType>(type_value);
      break;
    }
    case Form::Bytes: storage.emplace<ad::kBytes>(value.begin(), value.end()); break;
    case Form::TrimmedBytes: {
      auto trimmed = trim_trailing_zeros(value);
      storage.emplace<ad::kBytes>(trimmed.begin(), trimmed.end());
      break;
    }
    case Form::Label: {
      auto trimmed = trim_trailing_zeros(value);
      // The check runs on the trimmed text, and a label that is not valid UTF-8 fails the whole
      // reply.
      if (!support::is_valid_utf8(trimmed)) return std::unexpected(ConversionError(ConversionError::InvalidUTF8{}));
      storage.emplace<ad::kText>(trimmed.begin(), trimmed.end());
      break;
    }
    case Form::BigInt: storage.emplace<ad::kBigInt>(value); break;
    // Nothing is added to the list yet; read_attributes does that once the key type is known,
    // whatever the order of the entries.
    case Form::Modulus: collected.modulus.emplace(value.begin(), value.end()); return {};
    case Form::ModulusBits: collected.modulus_bits = get_be32(value, 0); return {};
    // The four bytes are big-endian and widened to 64 bits: 00 00 00 20 gives 32.
    case Form::Size: storage.emplace<ad::kU64>(get_be32(value, 0)); break;
    case Form::Bool:
      if (value[0] > 1) return std::unexpected(ConversionError(ConversionError::InvalidBool{value[0]}));
      storage.emplace<ad::kBool>(value[0] == 1);
      break;
    case Form::Recover:
      if (value[0] != 0 && value[0] != 1 && value[0] != 0xFF) {
        return std::unexpected(ConversionError(ConversionError::InvalidBool{value[0]}));
      }
      // Only 1 means true, so both 0 and 0xFF are stored as false.
      storage.emplace<ad::kBool>(value[0] == 1);
      break;
    case Form::Template: {
      std::optional<std::vector<core::ReadAttribute>> list;
      QUILLON_TRY(list, read_sub_template(value));
      // The template attribute is then missing from the result, with no error to the caller.
      if (!list) return {};
      storage.emplace<ad::kTemplate>(std::move(*list));
      break;
    }
    case Form::Quorum: storage.emplace<ad::kU8>(value[0]); break;
    case Form::Skip:
      log::debug(kLogTarget, "Unsupported attribute value found. Type: {}, Value: {}", type, byte_list(value));
      return {};
  }
  collected.attributes.push_back(read_attribute(entry.kind, std::move(storage)));
  return {};
}

// The EC parameters and point of an EC key, from its curve number and the
// point bytes in the modulus slot.
std::expected<void, ConversionError> add_ec_attributes(Collected& collected) {
  support::CurveId curve{};
  // The caller must have checked that modulus_bits is set. A number with no known curve fails the
  // whole reply.
  QUILLON_TRY(curve, attribute::ec_curve_id_from_modulus_bits(*collected.modulus_bits));
  const auto params = support::curve_ec_params(curve);
  collected.attributes.push_back(
      core::ReadAttribute::EcParams(std::vector<std::uint8_t>(params.begin(), params.end())));
  // A key without a point entry still gets its EC parameters.
  if (!collected.modulus) return {};
  auto& point = *collected.modulus;
  // The point may arrive already wrapped in DER or as raw bytes, so the wrapped form is tried
  // first and the bytes are moved out only afterwards.
  auto der = support::UnCompressedEcPoint::try_from_der_encoded_uncompressed_ec_point_bytes(curve, point);
  if (der) {
    log::trace(kLogTarget, "EC Point already DER encoded");
    collected.attributes.push_back(core::ReadAttribute::EcPoint(std::move(point)));
    return {};
  }
  // Only the answer that the input is not DER leads on to the raw form. Any other error means a
  // bad point and is returned, so it is not wrapped a second time.
  if (!der.error().is<support::ec_point_cases::InputNotDerEncodedEcPoint>()) {
    return std::unexpected(ConversionError(ConversionError::UnexpectedValue{core::box_error(der.error())}));
  }
  log::trace(kLogTarget, "DER encoding EC Point");
  std::vector<std::uint8_t> encoded;
  // Wrapping adds the OCTET STRING tag and length. A raw P-256 point of 65 bytes, for example,
  // becomes 67 bytes starting with 04 41.
  QUILLON_TRY(encoded, attribute::der_encode_ec_point(curve, std::move(point)));
  collected.attributes.push_back(core::ReadAttribute::EcPoint(std::move(encoded)));
  return {};
}

std::expected<std::vector<core::ReadAttribute>, ConversionError> read_attributes(support::ByteReader& reader) {
  // The third of the four leading numbers is the entry count; the other three are read only to
  // move past them.
  std::array<std::uint32_t, 4> fields{};
  QUILLON_TRY(fields, reader.read_u32_array<4>());
  Collected collected;
  for (std::uint32_t i = 0; i < fields[2]; ++i) {
    // The first entry that fails discards everything collected before it.
    if (auto entry = read_entry(reader, collected); !entry) return std::unexpected(entry.error());
  }
  // A missing or unknown key type compares unequal to both RSA and EC. For such keys, and for
  // other types such as AES, the held-back modulus values are dropped.
  if (collected.key_type == std::optional<core::KeyType>(core::KeyType::Rsa)) {
    if (collected.modulus) {
      collected.attributes.push_back(
          core::ReadAttribute::Modulus(core::BigEndianUnsignedBigInteger(*collected.modulus)));
    }
    if (collected.modulus_bits)
      collected.attributes.push_back(core::ReadAttribute::ModulusBits(*collected.modulus_bits));
  } else if (collected.key_type == std::optional<core::KeyType>(core::KeyType::Ec) && collected.modulus_bits) {
    if (auto added = add_ec_attributes(collected); !added) return std::unexpected(added.error());
  }
  return std::move(collected.attributes);
}

}  // namespace

std::expected<HsmRequest, RequestError> create_request(std::uint32_t session_handle, std::uint64_t key_handle,
                                                       std::optional<std::uint32_t> output_size) {
  log::trace(kLogTarget, "Creating get all attributes request packet");
  // The length sent is 12 bytes more than the caller's size: 500 becomes 512. Without a size it is
  // 0 and the reply buffer is marked absent.
  const std::uint32_t length = output_size ? *output_size + 12 : 0;
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Plain, [&](encoded_request* record) {
    return Qox2GetAllAttributesCommon(session_handle, key_handle, 0,
                                      output_size ? ReplyBuffer::Given : ReplyBuffer::Absent, &length, record);
  });
  if (!request) return std::unexpected(RequestError(RequestError::InternalError{core::box_error(request.error())}));
  return std::move(*request);
}

std::expected<GetAllAttributesResponse, FirmwareError> process_response(HsmResponse response) {
  // The status is kept and not returned at once, because InvalidLength may be the normal outcome
  // of a size query.
  const FirmwareResult status = response.verify_header();
  const std::uint16_t opcode = response.header().opcode;
  // Checked before the status, so a reply of the wrong kind is reported as such even when its
  // header also holds an error.
  if (opcode != kWithBuffer && opcode != kSizeOnly) {
    log::error(kLogTarget, "Unexpected opcode in response. Expected: \"{} or {}\",  Received: {}", kSizeOnly,
               kWithBuffer, opcode);
    return std::unexpected(FirmwareError(FirmwareErrorKind::HsmResponseProcessing));
  }
  support::ByteReader reader(response.payload());
  if (!status && status.error() == FirmwareErrorKind::InvalidLength) {
    auto header = ResponseHeader::read(reader);
    if (!header) return std::unexpected(FirmwareError::from(header.error()));
    // The size stands directly after the response header. It is read before the response code is
    // judged, so a payload too short for it gives a read error first.
    auto size = reader.read_u32_be();
    if (!size) return std::unexpected(FirmwareError::from(size.error()));
    auto code = verify_l3_header(*header, "Get all attributes size");
    // Two outcomes carry a usable size: a clean response code, or InvalidLength together with the
    // size answer code.
    if (code || (code.error() == FirmwareErrorKind::InvalidLength && header->ulResponseCode == kSizeAnswerCode)) {
      return GetAllAttributesResponse{GetAllAttributesResponse::Size{*size}};
    }
    // Reached only when code holds an error, because success has returned above.
    return std::unexpected(code.error());
  }
  if (!status) return std::unexpected(status.error());
  auto header = ResponseHeader::read(reader);
  if (!header) return std::unexpected(FirmwareError::from(header.error()));
  // Decoding comes before the response code is checked, so a decoding error is returned ahead of a
  // failing code.
  auto attributes = read_attributes(reader);
  if (!attributes) return std::unexpected(FirmwareError::from(attributes.error()));
  if (auto code = verify_l3_header(*header, "Get all attributes"); !code) return std::unexpected(code.error());
  return GetAllAttributesResponse{std::move(*attributes)};
}

}  // namespace get_all_attributes

namespace set_attribute {
namespace {

// Writes the lowest byte last: 2048 with width 4 gives 00 00 08 00. A value that needs more bytes
// than width loses its high ones, and width must not exceed 8, the size of the shifted number.
attribute::Bytes be_value(std::uint64_t value, std::size_t width) {
  attribute::Bytes out(width);
  for (std::size_t i = 0; i < width; ++i) out[width - 1 - i] = static_cast<std::uint8_t>(value >> (8 * i));
  return out;
}

// Empty input gives a single zero byte, not an empty value.
attribute::Bytes zero_ended(std::span<const std::uint8_t> bytes) {
  attribute::Bytes out(bytes.begin(), bytes.end());
  out.push_back(0);
  return out;
}

// The range test depends on the order of the enumerators: a kind inserted between CertificateType
// and Subject becomes unsettable. create_request also counts on kinds that pass here having a type
// code.
bool settable(K kind) {
  return !(kind >= K::CertificateType && kind <= K::Subject) && kind != K::ManageKeyQuorumValue &&
         kind != K::UseKeyQuorumValue;
}

}  // namespace

std::expected<attribute::Bytes, RequestError> value_bytes(const core::Attribute& attribute) {
  using E = RequestError;
  namespace ad = core::attribute_detail;
  // Repeated from create_request, since this function can also be called on its own.
  if (!settable(attribute.kind())) return std::unexpected(E(E::UnsupportedAttribute{attribute}));
  if (auto c = attribute.get<K::ObjectClass>()) {
    // Certificates have no vendor number and would otherwise be sent as 0.
    if (*c == core::ObjectClass::Certificate) return std::unexpected(E(E::UnsupportedObjectClass{*c}));
    return be_value(attribute::object_class_number(*c), 4);
  }
  if (auto t = attribute.get<K::KeyType>()) return be_value(attribute::key_type_number(*t), 4);
  if (auto bits = attribute.get<K::ModulusBits>()) return be_value(*bits, 4);
  // A size is sent in eight bytes, although a fetch reply carries it in four.
  if (auto size = attribute.get<K::Size>()) return be_value(*size, 8);
  if (auto label = attribute.get<K::Label>()) {
    // Unlike byte strings, a label is sent without an ending zero byte. A zero inside it is
    // refused, and a label of exactly kMaxLabelLength bytes is still accepted.
    if (label->find('\0') != std::string::npos) return std::unexpected(E(E::NullInLabel{}));
    if (label->size() > kMaxLabelLength) return std::unexpected(E(E::AttributeValueTooLarge{attribute, label->size()}));
    return attribute::Bytes(label->begin(), label->end());
  }
  if (attribute.kind() == K::WrapTemplate || attribute.kind() == K::UnwrapTemplate) {
    auto object = templates::get_sub_template_buffer(std::get<ad::kTemplate>(attribute.value()));
    if (!object) return std::unexpected(E(E::SubtemplateAttributeError{object.error()}));
    return std::move(*object);
  }
  const auto& value = attribute.value();
  // The kinds not handled above are told apart by their storage slot, so a new byte string, big
  // integer or boolean kind needs no case of its own.
  switch (core::attribute_detail::kSlots[static_cast<std::size_t>(attribute.kind())]) {
    case ad::kBytes: return zero_ended(std::get<ad::kBytes>(value));
    case ad::kBigInt: return zero_ended(std::get<ad::kBigInt>(value).bytes());
    // Booleans go out as an ASCII digit and a zero byte: true is 31 00, where template entries end
    // the digit with a line feed.
    case ad::kBool: return attribute::Bytes{static_cast<std::uint8_t>(std::get<ad::kBool>(value) ? '1' : '0'), 0};
    default: break;
  }
  return std::unexpected(E(E::UnsupportedAttribute{attribute}));
}

std::expected<HsmRequest, RequestError> create_request(std::uint32_t session_handle, std::uint64_t key_handle,
                                                       core::Attribute attribute) {
  using E = RequestError;
  if (!settable(attribute.kind())) return std::unexpected(E(E::UnsupportedAttribute{attribute}));
  // The dereference needs a kind that has a type code, so the settable check has to come first.
  const std::uint32_t type = *attribute::type_code(attribute.kind());
  log::debug(kLogTarget, "QV1 attribute type is {}", type);
  auto value = value_bytes(attribute);
  if (!value) return std::unexpected(value.error());
  // The protocol call takes 32-bit lengths, so a longer value is refused and not cut short.
  if (value->size() > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(E(E::AttributeValueTooLarge{attribute, value->size()}));
  }
  // The body is marked Secret because it carries the attribute's value, while the fetch request
  // holds only handles and a length. The callback passes a view of value, which must stay alive
  // until the request is built.
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Secret, [&](encoded_request* record) {
    return Qox2SetAttribute(session_handle, key_handle, type, ByteSpan(*value), record);
  });
  if (!request) return std::unexpected(E(E::InternalError{core::box_error(request.error())}));
  log::trace(kLogTarget, "Created request for SetAttribute");
  return std::move(*request);
}

FirmwareResult process_response(HsmResponse response) {
  // A set reply has no attributes to decode, so the caller learns only whether the headers report
  // success.
  return verify_response_headers(response, "set attribute");
}

}  // namespace set_attribute
}  // namespace quillon::wire

// The compiled bodies of the error types declared in the header.
#include "wire/key_mgmt/attribute_commands.gen.inc"
