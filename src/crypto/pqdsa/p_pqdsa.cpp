// The key-framework records of the ML-DSA key type: operations on contexts and
// the SubjectPublicKeyInfo, PKCS#8 and raw encodings of keys.
#include "crypto/err/err.h"
#include "crypto/evp/methods.h"
#include "crypto/mem/mem.h"
#include "crypto/obj/obj.h"
#include "crypto/pqdsa/pqdsa.h"
#include "crypto/thread/thread.h"

#include <string.h>

namespace {

// The private block of an operation context: an optional descriptor.
struct PqdsaPkeyCtx {
  // Null after pkey_pqdsa_init, in which case context_dsa takes the parameter set from the
  // context's key. The descriptor is borrowed: cleanup frees the block but not what this points
  // to.
  const PQDSA* pqdsa;
};

// Casts without looking at the key type, so callers must already know that the object is an ML-DSA
// key. pqdsa_context_key makes that check for operation contexts.
const PQDSA_KEY* pqdsa_key_of(const EVP_PKEY* pkey) {
  return pkey == nullptr ? nullptr : static_cast<const PQDSA_KEY*>(pkey->key);
}

// Finds the parameter set for an operation. A descriptor set on the context wins over the one in
// its key, which lets key generation work from a context that has no key yet.
const PQDSA* context_dsa(const EVP_PKEY_CTX* ctx) {
  const auto* block = static_cast<const PqdsaPkeyCtx*>(ctx->data);
  if (block != nullptr && block->pqdsa != nullptr) return block->pqdsa;
  const PQDSA_KEY* key = pqdsa_key_of(ctx->pkey);
  if (key != nullptr && key->pqdsa != nullptr) return key->pqdsa;
  OPENSSL_PUT_ERROR(EVP, EVP_R_NO_PARAMETERS_SET);
  return nullptr;
}

// The context's ML-DSA key, or null with a report.
const PQDSA_KEY* pqdsa_context_key(const EVP_PKEY_CTX* ctx) {
  if (ctx->pkey == nullptr || ctx->pkey->key == nullptr || ctx->pkey->type != EVP_PKEY_PQDSA) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_INITIALIZED);
    return nullptr;
  }
  return pqdsa_key_of(ctx->pkey);
}

// The zeroed allocation matters: context_dsa reads a null descriptor as "not set".
int pkey_pqdsa_init(EVP_PKEY_CTX* ctx) {
  ctx->data = OPENSSL_zalloc(sizeof(PqdsaPkeyCtx));
  return ctx->data != nullptr;
}

void pkey_pqdsa_cleanup(EVP_PKEY_CTX* ctx) {
  OPENSSL_free(ctx->data);
  // Leaves no dangling pointer behind, since context_dsa accepts a null block but would read
  // through a stale one.
  ctx->data = nullptr;
}

// Generates into a fresh key object and attaches it to out only after every step has succeeded, so
// a failed call never leaves out pointing at the freed key.
int pkey_pqdsa_keygen(EVP_PKEY_CTX* ctx, EVP_PKEY* out) {
  if (ctx == nullptr || ctx->data == nullptr) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_NULL_ARGUMENT);
    return 0;
  }
  const PQDSA* d = context_dsa(ctx);
  if (d == nullptr) return 0;
  PQDSA_KEY* key = PQDSA_KEY_new();
  // The order of the chain matters: PQDSA_KEY_init ties the key to its set before keygen writes
  // the public key, private key and seed, and the type of out changes only once that material
  // exists.
  if (key == nullptr || !PQDSA_KEY_init(key, d) || !d->method->keygen(key->public_key, key->private_key, key->seed) ||
      !EVP_PKEY_set_type(out, EVP_PKEY_PQDSA)) {
    PQDSA_KEY_free(key);
    return 0;
  }
  // Ownership passes to out here; pqdsa_free later releases the key.
  out->key = key;
  return 1;
}

// Shared body of both signing entry points. A null sig asks only for the length, which needs a
// descriptor but no key; a real signature also needs the private key.
int sign(EVP_PKEY_CTX* ctx, uint8_t* sig, size_t* sig_len, const uint8_t* in, size_t in_len, bool external_mu) {
  if (sig_len == nullptr) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_NULL_ARGUMENT);
    return 0;
  }
  const PQDSA* d = context_dsa(ctx);
  if (d == nullptr) return 0;
  if (sig == nullptr) {
    *sig_len = d->signature_len;
    return 1;
  }
  // The caller must pass exactly the signature length, as returned by the size query. A longer
  // buffer is refused as well, with the same error.
  if (*sig_len != d->signature_len) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
    return 0;
  }
  const PQDSA_KEY* key = pqdsa_context_key(ctx);
  if (key == nullptr) return 0;
  // A key holding only its public half reaches this point and cannot sign.
  if (key->private_key == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_KEY_SET);
    return 0;
  }
  // The flag decides how the input is read: as mu, the message representative already hashed by
  // the caller, or as the message itself, signed with an empty context string.
  const int ok = external_mu ? d->method->extmu_sign(key->private_key, sig, sig_len, in, in_len)
                             : d->method->sign(key->private_key, sig, sig_len, in, in_len, nullptr, 0);
  if (!ok) {
    OPENSSL_PUT_ERROR(EVP, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  return 1;
}

int pkey_pqdsa_sign_message(EVP_PKEY_CTX* ctx, uint8_t* sig, size_t* sig_len, const uint8_t* msg, size_t msg_len) {
  return sign(ctx, sig, sig_len, msg, msg_len, false);
}

// The plain sign operation expects mu, not a message. Passing a message here would select the
// wrong routine, so callers with unhashed data go through pkey_pqdsa_sign_message.
int pkey_pqdsa_sign(EVP_PKEY_CTX* ctx, uint8_t* sig, size_t* sig_len, const uint8_t* mu, size_t mu_len) {
  return sign(ctx, sig, sig_len, mu, mu_len, true);
}

// Mirrors sign for the public half: the same flag chooses between mu and a whole message, so a
// signature has to be checked through the counterpart of the entry point that made it.
int pqdsa_verify(EVP_PKEY_CTX* ctx, const uint8_t* sig, size_t sig_len, const uint8_t* in, size_t in_len,
                 bool external_mu) {
  if (sig == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_MISSING_PARAMETERS);
    return 0;
  }
  const PQDSA* d = context_dsa(ctx);
  if (d == nullptr) return 0;
  const PQDSA_KEY* key = pqdsa_context_key(ctx);
  if (key == nullptr) return 0;
  if (key->public_key == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_KEY_SET);
    return 0;
  }
  // The length is tested first, so the method sees only signatures of the set's exact size. A
  // wrong length and a failed check give the same error.
  if (sig_len != d->signature_len ||
      !(external_mu ? d->method->extmu_verify(key->public_key, sig, sig_len, in, in_len)
                    : d->method->verify(key->public_key, sig, sig_len, in, in_len, nullptr, 0))) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_SIGNATURE);
    return 0;
  }
  return 1;
}

int pkey_pqdsa_verify_message(EVP_PKEY_CTX* ctx, const uint8_t* sig, size_t sig_len, const uint8_t* msg,
                              size_t msg_len) {
  return pqdsa_verify(ctx, sig, sig_len, msg, msg_len, false);
}

int pkey_pqdsa_verify(EVP_PKEY_CTX* ctx, const uint8_t* sig, size_t sig_len, const uint8_t* mu, size_t mu_len) {
  return pqdsa_verify(ctx, sig, sig_len, mu, mu_len, true);
}

// Parameters, when present, must be empty; the OID names the set.
int set_params_from(EVP_PKEY* out, CBS* oid, CBS* params) {
  // Any parameter bytes at all are refused, even an encoded NULL. An OID not in the object table
  // arrives at EVP_PKEY_pqdsa_set_params as NID_undef.
  if (CBS_len(params) != 0 || !EVP_PKEY_pqdsa_set_params(out, OBJ_cbs2nid(oid))) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return 0;
  }
  return 1;
}

int pqdsa_pub_decode(EVP_PKEY* out, CBS* oid, CBS* params, CBS* key) {
  // Must come first: the key object read from out on the next line gets its parameter set from
  // this call.
  if (!set_params_from(out, oid, params)) return 0;
  return PQDSA_KEY_set_raw_public_key(static_cast<PQDSA_KEY*>(out->key), key);
}

// Tells the private key forms apart by their leading tag: a context-specific [0] element carries
// the seed, an OCTET STRING the expanded key. Anything else, such as a SEQUENCE holding both, is a
// decode error.
int pqdsa_priv_decode(EVP_PKEY* out, CBS* oid, CBS* params, CBS* key, CBS*) {
  if (!set_params_from(out, oid, params)) return 0;
  auto* pq = static_cast<PQDSA_KEY*>(out->key);
  CBS element;
  // Without the constructed bit this is the primitive tag [0], encoded as the byte 0x80.
  // pqdsa_priv_encode writes the same tag.
  constexpr CBS_ASN1_TAG kSeedTag = CBS_ASN1_CONTEXT_SPECIFIC | 0;
  if (CBS_peek_asn1_tag(key, kSeedTag)) {
    if (!CBS_get_asn1(key, &element, kSeedTag)) {
      OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
      return 0;
    }
    return PQDSA_KEY_set_raw_keypair_from_seed(pq, &element);
  }
  if (CBS_peek_asn1_tag(key, CBS_ASN1_OCTETSTRING)) {
    if (!CBS_get_asn1(key, &element, CBS_ASN1_OCTETSTRING)) {
      OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
      return 0;
    }
    return PQDSA_KEY_set_raw_private_key(pq, &element);
  }
  OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
  return 0;
}

// Writes an AlgorithmIdentifier that holds the OID and no parameters, the only shape
// set_params_from accepts.
int pqdsa_add_algorithm(CBB* parent, const PQDSA* d) {
  CBB algorithm, oid;
  // The flush closes both nested elements while their local builders still exist; without it the
  // parent would keep referring to them after the return.
  return CBB_add_asn1(parent, &algorithm, CBS_ASN1_SEQUENCE) && CBB_add_asn1(&algorithm, &oid, CBS_ASN1_OBJECT) &&
         CBB_add_bytes(&oid, d->oid, d->oid_len) && CBB_flush(parent);
}

int pqdsa_pub_encode(CBB* out, const EVP_PKEY* pkey) {
  const PQDSA_KEY* key = pqdsa_key_of(pkey);
  if (key == nullptr || key->pqdsa == nullptr || key->public_key == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_KEY);
    return 0;
  }
  CBB spki, bits;
  // The zero byte that opens the BIT STRING is its count of unused bits, as the key is a whole
  // number of bytes.
  if (!CBB_add_asn1(out, &spki, CBS_ASN1_SEQUENCE) || !pqdsa_add_algorithm(&spki, key->pqdsa) ||
      !CBB_add_asn1(&spki, &bits, CBS_ASN1_BITSTRING) || !CBB_add_u8(&bits, 0) ||
      !CBB_add_bytes(&bits, key->public_key, key->pqdsa->public_key_len) || !CBB_flush(out)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

// Only the seed form is written: keys read from an expanded private key have no seed.
int pqdsa_priv_encode(CBB* out, const EVP_PKEY* pkey) {
  const PQDSA_KEY* key = pqdsa_key_of(pkey);
  if (key == nullptr || key->pqdsa == nullptr || key->seed == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NOT_A_PRIVATE_KEY);
    return 0;
  }
  CBB info, private_key, seed;
  // The integer 0 is the PKCS#8 version. The seed is wrapped twice: a 32-byte seed becomes 80 20
  // and the seed, 34 bytes, which the OCTET STRING then prefixes with 04 22.
  if (!CBB_add_asn1(out, &info, CBS_ASN1_SEQUENCE) || !CBB_add_asn1_uint64(&info, 0) ||
      !pqdsa_add_algorithm(&info, key->pqdsa) || !CBB_add_asn1(&info, &private_key, CBS_ASN1_OCTETSTRING) ||
      !CBB_add_asn1(&private_key, &seed, CBS_ASN1_CONTEXT_SPECIFIC | 0) ||
      !CBB_add_bytes(&seed, key->seed, key->pqdsa->keygen_seed_len) || !CBB_flush(out)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

// Returns 1 for equal and 0 otherwise, the reverse of memcmp. Sets are compared by descriptor
// address, so two keys match only if they share the same descriptor object. Private parts play no
// role.
int pqdsa_pub_cmp(const EVP_PKEY* a, const EVP_PKEY* b) {
  const PQDSA_KEY* ka = pqdsa_key_of(a);
  const PQDSA_KEY* kb = pqdsa_key_of(b);
  // Keys of different sets, or without a public key, are not equal.
  if (ka == nullptr || kb == nullptr || ka->pqdsa == nullptr || ka->pqdsa != kb->pqdsa || ka->public_key == nullptr ||
      kb->public_key == nullptr) {
    return 0;
  }
  return memcmp(ka->public_key, kb->public_key, ka->pqdsa->public_key_len) == 0;
}

// Shared by both raw getters. With a null out it only reports the length. Otherwise *out_len is
// the capacity on entry and the bytes written on return: a 2000-byte buffer for a 1312-byte key is
// accepted and the value becomes 1312.
int pqdsa_get_raw(const uint8_t* bytes, size_t len, uint8_t* out, size_t* out_len) {
  if (out != nullptr) {
    if (*out_len < len) {
      OPENSSL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
      return 0;
    }
    memcpy(out, bytes, len);
  }
  *out_len = len;
  return 1;
}

int pqdsa_get_pub_raw(const EVP_PKEY* pkey, uint8_t* out, size_t* out_len) {
  const PQDSA_KEY* key = pqdsa_key_of(pkey);
  if (key == nullptr || key->pqdsa == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_PARAMETERS_SET);
    return 0;
  }
  if (key->public_key == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_KEY);
    return 0;
  }
  // Needed before the helper, which writes through this pointer even for a size query.
  if (out_len == nullptr) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_NULL_ARGUMENT);
    return 0;
  }
  return pqdsa_get_raw(key->public_key, key->pqdsa->public_key_len, out, out_len);
}

// Returns the expanded private key, not the seed, so its output differs from what
// pqdsa_priv_encode stores.
int pqdsa_get_priv_raw(const EVP_PKEY* pkey, uint8_t* out, size_t* out_len) {
  if (pkey == nullptr || out_len == nullptr) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_NULL_ARGUMENT);
    return 0;
  }
  const PQDSA_KEY* key = pqdsa_key_of(pkey);
  if (key == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_PARAMETERS_SET);
    return 0;
  }
  // A public-only key is reported as not being a private key, ahead of the check for a missing
  // parameter set.
  if (key->private_key == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NOT_A_PRIVATE_KEY);
    return 0;
  }
  if (key->pqdsa == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_PARAMETERS_SET);
    return 0;
  }
  return pqdsa_get_raw(key->private_key, key->pqdsa->private_key_len, out, out_len);
}

// Signatures of one set have a fixed length, so this is the exact size and not just an upper
// bound; 0 signals an error.
int pqdsa_size(const EVP_PKEY* pkey) {
  const PQDSA_KEY* key = pqdsa_key_of(pkey);
  if (key == nullptr || key->pqdsa == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_PARAMETERS_SET);
    return 0;
  }
  return static_cast<int>(key->pqdsa->signature_len);
}

int pqdsa_bits(const EVP_PKEY* pkey) {
  const PQDSA_KEY* key = pqdsa_key_of(pkey);
  if (key == nullptr || key->pqdsa == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_PARAMETERS_SET);
    return 0;
  }
  // Counts the bits of the encoded public key, not a security level: 1312 bytes give 10496.
  return static_cast<int>(8 * key->pqdsa->public_key_len);
}

// Frees only the ML-DSA part; the EVP_PKEY itself stays with the caller, and clearing the field
// keeps it from referring to freed memory.
void pqdsa_free(EVP_PKEY* pkey) {
  PQDSA_KEY_free(static_cast<PQDSA_KEY*>(pkey->key));
  pkey->key = nullptr;
}

// Static storage starts out zeroed, so operations that the init function does not assign stay
// null.
EVP_PKEY_METHOD g_pqdsa_pkey_meth;
CRYPTO_once_t g_pqdsa_pkey_meth_once = CRYPTO_ONCE_INIT;

// Runs through CRYPTO_once only, so the table is filled a single time even when several threads
// ask for it together.
void EVP_PKEY_pqdsa_pkey_meth_init() {
  EVP_PKEY_METHOD& m = g_pqdsa_pkey_meth;
  m.pkey_id = EVP_PKEY_PQDSA;
  m.init = pkey_pqdsa_init;
  m.cleanup = pkey_pqdsa_cleanup;
  m.keygen = pkey_pqdsa_keygen;
  m.sign = pkey_pqdsa_sign;
  m.sign_message = pkey_pqdsa_sign_message;
  m.verify = pkey_pqdsa_verify;
  m.verify_message = pkey_pqdsa_verify_message;
}

// Being constexpr, this can be evaluated during compilation, so the record does not depend on the
// order of start-up initialisers. The empty braces zero every field not assigned here.
constexpr EVP_PKEY_ASN1_METHOD make_pqdsa_asn1_meth() {
  EVP_PKEY_ASN1_METHOD m{};
  m.pkey_id = EVP_PKEY_PQDSA;
  // The bare arc 2.16.840.1.101.3.4.3: exact OID matching never selects it;
  // keys are found by the NID of their full OID instead.
  const uint8_t arc[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x03};
  // A plain loop, because memcpy cannot be used in a constant expression.
  for (size_t i = 0; i < sizeof(arc); i++) m.oid[i] = arc[i];
  m.oid_len = sizeof(arc);
  m.name = "PQ DSA";
  m.info = "YWK-LC PQ DSA method";
  m.pub_decode = pqdsa_pub_decode;
  m.pub_encode = pqdsa_pub_encode;
  m.pub_cmp = pqdsa_pub_cmp;
  m.priv_decode = pqdsa_priv_decode;
  m.priv_encode = pqdsa_priv_encode;
  m.get_priv_raw = pqdsa_get_priv_raw;
  m.get_pub_raw = pqdsa_get_pub_raw;
  m.size = pqdsa_size;
  m.bits = pqdsa_bits;
  m.free = pqdsa_free;
  return m;
}

}  // namespace

const EVP_PKEY_ASN1_METHOD pqdsa_asn1_meth = make_pqdsa_asn1_meth();

const EVP_PKEY_METHOD* EVP_PKEY_pqdsa_pkey_meth(void) {
  // Each caller passes through the once guard, so none sees a half-filled table. The returned
  // pointer refers to static storage and must not be freed.
  CRYPTO_once(&g_pqdsa_pkey_meth_once, EVP_PKEY_pqdsa_pkey_meth_init);
  return &g_pqdsa_pkey_meth;
}
