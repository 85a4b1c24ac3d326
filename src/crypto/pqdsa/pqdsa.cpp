// ML-DSA descriptors and keys.
#include "crypto/pqdsa/pqdsa.h"

#include "crypto/err/err.h"
#include "crypto/evp/methods.h"
#include "crypto/mem/mem.h"
#include "crypto/mldsa/mldsa.h"
#include "crypto/thread/thread.h"

#include <string.h>

namespace {

// Builds one static descriptor per ML-DSA parameter set on first use and manages the keys that
// point at them. A lookup by NID runs the matching once-initialiser and returns an address in
// static storage, which a key borrows and does not free. The descriptor supplies the buffer
// lengths and, through its method table, the key generation and public-key recovery that the raw
// setters call, so a key must have its descriptor before a setter runs. The setters build new
// buffers aside and swap them in after success, so a failed import leaves the key's old contents
// in place.
struct Storage {
  PQDSA descriptor;
  PQDSA_METHOD_TABLE method;
  CRYPTO_once_t descriptor_once;
  CRYPTO_once_t method_once;
};

// Descriptor and table are empty until the first lookup, so reach them through the sig_ml_dsa
// accessors, which run the initialisers.
Storage g_ml_dsa_44 = {{}, {}, CRYPTO_ONCE_INIT, CRYPTO_ONCE_INIT};
Storage g_ml_dsa_65 = {{}, {}, CRYPTO_ONCE_INIT, CRYPTO_ONCE_INIT};
Storage g_ml_dsa_87 = {{}, {}, CRYPTO_ONCE_INIT, CRYPTO_ONCE_INIT};

constexpr uint8_t kOIDMLDSA44[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x03, 0x11};
constexpr uint8_t kOIDMLDSA65[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x03, 0x12};
constexpr uint8_t kOIDMLDSA87[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x03, 0x13};

// Emits a table filler, a descriptor filler and an accessor for each n. The table is filled by
// position, so its entries must keep the member order of PQDSA_METHOD_TABLE. The descriptor filler
// runs under descriptor_once and itself enters method_once; the two are separate because a once
// object cannot be re-entered from its own initialiser. oid_bytes must be an array, as sizeof on a
// pointer would give the pointer's size.
#define YWK_ML_DSA_DESCRIPTOR(n, oid_bytes, pk, sk, sig)                                                          \
  void sig_ml_dsa_##n##_method_init() {                                                                           \
    g_ml_dsa_##n.method = {ml_dsa_##n##_keypair,        ml_dsa_##n##_keypair_internal, ml_dsa_##n##_sign,         \
                           ml_dsa_extmu_##n##_sign,     ml_dsa_##n##_verify,           ml_dsa_extmu_##n##_verify, \
                           ml_dsa_##n##_pack_pk_from_sk};                                                         \
  }                                                                                                               \
  void sig_ml_dsa_##n##_init() {                                                                                  \
    PQDSA& d = g_ml_dsa_##n.descriptor;                                                                           \
    d.nid = NID_MLDSA##n;                                                                                         \
    d.oid = oid_bytes;                                                                                            \
    d.oid_len = sizeof(oid_bytes);                                                                                \
    d.comment = "MLDSA" #n;                                                                                       \
    d.public_key_len = pk;                                                                                        \
    d.private_key_len = sk;                                                                                       \
    d.signature_len = sig;                                                                                        \
    d.keygen_seed_len = ML_DSA_SEED_BYTES;                                                                        \
    d.sign_seed_len = ML_DSA_SEED_BYTES;                                                                          \
    CRYPTO_once(&g_ml_dsa_##n.method_once, sig_ml_dsa_##n##_method_init);                                         \
    d.method = &g_ml_dsa_##n.method;                                                                              \
  }                                                                                                               \
  const PQDSA* sig_ml_dsa_##n() {                                                                                 \
    CRYPTO_once(&g_ml_dsa_##n.descriptor_once, sig_ml_dsa_##n##_init);                                            \
    return &g_ml_dsa_##n.descriptor;                                                                              \
  }

// The numbers are public key, private key and signature lengths in bytes. For 44, an import must
// bring exactly 1312 bytes as a public key or 2560 as a private key.
YWK_ML_DSA_DESCRIPTOR(44, kOIDMLDSA44, 1312, 2560, 2420)
YWK_ML_DSA_DESCRIPTOR(65, kOIDMLDSA65, 1952, 4032, 3309)
YWK_ML_DSA_DESCRIPTOR(87, kOIDMLDSA87, 2592, 4896, 4627)
#undef YWK_ML_DSA_DESCRIPTOR

void release_buffers(PQDSA_KEY* key) {
  // Members may be null here, for instance after a partly failed allocation, so OPENSSL_free has
  // to accept null.
  OPENSSL_free(key->public_key);
  OPENSSL_free(key->private_key);
  OPENSSL_free(key->seed);
  // Nulling the pointers lets a key be released again later, as PQDSA_KEY_free does after a failed
  // PQDSA_KEY_init, without freeing a buffer twice.
  key->public_key = key->private_key = key->seed = nullptr;
}

}  // namespace

// The zeroed object has neither descriptor nor buffers, so release_buffers can run on it before
// anything is imported. Returns null when the allocation fails.
PQDSA_KEY* PQDSA_KEY_new(void) {
  return static_cast<PQDSA_KEY*>(OPENSSL_zalloc(sizeof(PQDSA_KEY)));
}

// Binds the descriptor and allocates all three buffers at its lengths without filling them,
// dropping what the key held before. A null argument returns 0 with the key untouched; a failed
// allocation returns 0 with descriptor and buffers null.
int PQDSA_KEY_init(PQDSA_KEY* key, const PQDSA* pqdsa) {
  if (key == nullptr || pqdsa == nullptr) return 0;
  release_buffers(key);
  key->pqdsa = pqdsa;
  key->public_key = static_cast<uint8_t*>(OPENSSL_malloc(pqdsa->public_key_len));
  key->private_key = static_cast<uint8_t*>(OPENSSL_malloc(pqdsa->private_key_len));
  key->seed = static_cast<uint8_t*>(OPENSSL_malloc(pqdsa->keygen_seed_len));
  if (key->public_key == nullptr || key->private_key == nullptr || key->seed == nullptr) {
    key->pqdsa = nullptr;
    release_buffers(key);
    return 0;
  }
  return 1;
}

// Accepts null. The descriptor pointer is dropped, not freed, because it refers to static storage.
void PQDSA_KEY_free(PQDSA_KEY* key) {
  if (key == nullptr) return;
  key->pqdsa = nullptr;
  release_buffers(key);
  OPENSSL_free(key);
}

const PQDSA* PQDSA_KEY_get0_dsa(const PQDSA_KEY* key) {
  return key->pqdsa;
}

// Copies the bytes, so the caller keeps its own buffer, and does not advance in. The private key
// and seed members are left as they are.
int PQDSA_KEY_set_raw_public_key(PQDSA_KEY* key, CBS* in) {
  if (CBS_len(in) != key->pqdsa->public_key_len) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_BUFFER_SIZE);
    return 0;
  }
  // Duplicating before freeing keeps the old public key if the copy fails.
  uint8_t* copy = static_cast<uint8_t*>(OPENSSL_memdup(CBS_data(in), CBS_len(in)));
  if (copy == nullptr) return 0;
  OPENSSL_free(key->public_key);
  key->public_key = copy;
  return 1;
}

// Expands the seed into a key pair and keeps the seed beside it, so all three buffers are present
// afterwards.
int PQDSA_KEY_set_raw_keypair_from_seed(PQDSA_KEY* key, CBS* in) {
  const PQDSA* d = key->pqdsa;
  if (CBS_len(in) != d->keygen_seed_len) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_BUFFER_SIZE);
    return 0;
  }
  // fresh lives on the stack but owns three heap buffers, so each early return must release them.
  PQDSA_KEY fresh{d, static_cast<uint8_t*>(OPENSSL_malloc(d->public_key_len)),
                  static_cast<uint8_t*>(OPENSSL_malloc(d->private_key_len)),
                  static_cast<uint8_t*>(OPENSSL_malloc(d->keygen_seed_len))};
  if (fresh.public_key == nullptr || fresh.private_key == nullptr || fresh.seed == nullptr) {
    release_buffers(&fresh);
    return 0;
  }
  if (!d->method->keygen_internal(fresh.public_key, fresh.private_key, CBS_data(in))) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    release_buffers(&fresh);
    return 0;
  }
  // Copied before the old buffers go, so a CBS that points into key's own seed is still read in
  // time.
  memcpy(fresh.seed, CBS_data(in), d->keygen_seed_len);
  release_buffers(key);
  // Ownership passes by pointer copy; releasing fresh after this would leave key with freed
  // memory.
  key->public_key = fresh.public_key;
  key->private_key = fresh.private_key;
  key->seed = fresh.seed;
  return 1;
}

// Stores an expanded private key with the public key derived from it. The seed cannot be recovered
// from this form, so key->seed ends up null.
int PQDSA_KEY_set_raw_private_key(PQDSA_KEY* key, CBS* in) {
  const PQDSA* d = key->pqdsa;
  if (CBS_len(in) != d->private_key_len) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_BUFFER_SIZE);
    return 0;
  }
  uint8_t* sk = static_cast<uint8_t*>(OPENSSL_memdup(CBS_data(in), CBS_len(in)));
  uint8_t* pk = static_cast<uint8_t*>(OPENSSL_malloc(d->public_key_len));
  if (sk == nullptr || pk == nullptr) {
    OPENSSL_free(sk);
    OPENSSL_free(pk);
    return 0;
  }
  // The public key is recomputed, and must hash to the tr inside the key.
  if (!d->method->pack_pk_from_sk(pk, sk)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    OPENSSL_free(sk);
    OPENSSL_free(pk);
    return 0;
  }
  release_buffers(key);
  key->private_key = sk;
  key->public_key = pk;
  return 1;
}

// An unknown NID gives null without queuing an error; reporting is left to the caller.
const PQDSA* PQDSA_find_dsa_by_nid(int nid) {
  switch (nid) {
    case NID_MLDSA44: return sig_ml_dsa_44();
    case NID_MLDSA65: return sig_ml_dsa_65();
    case NID_MLDSA87: return sig_ml_dsa_87();
    default: return nullptr;
  }
}

// Attaches a key with a descriptor but no buffers, unlike PQDSA_KEY_init; a raw setter can fill it
// afterwards. Both failure returns come before pkey is changed.
int EVP_PKEY_pqdsa_set_params(EVP_PKEY* pkey, int nid) {
  const PQDSA* d = PQDSA_find_dsa_by_nid(nid);
  if (d == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_UNSUPPORTED_ALGORITHM);
    return 0;
  }
  PQDSA_KEY* key = PQDSA_KEY_new();
  if (key == nullptr) return 0;
  key->pqdsa = d;
  evp_pkey_set_method(pkey, &pqdsa_asn1_meth);
  pkey->key = key;
  return 1;
}
