// DER forms of EC keys and curves: RFC 5915 private keys, named-curve OIDs,
// explicit prime-field parameters (read only, matched to a built-in curve)
// and points appended to a builder.
#include "crypto/ec_key/ec_key.h"
#include "crypto/ec_key/internal.h"
#include "crypto/err/err.h"
#include "crypto/mem/mem.h"

#include <string.h>

namespace {

// Explicit tags [0] and [1] wrap the optional curve and public key of an RFC 5915 key.
constexpr CBS_ASN1_TAG kParametersTag = CBS_ASN1_CONSTRUCTED | CBS_ASN1_CONTEXT_SPECIFIC | 0;
constexpr CBS_ASN1_TAG kPublicKeyTag = CBS_ASN1_CONSTRUCTED | CBS_ASN1_CONTEXT_SPECIFIC | 1;
// 1.2.840.10045.1.1, prime-field.
constexpr uint8_t kPrimeField[] = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x01, 0x01};

// Both curve parsers search this list from the front, so a curve has to be listed here to be
// recognised.
const EC_GROUP* (*const kAllGroups[])(void) = {EC_group_p224, EC_group_p256, EC_group_p384, EC_group_p521,
                                               EC_group_secp256k1};

// Leading zero octets are tolerated (some encoders pad a and b); an empty
// value equals zero.
bool integers_equal(const CBS* bytes, const BIGNUM* bn) {
  // Stripping zeros on a copy leaves the caller's CBS untouched, so the same value can be compared
  // with several curves.
  CBS copy = *bytes;
  while (CBS_len(&copy) > 0 && CBS_data(&copy)[0] == 0) CBS_skip(&copy, 1);
  // Keeps the padded write below within buf.
  if (CBS_len(&copy) > EC_MAX_BYTES) return false;
  uint8_t buf[EC_MAX_BYTES];
  // Fails when bn needs more bytes than the stripped value has, which just means the two differ,
  // so the error is dropped. The bytes 00 05 strip to one byte: bn = 5 fits and matches, bn = 256
  // does not fit.
  if (!BN_bn2bin_padded(buf, CBS_len(&copy), bn)) {
    ERR_clear_error();
    return false;
  }
  return CBS_mem_equal(&copy, buf, CBS_len(&copy));
}

// These are views into the parsed input, not copies, so that input must outlive the struct.
struct ExplicitParameters {
  CBS prime, a, b, base_x, base_y, order;
};

// Reads a version 1 SEQUENCE over a prime field; whether the values belong to a known curve is
// left to the caller. An optional BIT STRING after a and b is skipped. Leftover bytes inside the
// field, curve or outer SEQUENCE are errors, while bytes after the outer SEQUENCE stay in the
// input.
bool parse_explicit_parameters(CBS* in, ExplicitParameters* out) {
  CBS params, field_id, field_type, curve, base, cofactor;
  uint64_t version;
  int has_cofactor;
  if (!CBS_get_asn1(in, &params, CBS_ASN1_SEQUENCE) || !CBS_get_asn1_uint64(&params, &version) || version != 1 ||
      !CBS_get_asn1(&params, &field_id, CBS_ASN1_SEQUENCE) || !CBS_get_asn1(&field_id, &field_type, CBS_ASN1_OBJECT) ||
      !CBS_mem_equal(&field_type, kPrimeField, sizeof(kPrimeField)) ||
      !CBS_get_asn1(&field_id, &out->prime, CBS_ASN1_INTEGER) || !CBS_is_unsigned_asn1_integer(&out->prime) ||
      CBS_len(&field_id) != 0 || !CBS_get_asn1(&params, &curve, CBS_ASN1_SEQUENCE) ||
      !CBS_get_asn1(&curve, &out->a, CBS_ASN1_OCTETSTRING) || !CBS_get_asn1(&curve, &out->b, CBS_ASN1_OCTETSTRING) ||
      !CBS_get_optional_asn1(&curve, nullptr, nullptr, CBS_ASN1_BITSTRING) || CBS_len(&curve) != 0 ||
      !CBS_get_asn1(&params, &base, CBS_ASN1_OCTETSTRING) || !CBS_get_asn1(&params, &out->order, CBS_ASN1_INTEGER) ||
      !CBS_is_unsigned_asn1_integer(&out->order) ||
      !CBS_get_optional_asn1(&params, &cofactor, &has_cofactor, CBS_ASN1_INTEGER) || CBS_len(&params) != 0) {
    OPENSSL_PUT_ERROR(EC, EC_R_DECODE_ERROR);
    return false;
  }
  // The cofactor may be absent, but if present it must be the single byte 1.
  if (has_cofactor && (CBS_len(&cofactor) != 1 || CBS_data(&cofactor)[0] != 1)) {
    OPENSSL_PUT_ERROR(EC, EC_R_UNKNOWN_GROUP);
    return false;
  }
  uint8_t form;
  // Consumes the form byte, so that x and y of equal length remain. An empty base string fails
  // here too.
  if (!CBS_get_u8(&base, &form) || form != POINT_CONVERSION_UNCOMPRESSED) {
    OPENSSL_PUT_ERROR(EC, EC_R_UNKNOWN_FORM_SEEN);
    return false;
  }
  if (CBS_len(&base) % 2 != 0) {
    OPENSSL_PUT_ERROR(EC, EC_R_DECODE_ERROR);
    return false;
  }
  // A 65-byte uncompressed point leaves 64 bytes, 32 for each coordinate. The halves are not
  // measured against the field here; integers_equal later compares them by value.
  const size_t half = CBS_len(&base) / 2;
  CBS_init(&out->base_x, CBS_data(&base), half);
  CBS_init(&out->base_y, CBS_data(&base) + half, half);
  return true;
}

}  // namespace

// Consumes one OBJECT IDENTIFIER and returns a built-in group, or null with an error queued. The
// group comes from a const pointer, so callers must not modify it.
EC_GROUP* EC_KEY_parse_curve_name(CBS* cbs) {
  CBS named_curve;
  if (!CBS_get_asn1(cbs, &named_curve, CBS_ASN1_OBJECT)) {
    OPENSSL_PUT_ERROR(EC, EC_R_DECODE_ERROR);
    return nullptr;
  }
  for (auto group_fn : kAllGroups) {
    const EC_GROUP* group = group_fn();
    // A group without an OID is passed over, since a zero-length comparison would match an empty
    // identifier.
    if (group->oid_len != 0 && CBS_mem_equal(&named_curve, group->oid, group->oid_len))
      return const_cast<EC_GROUP*>(group);
  }
  OPENSSL_PUT_ERROR(EC, EC_R_UNKNOWN_GROUP);
  return nullptr;
}

int EC_KEY_marshal_curve_name(CBB* cbb, const EC_GROUP* group) {
  if (group->oid_len == 0) {
    OPENSSL_PUT_ERROR(EC, EC_R_UNKNOWN_GROUP);
    return 0;
  }
  // cbb refers to this local until it is flushed, so the flush has to come before the return.
  CBB child;
  return CBB_add_asn1(cbb, &child, CBS_ASN1_OBJECT) && CBB_add_bytes(&child, group->oid, group->oid_len) &&
         CBB_flush(cbb);
}

// A SEQUENCE means explicit parameters; anything else is tried as a named curve. Explicit values
// serve to pick a built-in group and are not used to construct one.
EC_GROUP* EC_KEY_parse_parameters(CBS* cbs) {
  if (!CBS_peek_asn1_tag(cbs, CBS_ASN1_SEQUENCE)) return EC_KEY_parse_curve_name(cbs);
  ExplicitParameters params;
  if (!parse_explicit_parameters(cbs, &params)) return nullptr;
  // The first built-in curve with this order decides.
  for (auto group_fn : kAllGroups) {
    const EC_GROUP* group = group_fn();
    if (!integers_equal(&params.order, EC_GROUP_get0_order(group))) continue;
    BIGNUM *p = BN_new(), *a = BN_new(), *b = BN_new(), *x = BN_new(), *y = BN_new();
    EC_GROUP* ret = nullptr;
    // If an allocation or lookup fails, ret stays null and the search ends. The unknown-group
    // error is queued here only after the values were really compared.
    bool looked_up = p != nullptr && a != nullptr && b != nullptr && x != nullptr && y != nullptr &&
                     EC_GROUP_get_curve_GFp(group, p, a, b, nullptr) &&
                     EC_POINT_get_affine_coordinates_GFp(group, EC_GROUP_get0_generator(group), x, y, nullptr);
    if (looked_up) {
      // Every value has to match, not just the order: otherwise parameters with another base point
      // would be accepted as the built-in curve.
      if (integers_equal(&params.prime, p) && integers_equal(&params.a, a) && integers_equal(&params.b, b) &&
          integers_equal(&params.base_x, x) && integers_equal(&params.base_y, y))
        ret = const_cast<EC_GROUP*>(group);
      else
        OPENSSL_PUT_ERROR(EC, EC_R_UNKNOWN_GROUP);
    }
    BN_free(p);
    BN_free(a);
    BN_free(b);
    BN_free(x);
    BN_free(y);
    return ret;
  }
  OPENSSL_PUT_ERROR(EC, EC_R_UNKNOWN_GROUP);
  return nullptr;
}

// group may be null if the encoding carries the curve; when both are present they must agree.
// Returns a new key owned by the caller, or null. Bytes after the outer SEQUENCE remain in cbs for
// the caller to judge.
EC_KEY* EC_KEY_parse_private_key(CBS* cbs, const EC_GROUP* group) {
  CBS ec_private_key, private_key;
  uint64_t version;
  if (!CBS_get_asn1(cbs, &ec_private_key, CBS_ASN1_SEQUENCE) || !CBS_get_asn1_uint64(&ec_private_key, &version) ||
      version != 1 || !CBS_get_asn1(&ec_private_key, &private_key, CBS_ASN1_OCTETSTRING)) {
    OPENSSL_PUT_ERROR(EC, EC_R_DECODE_ERROR);
    return nullptr;
  }
  if (CBS_peek_asn1_tag(&ec_private_key, kParametersTag)) {
    CBS child;
    if (!CBS_get_asn1(&ec_private_key, &child, kParametersTag)) {
      OPENSSL_PUT_ERROR(EC, EC_R_DECODE_ERROR);
      return nullptr;
    }
    const EC_GROUP* inner = EC_KEY_parse_parameters(&child);
    if (inner == nullptr) return nullptr;
    if (group != nullptr && EC_GROUP_cmp(group, inner, nullptr) != 0) {
      OPENSSL_PUT_ERROR(EC, EC_R_GROUP_MISMATCH);
      return nullptr;
    }
    if (group == nullptr) group = inner;
    // Tested after the parse because the [0] wrapper may hold nothing besides the parameters.
    if (CBS_len(&child) != 0) {
      OPENSSL_PUT_ERROR(EC, EC_R_DECODE_ERROR);
      return nullptr;
    }
  }
  if (group == nullptr) {
    OPENSSL_PUT_ERROR(EC, EC_R_MISSING_PARAMETERS);
    return nullptr;
  }

  // From here on failures are recorded in ok instead of returning, so that key and scalar are
  // released at one exit.
  EC_KEY* key = EC_KEY_new();
  BIGNUM* scalar = BN_new();
  // The group must be set first, since EC_KEY_set_private_key refuses a key without one. The octet
  // string's length is not compared with the order's; the converted value decides.
  bool ok = key != nullptr && scalar != nullptr && EC_KEY_set_group(key, group) &&
            BN_bin2bn(CBS_data(&private_key), CBS_len(&private_key), scalar) != nullptr &&
            EC_KEY_set_private_key(key, scalar) && (key->pub_key = EC_POINT_new(group)) != nullptr;
  if (ok && CBS_peek_asn1_tag(&ec_private_key, kPublicKeyTag)) {
    CBS child, public_key;
    // The first byte of a BIT STRING counts unused bits and must be 0 here; the encoded point
    // follows it.
    uint8_t padding;
    if (!CBS_get_asn1(&ec_private_key, &child, kPublicKeyTag) ||
        !CBS_get_asn1(&child, &public_key, CBS_ASN1_BITSTRING) || !CBS_get_u8(&public_key, &padding) || padding != 0 ||
        CBS_len(&public_key) == 0 ||
        !EC_POINT_oct2point(group, key->pub_key, CBS_data(&public_key), CBS_len(&public_key), nullptr) ||
        CBS_len(&child) != 0) {
      OPENSSL_PUT_ERROR(EC, EC_R_DECODE_ERROR);
      ok = false;
    } else {
      // Clearing the low bit turns the compressed forms 2 and 3 into 2 and leaves 4 unchanged, so
      // the key is later written in the form it was read in.
      key->encoding_form = CBS_data(&public_key)[0] & ~1;
    }
  } else if (ok) {
    // No public key in the encoding: compute it, and omit it when re-encoding.
    ok = ec_point_mul_scalar_base(group, &key->pub_key->coords, &key->priv_key->scalar);
    key->enc_flags |= EC_KEY_OMIT_PUBLIC;
  }
  if (ok && CBS_len(&ec_private_key) != 0) {
    OPENSSL_PUT_ERROR(EC, EC_R_DECODE_ERROR);
    ok = false;
  }
  // Also catches an encoding whose public point does not belong to its private scalar.
  ok = ok && EC_KEY_check_key(key);
  BN_free(scalar);
  if (!ok) {
    EC_KEY_free(key);
    return nullptr;
  }
  return key;
}

// Writes the scalar and, unless enc_flags omits them, the curve OID and the public key. The flags
// are taken from the argument and not from key->enc_flags, so a caller who wants the parsed flags
// kept must pass them in.
int EC_KEY_marshal_private_key(CBB* cbb, const EC_KEY* key, unsigned enc_flags) {
  if (key == nullptr || key->group == nullptr || key->priv_key == nullptr) {
    OPENSSL_PUT_ERROR(EC, ERR_R_NULL_ARGUMENT);
    return 0;
  }
  CBB ec_private_key, private_key;
  // The scalar is padded to the byte length of the order, 66 bytes for a 521-bit one, so small
  // values do not shorten the encoding.
  bool ok = CBB_add_asn1(cbb, &ec_private_key, CBS_ASN1_SEQUENCE) && CBB_add_asn1_uint64(&ec_private_key, 1) &&
            CBB_add_asn1(&ec_private_key, &private_key, CBS_ASN1_OCTETSTRING) &&
            BN_bn2cbb_padded(&private_key, BN_num_bytes(EC_GROUP_get0_order(key->group)), EC_KEY_get0_private_key(key));
  if (ok && !(enc_flags & EC_KEY_OMIT_CURVE)) {
    // The parent keeps a pointer to child until it is flushed, so the flush must happen inside
    // this block, before child goes out of scope.
    CBB child;
    ok = CBB_add_asn1(&ec_private_key, &child, kParametersTag) && EC_KEY_marshal_curve_name(&child, key->group) &&
         CBB_flush(&ec_private_key);
  }
  if (ok && !(enc_flags & EC_KEY_OMIT_PUBLIC) && key->pub_key != nullptr) {
    CBB child, public_key;
    ok = CBB_add_asn1(&ec_private_key, &child, kPublicKeyTag) &&
         CBB_add_asn1(&child, &public_key, CBS_ASN1_BITSTRING) && CBB_add_u8(&public_key, 0) &&
         EC_POINT_point2cbb(&public_key, key->group, key->pub_key,
                            static_cast<point_conversion_form_t>(key->encoding_form), nullptr) &&
         CBB_flush(&ec_private_key);
  }
  // After a failure cbb is left unflushed and may hold part of an encoding, so the caller should
  // discard it.
  if (!ok || !CBB_flush(cbb)) {
    OPENSSL_PUT_ERROR(EC, EC_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

int EC_POINT_point2cbb(CBB* cbb, const EC_GROUP* group, const EC_POINT* point, point_conversion_form_t form,
                       BN_CTX* ctx) {
  // A call without a buffer gives the length, with 0 meaning failure; the second call must then
  // write exactly that many bytes.
  const size_t len = EC_POINT_point2oct(group, point, form, nullptr, 0, ctx);
  if (len == 0) return 0;
  uint8_t* p;
  return CBB_add_space(cbb, &p, len) && EC_POINT_point2oct(group, point, form, p, len, ctx) == len;
}
