// DER SubjectPublicKeyInfo and PrivateKeyInfo into key handles: the algorithm
// identifier selects the key type's record, whose decoder reads the rest.
#include "crypto/err/err.h"
#include "crypto/evp/methods.h"
#include "crypto/mem/mem.h"
#include "crypto/obj/obj.h"

#include <string.h>

namespace {

// Turns DER key structures into EVP_PKEY handles in three stages: the outer elements are split
// off, the algorithm's OID is matched to a method record, and that record's decoder gets the
// parameters and key bytes. parse_key_type moves the algorithm cursor past the OID, so what
// remains there is the parameters. Malformed structure gives a decode error, while an unknown OID
// or a record without a decoder gives an unsupported-algorithm error.
const EVP_PKEY_ASN1_METHOD* parse_key_type(CBS* algorithm, CBS* out_oid) {
  if (!CBS_get_asn1(algorithm, out_oid, CBS_ASN1_OBJECT)) return nullptr;
  const EVP_PKEY_ASN1_METHOD* const* methods = ROZUZ_non_fips_pkey_evp_asn1_methods();
  for (size_t i = 0; i < ASN1_EVP_PKEY_METHODS; i++) {
    const EVP_PKEY_ASN1_METHOD* method = methods[i];
    // The lengths are compared first, so memcmp stays within both strings.
    if (CBS_len(out_oid) == method->oid_len &&
        (method->oid_len == 0 || memcmp(CBS_data(out_oid), method->oid, method->oid_len) == 0)) {
      return method;
    }
  }
  // OIDs that match no table entry get a second chance by NID: one more RSA identifier, then the
  // PQDSA types. A null result means unsupported to both callers.
  const int nid = OBJ_cbs2nid(out_oid);
  if (nid == NID_rsa) return &rsa_asn1_meth;
  return PQDSA_find_asn1_by_nid(nid);
}

}  // namespace

// Consumes one structure from cbs and leaves what follows it to the caller. Extra elements inside
// the structure are an error.
EVP_PKEY* EVP_parse_public_key(CBS* cbs) {
  CBS spki;
  CBS algorithm;
  CBS key;
  uint8_t padding = 0;
  if (!CBS_get_asn1(cbs, &spki, CBS_ASN1_SEQUENCE) || !CBS_get_asn1(&spki, &algorithm, CBS_ASN1_SEQUENCE) ||
      !CBS_get_asn1(&spki, &key, CBS_ASN1_BITSTRING) || CBS_len(&spki) != 0) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return nullptr;
  }
  CBS oid;
  const EVP_PKEY_ASN1_METHOD* method = parse_key_type(&algorithm, &oid);
  if (method == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_UNSUPPORTED_ALGORITHM);
    return nullptr;
  }
  // The first byte of a BIT STRING counts the unused bits at its end. Keys are whole bytes, so it
  // must be 0.
  if (!CBS_get_u8(&key, &padding) || padding != 0) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return nullptr;
  }
  EVP_PKEY* pkey = EVP_PKEY_new();
  if (pkey == nullptr) return nullptr;
  // The record must be in place before decoding, so that freeing the handle on failure can also
  // release a partly built key.
  evp_pkey_set_method(pkey, method);
  if (method->pub_decode == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_UNSUPPORTED_ALGORITHM);
    EVP_PKEY_free(pkey);
    return nullptr;
  }
  if (!method->pub_decode(pkey, &oid, &algorithm, &key)) {
    EVP_PKEY_free(pkey);
    return nullptr;
  }
  return pkey;
}

EVP_PKEY* EVP_parse_private_key(CBS* cbs) {
  CBS info;
  CBS algorithm;
  CBS key;
  uint64_t version = 0;
  if (!CBS_get_asn1(cbs, &info, CBS_ASN1_SEQUENCE) || !CBS_get_asn1_uint64(&info, &version) || version > 1 ||
      !CBS_get_asn1(&info, &algorithm, CBS_ASN1_SEQUENCE) || !CBS_get_asn1(&info, &key, CBS_ASN1_OCTETSTRING)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return nullptr;
  }
  CBS oid;
  const EVP_PKEY_ASN1_METHOD* method = parse_key_type(&algorithm, &oid);
  if (method == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_UNSUPPORTED_ALGORITHM);
    return nullptr;
  }
  constexpr CBS_ASN1_TAG kAttributes = CBS_ASN1_CONTEXT_SPECIFIC | 0;
  constexpr CBS_ASN1_TAG kPublicKey = CBS_ASN1_CONTEXT_SPECIFIC | 1;
  // Attributes are stepped over unread; the null output discards the element.
  if (CBS_peek_asn1_tag(&info, kAttributes) && !CBS_get_asn1(&info, nullptr, kAttributes)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return nullptr;
  }
  CBS public_key;
  bool has_public_key = false;
  if (CBS_peek_asn1_tag(&info, kPublicKey)) {
    // The public key element belongs to version 1, so finding it in a version 0 structure is an
    // error.
    if (version != 1 || !CBS_get_asn1(&info, &public_key, kPublicKey)) {
      OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
      return nullptr;
    }
    has_public_key = true;
  }
  EVP_PKEY* pkey = EVP_PKEY_new();
  if (pkey == nullptr) return nullptr;
  evp_pkey_set_method(pkey, method);
  if (method->priv_decode == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_UNSUPPORTED_ALGORITHM);
    EVP_PKEY_free(pkey);
    return nullptr;
  }
  // The decoder gets a null pointer when the structure carried no public key.
  if (!method->priv_decode(pkey, &oid, &algorithm, &key, has_public_key ? &public_key : nullptr)) {
    EVP_PKEY_free(pkey);
    return nullptr;
  }
  return pkey;
}
