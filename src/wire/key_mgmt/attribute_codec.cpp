/*
 * Translates key attributes between their typed form and the byte entries exchanged with the HSM.
 * An entry is a big-endian type code, a big-endian length and the value; numbers and flags travel
 * as decimal text, big integers and byte strings as raw bytes. For writing, get_attribute_buffer
 * obtains the value bytes from value_of and the code from kKindCodes. For reading,
 * get_attribute_from_id turns a type code into an empty attribute, and build_attribute_with_value
 * uses its kind to parse the received bytes. The rest builds special entries and maps curves to
 * numbers.
 */
#include "wire/key_mgmt/attribute_codec.hpp"

#include "error/variant_error_bodies.hpp"
#include "log/log.hpp"
#include "support/conversion.hpp"
#include "support/openssl/ec_point.hpp"
#include "wire/byte_order.hpp"
#include "wire/text_forms.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <utility>

namespace quillon::wire::attribute {
namespace {

constexpr std::string_view kAttributeCodecTarget = "qv1_marshaling::attribute";

using core::AttributeKind;
using K = core::AttributeKind;

// Pairs a kind with its entry type. A kind occurs once in the table, but a code may repeat: both
// quorum kinds use kVendorTaggedType, so a search by code cannot tell them apart.
struct KindCode {
  AttributeKind kind;
  std::uint32_t code;
};

// Every kind that has an entry type code. Kinds 2 to 10 have none.
constexpr auto kKindCodes = std::to_array<KindCode>({
    {K::ObjectClass, attribute_id::CKA_CLASS},
    {K::KeyType, attribute_id::CKA_KEY_TYPE},
    {K::EcParams, attribute_id::CKA_EC_PARAMS},
    {K::EcPoint, attribute_id::CKA_EC_POINT},
    {K::Id, attribute_id::CKA_ID},
    {K::CheckValue, attribute_id::CKA_KCV},
    {K::Value, attribute_id::CKA_VALUE},
    {K::Label, attribute_id::CKA_LABEL},
    {K::Coefficient, attribute_id::CKA_COEFFICIENT},
    {K::Exponent1, attribute_id::CKA_EXPONENT_1},
    {K::Exponent2, attribute_id::CKA_EXPONENT_2},
    {K::Modulus, attribute_id::CKA_MODULUS},
    {K::Prime1, attribute_id::CKA_PRIME_1},
    {K::Prime2, attribute_id::CKA_PRIME_2},
    {K::PrivateExponent, attribute_id::CKA_PRIVATE_EXPONENT},
    {K::PublicExponent, attribute_id::CKA_PUBLIC_EXPONENT},
    {K::ModulusBits, attribute_id::CKA_MODULUS_BITS},
    {K::Size, attribute_id::CKA_VALUE_LEN},
    {K::AlwaysSensitive, attribute_id::CKA_ALWAYS_SENSITIVE},
    {K::Decrypt, attribute_id::CKA_DECRYPT},
    {K::Derive, attribute_id::CKA_DERIVE},
    {K::Destroyable, attribute_id::CKA_DESTROYABLE},
    {K::Encrypt, attribute_id::CKA_ENCRYPT},
    {K::Extractable, attribute_id::CKA_EXTRACTABLE},
    {K::Local, attribute_id::CKA_LOCAL},
    {K::Modifiable, attribute_id::CKA_MODIFIABLE},
    {K::NeverExtractable, attribute_id::CKA_NEVER_EXTRACTABLE},
    {K::Private, attribute_id::CKA_PRIVATE},
    {K::Sensitive, attribute_id::CKA_SENSITIVE},
    {K::Sign, attribute_id::CKA_SIGN},
    {K::SignRecover, attribute_id::CKA_SIGN_RECOVER},
    {K::Token, attribute_id::CKA_TOKEN},
    {K::Trusted, attribute_id::CKA_TRUSTED},
    {K::Unwrap, attribute_id::CKA_UNWRAP},
    {K::Verify, attribute_id::CKA_VERIFY},
    {K::VerifyRecover, attribute_id::CKA_VERIFY_RECOVER},
    {K::Wrap, attribute_id::CKA_WRAP},
    {K::WrapWithTrusted, attribute_id::CKA_WRAP_WITH_TRUSTED},
    {K::WrapTemplate, kWrapTemplateType},
    {K::UnwrapTemplate, kUnwrapTemplateType},
    {K::ManageKeyQuorumValue, kVendorTaggedType},
    {K::UseKeyQuorumValue, kVendorTaggedType},
});

bool is_certificate_kind(AttributeKind kind) {
  // Relies on the declaration order of AttributeKind: a kind inserted between these two bounds
  // counts as a certificate kind.
  return kind >= K::CertificateType && kind <= K::Subject;
}

core::attribute_detail::Slot slot_of(AttributeKind kind) {
  // The slot is the index of the variant alternative that holds this kind's value; kSlots is
  // indexed by the enum's number and must follow its order.
  return core::attribute_detail::kSlots[static_cast<std::size_t>(kind)];
}

Bytes text_bytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

Bytes decimal(std::uint64_t value) {
  // The text ends in a newline that counts toward the entry's length: 2048 becomes the five bytes
  // 32 30 34 38 0A.
  return text_bytes(fmt::format("{}\n", value));
}

// The value bytes of an attribute that has an entry of its own.
std::expected<Bytes, AttributeRequestError> value_of(const core::Attribute& attribute) {
  using E = AttributeRequestError;
  const AttributeKind kind = attribute.kind();
  // These kinds are refused even though some of them have a type code. Template entries are made
  // by get_wrap_template_attribute and get_unwrap_template_attribute from bytes that are already
  // encoded.
  if (is_certificate_kind(kind) || kind == K::SignRecover || kind == K::VerifyRecover || kind == K::WrapTemplate ||
      kind == K::UnwrapTemplate) {
    return std::unexpected(E(E::UnsupportedAttribute{attribute}));
  }
  if (auto c = attribute.get<K::ObjectClass>()) {
    // object_class_number has no number for a certificate and would return 0, so the class is
    // stopped here.
    if (*c == core::ObjectClass::Certificate) return std::unexpected(E(E::InvalidAttributeValue{attribute}));
    return decimal(object_class_number(*c));
  }
  if (auto t = attribute.get<K::KeyType>()) return decimal(key_type_number(*t));
  // The one case in this chain that can fail: a label with an embedded NUL yields the conversion
  // error instead of bytes.
  if (auto label = attribute.get<K::Label>()) return get_string_attribute_value_buffer(*label);
  if (auto bits = attribute.get<K::ModulusBits>()) return decimal(*bits);
  if (auto size = attribute.get<K::Size>()) return decimal(*size);
  if (auto v = attribute.get<K::ManageKeyQuorumValue>()) return decimal(*v);
  if (auto v = attribute.get<K::UseKeyQuorumValue>()) return decimal(*v);
  const auto& value = attribute.value();
  // What remains is encoded by storage type, so a new flag, byte string or big integer kind needs
  // no case of its own. A flag becomes "1" or "0" plus the newline.
  switch (slot_of(kind)) {
    case core::attribute_detail::kBool: return decimal(std::get<bool>(value) ? 1 : 0);
    case core::attribute_detail::kBytes: return std::get<Bytes>(value);
    case core::attribute_detail::kBigInt: {
      auto bytes = std::get<core::BigEndianUnsignedBigInteger>(value).bytes();
      return Bytes(bytes.begin(), bytes.end());
    }
    default: break;
  }
  return std::unexpected(E(E::UnsupportedAttribute{attribute}));
}

// Builds an attribute whose purpose is to carry its kind to build_attribute_with_value. The
// payload only has to sit in the variant alternative that belongs to the kind, because from_parts
// is dereferenced without a check.
core::Attribute empty_attribute(AttributeKind kind) {
  namespace ad = core::attribute_detail;
  core::Attribute::Storage storage;
  switch (slot_of(kind)) {
    case ad::kClass: storage.emplace<ad::kClass>(core::ObjectClass::SecretKey); break;
    case ad::kKeyType: storage.emplace<ad::kKeyType>(core::KeyType::GenericSecret); break;
    case ad::kBool: storage.emplace<ad::kBool>(false); break;
    case ad::kBytes: storage.emplace<ad::kBytes>(); break;
    case ad::kText: storage.emplace<ad::kText>(); break;
    case ad::kBigInt: storage.emplace<ad::kBigInt>(); break;
    case ad::kU32: storage.emplace<ad::kU32>(0u); break;
    case ad::kU64: storage.emplace<ad::kU64>(0u); break;
    case ad::kU8: storage.emplace<ad::kU8>(std::uint8_t{0}); break;
    default: break;
  }
  return *core::Attribute::from_parts(kind, std::move(storage));
}

// Parses unsigned decimal text strictly: digits with at most one leading plus sign, and no blanks,
// minus sign or newline. Leading zeros are fine. The error tells an empty value, a bad character
// and an overflow apart.
template <class T>
std::expected<T, CopyAttributeError> decimal_from_ascii(ByteSpan value) {
  using E = CopyAttributeError;
  if (value.empty()) return std::unexpected(E(E::DataWrongSize{}));
  if (!support::is_valid_utf8(value)) return std::unexpected(E(E::InvalidString{"invalid utf-8 sequence"}));
  std::string_view text(reinterpret_cast<const char*>(value.data()), value.size());
  // from_chars does not accept a plus sign, so it is removed first. A lone "+" leaves an empty
  // text and fails the digit test, and "++5" fails on its second sign.
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::unexpected(E(E::InvalidString{"invalid digit found in string"}));
  }
  T out{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // Only digits are left at this point, so a failure means overflow: "256" does not fit in eight
  // bits, "255" does.
  if (ec != std::errc() || end != text.data() + text.size()) {
    return std::unexpected(E(E::InvalidString{"number too large to fit in target type"}));
  }
  return out;
}

std::expected<std::uint32_t, CopyAttributeError> short_decimal(ByteSpan value) {
  // Eleven characters hold the largest 32-bit number, 4294967295, with a plus sign in front.
  // Anything longer is reported as a wrong size, not as a bad number.
  if (value.empty() || value.size() > 11)
    return std::unexpected(CopyAttributeError(CopyAttributeError::DataWrongSize{}));
  return u32_from_ascii_bytes(value);
}

// Read in both directions, by ec_curve_number and ec_curve_id_from_modulus_bits, so curves and
// numbers must both stay unique.
constexpr auto kCurveNumbers = std::to_array<std::pair<support::CurveId, std::uint32_t>>({
    {support::CurveId::Prime192v1, 409},
    {support::CurveId::Prime256v1, 415},
    {support::CurveId::Secp256k1, 714},
    {support::CurveId::Secp224r1, 713},
    {support::CurveId::Secp384r1, 715},
    {support::CurveId::Secp521r1, 716},
});

}  // namespace

// build_attribute_with_value holds the reverse mapping in its own switch; the two have to agree or
// a class would not survive a round trip.
std::uint32_t object_class_number(core::ObjectClass value) {
  switch (value) {
    case core::ObjectClass::SecretKey: return 4;
    case core::ObjectClass::PublicKey: return 2;
    case core::ObjectClass::PrivateKey: return 3;
    case core::ObjectClass::Certificate: break;
  }
  return 0;
}

// Here 0 is the number of Rsa, so a caller cannot take it as a sign of failure. The reverse
// mapping is the KeyType case of build_attribute_with_value.
std::uint32_t key_type_number(core::KeyType value) {
  switch (value) {
    case core::KeyType::Aes: return 31;
    case core::KeyType::Des3: return 21;
    case core::KeyType::Ec: return 3;
    case core::KeyType::GenericSecret: return 16;
    case core::KeyType::Rsa: return 0;
  }
  return 0;
}

// Returns nothing for a kind without a row, which callers must handle before using the code.
std::optional<std::uint32_t> type_code(core::AttributeKind kind) {
  for (const auto& entry : kKindCodes) {
    if (entry.kind == kind) return entry.code;
  }
  return std::nullopt;
}

std::string KeyTypeIdError::to_string() const {
  return fmt::format("The key type id ({}) supplied to the function is {}.", id,
                     supported_by_vendor ? "unsupported" : "invalid");
}
std::string KeyTypeIdError::debug_string() const {
  return fmt::format("{}({})", supported_by_vendor ? "UnsupportedKeyTypeId" : "InvalidKeyTypeId", id);
}
std::string ObjectClassIdError::to_string() const {
  // The two sentences differ in more than their last word ("object id" and "object class id"), so
  // they cannot share one format string as the key type text does.
  return supported_by_vendor ? fmt::format("The object id ({}) supplied to the function is unsupported.", id)
                             : fmt::format("The object class id ({}) supplied to the function is invalid.", id);
}
std::string ObjectClassIdError::debug_string() const {
  return fmt::format("{}({})", supported_by_vendor ? "UnsupportedObjectClassId" : "InvalidObjectClassId", id);
}

std::expected<Bytes, AttributeRequestError> create_qv1_attribute_in_bytes(std::uint32_t type, ByteSpan value) {
  // The length field has 32 bits; a longer value is refused before the narrowing cast below could
  // cut it.
  if (value.size() > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(AttributeRequestError(AttributeRequestError::TypeConversionTou32{value.size()}));
  }
  // The eight header bytes are not counted in the length field. A ModulusBits value of 2048 gives
  // a 13-byte entry with length 5; an empty value gives the bare header with length 0.
  Bytes entry(8 + value.size());
  put_be32(entry, 0, type);
  put_be32(entry, 4, static_cast<std::uint32_t>(value.size()));
  std::copy(value.begin(), value.end(), entry.begin() + 8);
  return entry;
}

std::expected<Bytes, AttributeRequestError> get_attribute_buffer(core::Attribute attribute) {
  auto value = value_of(attribute);
  if (!value) return std::unexpected(value.error());
  // The code is dereferenced unchecked, so a kind that value_of lets through must have a row in
  // kKindCodes.
  return create_qv1_attribute_in_bytes(*type_code(attribute.kind()), *value);
}

Bytes get_u64_attribute_value_buffer(std::uint64_t value) {
  return decimal(value);
}

std::expected<Bytes, AttributeRequestError> get_string_attribute_value_buffer(std::string_view text) {
  // The terminating zero added below marks the end of the text, so one inside it is an error.
  // "abc" becomes 61 62 63 00, and an empty text becomes a single zero byte.
  if (text.find('\0') != std::string_view::npos) {
    return std::unexpected(AttributeRequestError(AttributeRequestError::ConversionToBufferFailed{}));
  }
  Bytes out = text_bytes(text);
  out.push_back(0);
  return out;
}

std::expected<Bytes, AttributeRequestError> get_access_attribute_with_value_set(std::uint8_t count) {
  // A count of 2 is written as "2" and a newline, which makes a 10-byte entry.
  return create_qv1_attribute_in_bytes(kAccessType, decimal(count));
}

// Lays out the tag "users:" with two zero bytes, then two big-endian bytes per id in the given
// order, duplicates included. The ids 1 and 515 give 12 bytes ending in 00 01 02 03; an empty list
// leaves the 8-byte tag. The result is a bare value: create_qv1_share_user_attribute_in_bytes adds
// the entry header.
Bytes share_with_users(std::vector<std::uint16_t> user_ids) {
  Bytes out{'u', 's', 'e', 'r', 's', ':', 0, 0};
  out.resize(8 + 2 * user_ids.size());
  for (std::size_t i = 0; i < user_ids.size(); ++i) put_be16(out, 8 + 2 * i, user_ids[i]);
  log::trace(kAttributeCodecTarget, "user buff {}", byte_list(out));
  return out;
}

std::expected<Bytes, AttributeRequestError> create_qv1_share_user_attribute_in_bytes(Bytes share_users) {
  // The quorum kinds are written under this same type; a user list is recognizable by its "users:"
  // tag.
  return create_qv1_attribute_in_bytes(kVendorTaggedType, share_users);
}

// Wraps the given bytes unchanged as the value of one entry, so the length field covers the whole
// nested template. The unwrap variant differs only in the type code.
std::expected<Bytes, AttributeRequestError> get_wrap_template_attribute(Bytes sub_template) {
  return create_qv1_attribute_in_bytes(kWrapTemplateType, sub_template);
}

std::expected<Bytes, AttributeRequestError> get_unwrap_template_attribute(Bytes sub_template) {
  return create_qv1_attribute_in_bytes(kUnwrapTemplateType, sub_template);
}

std::optional<core::Attribute> get_attribute_from_id(std::uint32_t type) {
  // Each quorum kind has an id of its own for reading, although both are written under
  // kVendorTaggedType. They are matched first because the table below does not contain these ids
  // for them.
  if (type == kManageKeyQuorumValueId) return empty_attribute(K::ManageKeyQuorumValue);
  if (type == kUseKeyQuorumValueId) return empty_attribute(K::UseKeyQuorumValue);
  // Values and public points are never read back through a template, and
  // the template kinds are read by their own parsers.
  if (type == attribute_id::CKA_VALUE || type == attribute_id::CKA_EC_POINT || type == kWrapTemplateType ||
      type == kUnwrapTemplateType || type == kVendorTaggedType) {
    return std::nullopt;
  }
  // The shared vendor type has been turned away above, so the first match cannot pick the wrong
  // quorum kind.
  for (const auto& entry : kKindCodes) {
    if (entry.code == type) return empty_attribute(entry.kind);
  }
  return std::nullopt;
}

// Parses received bytes according to the kind of the template attribute; the value the template
// holds is not consulted. Kinds with their own text or number rules are handled in the first
// switch, the others by storage type in the second.
std::expected<core::Attribute, CopyAttributeError> build_attribute_with_value(const core::Attribute& template_attribute,
                                                                              ByteSpan value) {
  using E = CopyAttributeError;
  const AttributeKind kind = template_attribute.kind();
  if (is_certificate_kind(kind) || kind == K::WrapTemplate || kind == K::UnwrapTemplate) {
    return std::unexpected(E(E::UnsupportedAttribute{template_attribute}));
  }
  switch (kind) {
    case K::ObjectClass: {
      auto n = short_decimal(value);
      if (!n) return std::unexpected(n.error());
      switch (*n) {
        case 2: return core::Attribute::ObjectClass(core::ObjectClass::PublicKey);
        case 3: return core::Attribute::ObjectClass(core::ObjectClass::PrivateKey);
        case 4: return core::Attribute::ObjectClass(core::ObjectClass::SecretKey);
        default: break;
      }
      // The flag only selects the wording of the error: 1 is reported as unsupported, 7 as
      // invalid. Neither yields an attribute.
      const bool vendor = *n == 0 || *n == 1 || *n == 0xFFFFFFFF;
      return std::unexpected(E(E::ObjectClass{ObjectClassIdError{vendor, *n}}));
    }
    case K::KeyType: {
      auto n = short_decimal(value);
      if (!n) return std::unexpected(n.error());
      switch (*n) {
        case 0: return core::Attribute::KeyType(core::KeyType::Rsa);
        case 3: return core::Attribute::KeyType(core::KeyType::Ec);
        case 16: return core::Attribute::KeyType(core::KeyType::GenericSecret);
        case 21: return core::Attribute::KeyType(core::KeyType::Des3);
        case 31: return core::Attribute::KeyType(core::KeyType::Aes);
        default: break;
      }
      // Same split as for the object class, with its own list: 18 is unsupported, 17 is invalid.
      const bool vendor = *n == 1 || *n == 18 || *n == 19 || *n == 0x80000000 || *n == 0xFFFFFFFF;
      return std::unexpected(E(E::KeyType{KeyTypeIdError{vendor, *n}}));
    }
    case K::Id: {
      // Trailing zero bytes are cut off, zeros elsewhere stay: 01 00 02 00 00 becomes 01 00 02. An
      // id of zeros alone, or an empty one, becomes an empty id.
      auto end = value.size();
      while (end > 0 && value[end - 1] == 0) --end;
      return core::Attribute::Id(Bytes(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(end)));
    }
    case K::Label:
      if (!support::is_valid_utf8(value)) return std::unexpected(E(E::InvalidString{"invalid utf-8 sequence"}));
      return core::Attribute::Label(std::string(value.begin(), value.end()));
    case K::ModulusBits: {
      auto n = u32_from_ascii_bytes(value);
      if (!n) return std::unexpected(n.error());
      return core::Attribute::ModulusBits(*n);
    }
    case K::Size: {
      auto n = u64_from_ascii_bytes(value);
      if (!n) return std::unexpected(n.error());
      return core::Attribute::Size(*n);
    }
    case K::ManageKeyQuorumValue:
    case K::UseKeyQuorumValue: {
      // The quorum value is a single byte, so "300" fails as too large instead of wrapping around
      // to 44.
      auto n = u8_from_ascii_bytes(value);
      if (!n) return std::unexpected(n.error());
      return kind == K::ManageKeyQuorumValue ? core::Attribute::ManageKeyQuorumValue(*n)
                                             : core::Attribute::UseKeyQuorumValue(*n);
    }
    default: break;
  }
  namespace ad = core::attribute_detail;
  core::Attribute::Storage storage;
  switch (slot_of(kind)) {
    // Byte strings and big integers take the bytes as received; only flags are parsed as text.
    case ad::kBytes: storage.emplace<ad::kBytes>(value.begin(), value.end()); break;
    case ad::kBigInt: storage.emplace<ad::kBigInt>(value); break;
    case ad::kBool: {
      auto flag = bool_from_ascii(value, template_attribute);
      if (!flag) return std::unexpected(flag.error());
      storage.emplace<ad::kBool>(*flag);
      break;
    }
    // A kind stored as a number, text or enum needs a case in the first switch, otherwise it is
    // refused here.
    default: return std::unexpected(E(E::UnsupportedAttribute{template_attribute}));
  }
  return *core::Attribute::from_parts(kind, std::move(storage));
}

std::expected<std::uint8_t, CopyAttributeError> u8_from_ascii_bytes(ByteSpan value) {
  return decimal_from_ascii<std::uint8_t>(value);
}
std::expected<std::uint32_t, CopyAttributeError> u32_from_ascii_bytes(ByteSpan value) {
  return decimal_from_ascii<std::uint32_t>(value);
}
std::expected<std::uint64_t, CopyAttributeError> u64_from_ascii_bytes(ByteSpan value) {
  return decimal_from_ascii<std::uint64_t>(value);
}

std::expected<bool, CopyAttributeError> bool_from_ascii(ByteSpan value, const core::Attribute&) {
  using E = CopyAttributeError;
  // Exactly one character is expected, so "01" and an empty value are size errors, while a single
  // "2" is an invalid boolean that keeps the offending byte.
  if (value.size() != 1) return std::unexpected(E(E::DataWrongSize{}));
  if (value[0] == '0') return false;
  if (value[0] == '1') return true;
  return std::unexpected(E(E::InvalidBoolean{value[0]}));
}

std::uint32_t ec_curve_number(support::CurveId curve) {
  for (const auto& [id, number] : kCurveNumbers) {
    if (id == curve) return number;
  }
  // No curve in the table has the number 0, so it marks a curve without an entry. The reverse
  // lookup reports an error instead.
  return 0;
}

// The argument is a curve number from the table, not a size in bits: 415 yields Prime256v1, while
// 256 is an error.
std::expected<support::CurveId, support::ConversionError> ec_curve_id_from_modulus_bits(std::uint32_t number) {
  for (const auto& [id, n] : kCurveNumbers) {
    if (n == number) return id;
  }
  return std::unexpected(support::ConversionError(support::ConversionError::InvalidEnumValue{number, "CurveId"}));
}

// Works in two steps, reading the uncompressed point for the given curve and then encoding it. A
// failure of either becomes UnexpectedValue with the underlying error boxed inside, so the cause
// stays available.
std::expected<Bytes, support::ConversionError> der_encode_ec_point(support::CurveId curve, Bytes point) {
  using support::ConversionError;
  log::trace(kAttributeCodecTarget, "DER encoding EC Point");
  auto decoded = support::UnCompressedEcPoint::try_from_uncompressed_ec_point_bytes(curve, point);
  if (!decoded)
    return std::unexpected(ConversionError(ConversionError::UnexpectedValue{core::box_error(decoded.error())}));
  auto der = std::move(*decoded).try_into_der_encoded_ec_point();
  if (!der) return std::unexpected(ConversionError(ConversionError::UnexpectedValue{core::box_error(der.error())}));
  log::trace(kAttributeCodecTarget, "Successfully DER encoded ec point value.");
  return std::move(*der);
}

}  // namespace quillon::wire::attribute

// The compiled bodies of the error types declared in the header.
#include "wire/key_mgmt/attribute_codec.gen.inc"
