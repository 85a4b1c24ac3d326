// DER envelopes of key documents, shared by the key types' encoders.
#include "crypto/evp/key_encoding.h"

namespace {

// Builds the outer layers of DER key documents in nested CBBs and hands the innermost one back
// open, so a key type calls a begin function, then a key opener, and flushes last. add_algorithm
// flushes before it returns because its OID child lives on the stack and must not stay pending in
// the parent.
int add_algorithm(CBB* parent, CBB* algorithm, const EVP_PKEY_ASN1_METHOD* method) {
  CBB oid;
  return CBB_add_asn1(parent, algorithm, CBS_ASN1_SEQUENCE) && CBB_add_asn1(algorithm, &oid, CBS_ASN1_OBJECT) &&
         CBB_add_bytes(&oid, method->oid, method->oid_len) && CBB_flush(algorithm);
}

int add_bit_string(CBB* parent, CBB* key, CBS_ASN1_TAG tag) {
  return CBB_add_asn1(parent, key, tag) && CBB_add_u8(key, 0);
}

}  // namespace

int evp_spki_begin(CBB* out, CBB* spki, CBB* algorithm, const EVP_PKEY_ASN1_METHOD* method) {
  return CBB_add_asn1(out, spki, CBS_ASN1_SEQUENCE) && add_algorithm(spki, algorithm, method);
}

int evp_spki_key(CBB* spki, CBB* key) {
  return add_bit_string(spki, key, CBS_ASN1_BITSTRING);
}

int evp_pkcs8_begin(CBB* out, CBB* info, CBB* algorithm, uint64_t version, const EVP_PKEY_ASN1_METHOD* method) {
  return CBB_add_asn1(out, info, CBS_ASN1_SEQUENCE) && CBB_add_asn1_uint64(info, version) &&
         add_algorithm(info, algorithm, method);
}

int evp_pkcs8_private_key(CBB* info, CBB* key) {
  return CBB_add_asn1(info, key, CBS_ASN1_OCTETSTRING);
}

int evp_pkcs8_public_key(CBB* info, CBB* key) {
  // The context tag takes the place of the BIT STRING tag, yet the content still starts with the
  // unused-bits byte.
  return add_bit_string(info, key, CBS_ASN1_CONTEXT_SPECIFIC | 1);
}
