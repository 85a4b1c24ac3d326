// AES-GCM AEADs: the general AES-128/256-GCM and the TLS 1.2 and TLS 1.3
// variants, which refuse to seal with a nonce that is not above every earlier
// one. Each seal and open runs one GCM message on a context on its stack,
// which is wiped afterwards (it holds the GHASH table and keystream).
#include "crypto/aead/aead.h"
#include "crypto/aes/aes.h"
#include "crypto/err/err.h"
#include "crypto/mem/mem.h"
#include "crypto/modes/gcm.h"
#include "crypto/thread/thread.h"

#include <string.h>

namespace {

// Fills six constant method records and implements the methods behind them. Initialisation expands
// the key into the context's inline state; each seal or open then copies the GCM key into a fresh
// message context, sets the nonce, absorbs the associated data, processes the text and produces or
// compares the tag. The variants share opening and differ in sealing: the TLS ones check and
// advance a nonce counter in the state before they hand over to the common seal. Their state
// structs begin with this one, so code that needs only the key can read any variant's state.
struct aead_aes_gcm_ctx {
  AES_KEY ks;
  GCM128_KEY gcm_key;
  aes_ctr32_f ctr;
};

// gcm_ctx must stay the first member, because the shared open method reads the state area as a
// plain aead_aes_gcm_ctx. min_next_nonce is the lowest counter value the next seal will accept.
struct aead_aes_gcm_tls12_ctx {
  aead_aes_gcm_ctx gcm_ctx;
  uint64_t min_next_nonce;
};

// mask is XORed into the last 8 nonce bytes to give the counter that is compared with
// min_next_nonce. It has no meaning while first is still 1. As in the TLS 1.2 state, gcm_ctx has
// to come first.
struct aead_aes_gcm_tls13_ctx {
  aead_aes_gcm_ctx gcm_ctx;
  uint64_t min_next_nonce;
  uint64_t mask;
  uint8_t first;
};

// The counters of both TLS states follow directly at offset 544.
static_assert(sizeof(aead_aes_gcm_ctx) == 544, "aead_aes_gcm_ctx layout");
// 544 bytes of key state and two 8-byte integers put first at 544 + 16 = 560.
static_assert(__builtin_offsetof(aead_aes_gcm_tls13_ctx, first) == 560, "aead_aes_gcm_tls13_ctx layout");
// This is the largest of the three states: 561 bytes, padded to 568 at 8-byte alignment, which
// fills the state area exactly. Another 8-byte field would require a larger EVP_AEAD_STATE_SIZE.
static_assert(sizeof(aead_aes_gcm_tls13_ctx) <= EVP_AEAD_STATE_SIZE && alignof(aead_aes_gcm_tls13_ctx) <= 8,
              "TLS 1.3 AES-GCM state fits the context");

// Views the context's inline bytes as T and drops const. Sealing with a TLS variant therefore
// writes to a context passed as const, so two seals on one such context must not run at the same
// time.
template <typename T>
T* state(const EVP_AEAD_CTX* ctx) {
  return reinterpret_cast<T*>(const_cast<uint8_t*>(ctx->state.opaque));
}

// Reads through memcpy because p may be unaligned, then swaps the bytes of the little-endian load:
// 00 00 00 00 00 00 01 02 becomes 258.
inline uint64_t load_be64(const uint8_t* p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

// Common key setup for the three init methods. The tag length goes out through a pointer because
// it lives in the EVP_AEAD_CTX, outside the state area.
int init_common(aead_aes_gcm_ctx* gcm_ctx, uint8_t* out_tag_len, const uint8_t* key, size_t key_len, size_t tag_len) {
  const size_t bits = key_len * 8;
  if (bits != 128 && bits != 192 && bits != 256) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_BAD_KEY_LENGTH);
    return 0;
  }
  // The default has to be resolved before it is stored: later code uses ctx->tag_len as the real
  // length, and the front end's open asserts that it is not 0.
  if (tag_len == EVP_AEAD_DEFAULT_TAG_LENGTH) tag_len = 16;
  // The limit of 16 also guarantees that the length fits the uint8_t it is stored in and the
  // 16-byte tag buffer used when opening.
  if (tag_len > 16) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_TAG_TOO_LARGE);
    return 0;
  }
  // The returned function may be null. Encryption and decryption test for that and use the GCM
  // routines that take no counter function.
  gcm_ctx->ctr = aes_ctr_set_key(&gcm_ctx->ks, &gcm_ctx->gcm_key, nullptr, key, key_len);
  *out_tag_len = static_cast<uint8_t>(tag_len);
  return 1;
}

int aead_aes_gcm_init(EVP_AEAD_CTX* ctx, const uint8_t* key, size_t key_len, size_t tag_len) {
  return init_common(state<aead_aes_gcm_ctx>(ctx), &ctx->tag_len, key, key_len, tag_len);
}

int aead_aes_gcm_tls12_init(EVP_AEAD_CTX* ctx, const uint8_t* key, size_t key_len, size_t tag_len) {
  auto* s = state<aead_aes_gcm_tls12_ctx>(ctx);
  // Starting at 0 lets the first seal use any counter except UINT64_MAX.
  s->min_next_nonce = 0;
  return init_common(&s->gcm_ctx, &ctx->tag_len, key, key_len, tag_len);
}

int aead_aes_gcm_tls13_init(EVP_AEAD_CTX* ctx, const uint8_t* key, size_t key_len, size_t tag_len) {
  auto* s = state<aead_aes_gcm_tls13_ctx>(ctx);
  // Makes the first seal choose the mask, so none is needed at initialisation.
  s->first = 1;
  s->min_next_nonce = 0;
  return init_common(&s->gcm_ctx, &ctx->tag_len, key, key_len, tag_len);
}

// The state holds no separately allocated memory, and EVP_AEAD_CTX_cleanup wipes the area itself
// after this call.
void aead_aes_gcm_cleanup(EVP_AEAD_CTX*) {}

// Starts a GCM message on a stack context; the caller wipes it.
void start_message(GCM128_CONTEXT* gcm, const aead_aes_gcm_ctx* gcm_ctx, const uint8_t* nonce, size_t nonce_len) {
  memset(gcm, 0, sizeof(*gcm));
  // Works on a copy of the GCM key, so the running hash and counters of one message never touch
  // the keyed context, which can serve many messages.
  memcpy(&gcm->gcm_key, &gcm_ctx->gcm_key, sizeof(gcm->gcm_key));
  CRYPTO_gcm128_setiv(gcm, &gcm_ctx->ks, nonce, nonce_len);
}

// Successive calls continue one GCM message, which is how the extra input follows on from the main
// text. A return of 0 means the GCM routine refused the data.
int encrypt(GCM128_CONTEXT* gcm, const aead_aes_gcm_ctx* gcm_ctx, const uint8_t* in, uint8_t* out, size_t len) {
  return gcm_ctx->ctr != nullptr ? CRYPTO_gcm128_encrypt_ctr32(gcm, &gcm_ctx->ks, in, out, len, gcm_ctx->ctr)
                                 : CRYPTO_gcm128_encrypt(gcm, &gcm_ctx->ks, in, out, len);
}

int seal_common(const aead_aes_gcm_ctx* gcm_ctx, uint8_t* out, uint8_t* out_tag, size_t* out_tag_len,
                size_t max_out_tag_len, const uint8_t* nonce, size_t nonce_len, const uint8_t* in, size_t in_len,
                const uint8_t* extra_in, size_t extra_in_len, const uint8_t* ad, size_t ad_len, size_t tag_len) {
  // Tests for wraparound first, since a wrapped sum would be small and pass the capacity check
  // below.
  if (extra_in_len + tag_len < tag_len) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_TOO_LARGE);
    return 0;
  }
  // out_tag receives the encrypted extra input and then the tag: 1 extra byte with a 16-byte tag
  // needs 17 bytes of room.
  if (extra_in_len + tag_len > max_out_tag_len) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_BUFFER_TOO_SMALL);
    return 0;
  }
  // The general variant accepts other nonce lengths than 12, but not an empty nonce.
  if (nonce_len == 0) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_INVALID_NONCE_SIZE);
    return 0;
  }
  GCM128_CONTEXT gcm;
  start_message(&gcm, gcm_ctx, nonce, nonce_len);
  // GCM requires all associated data before the text. The extra input is encrypted last, so its
  // ciphertext continues that of in and is covered by the same tag. Empty associated data and
  // extra input are skipped.
  int ok = (ad_len == 0 || CRYPTO_gcm128_aad(&gcm, ad, ad_len)) && encrypt(&gcm, gcm_ctx, in, out, in_len) &&
           (extra_in_len == 0 || encrypt(&gcm, gcm_ctx, extra_in, out_tag, extra_in_len));
  if (ok) {
    // The tag can only be taken once all text is processed; it goes after the extra ciphertext.
    CRYPTO_gcm128_tag(&gcm, out_tag + extra_in_len, tag_len);
    *out_tag_len = extra_in_len + tag_len;
  }
  // Runs on failure too, as every path after start_message passes through here.
  OPENSSL_cleanse(&gcm, sizeof(gcm));
  return ok;
}

int aead_aes_gcm_seal_scatter(const EVP_AEAD_CTX* ctx, uint8_t* out, uint8_t* out_tag, size_t* out_tag_len,
                              size_t max_out_tag_len, const uint8_t* nonce, size_t nonce_len, const uint8_t* in,
                              size_t in_len, const uint8_t* extra_in, size_t extra_in_len, const uint8_t* ad,
                              size_t ad_len) {
  return seal_common(state<aead_aes_gcm_ctx>(ctx), out, out_tag, out_tag_len, max_out_tag_len, nonce, nonce_len, in,
                     in_len, extra_in, extra_in_len, ad, ad_len, ctx->tag_len);
}

int aead_aes_gcm_tls12_seal_scatter(const EVP_AEAD_CTX* ctx, uint8_t* out, uint8_t* out_tag, size_t* out_tag_len,
                                    size_t max_out_tag_len, const uint8_t* nonce, size_t nonce_len, const uint8_t* in,
                                    size_t in_len, const uint8_t* extra_in, size_t extra_in_len, const uint8_t* ad,
                                    size_t ad_len) {
  auto* s = state<aead_aes_gcm_tls12_ctx>(ctx);
  // The counter is read from bytes 4 to 11, so the nonce has to be exactly 12 bytes long.
  if (nonce_len != 12) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_UNSUPPORTED_NONCE_SIZE);
    return 0;
  }
  // The first 4 nonce bytes take no part in the order check.
  const uint64_t n = load_be64(nonce + 4);
  // After sealing with counter 5 the minimum is 6: another 5 is refused, while 9 is accepted and
  // raises it to 10. UINT64_MAX is refused because n + 1 would wrap to 0 and let old nonces in
  // again.
  if (n == UINT64_MAX || n < s->min_next_nonce) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_INVALID_NONCE);
    return 0;
  }
  // Advanced before encrypting, so a nonce is spent even when seal_common then fails, for example
  // on a short tag buffer.
  s->min_next_nonce = n + 1;
  return seal_common(&s->gcm_ctx, out, out_tag, out_tag_len, max_out_tag_len, nonce, nonce_len, in, in_len, extra_in,
                     extra_in_len, ad, ad_len, ctx->tag_len);
}

int aead_aes_gcm_tls13_seal_scatter(const EVP_AEAD_CTX* ctx, uint8_t* out, uint8_t* out_tag, size_t* out_tag_len,
                                    size_t max_out_tag_len, const uint8_t* nonce, size_t nonce_len, const uint8_t* in,
                                    size_t in_len, const uint8_t* extra_in, size_t extra_in_len, const uint8_t* ad,
                                    size_t ad_len) {
  auto* s = state<aead_aes_gcm_tls13_ctx>(ctx);
  if (nonce_len != 12) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_UNSUPPORTED_NONCE_SIZE);
    return 0;
  }
  uint64_t n = load_be64(nonce + 4);
  if (s->first) {
    // The first sealed nonce fixes the mask: with the TLS 1.3 construction,
    // n is then each record's sequence number.
    s->first = 0;
    // With n set to 0, the first record leaves min_next_nonce at 1 on a newly initialised context.
    s->mask = n;
    n = 0;
  } else {
    // If the first nonce ended in a5 (hex), one that ends in a4 and is otherwise equal gives a4 ^
    // a5 = 1, the next value in order.
    n ^= s->mask;
    // The first seal needs no such test, because its n is 0 and the increment cannot wrap.
    if (n == UINT64_MAX) {
      OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_INVALID_NONCE);
      return 0;
    }
  }
  if (n < s->min_next_nonce) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_INVALID_NONCE);
    return 0;
  }
  // As with TLS 1.2, the value counts as used whether or not the encryption succeeds.
  s->min_next_nonce = n + 1;
  return seal_common(&s->gcm_ctx, out, out_tag, out_tag_len, max_out_tag_len, nonce, nonce_len, in, in_len, extra_in,
                     extra_in_len, ad, ad_len, ctx->tag_len);
}

// Serves all three variants. It reads only the leading key state and checks no nonce order, so
// opening neither consults nor advances the sealing counters.
int aead_aes_gcm_open_gather(const EVP_AEAD_CTX* ctx, uint8_t* out, const uint8_t* nonce, size_t nonce_len,
                             const uint8_t* in, size_t in_len, const uint8_t* in_tag, size_t in_tag_len,
                             const uint8_t* ad, size_t ad_len) {
  const auto* gcm_ctx = state<aead_aes_gcm_ctx>(ctx);
  const size_t tag_len = ctx->tag_len;
  if (nonce_len == 0) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_INVALID_NONCE_SIZE);
    return 0;
  }
  // The tag must have exactly the length chosen at initialisation; a shorter prefix is refused
  // before any decryption.
  if (in_tag_len != tag_len) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_BAD_DECRYPT);
    return 0;
  }
  GCM128_CONTEXT gcm;
  start_message(&gcm, gcm_ctx, nonce, nonce_len);
  // Plaintext reaches out before the tag has been compared. This method does not clear it on a
  // mismatch; EVP_AEAD_CTX_open_gather does so when it sees the 0 returned here.
  int ok = CRYPTO_gcm128_aad(&gcm, ad, ad_len) &&
           (gcm_ctx->ctr != nullptr ? CRYPTO_gcm128_decrypt_ctr32(&gcm, &gcm_ctx->ks, in, out, in_len, gcm_ctx->ctr)
                                    : CRYPTO_gcm128_decrypt(&gcm, &gcm_ctx->ks, in, out, in_len));
  if (ok) {
    uint8_t tag[16];
    CRYPTO_gcm128_tag(&gcm, tag, tag_len);
    // CRYPTO_memcmp takes the same time wherever the first difference lies, so timing does not
    // show how much of a tag was right.
    if (CRYPTO_memcmp(tag, in_tag, tag_len) != 0) {
      OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_BAD_DECRYPT);
      ok = 0;
    }
    OPENSSL_cleanse(tag, sizeof(tag));
  }
  OPENSSL_cleanse(&gcm, sizeof(gcm));
  return ok;
}

// Writes a DER SEQUENCE of the version 1, min_next_nonce, mask and first, in that order; the
// reader below depends on it. The key is not included, so the receiving context must already be
// initialised with it.
int aead_aes_gcm_tls13_serialize_state(const EVP_AEAD_CTX* ctx, CBB* cbb) {
  const auto* s = state<aead_aes_gcm_tls13_ctx>(ctx);
  CBB seq;
  if (!CBB_add_asn1(cbb, &seq, CBS_ASN1_SEQUENCE) || !CBB_add_asn1_uint64(&seq, 1)) {
    OPENSSL_PUT_ERROR(CIPHER, ERR_R_ALLOC_FAILURE);
    return 0;
  }
  if (!CBB_add_asn1_uint64(&seq, s->min_next_nonce)) {
    OPENSSL_PUT_ERROR(CIPHER, ERR_R_ALLOC_FAILURE);
    return 0;
  }
  if (!CBB_add_asn1_uint64(&seq, s->mask)) {
    OPENSSL_PUT_ERROR(CIPHER, ERR_R_ALLOC_FAILURE);
    return 0;
  }
  if (!CBB_add_asn1_bool(&seq, s->first)) {
    OPENSSL_PUT_ERROR(CIPHER, ERR_R_ALLOC_FAILURE);
    return 0;
  }
  // Flushing the parent closes seq and fills in its length; until then the encoding is incomplete.
  return CBB_flush(cbb);
}

// Restores the nonce state into a context that has already been keyed. cbs moves past the whole
// SEQUENCE, so a caller can go on reading what follows it.
int aead_aes_gcm_tls13_deserialize_state(const EVP_AEAD_CTX* ctx, CBS* cbs) {
  auto* s = state<aead_aes_gcm_tls13_ctx>(ctx);
  CBS seq;
  uint64_t version;
  int first;
  if (!CBS_get_asn1(cbs, &seq, CBS_ASN1_SEQUENCE)) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_SERIALIZATION_INVALID_EVP_AEAD_CTX);
    return 0;
  }
  // Only version 1 is accepted, and it is checked before any field of the context is changed.
  if (!CBS_get_asn1_uint64(&seq, &version) || version != 1) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_SERIALIZATION_INVALID_EVP_AEAD_CTX);
    return 0;
  }
  if (!CBS_get_asn1_uint64(&seq, &s->min_next_nonce)) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_SERIALIZATION_INVALID_EVP_AEAD_CTX);
    return 0;
  }
  if (!CBS_get_asn1_uint64(&seq, &s->mask)) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_SERIALIZATION_INVALID_EVP_AEAD_CTX);
    return 0;
  }
  if (!CBS_get_asn1_bool(&seq, &first)) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_SERIALIZATION_INVALID_EVP_AEAD_CTX);
    return 0;
  }
  // The parser writes an int, hence the local variable; the state keeps the flag in a single byte.
  s->first = static_cast<uint8_t>(first);
  return 1;
}

// Selects the init and seal methods, and for TLS 1.3 the state serialisation as well.
enum class Variant { kGeneral, kTls12, kTls13 };

void fill(EVP_AEAD* out, uint8_t key_len, uint16_t id, Variant variant) {
  // The methods not set below stay null, and the front end relies on that: a null open sends
  // EVP_AEAD_CTX_open through open_gather, and a null init_with_direction is never reached because
  // init is set.
  memset(out, 0, sizeof(*out));
  out->key_len = key_len;
  out->nonce_len = 12;
  // Equals the longest tag. Extra input is not counted and needs its own room in the tag buffer.
  out->overhead = 16;
  out->max_tag_len = 16;
  out->aead_id = id;
  out->supports_extra_in = 1;
  out->cleanup = aead_aes_gcm_cleanup;
  out->open_gather = aead_aes_gcm_open_gather;
  switch (variant) {
    case Variant::kGeneral:
      out->init = aead_aes_gcm_init;
      out->seal_scatter = aead_aes_gcm_seal_scatter;
      break;
    case Variant::kTls12:
      out->init = aead_aes_gcm_tls12_init;
      out->seal_scatter = aead_aes_gcm_tls12_seal_scatter;
      break;
    case Variant::kTls13:
      out->init = aead_aes_gcm_tls13_init;
      out->seal_scatter = aead_aes_gcm_tls13_seal_scatter;
      out->serialize_state = aead_aes_gcm_tls13_serialize_state;
      out->deserialize_state = aead_aes_gcm_tls13_deserialize_state;
      break;
  }
}

// Makes a zero-initialised record, its once flag and the function that fills it, with names
// derived from the getter's. key_len is in bytes.
#define DEFINE_AEAD(getter, key_len, id, variant)     \
  EVP_AEAD g_##getter;                                \
  CRYPTO_once_t g_##getter##_once = CRYPTO_ONCE_INIT; \
  void getter##_init() {                              \
    fill(&g_##getter, key_len, id, variant);          \
  }

DEFINE_AEAD(EVP_aead_aes_128_gcm, 16, 16, Variant::kGeneral)
DEFINE_AEAD(EVP_aead_aes_256_gcm, 32, 18, Variant::kGeneral)
DEFINE_AEAD(EVP_aead_aes_128_gcm_tls12, 16, 21, Variant::kTls12)
DEFINE_AEAD(EVP_aead_aes_256_gcm_tls12, 32, 22, Variant::kTls12)
DEFINE_AEAD(EVP_aead_aes_128_gcm_tls13, 16, 23, Variant::kTls13)
DEFINE_AEAD(EVP_aead_aes_256_gcm_tls13, 32, 24, Variant::kTls13)

}  // namespace

// Fills the record on the first call. CRYPTO_once makes concurrent first callers wait until it is
// complete, and later calls return the same static address, which the caller must not free.
#define DEFINE_GETTER(getter)                       \
  const EVP_AEAD* getter(void) {                    \
    CRYPTO_once(&g_##getter##_once, getter##_init); \
    return &g_##getter;                             \
  }

// Each name must match a DEFINE_AEAD line above, because the macro pastes it into the names of the
// record, flag and fill function.
DEFINE_GETTER(EVP_aead_aes_128_gcm)
DEFINE_GETTER(EVP_aead_aes_256_gcm)
DEFINE_GETTER(EVP_aead_aes_128_gcm_tls12)
DEFINE_GETTER(EVP_aead_aes_256_gcm_tls12)
DEFINE_GETTER(EVP_aead_aes_128_gcm_tls13)
DEFINE_GETTER(EVP_aead_aes_256_gcm_tls13)
