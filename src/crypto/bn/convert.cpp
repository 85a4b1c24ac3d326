// Conversions: big-endian bytes (constant time where the RSA and curve paths
// need it), hexadecimal and decimal text, DER INTEGERs.
#include "crypto/bn/bn.h"
#include "crypto/bn/internal.h"
#include "crypto/err/err.h"
#include "crypto/mem/mem.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

// Moves numbers between little-endian word arrays and byte, text and DER forms. Two loops, one per
// direction, do the byte work for the binary and DER entry points. Input paths size the BIGNUM
// first, then fill d and set width and neg. Output paths measure or check the value before the
// byte loop runs, because that loop drops high bytes that do not fit. The hex and decimal parsers
// share one scanner, which takes the sign, counts digits and passes them to a decoder.
void bn_big_endian_to_words(BN_ULONG* out, size_t out_len, const uint8_t* in, size_t in_len) {
  YWK_ASSERT(in_len <= out_len * BN_BYTES);
  size_t i = 0;
  while (in_len >= BN_BYTES) {
    // Words are taken from the tail, because the last input byte is the least significant. With 10
    // bytes and 8-byte words, in[2..9] becomes word 0 and in[0..1] becomes word 1.
    in_len -= BN_BYTES;
    BN_ULONG word = 0;
    for (size_t k = 0; k < BN_BYTES; k++) word = (word << 8) | in[in_len + k];
    out[i++] = word;
  }
  if (in_len != 0) {
    BN_ULONG word = 0;
    for (size_t k = 0; k < in_len; k++) word = (word << 8) | in[k];
    out[i++] = word;
  }
  for (; i < out_len; i++) out[i] = 0;
}

// Words past in_len read as zero, so a short number is padded on the left. High bytes beyond
// out_len are dropped without a signal, so callers must settle the size first.
void bn_words_to_big_endian(uint8_t* out, size_t out_len, const BN_ULONG* in, size_t in_len) {
  for (size_t i = 0; i < out_len; i++) {
    const size_t word = i / BN_BYTES;
    const uint8_t byte = word < in_len ? static_cast<uint8_t>(in[word] >> (8 * (i % BN_BYTES))) : 0;
    out[out_len - 1 - i] = byte;
  }
}

// Every byte from num upward is ORed together before the single test, so the time depends on the
// widths and not on where a nonzero byte sits. The byte view relies on little-endian words.
void bn_assert_fits_in_bytes(const BIGNUM* bn, size_t num) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(bn->d);
  const size_t total = static_cast<size_t>(bn->width) * BN_BYTES;
  uint8_t mask = 0;
  for (size_t i = num; i < total; i++) mask |= bytes[i];
  YWK_ASSERT(constant_time_declassify_int(mask == 0));
}

BIGNUM* BN_bin2bn(const uint8_t* in, size_t len, BIGNUM* ret) {
  BIGNUM* bn = nullptr;
  if (ret == nullptr) {
    bn = BN_new();
    if (bn == nullptr) return nullptr;
    ret = bn;
  }
  if (len == 0) {
    ret->width = 0;
    ret->neg = 0;
    return ret;
  }
  const size_t num_words = (len + BN_BYTES - 1) / BN_BYTES;
  if (!bn_wexpand(ret, num_words)) {
    // bn is null when the caller supplied ret, so only a number allocated here is released.
    BN_free(bn);
    return nullptr;
  }
  ret->width = static_cast<int>(num_words);
  ret->neg = 0;
  bn_big_endian_to_words(ret->d, ret->width, in, len);
  return ret;
}

// Writes the shortest form, so zero writes nothing and returns 0. out needs room for
// BN_num_bytes(in) bytes.
size_t BN_bn2bin(const BIGNUM* in, uint8_t* out) {
  const size_t n = BN_num_bytes(in);
  bn_words_to_big_endian(out, n, in->d, in->width);
  return n;
}

namespace {

// Whether every byte of the words at index len and above is zero, reading all of them.
int fits_in_bytes(const BN_ULONG* words, size_t num_words, size_t len) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(words);
  const size_t total = num_words * BN_BYTES;
  uint8_t mask = 0;
  for (size_t i = len; i < total; i++) mask |= bytes[i];
  return mask == 0;
}

}  // namespace

// in may be wider than len as long as the excess bytes are zero. On failure out is left untouched.
int BN_bn2bin_padded(uint8_t* out, size_t len, const BIGNUM* in) {
  if (!fits_in_bytes(in->d, in->width, len)) return 0;
  bn_words_to_big_endian(out, len, in->d, in->width);
  return 1;
}

int BN_bn2cbb_padded(CBB* out, size_t len, const BIGNUM* in) {
  uint8_t* ptr;
  return CBB_add_space(out, &ptr, len) && BN_bn2bin_padded(ptr, len, in);
}

namespace {

// 10^19 is the largest power of ten below 2^64, so any 19-digit chunk fits in one word.
constexpr BN_ULONG kDecimalChunk = UINT64_C(10000000000000000000);
constexpr int kDecimalChunkDigits = 19;

int decode_hex(BIGNUM* bn, const char* in, int in_len) {
  if (in_len > INT_MAX / 4) {
    OPENSSL_PUT_ERROR(BN, BN_R_BIGNUM_TOO_LONG);
    return 0;
  }
  if (!bn_expand(bn, static_cast<size_t>(in_len) * 4)) return 0;
  int i = 0;
  while (in_len > 0) {
    // Takes one word, up to 16 digits, from the right-hand end. The 17 digits "123456789abcdef01"
    // give word 0 = 0x23456789abcdef01 and word 1 = 1.
    int todo = in_len < 16 ? in_len : 16;
    BN_ULONG word = 0;
    for (int j = in_len - todo; j < in_len; j++) {
      uint8_t hex = 0;
      OPENSSL_fromxdigit(&hex, in[j]);
      word = (word << 4) | hex;
    }
    bn->d[i++] = word;
    in_len -= todo;
  }
  bn->width = i;
  bn->neg = 0;
  return 1;
}

int decode_dec(BIGNUM* bn, const char* in, int in_len) {
  // The short chunk goes first so that the later ones are full and the multiplier stays 10^19: 40
  // digits split as 2, 19, 19. bn must be zero on entry, since each chunk is added to what it
  // already holds.
  int j = in_len % kDecimalChunkDigits;
  if (j == 0) j = kDecimalChunkDigits;
  BN_ULONG l = 0;
  for (int i = 0; i < in_len; i++) {
    l = l * 10 + static_cast<BN_ULONG>(in[i] - '0');
    if (--j == 0) {
      if (!BN_mul_word(bn, kDecimalChunk) || !BN_add_word(bn, l)) return 0;
      l = 0;
      j = kDecimalChunkDigits;
    }
  }
  return 1;
}

typedef int (*decode_func)(BIGNUM* bn, const char* in, int in_len);
typedef int (*char_test_func)(int c);

// Returns the characters consumed, minus sign included, or 0 on failure. Scanning stops at the
// first unwanted character, so decimal "-12z" returns 3. A null outp only counts.
int bn_x2bn(BIGNUM** outp, const char* in, decode_func decode, char_test_func want_char) {
  if (in == nullptr || *in == 0) return 0;
  int neg = 0;
  if (*in == '-') {
    neg = 1;
    in++;
  }
  int i = 0;
  for (; want_char(static_cast<unsigned char>(in[i])) && i + neg < INT_MAX; i++) {
  }
  const int num = i + neg;
  if (i == 0) {
    OPENSSL_PUT_ERROR(BN, BN_R_INVALID_INPUT);
    return 0;
  }
  if (outp == nullptr) return num;

  BIGNUM* ret;
  if (*outp == nullptr) {
    ret = BN_new();
    if (ret == nullptr) return 0;
  } else {
    ret = *outp;
    BN_zero(ret);
  }
  if (!decode(ret, in, i)) {
    // *outp is still null only if ret was allocated here; a number supplied by the caller stays
    // with the caller.
    if (*outp == nullptr) BN_free(ret);
    return 0;
  }
  bn_set_minimal_width(ret);
  // Keeps zero non-negative, so "-0" parses as plain 0.
  if (!BN_is_zero(ret)) ret->neg = neg;
  *outp = ret;
  return num;
}

}  // namespace

int BN_hex2bn(BIGNUM** outp, const char* in) {
  return bn_x2bn(outp, in, decode_hex, OPENSSL_isxdigit);
}

int BN_dec2bn(BIGNUM** outp, const char* in) {
  return bn_x2bn(outp, in, decode_dec, OPENSSL_isdigit);
}

int BN_asc2bn(BIGNUM** outp, const char* in) {
  const char* const orig_in = in;
  if (*in == '-') in++;
  if (in[0] == '0' && (in[1] == 'X' || in[1] == 'x')) {
    if (!BN_hex2bn(outp, in + 2)) return 0;
  } else {
    if (!BN_dec2bn(outp, in)) return 0;
  }
  // The sign was skipped before the prefix test, so it is applied here: "-0x1f" gives -31.
  if (*orig_in == '-' && !BN_is_zero(*outp)) (*outp)->neg = 1;
  return 1;
}

int BN_parse_asn1_unsigned(CBS* cbs, BIGNUM* ret) {
  CBS child;
  int is_negative;
  if (!CBS_get_asn1(cbs, &child, CBS_ASN1_INTEGER) || !CBS_is_valid_asn1_integer(&child, &is_negative)) {
    OPENSSL_PUT_ERROR(BN, BN_R_BAD_ENCODING);
    return 0;
  }
  if (is_negative) {
    OPENSSL_PUT_ERROR(BN, BN_R_NEGATIVE_NUMBER);
    return 0;
  }
  return BN_bin2bn(CBS_data(&child), CBS_len(&child), ret) != nullptr;
}

int BN_marshal_asn1(CBB* cbb, const BIGNUM* bn) {
  if (BN_is_negative(bn)) {
    OPENSSL_PUT_ERROR(BN, BN_R_NEGATIVE_NUMBER);
    return 0;
  }
  CBB child;
  // DER integers are signed, so a value that fills its top byte needs a leading zero: 255 becomes
  // 00 ff, while 127 is just 7f. Zero has 0 bits and takes the same branch, which supplies its
  // single content byte.
  if (!CBB_add_asn1(cbb, &child, CBS_ASN1_INTEGER) || ((BN_num_bits(bn) % 8) == 0 && !CBB_add_u8(&child, 0x00)) ||
      !BN_bn2cbb_padded(&child, BN_num_bytes(bn), bn) || !CBB_flush(cbb)) {
    OPENSSL_PUT_ERROR(BN, BN_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

int bn_parse_text_int(const char* value, long* out) {
  char* end;
  errno = 0;
  const long v = strtol(value, &end, 10);
  // end == value means no digits were read. Overflow shows up in errno, which is why it is cleared
  // before the call.
  if (end == value || errno != 0 || v < 0 || v > INT_MAX) return 0;
  *out = v;
  return 1;
}
