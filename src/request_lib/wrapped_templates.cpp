#include "request_lib/wrapped_templates.hpp"

#include "request_lib/key_generation.hpp"
#include "request_lib/set_template.hpp"
#include "wire/attribute_ids.hpp"
#include "wire/byte_order.hpp"
#include "wire/return_values.hpp"

#include <cstdlib>
#include <cstring>
#include <string>

namespace quillon::request_lib {
namespace {

using codes::ERR_INVALID_INPUT_PARAMS;

constexpr std::uint32_t kMaxTemplate = 4096;
constexpr std::uint32_t kMaxBlob = 8192;

// The value read as C's strtoul with base 0 reads it: decimal, hexadecimal
// after "0x", octal after a leading 0.
bool reads_as_65535(ByteSpan value) {
  const std::string text(value.begin(), value.end());
  char* end = nullptr;
  return std::strtoul(text.c_str(), &end, 0) == 65535;
}

bool length_in(std::uint32_t length, std::uint32_t low, std::uint32_t high) {
  return length >= low && length <= high;
}

bool accepted(std::uint32_t type, ByteSpan value) {
  const auto length = static_cast<std::uint32_t>(value.size());
  switch (type) {
    case attribute_id::CKA_CLASS: return length == 1 && (value[0] == '3' || value[0] == '4');
    case attribute_id::CKA_LABEL: return length_in(length, 1, 128);
    case attribute_id::CKA_KEY_TYPE: return length == 1 || length == 2;
    case attribute_id::CKA_ID: return length_in(length, 1, 129);
    case attribute_id::CKA_MODULUS_BITS: return length_in(length, 1, 4) || (length == 5 && reads_as_65535(value));
    case attribute_id::CKA_PUBLIC_EXPONENT: return length == 4;
    case attribute_id::CKA_VALUE_LEN:
    case attribute_id::CKA_VENDOR_DEFINED: return length != 0;
    case attribute_id::CKA_ACCESS: return length == 2;
    case attribute_id::CKA_TOKEN:
    case attribute_id::CKA_PRIVATE:
    case attribute_id::CKA_SENSITIVE:
    case attribute_id::CKA_ENCRYPT:
    case attribute_id::CKA_DECRYPT:
    case attribute_id::CKA_WRAP:
    case attribute_id::CKA_UNWRAP:
    case attribute_id::CKA_SIGN: return length == 1;
    default: return false;
  }
}

}  // namespace

std::uint64_t get_default_iv(std::uint32_t mechanism) {
  if (mechanism == 4241) return 0xA65959A600000000ULL;
  if (mechanism == 4240 || mechanism == 4242) return 0xA6A6A6A6A6A6A6A6ULL;
  return 0;
}

std::uint32_t checkValidAttribute(ByteSpan entry) {
  if (entry.size() < 8) return ERR_INVALID_INPUT_PARAMS;
  const std::uint32_t length = get_be32(entry, 4);
  if (length > entry.size() - 8) return ERR_INVALID_INPUT_PARAMS;
  return accepted(get_be32(entry, 0), entry.subspan(8, length)) ? 0 : ERR_INVALID_INPUT_PARAMS;
}

std::uint32_t validateWrappedKeyTemplate(OptBytes template_bytes, std::uint32_t count) {
  if (!template_bytes || count == 0 || template_bytes->empty() || template_bytes->size() > kMaxTemplate) {
    return ERR_INVALID_INPUT_PARAMS;
  }
  const ByteSpan t = *template_bytes;
  std::size_t at = 0;
  std::uint32_t seen = 0;
  while (at < t.size()) {
    if (t.size() - at < 8) return ERR_INVALID_INPUT_PARAMS;
    const std::uint32_t length = get_be32(t, at + 4);
    if (length > t.size() - at - 8) return ERR_INVALID_INPUT_PARAMS;
    if (auto code = checkValidAttribute(t.subspan(at, 8 + length))) return code;
    at += 8 + length;
    ++seen;
  }
  return seen == count ? 0 : ERR_INVALID_INPUT_PARAMS;
}

std::uint32_t decodeTemplate(OptBytes blob, std::uint8_t token, std::uint32_t mechanism, decoded_template* out) {
  if (!blob || out == nullptr || blob->size() < 9 || blob->size() > kMaxBlob) return 0;
  const ByteSpan b = *blob;
  // Host order, as the blob's writer stored them.
  std::uint32_t count = 0, size = 0;
  std::memcpy(&count, b.data(), 4);
  std::memcpy(&size, b.data() + 4, 4);
  if (static_cast<std::uint64_t>(size) + 8 >= b.size()) return 0;
  const ByteSpan t = b.subspan(8, size);
  if (validateWrappedKeyTemplate(t, count) != 0) return 0;
  const std::size_t wrapped = b.size() - size - 8;
  switch (mechanism) {
    case 9:
      if (wrapped < 128 || wrapped > 512 || wrapped % 32 != 0) return 0;
      break;
    case 310:
      if (wrapped % 4 != 0) return 0;
      break;
    case 4180:
      if (wrapped <= 128 || wrapped % 8 != 0) return 0;
      break;
    case 4241:
      if (wrapped % 8 != 0) return 0;
      break;
    default: return 0;
  }
  std::vector<std::uint8_t> copy(t.begin(), t.end());
  const std::array<std::uint8_t, 1> value{static_cast<std::uint8_t>(token != 0 ? '1' : '0')};
  if (UpdateAttribute(std::span<std::uint8_t>(copy), attribute_id::CKA_TOKEN, ByteSpan(value)) != 0) return 0;
  if (!get_attribute_template(ByteSpan(copy), attribute_id::CKA_ID)) return 0;
  out->bytes = std::move(copy);
  out->count = count;
  return size + 8;
}

}  // namespace quillon::request_lib
