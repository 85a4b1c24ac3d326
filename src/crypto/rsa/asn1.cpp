// PKCS#1 RSAPublicKey and RSAPrivateKey in DER, and RSASSA-PSS-params.
#include "crypto/bn/internal.h"
#include "crypto/err/err.h"
#include "crypto/mem/mem.h"
#include "crypto/obj/obj.h"
#include "crypto/rsa/internal.h"

#include <string.h>

namespace {

// Converts RSA keys and RSASSA-PSS parameters between DER and the in-memory RSA and
// RSASSA_PSS_PARAMS objects. The key parsers fill a fresh RSA through one integer helper, demand
// that the SEQUENCE is used up, and hand the object out after RSA_check_key has accepted it; the
// marshal functions write the same field order into a CBB. In the PSS half a null field stands for
// its default (SHA-1, MGF1 with SHA-1, salt 20, trailer 1), so parsing, creating and reading
// parameters must agree on those defaults. A parser that fails frees its half-built object.
int rsa_parse_integer(CBS* cbs, BIGNUM** out) {
  // The slot must still be empty, as after RSA_new; a filled one would lose its old number to the
  // assignment below.
  YWK_ASSERT(*out == nullptr);
  *out = BN_new();
  if (*out == nullptr) return 0;
  // If parsing fails, the new number stays in the caller's field, so the caller's RSA_free is what
  // releases it.
  return BN_parse_asn1_unsigned(cbs, *out);
}

int rsa_marshal_integer(CBB* cbb, const BIGNUM* bn) {
  // A key may lack components, for instance e after a private key with only n and d was parsed.
  // Such a field is an error, not a zero.
  if (bn == nullptr) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_VALUE_MISSING);
    return 0;
  }
  return BN_marshal_asn1(cbb, bn);
}

}  // namespace

RSA* RSA_parse_public_key(CBS* cbs) {
  RSA* ret = RSA_new();
  if (ret == nullptr) return nullptr;
  CBS child;
  // The operands run left to right, so n is read before e, and the length check refuses further
  // elements inside the SEQUENCE. Bytes behind the SEQUENCE stay in cbs for the caller to judge.
  if (!CBS_get_asn1(cbs, &child, CBS_ASN1_SEQUENCE) || !rsa_parse_integer(&child, &ret->n) ||
      !rsa_parse_integer(&child, &ret->e) || CBS_len(&child) != 0) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_ENCODING);
    RSA_free(ret);
    return nullptr;
  }
  if (!RSA_check_key(ret)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_RSA_PARAMETERS);
    RSA_free(ret);
    return nullptr;
  }
  return ret;
}

RSA* RSA_public_key_from_bytes(const uint8_t* in, size_t in_len) {
  CBS cbs;
  CBS_init(&cbs, in, in_len);
  RSA* ret = RSA_parse_public_key(&cbs);
  // The parser tolerates bytes behind the key, but here the buffer must hold the key and nothing
  // else. With trailing bytes ret is a complete key, hence the free.
  if (ret == nullptr || CBS_len(&cbs) != 0) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_ENCODING);
    RSA_free(ret);
    return nullptr;
  }
  return ret;
}

int RSA_marshal_public_key(CBB* cbb, const RSA* rsa) {
  CBB child;
  // CBB_flush closes child and fills in the SEQUENCE length, so it has to follow the last integer.
  if (!CBB_add_asn1(cbb, &child, CBS_ASN1_SEQUENCE) || !rsa_marshal_integer(&child, rsa->n) ||
      !rsa_marshal_integer(&child, rsa->e) || !CBB_flush(cbb)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

int RSA_public_key_to_bytes(uint8_t** out_bytes, size_t* out_len, const RSA* rsa) {
  CBB cbb;
  // Zeroed first so that CBB_cleanup has a valid object even when CBB_init fails.
  CBB_zero(&cbb);
  // The buffer starts at capacity 0 and grows; CBB_finish hands it to *out_bytes, and the caller
  // frees it.
  if (!CBB_init(&cbb, 0) || !RSA_marshal_public_key(&cbb, rsa) || !CBB_finish(&cbb, out_bytes, out_len)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_ENCODE_ERROR);
    CBB_cleanup(&cbb);
    return 0;
  }
  return 1;
}

RSA* RSA_parse_private_key(CBS* cbs) {
  RSA* ret = RSA_new();
  if (ret == nullptr) return nullptr;
  CBS child;
  uint64_t version;
  if (!CBS_get_asn1(cbs, &child, CBS_ASN1_SEQUENCE) || !CBS_get_asn1_uint64(&child, &version)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_ENCODING);
    goto err;
  }
  // Version 0 is the two-prime form. Multi-prime keys carry version 1 and extra fields that are
  // not read here.
  if (version != 0) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_VERSION);
    goto err;
  }
  // The order of this chain is the DER order and decides which number lands in which field.
  if (!rsa_parse_integer(&child, &ret->n) || !rsa_parse_integer(&child, &ret->e) ||
      !rsa_parse_integer(&child, &ret->d) || !rsa_parse_integer(&child, &ret->p) ||
      !rsa_parse_integer(&child, &ret->q) || !rsa_parse_integer(&child, &ret->dmp1) ||
      !rsa_parse_integer(&child, &ret->dmq1) || !rsa_parse_integer(&child, &ret->iqmp)) {
    goto err;
  }
  if (CBS_len(&child) != 0) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_ENCODING);
    goto err;
  }
  // A key with only n and d carries zeros for the other components.
  if (!BN_is_zero(ret->d) && !BN_is_zero(ret->n) && BN_is_zero(ret->e) && BN_is_zero(ret->iqmp) && BN_is_zero(ret->p) &&
      BN_is_zero(ret->q) && BN_is_zero(ret->dmp1) && BN_is_zero(ret->dmq1)) {
    BIGNUM** fields[] = {&ret->e, &ret->p, &ret->q, &ret->dmp1, &ret->dmq1, &ret->iqmp};
    // Null is how a missing component is marked: rsa_marshal_integer refuses null but would write
    // a zero as if it were a real value.
    for (BIGNUM** field : fields) {
      BN_free(*field);
      *field = nullptr;
    }
    // Set before RSA_check_key, so that the check sees the flag together with the null fields.
    ret->flags |= RSA_PUBLIC_EXPONENT_ABSENT;
  }
  if (!RSA_check_key(ret)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_RSA_PARAMETERS);
    goto err;
  }
  return ret;
err:
  RSA_free(ret);
  return nullptr;
}

// Writes version 0 and then the eight key numbers. A key with null fields, such as the n-and-d
// form accepted by RSA_parse_private_key, fails with RSA_R_VALUE_MISSING.
int RSA_marshal_private_key(CBB* cbb, const RSA* rsa) {
  CBB child;
  if (!CBB_add_asn1(cbb, &child, CBS_ASN1_SEQUENCE) || !CBB_add_asn1_uint64(&child, 0) ||
      !rsa_marshal_integer(&child, rsa->n) || !rsa_marshal_integer(&child, rsa->e) ||
      !rsa_marshal_integer(&child, rsa->d) || !rsa_marshal_integer(&child, rsa->p) ||
      !rsa_marshal_integer(&child, rsa->q) || !rsa_marshal_integer(&child, rsa->dmp1) ||
      !rsa_marshal_integer(&child, rsa->dmq1) || !rsa_marshal_integer(&child, rsa->iqmp) || !CBB_flush(cbb)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

// RSASSA-PSS-params.

namespace {

// Library 4 shares this reason with "modulus too large": the algorithm is not supported.
constexpr int kUnsupportedAlgorithm = 128;

// Ties a NID to the content bytes of its OID, without tag and length. The array fits the longest
// entry; oid_len tells how many bytes count, 5 for SHA-1 and 9 for the others.
struct AlgorEntry {
  int nid;
  uint8_t oid[9];
  uint8_t oid_len;
};

// md_for_nid has to know each NID listed here, otherwise RSASSA_PSS_PARAMS_get refuses a digest
// that parsing let through.
const AlgorEntry rsa_pss_hash_functions[] = {
    {NID_sha1, {0x2b, 0x0e, 0x03, 0x02, 0x1a}, 5},
    {NID_sha224, {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x04}, 9},
    {NID_sha256, {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01}, 9},
    {NID_sha384, {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02}, 9},
    {NID_sha512, {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03}, 9},
};
const AlgorEntry rsa_pss_mg_functions[] = {
    {NID_mgf1, {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x08}, 9},
};

template <size_t N>
int parse_oid(CBS* oid, const AlgorEntry (&table)[N], RSA_ALGOR_IDENTIFIER** out) {
  for (const AlgorEntry& entry : table) {
    // Comparing the length first keeps memcmp inside the input and stops a shortened OID from
    // matching the start of an entry.
    if (CBS_len(oid) == entry.oid_len && memcmp(CBS_data(oid), entry.oid, entry.oid_len) == 0) {
      *out = RSA_ALGOR_IDENTIFIER_new();
      if (*out == nullptr) return 0;
      (*out)->nid = entry.nid;
      return 1;
    }
  }
  OPENSSL_PUT_ERROR(RSA, kUnsupportedAlgorithm);
  return 0;
}

// An OID followed by an optional NULL with empty content, nothing else.
int parse_hash_algor(CBS* seq, RSA_ALGOR_IDENTIFIER** out) {
  CBS oid, null;
  if (!CBS_get_asn1(seq, &oid, CBS_ASN1_OBJECT)) return 0;
  if (CBS_len(seq) > 0 && (!CBS_get_asn1(seq, &null, CBS_ASN1_NULL) || CBS_len(&null) != 0)) return 0;
  if (CBS_len(seq) != 0) return 0;
  return parse_oid(&oid, rsa_pss_hash_functions, out);
}

// Reads the INTEGER inside an explicit tag and refuses anything behind it. The sign is not
// checked, so callers test the range themselves.
int parse_integer_field(CBS* cbs, RSA_INTEGER** out) {
  int64_t value;
  if (!CBS_get_asn1_int64(cbs, &value) || CBS_len(cbs) != 0) return 0;
  *out = RSA_INTEGER_new();
  if (*out == nullptr) return 0;
  (*out)->value = value;
  return 1;
}

const EVP_MD* md_for_nid(int nid) {
  switch (nid) {
    case NID_sha1: return EVP_sha1();
    case NID_sha224: return EVP_sha224();
    case NID_sha256: return EVP_sha256();
    case NID_sha384: return EVP_sha384();
    case NID_sha512: return EVP_sha512();
    default: return nullptr;
  }
}

// SHA-1 is absent because RSASSA_PSS_PARAMS_create deals with it before asking: as the default it
// is expressed by a null field.
bool is_pss_hash(int nid) {
  return nid == NID_sha224 || nid == NID_sha256 || nid == NID_sha384 || nid == NID_sha512;
}

}  // namespace

RSA_INTEGER* RSA_INTEGER_new(void) {
  return static_cast<RSA_INTEGER*>(OPENSSL_zalloc(sizeof(RSA_INTEGER)));
}
void RSA_INTEGER_free(RSA_INTEGER* ptr) {
  OPENSSL_free(ptr);
}
RSA_ALGOR_IDENTIFIER* RSA_ALGOR_IDENTIFIER_new(void) {
  return static_cast<RSA_ALGOR_IDENTIFIER*>(OPENSSL_zalloc(sizeof(RSA_ALGOR_IDENTIFIER)));
}
void RSA_ALGOR_IDENTIFIER_free(RSA_ALGOR_IDENTIFIER* ptr) {
  OPENSSL_free(ptr);
}
RSA_MGA_IDENTIFIER* RSA_MGA_IDENTIFIER_new(void) {
  return static_cast<RSA_MGA_IDENTIFIER*>(OPENSSL_zalloc(sizeof(RSA_MGA_IDENTIFIER)));
}
void RSA_MGA_IDENTIFIER_free(RSA_MGA_IDENTIFIER* ptr) {
  if (ptr == nullptr) return;
  RSA_ALGOR_IDENTIFIER_free(ptr->mask_function);
  RSA_ALGOR_IDENTIFIER_free(ptr->mask_hash);
  OPENSSL_free(ptr);
}
RSASSA_PSS_PARAMS* RSASSA_PSS_PARAMS_new(void) {
  // Zero-filled, so a new record means "all defaults" and can be freed at any stage of being
  // filled.
  return static_cast<RSASSA_PSS_PARAMS*>(OPENSSL_zalloc(sizeof(RSASSA_PSS_PARAMS)));
}
void RSASSA_PSS_PARAMS_free(RSASSA_PSS_PARAMS* params) {
  if (params == nullptr) return;
  RSA_ALGOR_IDENTIFIER_free(params->hash_algor);
  RSA_MGA_IDENTIFIER_free(params->mask_gen_algor);
  RSA_INTEGER_free(params->salt_len);
  RSA_INTEGER_free(params->trailer_field);
  OPENSSL_free(params);
}

int RSASSA_PSS_parse_params(CBS* params, RSASSA_PSS_PARAMS** pss) {
  // Absent parameters succeed with *pss untouched, so the caller must have set it to null. An
  // empty SEQUENCE differs: it yields a record whose four fields are null.
  if (CBS_len(params) == 0) return 1;
  CBS seq;
  if (!CBS_get_asn1(params, &seq, CBS_ASN1_SEQUENCE) || CBS_len(params) != 0) return 0;
  RSASSA_PSS_PARAMS* ret = RSASSA_PSS_PARAMS_new();
  if (ret == nullptr) return 0;
  int present;
  CBS field, inner;
  // The tags are constructed because each wraps a whole element. They are tried once each in
  // rising order, so if [2] comes before [0], the [0] is left over in seq and the final length
  // check fails.
  const CBS_ASN1_TAG kTag0 = CBS_ASN1_CONTEXT_SPECIFIC | CBS_ASN1_CONSTRUCTED | 0;
  const CBS_ASN1_TAG kTag1 = CBS_ASN1_CONTEXT_SPECIFIC | CBS_ASN1_CONSTRUCTED | 1;
  const CBS_ASN1_TAG kTag2 = CBS_ASN1_CONTEXT_SPECIFIC | CBS_ASN1_CONSTRUCTED | 2;
  const CBS_ASN1_TAG kTag3 = CBS_ASN1_CONTEXT_SPECIFIC | CBS_ASN1_CONSTRUCTED | 3;
  if (!CBS_get_optional_asn1(&seq, &field, &present, kTag0)) goto err;
  if (present) {
    if (!CBS_get_asn1(&field, &inner, CBS_ASN1_SEQUENCE) || CBS_len(&field) != 0 ||
        !parse_hash_algor(&inner, &ret->hash_algor)) {
      OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_ENCODING);
      goto err;
    }
  }
  if (!CBS_get_optional_asn1(&seq, &field, &present, kTag1)) goto err;
  if (present) {
    CBS mgf_oid, hash_seq;
    // Attached to ret before its fields are filled, so that the err path frees whatever was built.
    ret->mask_gen_algor = RSA_MGA_IDENTIFIER_new();
    if (ret->mask_gen_algor == nullptr || !CBS_get_asn1(&field, &inner, CBS_ASN1_SEQUENCE) || CBS_len(&field) != 0 ||
        !CBS_get_asn1(&inner, &mgf_oid, CBS_ASN1_OBJECT) ||
        !parse_oid(&mgf_oid, rsa_pss_mg_functions, &ret->mask_gen_algor->mask_function) ||
        !CBS_get_asn1(&inner, &hash_seq, CBS_ASN1_SEQUENCE) || CBS_len(&inner) != 0 ||
        !parse_hash_algor(&hash_seq, &ret->mask_gen_algor->mask_hash)) {
      OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_ENCODING);
      goto err;
    }
  }
  if (!CBS_get_optional_asn1(&seq, &field, &present, kTag2)) goto err;
  if (present) {
    if (!parse_integer_field(&field, &ret->salt_len)) {
      OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_ENCODING);
      goto err;
    }
    // An INTEGER may be negative, a salt length may not; 0 is valid and means no salt.
    if (ret->salt_len->value < 0) {
      OPENSSL_PUT_ERROR(RSA, RSA_R_INVALID_PSS_SALT_LEN);
      goto err;
    }
  }
  if (!CBS_get_optional_asn1(&seq, &field, &present, kTag3)) goto err;
  if (present) {
    if (!parse_integer_field(&field, &ret->trailer_field)) {
      OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_ENCODING);
      goto err;
    }
    if (ret->trailer_field->value != 1) {
      OPENSSL_PUT_ERROR(RSA, RSA_R_INVALID_PSS_TRAILER);
      goto err;
    }
  }
  if (CBS_len(&seq) != 0) goto err;
  *pss = ret;
  return 1;
err:
  RSASSA_PSS_PARAMS_free(ret);
  return 0;
}

int RSASSA_PSS_PARAMS_create(const EVP_MD* sigmd, const EVP_MD* mgf1md, int saltlen, RSASSA_PSS_PARAMS** out) {
  // Nothing was requested, so no record is made and *out keeps the caller's value; a null there
  // means an unrestricted key.
  if (sigmd == nullptr && mgf1md == nullptr && saltlen == RSA_PSS_SALTLEN_AUTO) return 1;
  RSASSA_PSS_PARAMS* params = RSASSA_PSS_PARAMS_new();
  if (params == nullptr) return 0;
  // An explicit SHA-1 is stored like a missing digest, as null.
  if (sigmd != nullptr && EVP_MD_type(sigmd) != NID_sha1) {
    if (!is_pss_hash(EVP_MD_type(sigmd))) {
      OPENSSL_PUT_ERROR(RSA, kUnsupportedAlgorithm);
      goto err;
    }
    params->hash_algor = RSA_ALGOR_IDENTIFIER_new();
    if (params->hash_algor == nullptr) goto err;
    params->hash_algor->nid = EVP_MD_type(sigmd);
  }
  if (mgf1md != nullptr && EVP_MD_type(mgf1md) != NID_sha1) {
    if (!is_pss_hash(EVP_MD_type(mgf1md))) {
      OPENSSL_PUT_ERROR(RSA, kUnsupportedAlgorithm);
      goto err;
    }
    params->mask_gen_algor = RSA_MGA_IDENTIFIER_new();
    if (params->mask_gen_algor == nullptr) goto err;
    params->mask_gen_algor->mask_hash = RSA_ALGOR_IDENTIFIER_new();
    if (params->mask_gen_algor->mask_hash == nullptr) goto err;
    params->mask_gen_algor->mask_hash->nid = EVP_MD_type(mgf1md);
  }
  // The symbolic salt lengths are negative and have no encoding, so once a digest is given a
  // concrete length is needed as well.
  if (saltlen < 0) goto err;
  // The default 20 stays null, while 32 or 0 gets a field of its own.
  if (saltlen != 20) {
    params->salt_len = RSA_INTEGER_new();
    if (params->salt_len == nullptr) goto err;
    params->salt_len->value = saltlen;
  }
  *out = params;
  return 1;
err:
  RSASSA_PSS_PARAMS_free(params);
  return 0;
}

int RSASSA_PSS_PARAMS_get(const RSASSA_PSS_PARAMS* pss, const EVP_MD** md, const EVP_MD** mgf1md, int* saltlen) {
  if (pss == nullptr || md == nullptr || mgf1md == nullptr || saltlen == nullptr) return 0;
  *md = pss->hash_algor == nullptr ? EVP_sha1() : md_for_nid(pss->hash_algor->nid);
  if (*md == nullptr) {
    OPENSSL_PUT_ERROR(RSA, kUnsupportedAlgorithm);
    return 0;
  }
  // The mask digest does not follow the message digest: a record with SHA-256 in hash_algor and no
  // mask field gives SHA-256 for md and SHA-1 for mgf1md.
  if (pss->mask_gen_algor == nullptr || pss->mask_gen_algor->mask_hash == nullptr) {
    *mgf1md = EVP_sha1();
  } else {
    *mgf1md = md_for_nid(pss->mask_gen_algor->mask_hash->nid);
    if (*mgf1md == nullptr) {
      OPENSSL_PUT_ERROR(RSA, kUnsupportedAlgorithm);
      return 0;
    }
  }
  if (pss->salt_len == nullptr) {
    *saltlen = 20;
  } else {
    if (pss->salt_len->value < 0) {
      OPENSSL_PUT_ERROR(RSA, RSA_R_INVALID_PSS_SALT_LEN);
      return 0;
    }
    *saltlen = static_cast<int>(pss->salt_len->value);
  }
  if (pss->trailer_field != nullptr && pss->trailer_field->value != 1) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_INVALID_PSS_TRAILER);
    return 0;
  }
  return 1;
}
