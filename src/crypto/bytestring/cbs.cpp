// The DER reader: definite, minimal lengths only; INTEGER and BOOLEAN in their
// DER forms. Readers never push errors; their callers report.
#include "crypto/bytestring/bytestring.h"
#include "crypto/mem/mem.h"

#include <string.h>

// Takes bytes and DER elements off the front of a borrowed view. Consuming reads end in cbs_get,
// which checks the remaining length before it moves the cursor. CBS_get_any_asn1_element parses
// the header on a copy, so a malformed element leaves the caller's cursor in place. CBS_get_asn1
// adds the tag check and strips the header, and the typed readers then check the contents.
// Sub-cursors point into the same memory; CBS_copy_bytes and CBS_stow make copies.
void CBS_init(CBS* cbs, const uint8_t* data, size_t len) {
  cbs->data = data;
  cbs->len = len;
}

const uint8_t* CBS_data(const CBS* cbs) {
  return cbs->data;
}
size_t CBS_len(const CBS* cbs) {
  return cbs->len;
}

namespace {

int cbs_get(CBS* cbs, const uint8_t** p, size_t n) {
  if (cbs->len < n) return 0;
  *p = cbs->data;
  cbs->data += n;
  cbs->len -= n;
  return 1;
}

// Reads identifier octets (X.690 8.1.2) into a tag value.
int parse_asn1_tag(CBS* cbs, CBS_ASN1_TAG* out) {
  uint8_t first = 0;
  if (!CBS_get_u8(cbs, &first)) return 0;
  const CBS_ASN1_TAG flags = static_cast<CBS_ASN1_TAG>(first & 0xe0) << CBS_ASN1_TAG_SHIFT;
  CBS_ASN1_TAG number = first & 0x1f;
  if (number == 0x1f) {
    uint64_t value = 0;
    uint8_t octet = 0;
    bool leading = true;
    do {
      if (!CBS_get_u8(cbs, &octet)) return 0;
      // A first group of zero is padding, which a minimal tag number may not have.
      if (leading && octet == 0x80) return 0;
      leading = false;
      // The top seven bits must be clear, or the shift below would lose them.
      if ((value >> (64 - 7)) != 0) return 0;
      value = (value << 7) | (octet & 0x7f);
    } while (octet & 0x80);
    // Numbers below 31 belong in the single-octet form, and larger ones than the mask would run
    // into the class bits. Octets 1f 81 49 give 1 * 128 + 73 = 201.
    if (value < 0x1f || value > CBS_ASN1_TAG_NUMBER_MASK) return 0;
    number = static_cast<CBS_ASN1_TAG>(value);
  }
  *out = flags | number;
  return 1;
}

}  // namespace

int CBS_skip(CBS* cbs, size_t len) {
  const uint8_t* unused = nullptr;
  return cbs_get(cbs, &unused, len);
}

int CBS_get_u8(CBS* cbs, uint8_t* out) {
  const uint8_t* p = nullptr;
  if (!cbs_get(cbs, &p, 1)) return 0;
  *out = *p;
  return 1;
}

int CBS_get_bytes(CBS* cbs, CBS* out, size_t len) {
  const uint8_t* p = nullptr;
  if (!cbs_get(cbs, &p, len)) return 0;
  CBS_init(out, p, len);
  return 1;
}

int CBS_copy_bytes(CBS* cbs, uint8_t* out, size_t len) {
  const uint8_t* p = nullptr;
  if (!cbs_get(cbs, &p, len)) return 0;
  if (len != 0) memcpy(out, p, len);
  return 1;
}

int CBS_mem_equal(const CBS* cbs, const uint8_t* data, size_t len) {
  // A length mismatch returns at once; for equal lengths the time does not depend on where the
  // bytes differ.
  if (len != cbs->len) return 0;
  return CRYPTO_memcmp(cbs->data, data, len) == 0;
}

int CBS_stow(const CBS* cbs, uint8_t** out_ptr, size_t* out_len) {
  // The old buffer is released first, so *out_ptr must be null or a heap pointer, and cbs must not
  // point into it.
  OPENSSL_free(*out_ptr);
  *out_ptr = nullptr;
  *out_len = 0;
  // Empty input succeeds with a null pointer and length 0, so null alone does not mean failure.
  if (cbs->len == 0) return 1;
  *out_ptr = static_cast<uint8_t*>(OPENSSL_memdup(cbs->data, cbs->len));
  if (*out_ptr == nullptr) return 0;
  *out_len = cbs->len;
  return 1;
}

int CBS_get_any_asn1_element(CBS* cbs, CBS* out, CBS_ASN1_TAG* out_tag, size_t* out_header_len) {
  CBS header = *cbs;
  CBS_ASN1_TAG tag = 0;
  if (!parse_asn1_tag(&header, &tag)) return 0;
  // Universal tag 0 is reserved.
  if ((tag & ~CBS_ASN1_CONSTRUCTED) == 0) return 0;
  if (out_tag != nullptr) *out_tag = tag;

  uint8_t length_byte = 0;
  if (!CBS_get_u8(&header, &length_byte)) return 0;
  size_t header_len = cbs->len - header.len;
  size_t element_len = 0;
  if ((length_byte & 0x80) == 0) {
    element_len = length_byte + header_len;
  } else {
    const size_t num_bytes = length_byte & 0x7f;
    // Zero length octets would be the indefinite form, which DER forbids.
    if (num_bytes == 0 || num_bytes > 4) return 0;
    uint64_t length = 0;
    for (size_t i = 0; i < num_bytes; i++) {
      uint8_t b = 0;
      if (!CBS_get_u8(&header, &b)) return 0;
      if (i == 0 && b == 0) return 0;  // not minimal
      length = (length << 8) | b;
    }
    if (length < 0x80) return 0;  // the short form was required
    // The header so far counts the tag and first length octet. For 30 82 01 00 it grows from 2 to
    // 4, and with length 256 the element is 260 bytes.
    header_len += num_bytes;
    if (length > SIZE_MAX - header_len) return 0;
    element_len = static_cast<size_t>(length) + header_len;
  }
  CBS element;
  // The first point at which the caller's cursor moves; it fails if the element runs past the
  // input.
  if (!CBS_get_bytes(cbs, &element, element_len)) return 0;
  if (out != nullptr) *out = element;
  if (out_header_len != nullptr) *out_header_len = header_len;
  return 1;
}

int CBS_get_asn1(CBS* cbs, CBS* out, CBS_ASN1_TAG tag) {
  CBS element;
  CBS_ASN1_TAG actual = 0;
  size_t header_len = 0;
  if (!CBS_get_any_asn1_element(cbs, &element, &actual, &header_len)) return 0;
  // The element has already been consumed here, so a caller that wants to try another tag must
  // peek first.
  if (actual != tag) return 0;
  if (out != nullptr) {
    *out = element;
    CBS_skip(out, header_len);
  }
  return 1;
}

int CBS_peek_asn1_tag(const CBS* cbs, CBS_ASN1_TAG tag) {
  CBS copy = *cbs;
  CBS_ASN1_TAG actual = 0;
  if (!parse_asn1_tag(&copy, &actual)) return 0;
  if ((actual & ~CBS_ASN1_CONSTRUCTED) == 0) return 0;
  return actual == tag;
}

// An absent element is a success that leaves cbs and out untouched; a matching tag on a malformed
// element is an error. Empty input or an unreadable tag counts as absent.
int CBS_get_optional_asn1(CBS* cbs, CBS* out, int* out_present, CBS_ASN1_TAG tag) {
  int present = 0;
  if (CBS_peek_asn1_tag(cbs, tag)) {
    if (!CBS_get_asn1(cbs, out, tag)) return 0;
    present = 1;
  }
  if (out_present != nullptr) *out_present = present;
  return 1;
}

int CBS_get_asn1_bool(CBS* cbs, int* out) {
  CBS contents;
  if (!CBS_get_asn1(cbs, &contents, CBS_ASN1_BOOLEAN) || contents.len != 1) return 0;
  const uint8_t value = contents.data[0];
  if (value != 0 && value != 0xff) return 0;
  *out = value != 0;
  return 1;
}

int CBS_is_valid_asn1_integer(const CBS* cbs, int* out_is_negative) {
  if (cbs->len == 0) return 0;
  const uint8_t first = cbs->data[0];
  if (out_is_negative != nullptr) *out_is_negative = (first & 0x80) != 0;
  if (cbs->len >= 2) {
    const uint8_t second = cbs->data[1];
    // Rejects a first octet that only repeats the sign: 00 7f must be 7f, and ff 80 must be 80,
    // while 00 80 is the proper form of 128.
    if ((first == 0x00 && second < 0x80) || (first == 0xff && second >= 0x80)) return 0;
  }
  return 1;
}

int CBS_is_unsigned_asn1_integer(const CBS* cbs) {
  int negative = 0;
  return CBS_is_valid_asn1_integer(cbs, &negative) && !negative;
}

int CBS_get_asn1_int64(CBS* cbs, int64_t* out) {
  CBS contents;
  int negative = 0;
  if (!CBS_get_asn1(cbs, &contents, CBS_ASN1_INTEGER) || !CBS_is_valid_asn1_integer(&contents, &negative) ||
      contents.len > 8) {
    return 0;
  }
  // Starting from all ones extends the sign: contents fe end as 0xfffffffffffffffe, which is -2.
  uint64_t value = negative ? ~uint64_t{0} : 0;
  for (size_t i = 0; i < contents.len; i++) value = (value << 8) | contents.data[i];
  *out = static_cast<int64_t>(value);
  return 1;
}

int CBS_get_asn1_uint64(CBS* cbs, uint64_t* out) {
  CBS contents;
  if (!CBS_get_asn1(cbs, &contents, CBS_ASN1_INTEGER) || !CBS_is_unsigned_asn1_integer(&contents)) return 0;
  *out = 0;
  for (size_t i = 0; i < contents.len; i++) {
    // The top byte must be clear before the shift. Nine octets still fit when the first is the 00
    // sign octet. On failure *out may hold a partial value.
    if (*out > 0x00ffffffffffffffu) return 0;
    *out = (*out << 8) | contents.data[i];
  }
  return 1;
}
