// The key-framework records of the KEM key type: buffer and key checks, length
// queries, then the operation table of the key's descriptor.
#include "crypto/err/err.h"
#include "crypto/evp/methods.h"
#include "crypto/kem/kem.h"
#include "crypto/mem/mem.h"
#include "crypto/thread/thread.h"

#include <string.h>

namespace {

// Connects the KEM key type to the generic key framework through two records, one for operations
// run on a context and one for queries on a finished key. Encapsulation and decapsulation resolve
// a descriptor, answer a length query when the output pointers are null, check lengths and key,
// and only then call the descriptor's method table. pkey_kem_init must have given the context its
// block before key generation or the seeded operations run. A KEM_KEY belongs to the EVP_PKEY
// whose key field points at it, until kem_free releases it.
const KEM_KEY* kem_key_of(const EVP_PKEY* pkey) {
  return pkey == nullptr ? nullptr : static_cast<const KEM_KEY*>(pkey->key);
}

// The descriptor chosen for the context, else that of its key.
const KEM_DESCRIPTOR* context_kem(const EVP_PKEY_CTX* ctx) {
  const auto* block = static_cast<const KEM_PKEY_CTX*>(ctx->data);
  // A descriptor held by the context wins over the key's. Key generation can run with no key
  // attached, and then the block is the only source.
  if (block != nullptr && block->kem != nullptr) return block->kem;
  const KEM_KEY* key = kem_key_of(ctx->pkey);
  if (key != nullptr && key->kem != nullptr) return key->kem;
  OPENSSL_PUT_ERROR(EVP, EVP_R_NO_PARAMETERS_SET);
  return nullptr;
}

// The context's KEM key, or null with a report.
const KEM_KEY* context_key(const EVP_PKEY_CTX* ctx) {
  // The type is tested before the cast because key is an untyped pointer whose target depends on
  // the key's type.
  if (ctx->pkey == nullptr || ctx->pkey->key == nullptr || ctx->pkey->type != EVP_PKEY_KEM) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_INITIALIZED);
    return nullptr;
  }
  return kem_key_of(ctx->pkey);
}

int pkey_kem_init(EVP_PKEY_CTX* ctx) {
  // Zeroed memory leaves kem null, which context_kem reads as no choice made, so it falls back to
  // the key's descriptor.
  ctx->data = OPENSSL_zalloc(sizeof(KEM_PKEY_CTX));
  return ctx->data != nullptr;
}

void pkey_kem_cleanup(EVP_PKEY_CTX* ctx) {
  OPENSSL_free(ctx->data);
  // Reset so that later calls see a context without a block instead of a dangling pointer.
  ctx->data = nullptr;
}

// Generates into a fresh key and hands it to out only when generation worked.
int generate(const KEM_DESCRIPTOR* kem, EVP_PKEY* out, const uint8_t* seed) {
  KEM_KEY* key = KEM_KEY_new();
  if (key == nullptr || !KEM_KEY_init(key, kem)) {
    KEM_KEY_free(key);
    return 0;
  }
  // A null seed selects random generation. The methods write both halves without checking, so
  // KEM_KEY_init has to come first.
  const int ok = seed == nullptr ? kem->method->keygen(key->public_key, key->secret_key)
                                 : kem->method->keygen_deterministic(key->public_key, key->secret_key, seed);
  // The type is settled before the key is attached. If that step fails, out has no reference to
  // the new key, which can therefore be freed here.
  if (!ok || !EVP_PKEY_set_type(out, EVP_PKEY_KEM)) {
    KEM_KEY_free(key);
    return 0;
  }
  // Ownership passes to out at this point; the earlier exits free the key themselves.
  out->key = key;
  return 1;
}

int pkey_kem_keygen(EVP_PKEY_CTX* ctx, EVP_PKEY* out) {
  if (ctx == nullptr || ctx->data == nullptr) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_NULL_ARGUMENT);
    return 0;
  }
  const KEM_DESCRIPTOR* kem = context_kem(ctx);
  return kem != nullptr && generate(kem, out, nullptr);
}

int pkey_kem_keygen_deterministic(EVP_PKEY_CTX* ctx, EVP_PKEY* out, const uint8_t* seed, size_t* seed_len) {
  if (ctx == nullptr || ctx->data == nullptr) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_NULL_ARGUMENT);
    return 0;
  }
  const KEM_DESCRIPTOR* kem = context_kem(ctx);
  if (kem == nullptr) return 0;
  if (seed_len == nullptr) {
    OPENSSL_PUT_ERROR(EVP, ERR_R_NULL_ARGUMENT);
    return 0;
  }
  // A null seed makes this a length query: nothing is generated and out is not touched.
  if (seed == nullptr) {
    *seed_len = kem->keygen_seed_len;
    return 1;
  }
  // The seed must match exactly, because the method receives a bare pointer and reads a fixed
  // count; the Kyber keypair_derand, for example, reads 64 bytes.
  if (*seed_len != kem->keygen_seed_len) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_PARAMETERS);
    return 0;
  }
  return generate(kem, out, seed);
}

// The checks both encapsulations share once the buffers are known to be given.
const KEM_KEY* encapsulation_key(const EVP_PKEY_CTX* ctx, const KEM_DESCRIPTOR* kem, size_t ct_len, size_t ss_len) {
  // Larger buffers pass: with a ciphertext_len of 1088, a ct_len of 1100 is accepted and the
  // caller later gets 1088 written back. Lengths come before the key, so a short buffer is
  // reported even when no usable key is attached.
  if (ct_len < kem->ciphertext_len || ss_len < kem->shared_secret_len) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
    return nullptr;
  }
  const KEM_KEY* key = context_key(ctx);
  if (key == nullptr) return nullptr;
  // A key object may lack one of its halves; encapsulation needs just the public one.
  if (key->public_key == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_KEY_SET);
    return nullptr;
  }
  return key;
}

int pkey_kem_encapsulate(EVP_PKEY_CTX* ctx, uint8_t* ct, size_t* ct_len, uint8_t* ss, size_t* ss_len) {
  // ctx->data is not required here, since context_kem copes with a null block by turning to the
  // key.
  if (ctx == nullptr || ct_len == nullptr || ss_len == nullptr) {
    OPENSSL_PUT_ERROR(EVP, ERR_R_NULL_ARGUMENT);
    return 0;
  }
  const KEM_DESCRIPTOR* kem = context_kem(ctx);
  if (kem == nullptr) return 0;
  // The length query takes both outputs as null and needs a descriptor but no public key. A single
  // null output is an error below, not half a query.
  if (ct == nullptr && ss == nullptr) {
    *ct_len = kem->ciphertext_len;
    *ss_len = kem->shared_secret_len;
    return 1;
  }
  if (ct == nullptr || ss == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_MISSING_PARAMETERS);
    return 0;
  }
  const KEM_KEY* key = encapsulation_key(ctx, kem, *ct_len, *ss_len);
  // The lengths are written back only after success, so a failed call leaves the caller's values
  // as they were.
  if (key == nullptr || !kem->method->encaps(ct, ss, key->public_key)) return 0;
  *ct_len = kem->ciphertext_len;
  *ss_len = kem->shared_secret_len;
  return 1;
}

int pkey_kem_encapsulate_deterministic(EVP_PKEY_CTX* ctx, uint8_t* ct, size_t* ct_len, uint8_t* ss, size_t* ss_len,
                                       const uint8_t* seed, size_t* seed_len) {
  if (ctx == nullptr || ctx->data == nullptr) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_NULL_ARGUMENT);
    return 0;
  }
  const KEM_DESCRIPTOR* kem = context_kem(ctx);
  if (kem == nullptr) return 0;
  if (ss_len == nullptr || seed_len == nullptr || ct_len == nullptr) {
    OPENSSL_PUT_ERROR(EVP, ERR_R_NULL_ARGUMENT);
    return 0;
  }
  // The query form needs the seed to be null as well; a mix of null and given pointers is refused
  // below.
  if (ct == nullptr && ss == nullptr && seed == nullptr) {
    *ct_len = kem->ciphertext_len;
    *ss_len = kem->shared_secret_len;
    *seed_len = kem->encaps_seed_len;
    return 1;
  }
  if (ct == nullptr || ss == nullptr || seed == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_MISSING_PARAMETERS);
    return 0;
  }
  // Tested ahead of the seed length, so a short buffer is the error reported when both are wrong.
  // encapsulation_key repeats the test on the same values and then goes on to the key.
  if (*ct_len < kem->ciphertext_len || *ss_len < kem->shared_secret_len) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
    return 0;
  }
  if (*seed_len != kem->encaps_seed_len) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_PARAMETERS);
    return 0;
  }
  const KEM_KEY* key = encapsulation_key(ctx, kem, *ct_len, *ss_len);
  if (key == nullptr || !kem->method->encaps_deterministic(ct, ss, key->public_key, seed)) return 0;
  *ct_len = kem->ciphertext_len;
  *ss_len = kem->shared_secret_len;
  return 1;
}

int pkey_kem_decapsulate(EVP_PKEY_CTX* ctx, uint8_t* ss, size_t* ss_len, const uint8_t* ct, size_t ct_len) {
  if (ctx == nullptr || ss_len == nullptr) {
    OPENSSL_PUT_ERROR(EVP, ERR_R_NULL_ARGUMENT);
    return 0;
  }
  const KEM_DESCRIPTOR* kem = context_kem(ctx);
  if (kem == nullptr) return 0;
  // A null ss alone makes this a query, whatever ct and ct_len hold.
  if (ss == nullptr) {
    *ss_len = kem->shared_secret_len;
    return 1;
  }
  if (ct == nullptr) {
    OPENSSL_PUT_ERROR(EVP, ERR_R_NULL_ARGUMENT);
    return 0;
  }
  // The ciphertext length must be exact, while the secret's buffer may be larger: with lengths
  // 1088 and 32, a ct_len of 1089 is refused, but an *ss_len of 64 passes and becomes 32.
  if (ct_len != kem->ciphertext_len || *ss_len < kem->shared_secret_len) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_BUFFER_SIZE);
    return 0;
  }
  const KEM_KEY* key = context_key(ctx);
  if (key == nullptr) return 0;
  if (key->secret_key == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_KEY_SET);
    return 0;
  }
  // Success does not show that the ciphertext was genuine: the Kyber methods also succeed on one
  // that fails re-encryption, and yield an unrelated secret.
  if (!kem->method->decaps(ss, ct, key->secret_key)) return 0;
  *ss_len = kem->shared_secret_len;
  return 1;
}

int get_raw(const EVP_PKEY* pkey, uint8_t* out, size_t* out_len, bool secret) {
  const KEM_KEY* key = kem_key_of(pkey);
  if (key == nullptr || key->kem == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_PARAMETERS_SET);
    return 0;
  }
  if (out_len == nullptr) {
    OPENSSL_PUT_ERROR(EVP, ERR_R_NULL_ARGUMENT);
    return 0;
  }
  const size_t len = secret ? key->kem->secret_key_len : key->kem->public_key_len;
  // The length comes from the descriptor, so the query succeeds even when the requested half is
  // absent; only a real copy reaches the check for missing bytes.
  if (out == nullptr) {
    *out_len = len;
    return 1;
  }
  if (*out_len < len) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
    return 0;
  }
  const uint8_t* bytes = secret ? key->secret_key : key->public_key;
  if (bytes == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_KEY_SET);
    return 0;
  }
  memcpy(out, bytes, len);
  *out_len = len;
  return 1;
}

int kem_get_pub_raw(const EVP_PKEY* pkey, uint8_t* out, size_t* out_len) {
  return get_raw(pkey, out, out_len, false);
}

int kem_get_priv_raw(const EVP_PKEY* pkey, uint8_t* out, size_t* out_len) {
  return get_raw(pkey, out, out_len, true);
}

// Guards the comparisons, which dereference kem on both sides; when it fails they return -2,
// distinct from 0 for different and 1 for equal.
bool comparable(const EVP_PKEY* a, const EVP_PKEY* b) {
  const KEM_KEY* ka = kem_key_of(a);
  const KEM_KEY* kb = kem_key_of(b);
  return ka != nullptr && kb != nullptr && ka->kem != nullptr && kb->kem != nullptr;
}

int kem_pub_cmp(const EVP_PKEY* a, const EVP_PKEY* b) {
  if (!comparable(a, b)) return -2;
  const KEM_KEY* ka = kem_key_of(a);
  const KEM_KEY* kb = kem_key_of(b);
  // Settling the nid first means both keys belong to the same set, so one public_key_len bounds
  // the memcmp on both sides.
  if (ka->kem->nid != kb->kem->nid) return 0;
  // A key without its public half equals no other key.
  if (ka->public_key == nullptr || kb->public_key == nullptr) return 0;
  return memcmp(ka->public_key, kb->public_key, ka->kem->public_key_len) == 0;
}

int kem_cmp_parameters(const EVP_PKEY* a, const EVP_PKEY* b) {
  if (!comparable(a, b)) return -2;
  return kem_key_of(a)->kem->nid == kem_key_of(b)->kem->nid;
}

void kem_free(EVP_PKEY* pkey) {
  KEM_KEY_free(static_cast<KEM_KEY*>(pkey->key));
  pkey->key = nullptr;
}

EVP_PKEY_METHOD g_kem_pkey_meth;
CRYPTO_once_t g_kem_pkey_meth_once = CRYPTO_ONCE_INIT;

// The table is a zero-initialised global, so operations not assigned here stay null.
void EVP_PKEY_kem_pkey_meth_init() {
  EVP_PKEY_METHOD& m = g_kem_pkey_meth;
  m.pkey_id = EVP_PKEY_KEM;
  m.init = pkey_kem_init;
  m.cleanup = pkey_kem_cleanup;
  m.keygen = pkey_kem_keygen;
  m.keygen_deterministic = pkey_kem_keygen_deterministic;
  m.encapsulate_deterministic = pkey_kem_encapsulate_deterministic;
  m.encapsulate = pkey_kem_encapsulate;
  m.decapsulate = pkey_kem_decapsulate;
}

// The empty braces zero the members that are not assigned, so unsupported hooks read as null.
constexpr EVP_PKEY_ASN1_METHOD make_kem_asn1_meth() {
  EVP_PKEY_ASN1_METHOD m{};
  m.pkey_id = EVP_PKEY_KEM;
  // No encoded key carries this OID: KEM keys exist only as raw bytes.
  for (uint8_t& b : m.oid) b = 0xff;
  m.oid_len = 11;
  m.name = "KEM";
  m.info = "YWK-LC KEM method";
  m.pub_cmp = kem_pub_cmp;
  m.get_priv_raw = kem_get_priv_raw;
  m.get_pub_raw = kem_get_pub_raw;
  m.param_cmp = kem_cmp_parameters;
  m.free = kem_free;
  return m;
}

}  // namespace

const EVP_PKEY_ASN1_METHOD kem_asn1_meth = make_kem_asn1_meth();

const EVP_PKEY_METHOD* EVP_PKEY_kem_pkey_meth(void) {
  // CRYPTO_once runs the initialiser a single time even when threads race, and a caller gets past
  // it only once the table is filled.
  CRYPTO_once(&g_kem_pkey_meth_once, EVP_PKEY_kem_pkey_meth_init);
  return &g_kem_pkey_meth;
}
