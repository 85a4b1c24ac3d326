// Key handles: a reference count, a type and a key object managed through the
// type's encoding and key-management record.
#include "crypto/err/err.h"
#include "crypto/evp/methods.h"
#include "crypto/mem/mem.h"

#include <string.h>

namespace {

// Manages the EVP_PKEY handle from creation to its last release. The type's method record does the
// work that depends on the kind of key, and optional hooks are tested before use. A handle gets
// its record first and its key object second, because setting a record releases any key already
// held. From then on the handle owns the key and frees it through that same record.
void free_key_material(EVP_PKEY* pkey) {
  if (pkey->asn1_method != nullptr && pkey->asn1_method->free != nullptr && pkey->key != nullptr) {
    pkey->asn1_method->free(pkey);
  }
  // Clearing the pointer makes a second call harmless, which matters because EVP_PKEY_set_type
  // reaches this function twice. The asn1_method field is left as it was.
  pkey->key = nullptr;
  pkey->type = EVP_PKEY_NONE;
}

const EVP_PKEY_ASN1_METHOD* find_asn1_method(int type) {
  const EVP_PKEY_ASN1_METHOD* const* methods = ROZUZ_non_fips_pkey_evp_asn1_methods();
  for (size_t i = 0; i < ASN1_EVP_PKEY_METHODS; i++) {
    if (methods[i]->pkey_id == type) return methods[i];
  }
  return nullptr;
}

// For types the table must contain: a missing entry trips the assertion instead of returning an
// error. A null key gives 0, yet the handle's old key is gone and its type is changed.
int assign_with_registry(EVP_PKEY* pkey, int type, void* key) {
  const EVP_PKEY_ASN1_METHOD* method = find_asn1_method(type);
  YWK_ASSERT_TEXT(method != nullptr, "meth != NULL");
  evp_pkey_set_method(pkey, method);
  pkey->key = key;
  return key != nullptr;
}

}  // namespace

EVP_PKEY* EVP_PKEY_new(void) {
  EVP_PKEY* pkey = static_cast<EVP_PKEY*>(OPENSSL_zalloc(sizeof(EVP_PKEY)));
  if (pkey == nullptr) return nullptr;
  // The creator holds the first reference. Everything else is zero, so the handle starts with no
  // method and no key.
  pkey->references = 1;
  return pkey;
}

void EVP_PKEY_free(EVP_PKEY* pkey) {
  // Each holder calls this once; the key object goes with the last reference.
  if (pkey == nullptr || !CRYPTO_refcount_dec_and_test_zero(&pkey->references)) return;
  free_key_material(pkey);
  OPENSSL_free(pkey);
}

int EVP_PKEY_up_ref(EVP_PKEY* pkey) {
  CRYPTO_refcount_inc(&pkey->references);
  return 1;
}

int EVP_PKEY_id(const EVP_PKEY* pkey) {
  return pkey->type;
}

int EVP_PKEY_size(const EVP_PKEY* pkey) {
  if (pkey == nullptr || pkey->asn1_method == nullptr || pkey->asn1_method->size == nullptr) return 0;
  return pkey->asn1_method->size(pkey);
}

int EVP_PKEY_bits(const EVP_PKEY* pkey) {
  if (pkey == nullptr || pkey->asn1_method == nullptr || pkey->asn1_method->bits == nullptr) return 0;
  return pkey->asn1_method->bits(pkey);
}

// A type without this hook counts as having its parameters complete.
int EVP_PKEY_missing_parameters(const EVP_PKEY* pkey) {
  if (pkey->asn1_method == nullptr || pkey->asn1_method->param_missing == nullptr) return 0;
  return pkey->asn1_method->param_missing(pkey);
}

// Gives -1 for different types and -2 when the type has no comparison; otherwise the hook's
// answer, where 1 means equal.
int EVP_PKEY_cmp_parameters(const EVP_PKEY* a, const EVP_PKEY* b) {
  if (a->type != b->type) return -1;
  if (a->asn1_method != nullptr && a->asn1_method->param_cmp != nullptr) return a->asn1_method->param_cmp(a, b);
  return -2;
}

int EVP_PKEY_copy_parameters(EVP_PKEY* to, const EVP_PKEY* from) {
  // An empty target first takes over the source's type, and it keeps that type even if a later
  // check fails.
  if (to->type == EVP_PKEY_NONE) {
    evp_pkey_set_method(to, from->asn1_method);
  } else if (to->type != from->type) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DIFFERENT_KEY_TYPES);
    return 0;
  }
  if (EVP_PKEY_missing_parameters(from)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_MISSING_PARAMETERS);
    return 0;
  }
  // Parameters already present are not overwritten: they must compare equal to the source's, or
  // the call fails.
  if (!EVP_PKEY_missing_parameters(to)) {
    if (EVP_PKEY_cmp_parameters(to, from) == 1) return 1;
    OPENSSL_PUT_ERROR(EVP, EVP_R_DIFFERENT_PARAMETERS);
    return 0;
  }
  if (from->asn1_method != nullptr && from->asn1_method->param_copy != nullptr) {
    return from->asn1_method->param_copy(to, from);
  }
  return 0;
}

// The method must not be null. The old key has to be released before the record is replaced,
// because its free hook lives in the old record.
void evp_pkey_set_method(EVP_PKEY* pkey, const EVP_PKEY_ASN1_METHOD* method) {
  free_key_material(pkey);
  pkey->asn1_method = method;
  pkey->type = method->pkey_id;
}

int EVP_PKEY_set_type(EVP_PKEY* pkey, int type) {
  // The old key is released before the lookup, so an unknown type still leaves the handle without
  // a key. A null pkey turns the call into a test of whether the type is supported.
  if (pkey != nullptr) free_key_material(pkey);
  const EVP_PKEY_ASN1_METHOD* method = find_asn1_method(type);
  if (method == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_UNSUPPORTED_ALGORITHM);
    ERR_add_error_dataf("algorithm %d", type);
    return 0;
  }
  if (pkey != nullptr) evp_pkey_set_method(pkey, method);
  return 1;
}

// On success the handle takes over key. Types without a setter of their own go through
// EVP_PKEY_set_type, which reports an unknown type as an error.
int EVP_PKEY_assign(EVP_PKEY* pkey, int type, void* key) {
  switch (type) {
    case EVP_PKEY_RSA: return EVP_PKEY_assign_RSA(pkey, key);
    case EVP_PKEY_DH: return EVP_PKEY_assign_DH(pkey, key);
    case EVP_PKEY_DSA: return EVP_PKEY_assign_DSA(pkey, key);
    case EVP_PKEY_EC: return EVP_PKEY_assign_EC_KEY(pkey, key);
    default: break;
  }
  if (!EVP_PKEY_set_type(pkey, type)) return 0;
  pkey->key = key;
  return key != nullptr;
}

int EVP_PKEY_assign_RSA(EVP_PKEY* pkey, void* rsa) {
  return assign_with_registry(pkey, EVP_PKEY_RSA, rsa);
}
int EVP_PKEY_assign_DSA(EVP_PKEY* pkey, void* dsa) {
  return assign_with_registry(pkey, EVP_PKEY_DSA, dsa);
}
int EVP_PKEY_assign_EC_KEY(EVP_PKEY* pkey, void* key) {
  return assign_with_registry(pkey, EVP_PKEY_EC, key);
}
int EVP_PKEY_assign_DH(EVP_PKEY* pkey, void* dh) {
  // Uses the DH record directly, with no table lookup that could come back empty.
  evp_pkey_set_method(pkey, &dh_asn1_meth);
  pkey->key = dh;
  return dh != nullptr;
}

EVP_PKEY* EVP_PKEY_new_raw_public_key(int type, void*, const uint8_t* in, size_t len) {
  const EVP_PKEY_ASN1_METHOD* method = nullptr;
  switch (type) {
    case EVP_PKEY_ED25519: method = &ed25519_asn1_meth; break;
    case EVP_PKEY_ED25519PH: method = &ed25519ph_asn1_meth; break;
    case EVP_PKEY_X25519: method = &x25519_asn1_meth; break;
    default: OPENSSL_PUT_ERROR(EVP, EVP_R_UNSUPPORTED_ALGORITHM); return nullptr;
  }
  EVP_PKEY* pkey = EVP_PKEY_new();
  if (pkey == nullptr) return nullptr;
  evp_pkey_set_method(pkey, method);
  // A record can exist without its raw decoder, so the hook is tested before the call.
  if (method->set_pub_raw == nullptr) {
    // The key type's code is not part of this build.
    OPENSSL_PUT_ERROR(EVP, EVP_R_UNSUPPORTED_ALGORITHM);
    EVP_PKEY_free(pkey);
    return nullptr;
  }
  if (!method->set_pub_raw(pkey, in, len)) {
    // Freeing the handle also releases a key the decoder may already have attached.
    EVP_PKEY_free(pkey);
    return nullptr;
  }
  return pkey;
}

int EVP_PKEY_get_raw_public_key(const EVP_PKEY* pkey, uint8_t* out, size_t* out_len) {
  if (pkey->asn1_method == nullptr || pkey->asn1_method->get_pub_raw == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_KEY);
    return 0;
  }
  return pkey->asn1_method->get_pub_raw(pkey, out, out_len);
}
