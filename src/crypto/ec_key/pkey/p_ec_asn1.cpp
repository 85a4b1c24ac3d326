// The EC key's encoding record: RFC 5480 SubjectPublicKeyInfo and PKCS #8
// with an RFC 5915 ECPrivateKey, key life, sizes and parameter handling
// through the EC key accessors.
#include "crypto/ec_key/ec_key.h"
#include "crypto/ecdsa/ecdsa.h"
#include "crypto/err/err.h"
#include "crypto/evp/key_encoding.h"
#include "crypto/evp/methods.h"

namespace {

// Translates EC keys between the key framework and their DER forms, and answers its questions
// about size, curve and equality. The decoders parse the curve first, since the point or scalar
// can only be read against it, then build an EC key and hand it to the output object. The encoders
// do the reverse, writing the curve name into the algorithm identifier and the key after it.
// Handlers that can meet a key object with no EC key yet test for null before using the accessors.
const EC_KEY* ec_key_of(const EVP_PKEY* pkey) {
  return static_cast<const EC_KEY*>(pkey->key);
}

// A named curve only; explicit parameters are refused here.
int eckey_pub_decode(EVP_PKEY* out, CBS*, CBS* params, CBS* key) {
  const EC_GROUP* group = EC_KEY_parse_curve_name(params);
  // The parser reads one element and leaves the rest, so leftover bytes must be checked for here;
  // otherwise trailing data after the curve would pass.
  if (group == nullptr || CBS_len(params) != 0) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return 0;
  }
  EC_KEY* ec = EC_KEY_new();
  EC_POINT* point = nullptr;
  // The order matters: the group must be on the key before a public key is set, and the point is
  // created for that group before the octets are decoded into it. A step that fails stops the
  // chain; point starts as null so the shared cleanup works wherever that happens.
  if (ec == nullptr || !EC_KEY_set_group(ec, group) || (point = EC_POINT_new(group)) == nullptr ||
      !EC_POINT_oct2point(group, point, CBS_data(key), CBS_len(key), nullptr) || !EC_KEY_set_public_key(ec, point)) {
    EC_POINT_free(point);
    EC_KEY_free(ec);
    return 0;
  }
  // The key holds its own copy of the point, so the local one is released on success too. The key
  // itself then passes to out.
  EC_POINT_free(point);
  EVP_PKEY_assign_EC_KEY(out, ec);
  return 1;
}

// The point is written uncompressed whatever form the key records.
int eckey_pub_encode(CBB* out, const EVP_PKEY* pkey) {
  const EC_KEY* ec = ec_key_of(pkey);
  const EC_GROUP* group = ec == nullptr ? nullptr : EC_KEY_get0_group(ec);
  const EC_POINT* pub = ec == nullptr ? nullptr : EC_KEY_get0_public_key(ec);
  if (group == nullptr || pub == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_KEY_SET);
    return 0;
  }
  CBB spki, algorithm, key;
  // The nested builders are written strictly in sequence: the algorithm is completed before the
  // key field is opened. The final flush closes the children and fills in their lengths in out.
  if (!evp_spki_begin(out, &spki, &algorithm, &ec_asn1_meth) || !EC_KEY_marshal_curve_name(&algorithm, group) ||
      !evp_spki_key(&spki, &key) || !EC_POINT_point2cbb(&key, group, pub, POINT_CONVERSION_UNCOMPRESSED, nullptr) ||
      !CBB_flush(out)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

int eckey_priv_decode(EVP_PKEY* out, CBS*, CBS* params, CBS* key, CBS* public_key) {
  // EC keys carry their public point inside the ECPrivateKey, not in a
  // version-1 [1] field.
  if (public_key != nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return 0;
  }
  // Parameters are read more broadly here than for public keys, which go through the curve-name
  // parser. They too must be used up entirely.
  const EC_GROUP* group = EC_KEY_parse_parameters(params);
  if (group == nullptr || CBS_len(params) != 0) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return 0;
  }
  // The group from the algorithm identifier is passed down, so an ECPrivateKey that repeats its
  // parameters must name the same curve. Bytes left after it are refused, and the key already
  // parsed is then freed.
  EC_KEY* ec = EC_KEY_parse_private_key(key, group);
  if (ec == nullptr || CBS_len(key) != 0) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    EC_KEY_free(ec);
    return 0;
  }
  EVP_PKEY_assign_EC_KEY(out, ec);
  return 1;
}

// The curve travels in the algorithm identifier, so the ECPrivateKey never
// repeats it.
int eckey_priv_encode(CBB* out, const EVP_PKEY* pkey) {
  const EC_KEY* ec = ec_key_of(pkey);
  const EC_GROUP* group = ec == nullptr ? nullptr : EC_KEY_get0_group(ec);
  if (group == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_KEY_SET);
    return 0;
  }
  CBB info, algorithm, key;
  // The omit-curve bit is added to the key's own flags for this call, and the key is not changed.
  // Flags of 2 (omit the public point) become 2 | 1 = 3, so both fields are left out.
  if (!evp_pkcs8_begin(out, &info, &algorithm, 0, &ec_asn1_meth) || !EC_KEY_marshal_curve_name(&algorithm, group) ||
      !evp_pkcs8_private_key(&info, &key) ||
      !EC_KEY_marshal_private_key(&key, ec, EC_KEY_get_enc_flags(ec) | EC_KEY_OMIT_CURVE) || !CBB_flush(out)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

// Gives 1 for equal points, 0 for different ones, and -2 if a key, b's group or either point is
// absent or the comparison fails. The group used is b's.
int eckey_pub_cmp(const EVP_PKEY* a, const EVP_PKEY* b) {
  if (a->key == nullptr || b->key == nullptr) return -2;
  const EC_GROUP* group = EC_KEY_get0_group(ec_key_of(b));
  const EC_POINT* pa = EC_KEY_get0_public_key(ec_key_of(a));
  const EC_POINT* pb = EC_KEY_get0_public_key(ec_key_of(b));
  if (group == nullptr || pa == nullptr || pb == nullptr) return -2;
  const int r = EC_POINT_cmp(group, pa, pb, nullptr);
  return r == 0 ? 1 : r == 1 ? 0 : -2;
}

// An object with no key counts as not opaque.
int eckey_opaque(const EVP_PKEY* pkey) {
  return pkey->key != nullptr && EC_KEY_is_opaque(ec_key_of(pkey));
}

int int_ec_size(const EVP_PKEY* pkey) {
  return static_cast<int>(ECDSA_size(ec_key_of(pkey)));
}

// Without a group: 0, nothing pushed, and what was queued before stays.
int ec_bits(const EVP_PKEY* pkey) {
  const EC_GROUP* group = pkey->key == nullptr ? nullptr : EC_KEY_get0_group(ec_key_of(pkey));
  return group == nullptr ? 0 : EC_GROUP_order_bits(group);
}

int ec_missing_parameters(const EVP_PKEY* pkey) {
  return pkey->key == nullptr || EC_KEY_get0_group(ec_key_of(pkey)) == nullptr;
}

// A missing source key and a source without a curve queue different errors. The destination is not
// touched until the source's group is known.
int ec_copy_parameters(EVP_PKEY* to, const EVP_PKEY* from) {
  if (from->key == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_KEY_SET);
    return 0;
  }
  const EC_GROUP* group = EC_KEY_get0_group(ec_key_of(from));
  if (group == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_MISSING_PARAMETERS);
    return 0;
  }
  if (to->key == nullptr) {
    EC_KEY* key = EC_KEY_new();
    if (key == nullptr) return 0;
    // Attached before the group is set, so the destination owns the new key even if the next step
    // fails.
    to->key = key;
  }
  return EC_KEY_set_group(static_cast<EC_KEY*>(to->key), group);
}

int ec_cmp_parameters(const EVP_PKEY* a, const EVP_PKEY* b) {
  if (a->key == nullptr || b->key == nullptr) return -2;
  const EC_GROUP* ga = EC_KEY_get0_group(ec_key_of(a));
  const EC_GROUP* gb = EC_KEY_get0_group(ec_key_of(b));
  if (ga == nullptr || gb == nullptr) return -2;
  return EC_GROUP_cmp(ga, gb, nullptr) == 0;
}

// Drops this object's reference; the EC key lives on if others hold one. Clearing the pointer
// makes later handlers see an object without a key.
void int_ec_free(EVP_PKEY* pkey) {
  EC_KEY_free(static_cast<EC_KEY*>(pkey->key));
  pkey->key = nullptr;
}

// Runs at compile time, so the record needs no start-up code and no once guard.
constexpr EVP_PKEY_ASN1_METHOD make_ec_asn1() {
  EVP_PKEY_ASN1_METHOD m{};
  m.pkey_id = EVP_PKEY_EC;
  const uint8_t oid[] = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01};
  for (int i = 0; i < 7; i++) m.oid[i] = oid[i];
  m.oid_len = 7;
  m.name = "EC";
  m.info = "OpenSSL EC algorithm";
  m.pub_decode = eckey_pub_decode;
  m.pub_encode = eckey_pub_encode;
  m.pub_cmp = eckey_pub_cmp;
  m.priv_decode = eckey_priv_decode;
  m.priv_encode = eckey_priv_encode;
  m.opaque = eckey_opaque;
  m.size = int_ec_size;
  m.bits = ec_bits;
  m.param_missing = ec_missing_parameters;
  m.param_copy = ec_copy_parameters;
  m.param_cmp = ec_cmp_parameters;
  m.free = int_ec_free;
  return m;
}

}  // namespace

const EVP_PKEY_ASN1_METHOD ec_asn1_meth = make_ec_asn1();
