// The DH entries of the key framework: key and parameter generation,
// derivation with its controls, and the SubjectPublicKeyInfo encoding table.
#include "crypto/bn/internal.h"
#include "crypto/dh/dh.h"
#include "crypto/err/err.h"
#include "crypto/evp/methods.h"
#include "crypto/mem/mem.h"

#include <limits.h>
#include <string.h>

namespace {

// Diffie-Hellman behind two method tables: one serves context operations (parameter and key
// generation, derivation, controls), the other serves the key objects themselves (encoding,
// comparison, copying, sizes). The settings record lives in ctx->data from pkey_dh_init to
// pkey_dh_cleanup; controls write it, and parameter generation and derivation read it. The public
// setters at the end send a control command that pkey_dh_ctrl handles, and pkey_dh_ctrl_str maps
// text names onto those same setters, so range checks sit in one place. In the key functions the
// DH object hangs off the EVP_PKEY's key pointer and belongs to it once assigned.
struct DhPkeyData {
  // Any non-zero value selects DH_compute_key_padded in pkey_dh_derive.
  int pad;
  // Length in bits of the prime to generate; pkey_dh_ctrl refuses values below 256.
  int prime_len;
  // Group generator for new parameters; pkey_dh_ctrl refuses values below 2.
  int generator;
};

int pkey_dh_init(EVP_PKEY_CTX* ctx) {
  DhPkeyData* dctx = static_cast<DhPkeyData*>(OPENSSL_zalloc(sizeof(DhPkeyData)));
  if (dctx == nullptr) return 0;
  // Padded secrets by default: the unpadded length would reveal the secret's
  // leading zero bytes.
  dctx->pad = 1;
  dctx->prime_len = 2048;
  dctx->generator = 2;
  ctx->data = dctx;
  return 1;
}

// Gives dst its own record through pkey_dh_init rather than sharing src's pointer, since each
// context frees its record in pkey_dh_cleanup.
int pkey_dh_copy(EVP_PKEY_CTX* dst, EVP_PKEY_CTX* src) {
  if (!pkey_dh_init(dst)) return 0;
  static_cast<DhPkeyData*>(dst->data)->pad = static_cast<const DhPkeyData*>(src->data)->pad;
  return 1;
}

void pkey_dh_cleanup(EVP_PKEY_CTX* ctx) {
  OPENSSL_free(ctx->data);
  // Cleared so that a second cleanup frees null instead of the old block.
  ctx->data = nullptr;
}

int pkey_dh_keygen(EVP_PKEY_CTX* ctx, EVP_PKEY* pkey) {
  DH* dh = DH_new();
  // Until the assignment succeeds dh belongs to this function, so both failures free it here;
  // DH_free accepts null.
  if (dh == nullptr || !EVP_PKEY_assign_DH(pkey, dh)) {
    DH_free(dh);
    return 0;
  }
  // From here pkey owns dh, so a failed parameter copy returns without freeing it. The parameters
  // must be in place before DH_generate_key, which picks the key within their group.
  if (ctx->pkey != nullptr && !EVP_PKEY_copy_parameters(pkey, ctx->pkey)) return 0;
  return DH_generate_key(dh);
}

int pkey_dh_paramgen(EVP_PKEY_CTX* ctx, EVP_PKEY* pkey) {
  DhPkeyData* dctx = static_cast<DhPkeyData*>(ctx->data);
  // Stays null when the context has no generation callback; both the generator and BN_GENCB_free
  // take null.
  BN_GENCB* cb = nullptr;
  if (ctx->gen_cb != nullptr) {
    cb = BN_GENCB_new();
    if (cb == nullptr) return 0;
    evp_pkey_set_cb_translate(cb, ctx);
  }
  DH* dh = DH_new();
  int ret = 0;
  if (dh != nullptr && DH_generate_parameters_ex(dh, dctx->prime_len, dctx->generator, cb)) {
    // Ownership of dh moves to pkey only on success, hence the free when the assignment fails.
    ret = EVP_PKEY_assign_DH(pkey, dh);
    if (!ret) DH_free(dh);
  } else {
    DH_free(dh);
  }
  BN_GENCB_free(cb);
  return ret;
}

// Follows the usual two-call pattern: with a null out it only reports the needed size, otherwise
// it writes the secret and sets *out_len to its real length. Both keys are checked first, so even
// the size query fails without a peer key.
int pkey_dh_derive(EVP_PKEY_CTX* ctx, uint8_t* out, size_t* out_len) {
  DhPkeyData* dctx = static_cast<DhPkeyData*>(ctx->data);
  if (ctx->pkey == nullptr || ctx->peer_key == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_PEER_KEY);
    return 0;
  }
  DH* our_key = static_cast<DH*>(ctx->pkey->key);
  DH* peer_key = static_cast<DH*>(ctx->peer_key->key);
  if (our_key == nullptr || peer_key == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_PEER_KEY);
    return 0;
  }
  const BIGNUM* pub_key = peer_key->pub_key;
  if (pub_key == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_PEER_KEY);
    return 0;
  }
  if (out == nullptr) {
    *out_len = static_cast<size_t>(DH_size(our_key));
    return 1;
  }
  // The buffer must hold the full prime length even when the unpadded secret could be shorter.
  // With a 2048-bit prime DH_size is 256, so an *out_len of 255 is refused.
  if (*out_len < static_cast<size_t>(DH_size(our_key))) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
    return 0;
  }
  // The padded form fills the whole prime length; the plain form drops leading zero bytes. For a
  // 2048-bit prime and a secret with one leading zero byte, they return 256 and 255. A negative
  // result means failure and must be caught before the cast to size_t.
  const int ret = dctx->pad ? DH_compute_key_padded(out, pub_key, our_key) : DH_compute_key(out, pub_key, our_key);
  if (ret < 0) return 0;
  *out_len = static_cast<size_t>(ret);
  return 1;
}

// Returns 1 when a command is accepted, -2 when its value is out of range and 0 with a queued
// error for an unknown command. A refused value leaves the earlier setting in place.
int pkey_dh_ctrl(EVP_PKEY_CTX* ctx, int type, int p1, void*) {
  DhPkeyData* dctx = static_cast<DhPkeyData*>(ctx->data);
  switch (type) {
    // Accepting the command is all that is needed here, as pkey_dh_derive reads the peer from
    // ctx->peer_key itself.
    case EVP_PKEY_CTRL_PEER_KEY: return 1;
    case EVP_CTRL_DH_PAD: dctx->pad = p1; return 1;
    case EVP_CTRL_DH_PARAMGEN_PRIME_BITS:
      if (p1 < 256) return -2;
      dctx->prime_len = p1;
      return 1;
    case EVP_CTRL_DH_PARAMGEN_GENERATOR:
      if (p1 < 2) return -2;
      dctx->generator = p1;
      return 1;
    default: OPENSSL_PUT_ERROR(EVP, EVP_R_COMMAND_NOT_SUPPORTED); return 0;
  }
}

// Resolves the name to a setter first and parses the value afterwards, so an unknown name yields
// -2 whatever the value is, while a null or unparsable value yields 0 with an error. For example,
// "dh_paramgen_prime_len" with "128" parses, then gets -2 from the range check in pkey_dh_ctrl.
int pkey_dh_ctrl_str(EVP_PKEY_CTX* ctx, const char* type, const char* value) {
  int (*setter)(EVP_PKEY_CTX*, int);
  if (strcmp(type, "dh_paramgen_prime_len") == 0) {
    setter = EVP_PKEY_CTX_set_dh_paramgen_prime_len;
  } else if (strcmp(type, "dh_paramgen_generator") == 0) {
    setter = EVP_PKEY_CTX_set_dh_paramgen_generator;
  } else if (strcmp(type, "dh_pad") == 0) {
    setter = EVP_PKEY_CTX_set_dh_pad;
  } else {
    return -2;
  }
  long v;
  if (value == nullptr || !bn_parse_text_int(value, &v)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_MISMATCH);
    return 0;
  }
  return setter(ctx, static_cast<int>(v));
}

// Encoding table.

constexpr uint8_t kDhOid[9] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x03, 0x01};

// Builds a DH key from the algorithm parameters and the public value, and hands it to out only
// after the value has been checked against the group. Empty parameters or an empty key are decode
// errors.
int dh_pub_decode(EVP_PKEY* out, CBS* oid, CBS* params, CBS* key) {
  (void)oid;
  // Both pointers start as null and are declared ahead of the first goto, so the err label can
  // free them from whichever step failed.
  DH* dh = nullptr;
  BIGNUM* pub_key = nullptr;
  int flags;
  if (out == nullptr || params == nullptr || CBS_len(params) == 0 || key == nullptr || CBS_len(key) == 0) goto err;
  dh = DH_parse_parameters(params);
  if (dh == nullptr) goto err;
  pub_key = BN_new();
  if (pub_key == nullptr || !BN_parse_asn1_unsigned(key, pub_key)) goto err;
  // Two separate outcomes: a zero return means the check could not be carried out, while non-zero
  // flags mean it ran and found the value unsuitable. Either rejects the key.
  if (!DH_check_pub_key(dh, pub_key, &flags) || flags != 0) goto err;
  // dh owns pub_key from this point, so no later step may jump to err, which would free the number
  // twice.
  dh->pub_key = pub_key;
  EVP_PKEY_assign_DH(out, dh);
  return 1;
err:
  OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
  BN_free(pub_key);
  DH_free(dh);
  return 0;
}

// Writes SEQUENCE { SEQUENCE { OID, parameters }, BIT STRING { INTEGER } }. A key without a public
// value cannot be encoded and fails before anything is written.
int dh_pub_encode(CBB* out, const EVP_PKEY* key) {
  const DH* dh = static_cast<const DH*>(key->key);
  CBB spki, algorithm, oid, key_bitstring;
  if (dh->pub_key == nullptr || !CBB_add_asn1(out, &spki, CBS_ASN1_SEQUENCE) ||
      !CBB_add_asn1(&spki, &algorithm, CBS_ASN1_SEQUENCE) || !CBB_add_asn1(&algorithm, &oid, CBS_ASN1_OBJECT) ||
      !CBB_add_bytes(&oid, kDhOid, sizeof(kDhOid)) || !DH_marshal_parameters(&algorithm, dh) ||
      !CBB_add_asn1(&spki, &key_bitstring, CBS_ASN1_BITSTRING) || !CBB_add_u8(&key_bitstring, 0) ||
      !BN_marshal_asn1(&key_bitstring, dh->pub_key) || !CBB_flush(out)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

// Returns 1 for equal p and g, 0 for a difference and -2 when either side lacks them, so callers
// must compare with 1 rather than test for non-zero. The optional q takes no part.
int dh_param_cmp(const EVP_PKEY* a, const EVP_PKEY* b) {
  const DH* a_dh = static_cast<const DH*>(a->key);
  const DH* b_dh = static_cast<const DH*>(b->key);
  if (a_dh == nullptr || b_dh == nullptr || a_dh->p == nullptr || a_dh->g == nullptr || b_dh->p == nullptr ||
      b_dh->g == nullptr) {
    return -2;
  }
  return BN_cmp(a_dh->p, b_dh->p) == 0 && BN_cmp(a_dh->g, b_dh->g) == 0;
}

int dh_pub_cmp(const EVP_PKEY* a, const EVP_PKEY* b) {
  // Testing for exactly 1 also turns the -2 for missing parameters into "not equal".
  if (dh_param_cmp(a, b) != 1) return 0;
  const DH* a_dh = static_cast<const DH*>(a->key);
  const DH* b_dh = static_cast<const DH*>(b->key);
  return BN_cmp(a_dh->pub_key, b_dh->pub_key) == 0;
}

// Duplicates the numbers so that the two keys share no storage. The target's DH object must
// already exist, as pkey_dh_keygen arranges by assigning one first.
int dh_param_copy(EVP_PKEY* to, const EVP_PKEY* from) {
  const DH* dh = static_cast<const DH*>(from->key);
  if (dh == nullptr || dh->p == nullptr || dh->g == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_MISSING_PARAMETERS);
    return 0;
  }
  BIGNUM* p = BN_dup(dh->p);
  BIGNUM* q = dh->q == nullptr ? nullptr : BN_dup(dh->q);
  BIGNUM* g = BN_dup(dh->g);
  // A null q is an error only if the source had one. DH_set0_pqg takes ownership of all three
  // numbers on success; on failure they are still ours to free.
  if (p == nullptr || (dh->q != nullptr && q == nullptr) || g == nullptr ||
      !DH_set0_pqg(static_cast<DH*>(to->key), p, q, g)) {
    BN_free(p);
    BN_free(q);
    BN_free(g);
    return 0;
  }
  return 1;
}

int dh_param_missing(const EVP_PKEY* pkey) {
  const DH* dh = static_cast<const DH*>(pkey->key);
  return dh == nullptr || dh->p == nullptr || dh->g == nullptr;
}

int dh_size(const EVP_PKEY* pkey) {
  return DH_size(static_cast<const DH*>(pkey->key));
}
int dh_bits(const EVP_PKEY* pkey) {
  return static_cast<int>(DH_bits(static_cast<const DH*>(pkey->key)));
}
void dh_free(EVP_PKEY* pkey) {
  DH_free(static_cast<DH*>(pkey->key));
  // Cleared so that the key no longer points at the released object.
  pkey->key = nullptr;
}

// Value-initialising the record leaves each entry not assigned below null or zero. The loop bound
// and oid_len must both match the size of kDhOid.
constexpr EVP_PKEY_ASN1_METHOD make_dh_asn1() {
  EVP_PKEY_ASN1_METHOD m{};
  m.pkey_id = EVP_PKEY_DH;
  for (int i = 0; i < 9; i++) m.oid[i] = kDhOid[i];
  m.oid_len = 9;
  m.name = "DH";
  m.info = "OpenSSL PKCS#3 DH method";
  m.pub_decode = dh_pub_decode;
  m.pub_encode = dh_pub_encode;
  m.pub_cmp = dh_pub_cmp;
  m.size = dh_size;
  m.bits = dh_bits;
  m.param_missing = dh_param_missing;
  m.param_copy = dh_param_copy;
  m.param_cmp = dh_param_cmp;
  m.free = dh_free;
  return m;
}

constexpr EVP_PKEY_METHOD make_dh_pkey() {
  EVP_PKEY_METHOD m{};
  m.pkey_id = EVP_PKEY_DH;
  m.init = pkey_dh_init;
  m.copy = pkey_dh_copy;
  m.cleanup = pkey_dh_cleanup;
  m.keygen = pkey_dh_keygen;
  m.derive = pkey_dh_derive;
  m.paramgen = pkey_dh_paramgen;
  m.ctrl = pkey_dh_ctrl;
  m.ctrl_str = pkey_dh_ctrl_str;
  return m;
}

}  // namespace

const EVP_PKEY_ASN1_METHOD dh_asn1_meth = make_dh_asn1();
const EVP_PKEY_METHOD dh_pkey_meth = make_dh_pkey();

// Names the derive operation, whereas the two setters below name parameter generation, so the
// command is meant for a context initialised for that operation.
int EVP_PKEY_CTX_set_dh_pad(EVP_PKEY_CTX* ctx, int pad) {
  return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_DH, EVP_PKEY_OP_DERIVE, EVP_CTRL_DH_PAD, pad, nullptr);
}

int EVP_PKEY_CTX_set_dh_paramgen_prime_len(EVP_PKEY_CTX* ctx, int bits) {
  return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_DH, EVP_PKEY_OP_PARAMGEN, EVP_CTRL_DH_PARAMGEN_PRIME_BITS, bits, nullptr);
}

int EVP_PKEY_CTX_set_dh_paramgen_generator(EVP_PKEY_CTX* ctx, int gen) {
  return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_DH, EVP_PKEY_OP_PARAMGEN, EVP_CTRL_DH_PARAMGEN_GENERATOR, gen, nullptr);
}
