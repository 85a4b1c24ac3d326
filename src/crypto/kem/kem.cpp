// KEM descriptors, KEM keys and the two calls that bind a parameter set to a
// key-less context or to raw public-key bytes.
#include "crypto/kem/kem.h"

#include "crypto/err/err.h"
#include "crypto/evp/methods.h"
#include "crypto/kyber/kyber.h"
#include "crypto/mem/mem.h"
#include "crypto/mlkem/mlkem.h"
#include "crypto/thread/thread.h"

#include <string.h>

namespace {

// Maps a NID to a static descriptor of sizes and operations, and ties that descriptor to keys and
// contexts. ML-KEM descriptors are filled on first use under a once guard, while the round-3 Kyber
// ones are constants. KEM_find_kem_by_nid is the shared lookup: EVP_PKEY_CTX_kem_set_params stores
// its result in a context without a key, and EVP_PKEY_kem_new_raw_public_key puts it in a new key.
// Descriptors are borrowed, whereas a KEM_KEY owns its two buffers.
constexpr uint8_t kOIDMLKEM512[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x04, 0x01};
constexpr uint8_t kOIDMLKEM768[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x04, 0x02};
constexpr uint8_t kOIDMLKEM1024[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x04, 0x03};
// The round-3 sets have no registered OID; these bytes name nothing.
constexpr uint8_t kOIDKyberR3[] = {0xff, 0xff, 0xff, 0xff};

// The method tables hold 1/0 wrappers over the 0/-1 routines.
template <int (*F)(uint8_t*, uint8_t*)>
int wrap2(uint8_t* a, uint8_t* b) {
  // Zero, the routine's success value, becomes 1; a nonzero result becomes 0.
  return F(a, b) == 0;
}
template <int (*F)(uint8_t*, uint8_t*, const uint8_t*)>
int wrap3(uint8_t* a, uint8_t* b, const uint8_t* c) {
  return F(a, b, c) == 0;
}
template <int (*F)(uint8_t*, uint8_t*, const uint8_t*, const uint8_t*)>
int wrap4(uint8_t* a, uint8_t* b, const uint8_t* c, const uint8_t* d) {
  return F(a, b, c, d) == 0;
}
// Decapsulation has one output and two read-only inputs, a function type that wrap3 does not
// accept.
template <int (*F)(uint8_t*, const uint8_t*, const uint8_t*)>
int wrap_decaps(uint8_t* a, const uint8_t* b, const uint8_t* c) {
  return F(a, b, c) == 0;
}

// Two guards are needed since the descriptor's initializer itself runs the method's once; a single
// guard would be re-entered from inside its own initializer.
struct MlKemStorage {
  KEM_DESCRIPTOR descriptor;
  KEM_METHOD_TABLE method;
  CRYPTO_once_t descriptor_once;
  CRYPTO_once_t method_once;
};

MlKemStorage g_ml_kem_512 = {{}, {}, CRYPTO_ONCE_INIT, CRYPTO_ONCE_INIT};
MlKemStorage g_ml_kem_768 = {{}, {}, CRYPTO_ONCE_INIT, CRYPTO_ONCE_INIT};
MlKemStorage g_ml_kem_1024 = {{}, {}, CRYPTO_ONCE_INIT, CRYPTO_ONCE_INIT};

// For each size n this makes a method initializer, a descriptor initializer and a getter. Callers
// go through the getter: the storage is zeroed until its once has run, and the once makes other
// threads wait for a filled descriptor.
#define YWK_ML_KEM_INIT(n, oid_bytes, name, pk, sk, ct)                                                    \
  void kem_ml_kem_##n##_method_init() {                                                                    \
    g_ml_kem_##n.method = {wrap3<ml_kem_##n##_keypair_deterministic>, wrap2<ml_kem_##n##_keypair>,         \
                           wrap4<ml_kem_##n##_encapsulate_deterministic>, wrap3<ml_kem_##n##_encapsulate>, \
                           wrap_decaps<ml_kem_##n##_decapsulate>};                                         \
  }                                                                                                        \
  void KEM_ml_kem_##n##_init() {                                                                           \
    KEM_DESCRIPTOR& d = g_ml_kem_##n.descriptor;                                                           \
    d.nid = NID_MLKEM##n;                                                                                  \
    d.oid = oid_bytes;                                                                                     \
    d.oid_len = sizeof(oid_bytes);                                                                         \
    d.comment = name;                                                                                      \
    d.public_key_len = pk;                                                                                 \
    d.secret_key_len = sk;                                                                                 \
    d.ciphertext_len = ct;                                                                                 \
    d.shared_secret_len = MLKEM_SHARED_SECRET_BYTES;                                                       \
    d.keygen_seed_len = MLKEM_KEYGEN_SEED_BYTES;                                                           \
    d.encaps_seed_len = MLKEM_ENCAPS_SEED_BYTES;                                                           \
    CRYPTO_once(&g_ml_kem_##n.method_once, kem_ml_kem_##n##_method_init);                                  \
    d.method = &g_ml_kem_##n.method;                                                                       \
  }                                                                                                        \
  const KEM_DESCRIPTOR* KEM_ml_kem_##n() {                                                                 \
    CRYPTO_once(&g_ml_kem_##n.descriptor_once, KEM_ml_kem_##n##_init);                                     \
    return &g_ml_kem_##n.descriptor;                                                                       \
  }

// The macro applies sizeof to the OID argument, so it must be the array itself, not a pointer;
// here that yields 9.
YWK_ML_KEM_INIT(512, kOIDMLKEM512, "MLKEM512 ", MLKEM512_PUBLIC_KEY_BYTES, MLKEM512_SECRET_KEY_BYTES,
                MLKEM512_CIPHERTEXT_BYTES)
YWK_ML_KEM_INIT(768, kOIDMLKEM768, "MLKEM768 ", MLKEM768_PUBLIC_KEY_BYTES, MLKEM768_SECRET_KEY_BYTES,
                MLKEM768_CIPHERTEXT_BYTES)
YWK_ML_KEM_INIT(1024, kOIDMLKEM1024, "MLKEM1024 ", MLKEM1024_PUBLIC_KEY_BYTES, MLKEM1024_SECRET_KEY_BYTES,
                MLKEM1024_CIPHERTEXT_BYTES)
#undef YWK_ML_KEM_INIT

#define YWK_KYBER_R3(n, name, pk, sk, ct)           \
  const KEM_DESCRIPTOR legacy_kem_kyber##n##_r3 = { \
      NID_KYBER##n##_R3, kOIDKyberR3, sizeof(kOIDKyberR3), name, pk, sk, ct, 32, 64, 32, &kem_kyber##n##r3_method};

YWK_KYBER_R3(512, "Kyber512 Round-3", 800, 1632, 768)
YWK_KYBER_R3(768, "Kyber768 Round-3", 1184, 2400, 1088)
YWK_KYBER_R3(1024, "Kyber1024 Round-3", 1568, 3168, 1568)
#undef YWK_KYBER_R3

void release_buffers(KEM_KEY* key) {
  // Leaves all three fields null, so the key can be initialised again without freeing an old
  // buffer twice.
  key->kem = nullptr;
  OPENSSL_free(key->public_key);
  OPENSSL_free(key->secret_key);
  key->public_key = nullptr;
  key->secret_key = nullptr;
}

}  // namespace

const KEM_DESCRIPTOR* get_legacy_kem_kyber512_r3(void) {
  return &legacy_kem_kyber512_r3;
}
const KEM_DESCRIPTOR* get_legacy_kem_kyber768_r3(void) {
  return &legacy_kem_kyber768_r3;
}
const KEM_DESCRIPTOR* get_legacy_kem_kyber1024_r3(void) {
  return &legacy_kem_kyber1024_r3;
}

// The descriptors have static lifetime, so callers may keep the pointer and must not free it.
const KEM_DESCRIPTOR* KEM_find_kem_by_nid(int nid) {
  switch (nid) {
    case NID_KYBER512_R3: return get_legacy_kem_kyber512_r3();
    case NID_KYBER768_R3: return get_legacy_kem_kyber768_r3();
    case NID_KYBER1024_R3: return get_legacy_kem_kyber1024_r3();
    case NID_MLKEM512: return KEM_ml_kem_512();
    case NID_MLKEM768: return KEM_ml_kem_768();
    case NID_MLKEM1024: return KEM_ml_kem_1024();
    default: return nullptr;
  }
}

// ctx must be a KEM context, because data is read as KEM_PKEY_CTX. A refused call leaves an
// earlier choice of set in place.
int EVP_PKEY_CTX_kem_set_params(EVP_PKEY_CTX* ctx, int nid) {
  if (ctx == nullptr || ctx->data == nullptr) {
    OPENSSL_PUT_ERROR(EVP, ERR_R_NULL_ARGUMENT);
    return 0;
  }
  // A context that holds a key takes its parameter set from the key.
  if (ctx->pkey != nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_MISMATCH);
    return 0;
  }
  const KEM_DESCRIPTOR* kem = KEM_find_kem_by_nid(nid);
  if (kem == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_UNSUPPORTED_ALGORITHM);
    return 0;
  }
  static_cast<KEM_PKEY_CTX*>(ctx->data)->kem = kem;
  return 1;
}

// The zeroing matters: KEM_KEY_init frees the old buffer pointers, and KEM_KEY_set_raw_public_key
// tests for a null one.
KEM_KEY* KEM_KEY_new(void) {
  return static_cast<KEM_KEY*>(OPENSSL_zalloc(sizeof(KEM_KEY)));
}

// Allocates both buffers at the descriptor's sizes but leaves their bytes unset, so the caller
// must fill them. Earlier buffers are freed first, which invalidates pointers to them. If either
// allocation fails, the key goes back to empty but is still the caller's to free.
int KEM_KEY_init(KEM_KEY* key, const KEM_DESCRIPTOR* kem) {
  if (key == nullptr || kem == nullptr) return 0;
  release_buffers(key);
  key->kem = kem;
  key->public_key = static_cast<uint8_t*>(OPENSSL_malloc(kem->public_key_len));
  key->secret_key = static_cast<uint8_t*>(OPENSSL_malloc(kem->secret_key_len));
  if (key->public_key == nullptr || key->secret_key == nullptr) {
    release_buffers(key);
    return 0;
  }
  return 1;
}

void KEM_KEY_free(KEM_KEY* key) {
  if (key == nullptr) return;
  release_buffers(key);
  OPENSSL_free(key);
}

const KEM_DESCRIPTOR* KEM_KEY_get0_kem(const KEM_KEY* key) {
  return key->kem;
}

int KEM_KEY_set_raw_public_key(KEM_KEY* key, const uint8_t* in) {
  // Refused rather than trusted: a second call would leak the first buffer.
  if (key == nullptr || key->kem == nullptr || key->public_key != nullptr || in == nullptr) return 0;
  // No length is passed, so in must hold public_key_len readable bytes. On failure the descriptor
  // stays bound.
  key->public_key = static_cast<uint8_t*>(OPENSSL_memdup(in, key->kem->public_key_len));
  return key->public_key != nullptr;
}

// The resulting key has a null secret_key. The bytes of in are copied, so the caller keeps its
// buffer, and the returned EVP_PKEY is the caller's to free.
EVP_PKEY* EVP_PKEY_kem_new_raw_public_key(int nid, const uint8_t* in, size_t len) {
  if (in == nullptr) {
    OPENSSL_PUT_ERROR(EVP, ERR_R_NULL_ARGUMENT);
    return nullptr;
  }
  EVP_PKEY* pkey = EVP_PKEY_new();
  if (pkey == nullptr) return nullptr;
  const KEM_DESCRIPTOR* kem = KEM_find_kem_by_nid(nid);
  if (kem == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_UNSUPPORTED_ALGORITHM);
    EVP_PKEY_free(pkey);
    return nullptr;
  }
  evp_pkey_set_method(pkey, &kem_asn1_meth);
  KEM_KEY* key = KEM_KEY_new();
  if (key == nullptr) {
    EVP_PKEY_free(pkey);
    return nullptr;
  }
  // Bound directly because KEM_KEY_init would allocate public_key, and KEM_KEY_set_raw_public_key
  // would then refuse the key.
  key->kem = kem;
  // Attached before the length check, since the later failure paths free only pkey.
  pkey->key = key;
  // The match must be exact, as the copy reads public_key_len bytes whatever len says:
  // NID_KYBER512_R3 takes 800 and refuses 799.
  if (len != kem->public_key_len) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_BUFFER_SIZE);
    EVP_PKEY_free(pkey);
    return nullptr;
  }
  if (!KEM_KEY_set_raw_public_key(key, in)) {
    EVP_PKEY_free(pkey);
    return nullptr;
  }
  return pkey;
}
