// The DSA entries of the key framework: signing and verification of digests,
// key and parameter generation, controls, and the SubjectPublicKeyInfo and
// PKCS#8 encoding table.
#include "crypto/bn/internal.h"
#include "crypto/dsa/dsa.h"
#include "crypto/err/err.h"
#include "crypto/evp/methods.h"
#include "crypto/mem/mem.h"
#include "crypto/obj/obj.h"

#include <limits.h>
#include <string.h>

namespace {

// Two constant method tables connect DSA keys to the generic key layer, and the functions here
// fill their slots. Per-operation state is a DsaPkeyData hung from ctx->data: init creates it with
// defaults, the control handler changes it, and signing, verification and parameter generation
// read it. Text controls are parsed and sent to the public setters, which go through
// EVP_PKEY_CTX_ctrl to the numeric control handler. The encoding functions work on the DSA object
// in pkey->key instead, whose p, q and g may be absent when a public key was decoded without
// parameters.
constexpr int kEncodeError = 105;  // library 6: encoding failed

// Holds no owned memory: both digests are borrowed pointers, so pkey_dsa_copy can assign the
// struct whole and cleanup frees only the block itself.
struct DsaPkeyData {
  int nbits;
  // Reaches generation only through the digest it selects, and only while pmd is null.
  int qbits;
  const EVP_MD* pmd;
  // Digest that tbs is expected to come from; while null, sign and verify skip their length check.
  const EVP_MD* md;
};

int pkey_dsa_init(EVP_PKEY_CTX* ctx) {
  // Zeroed memory leaves both digests null, meaning none chosen.
  DsaPkeyData* dctx = static_cast<DsaPkeyData*>(OPENSSL_zalloc(sizeof(DsaPkeyData)));
  if (dctx == nullptr) return 0;
  dctx->nbits = 2048;
  dctx->qbits = 256;
  ctx->data = dctx;
  return 1;
}

int pkey_dsa_copy(EVP_PKEY_CTX* dst, EVP_PKEY_CTX* src) {
  // The destination gets its own block first, so each context can later be cleaned up
  // independently.
  if (!pkey_dsa_init(dst)) return 0;
  const DsaPkeyData* sctx = static_cast<const DsaPkeyData*>(src->data);
  if (sctx == nullptr) return 0;
  *static_cast<DsaPkeyData*>(dst->data) = *sctx;
  return 1;
}

void pkey_dsa_cleanup(EVP_PKEY_CTX* ctx) {
  OPENSSL_free(ctx->data);
  // The handlers for signing, verification and parameter generation test ctx->data for null, so a
  // cleaned context is refused rather than read.
  ctx->data = nullptr;
}

// siglen is both input and output: the caller passes the buffer's capacity and gets back the bytes
// written. With a null sig it only receives the size to allocate.
int pkey_dsa_sign(EVP_PKEY_CTX* ctx, uint8_t* sig, size_t* siglen, const uint8_t* tbs, size_t tbslen) {
  if (ctx->pkey == nullptr || ctx->pkey->key == nullptr || ctx->data == nullptr || siglen == nullptr) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_NULL_ARGUMENT);
    return 0;
  }
  const DSA* dsa = static_cast<const DSA*>(ctx->pkey->key);
  const DsaPkeyData* dctx = static_cast<const DsaPkeyData*>(ctx->data);
  // This is an upper bound, since DER integers vary in length. For a 256-bit q each INTEGER takes
  // at most 2 + 33 bytes, so the bound is 2 + 2 * 35 = 72, and a real signature may be shorter.
  if (sig == nullptr) {
    *siglen = static_cast<size_t>(DSA_size(dsa));
    return 1;
  }
  // Comes after the size query, which therefore works whatever tbslen is. With SHA-256 set, tbslen
  // must be 32.
  if (dctx->md != nullptr && tbslen != EVP_MD_size(dctx->md)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_SIGNATURE_DIGEST_LENGTH);
    return 0;
  }
  DSA_SIG* dsa_sig = DSA_do_sign(tbs, tbslen, dsa);
  if (dsa_sig == nullptr) return 0;
  int ret = 0;
  CBB cbb;
  // Puts cbb in a state that CBB_cleanup accepts even if CBB_init fails.
  CBB_zero(&cbb);
  // Stays null unless CBB_finish hands over the buffer, so the common exit can free it on every
  // path.
  uint8_t* der = nullptr;
  size_t der_len;
  if (CBB_init(&cbb, 0) && DSA_SIG_marshal(&cbb, dsa_sig) && CBB_finish(&cbb, &der, &der_len)) {
    // Never write past the caller's buffer.
    if (der_len > *siglen) {
      // Here *siglen keeps the capacity the caller passed in.
      OPENSSL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
    } else {
      memcpy(sig, der, der_len);
      *siglen = der_len;
      ret = 1;
    }
  }
  CBB_cleanup(&cbb);
  OPENSSL_free(der);
  DSA_SIG_free(dsa_sig);
  return ret;
}

// Returns 1 only for a valid signature; a malformed encoding, a mismatch and an internal error all
// give 0.
int pkey_dsa_verify(EVP_PKEY_CTX* ctx, const uint8_t* sig, size_t siglen, const uint8_t* tbs, size_t tbslen) {
  if (ctx->pkey == nullptr || ctx->pkey->key == nullptr || ctx->data == nullptr || tbs == nullptr) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_NULL_ARGUMENT);
    return 0;
  }
  const DSA* dsa = static_cast<const DSA*>(ctx->pkey->key);
  const DsaPkeyData* dctx = static_cast<const DsaPkeyData*>(ctx->data);
  if (dctx->md != nullptr && tbslen != EVP_MD_size(dctx->md)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_SIGNATURE_DIGEST_LENGTH);
    return 0;
  }
  CBS cbs;
  CBS_init(&cbs, sig, siglen);
  DSA_SIG* dsa_sig = DSA_SIG_parse(&cbs);
  if (dsa_sig == nullptr) return 0;
  int ret = 0;
  // Bytes left after the DER signature make it invalid, so one signature cannot be accepted with
  // differing tails. Comparing with 1 folds every other result into 0.
  if (CBS_len(&cbs) == 0) ret = DSA_do_verify(tbs, tbslen, dsa_sig, dsa) == 1;
  DSA_SIG_free(dsa_sig);
  return ret;
}

// ctx->pkey is a template that supplies the domain parameters; the new key pair goes into pkey.
int pkey_dsa_keygen(EVP_PKEY_CTX* ctx, EVP_PKEY* pkey) {
  if (ctx->pkey == nullptr) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_NULL_ARGUMENT);
    return 0;
  }
  DSA* dsa = DSA_new();
  // Once the assignment succeeds pkey owns dsa, so a later failure must not free it here.
  if (dsa == nullptr || !EVP_PKEY_assign_DSA(pkey, dsa)) {
    DSA_free(dsa);
    return 0;
  }
  // Parameters must be copied first, because key generation needs p, q and g. The copy fills the
  // same object that dsa points to.
  return EVP_PKEY_copy_parameters(pkey, ctx->pkey) && DSA_generate_key(dsa);
}

int pkey_dsa_paramgen(EVP_PKEY_CTX* ctx, EVP_PKEY* pkey) {
  const DsaPkeyData* dctx = static_cast<const DsaPkeyData*>(ctx->data);
  if (dctx == nullptr) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_NULL_ARGUMENT);
    return 0;
  }
  BN_GENCB* cb = nullptr;
  // A null cb means generation without progress reports. From here on, every exit has to free cb.
  if (ctx->gen_cb != nullptr) {
    cb = BN_GENCB_new();
    if (cb == nullptr) return 0;
    evp_pkey_set_cb_translate(cb, ctx);
  }
  // An explicit pmd wins and qbits is then not consulted. Otherwise qbits picks the digest: 224
  // selects SHA-224.
  const EVP_MD* md = dctx->pmd;
  if (md == nullptr) {
    switch (dctx->qbits) {
      case 160: md = EVP_sha1(); break;
      case 224: md = EVP_sha224(); break;
      case 256: md = EVP_sha256(); break;
      default:
        OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_MISMATCH);
        BN_GENCB_free(cb);
        return 0;
    }
  }
  DSA* dsa = DSA_new();
  int ret = 0;
  // Ownership moves to pkey only if both steps succeed; when either fails, the else branch still
  // owns dsa and frees it.
  if (dsa != nullptr && dsa_internal_paramgen(dsa, dctx->nbits, md, nullptr, 0, nullptr, nullptr, cb) &&
      EVP_PKEY_assign_DSA(pkey, dsa)) {
    ret = 1;
  } else {
    DSA_free(dsa);
  }
  BN_GENCB_free(cb);
  return ret;
}

// Returns 1 when the control is applied, 0 when an argument or command is refused, and -2 for an
// out-of-range size or an operation DSA does not have.
int pkey_dsa_ctrl(EVP_PKEY_CTX* ctx, int type, int p1, void* p2) {
  DsaPkeyData* dctx = static_cast<DsaPkeyData*>(ctx->data);
  switch (type) {
    case EVP_PKEY_CTRL_MD: {
      const EVP_MD* md = static_cast<const EVP_MD*>(p2);
      if (md == nullptr) return 0;
      const int nid = EVP_MD_type(md);
      if (nid != NID_sha1 && nid != NID_sha224 && nid != NID_sha256 && nid != NID_sha384 && nid != NID_sha512 &&
          nid != NID_sha3_224 && nid != NID_sha3_256 && nid != NID_sha3_384 && nid != NID_sha3_512) {
        OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_DIGEST_NAME);
        return 0;
      }
      dctx->md = md;
      return 1;
    }
    // Hands back the signing digest through p2, which receives null if none was set.
    case 2:
      if (p2 == nullptr) return 0;
      *static_cast<const EVP_MD**>(p2) = dctx->md;
      return 1;
    case EVP_PKEY_CTRL_PEER_KEY: OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_KEY); return -2;
    case EVP_CTRL_DSA_PARAMGEN_BITS:
      // 512 is accepted and 511 is not; a refused value leaves the old setting in place.
      if (p1 < 512) return -2;
      dctx->nbits = p1;
      return 1;
    case EVP_CTRL_DSA_PARAMGEN_Q_BITS:
      // The same three sizes that pkey_dsa_paramgen can map to a digest.
      if (p1 != 160 && p1 != 224 && p1 != 256) return -2;
      dctx->qbits = p1;
      return 1;
    case EVP_CTRL_DSA_PARAMGEN_MD: {
      const EVP_MD* md = static_cast<const EVP_MD*>(p2);
      if (md == nullptr) return 0;
      const int nid = EVP_MD_type(md);
      // Narrower than the signing list: just the digests that the q sizes 160, 224 and 256 map to.
      if (nid != NID_sha1 && nid != NID_sha224 && nid != NID_sha256) {
        OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_DIGEST_NAME);
        return 0;
      }
      dctx->pmd = md;
      return 1;
    }
    default: OPENSSL_PUT_ERROR(EVP, EVP_R_COMMAND_NOT_SUPPORTED); return 0;
  }
}

// Returns -2 for an unknown name, which differs from the 0 given for a known name with a bad
// value.
int pkey_dsa_ctrl_str(EVP_PKEY_CTX* ctx, const char* type, const char* value) {
  if (strcmp(type, "dsa_paramgen_bits") == 0 || strcmp(type, "dsa_paramgen_q_bits") == 0) {
    long v;
    if (value == nullptr || !bn_parse_text_int(value, &v)) {
      OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_MISMATCH);
      return 0;
    }
    return strcmp(type, "dsa_paramgen_bits") == 0 ? EVP_PKEY_CTX_set_dsa_paramgen_bits(ctx, static_cast<int>(v))
                                                  : EVP_PKEY_CTX_set_dsa_paramgen_q_bits(ctx, static_cast<int>(v));
  }
  if (strcmp(type, "dsa_paramgen_md") == 0) {
    // A missing value and an unknown digest name both end up as null and share one error.
    const EVP_MD* md = value == nullptr ? nullptr : EVP_get_digestbyname(value);
    if (md == nullptr) {
      OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_DIGEST_NAME);
      return 0;
    }
    return EVP_PKEY_CTX_set_dsa_paramgen_md(ctx, md);
  }
  return -2;
}

// Encoding table.

constexpr uint8_t kDsaOid[7] = {0x2a, 0x86, 0x48, 0xce, 0x38, 0x04, 0x01};

// Empty params are allowed and produce a key without p, q and g, which dsa_missing_parameters then
// reports. dsa_copy_parameters can fill them in from another key.
int dsa_pub_decode(EVP_PKEY* out, CBS* oid, CBS* params, CBS* key) {
  (void)oid;
  DSA* dsa;
  if (CBS_len(params) == 0) {
    dsa = DSA_new();
    if (dsa == nullptr) return 0;
  } else {
    dsa = DSA_parse_parameters(params);
    // Leftover bytes after the parameters are an error, just as they are after the key integer
    // below.
    if (dsa == nullptr || CBS_len(params) != 0) {
      OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
      DSA_free(dsa);
      return 0;
    }
  }
  dsa->pub_key = BN_new();
  if (dsa->pub_key == nullptr) {
    DSA_free(dsa);
    return 0;
  }
  if (!BN_parse_asn1_unsigned(key, dsa->pub_key) || CBS_len(key) != 0) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    DSA_free(dsa);
    return 0;
  }
  EVP_PKEY_assign_DSA(out, dsa);
  return 1;
}

// Writes SEQUENCE { SEQUENCE { OID, parameters }, BIT STRING }. The bit string starts with a zero
// byte, its count of unused bits, followed by the public value as an INTEGER.
int dsa_pub_encode(CBB* out, const EVP_PKEY* key) {
  const DSA* dsa = static_cast<const DSA*>(key->key);
  // Parameters are written only when all three are present; otherwise the algorithm holds the OID
  // alone, a form dsa_pub_decode accepts.
  const bool has_params = dsa->p != nullptr && dsa->q != nullptr && dsa->g != nullptr;
  CBB spki, algorithm, oid, key_bitstring;
  if (dsa->pub_key == nullptr || !CBB_add_asn1(out, &spki, CBS_ASN1_SEQUENCE) ||
      !CBB_add_asn1(&spki, &algorithm, CBS_ASN1_SEQUENCE) || !CBB_add_asn1(&algorithm, &oid, CBS_ASN1_OBJECT) ||
      !CBB_add_bytes(&oid, kDsaOid, sizeof(kDsaOid)) || (has_params && !DSA_marshal_parameters(&algorithm, dsa)) ||
      !CBB_add_asn1(&spki, &key_bitstring, CBS_ASN1_BITSTRING) || !CBB_add_u8(&key_bitstring, 0) ||
      !BN_marshal_asn1(&key_bitstring, dsa->pub_key) || !CBB_flush(out)) {
    OPENSSL_PUT_ERROR(EVP, kEncodeError);
    return 0;
  }
  return 1;
}

// The input carries only the parameters and the private value, so the public value is recomputed.
// Unlike the public form, parameters are required here.
int dsa_priv_decode(EVP_PKEY* out, CBS* oid, CBS* params, CBS* key, CBS* pubkey) {
  (void)oid;
  if (pubkey != nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return 0;
  }
  DSA* dsa = DSA_parse_parameters(params);
  // Declared before the first goto, since C++ forbids jumping past an initialization. Null is fine
  // for BN_CTX_free at the err label.
  BN_CTX* ctx = nullptr;
  if (dsa == nullptr || CBS_len(params) != 0) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    goto err;
  }
  dsa->priv_key = BN_new();
  if (dsa->priv_key == nullptr) goto err;
  if (!BN_parse_asn1_unsigned(key, dsa->priv_key) || CBS_len(key) != 0) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    goto err;
  }
  // Checks the decoded numbers before they are used in the exponentiation; pub_key is still null
  // at this point.
  if (!dsa_check_key(dsa)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    goto err;
  }
  ctx = BN_CTX_new();
  dsa->pub_key = BN_new();
  // Computes g^priv mod p: with p = 23, g = 4 and a private value of 3, 64 mod 23 gives 18. The
  // constant-time variant is used because the exponent is secret.
  if (ctx == nullptr || dsa->pub_key == nullptr ||
      !BN_mod_exp_mont_consttime(dsa->pub_key, dsa->g, dsa->priv_key, dsa->p, ctx, nullptr)) {
    goto err;
  }
  BN_CTX_free(ctx);
  EVP_PKEY_assign_DSA(out, dsa);
  return 1;
err:
  BN_CTX_free(ctx);
  DSA_free(dsa);
  return 0;
}

// Writes version 0, the algorithm with its parameters, and an OCTET STRING wrapping the private
// INTEGER. The public value is left out, as dsa_priv_decode derives it again.
int dsa_priv_encode(CBB* out, const EVP_PKEY* key) {
  const DSA* dsa = static_cast<const DSA*>(key->key);
  if (dsa == nullptr || dsa->priv_key == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_MISSING_PARAMETERS);
    return 0;
  }
  CBB pkcs8, algorithm, oid, private_key;
  if (!CBB_add_asn1(out, &pkcs8, CBS_ASN1_SEQUENCE) || !CBB_add_asn1_uint64(&pkcs8, 0) ||
      !CBB_add_asn1(&pkcs8, &algorithm, CBS_ASN1_SEQUENCE) || !CBB_add_asn1(&algorithm, &oid, CBS_ASN1_OBJECT) ||
      !CBB_add_bytes(&oid, kDsaOid, sizeof(kDsaOid)) || !DSA_marshal_parameters(&algorithm, dsa) ||
      !CBB_add_asn1(&pkcs8, &private_key, CBS_ASN1_OCTETSTRING) || !BN_marshal_asn1(&private_key, dsa->priv_key) ||
      !CBB_flush(out)) {
    OPENSSL_PUT_ERROR(EVP, kEncodeError);
    return 0;
  }
  return 1;
}

int dsa_missing_parameters(const EVP_PKEY* pkey) {
  const DSA* dsa = static_cast<const DSA*>(pkey->key);
  return dsa->p == nullptr || dsa->q == nullptr || dsa->g == nullptr;
}

// Duplicates before freeing, so a failed allocation leaves the old value of *out intact.
int dup_bn_into(BIGNUM** out, const BIGNUM* src) {
  BIGNUM* a = BN_dup(src);
  if (a == nullptr) return 0;
  BN_free(*out);
  *out = a;
  return 1;
}

// Makes deep copies, so the two keys share no numbers; the public and private values of the target
// are untouched.
int dsa_copy_parameters(EVP_PKEY* to, const EVP_PKEY* from) {
  DSA* dto = static_cast<DSA*>(to->key);
  const DSA* dfrom = static_cast<const DSA*>(from->key);
  return dup_bn_into(&dto->p, dfrom->p) && dup_bn_into(&dto->q, dfrom->q) && dup_bn_into(&dto->g, dfrom->g);
}

int dsa_cmp_parameters(const EVP_PKEY* a, const EVP_PKEY* b) {
  const DSA* a_dsa = static_cast<const DSA*>(a->key);
  const DSA* b_dsa = static_cast<const DSA*>(b->key);
  return BN_cmp(a_dsa->p, b_dsa->p) == 0 && BN_cmp(a_dsa->q, b_dsa->q) == 0 && BN_cmp(a_dsa->g, b_dsa->g) == 0;
}

// Compares the public values alone; dsa_cmp_parameters covers p, q and g.
int dsa_pub_cmp(const EVP_PKEY* a, const EVP_PKEY* b) {
  return BN_cmp(static_cast<const DSA*>(b->key)->pub_key, static_cast<const DSA*>(a->key)->pub_key) == 0;
}

int int_dsa_size(const EVP_PKEY* pkey) {
  return DSA_size(static_cast<const DSA*>(pkey->key));
}
// The key's size is the length of p, not of q.
int dsa_bits(const EVP_PKEY* pkey) {
  return static_cast<int>(BN_num_bits(static_cast<const DSA*>(pkey->key)->p));
}
void int_dsa_free(EVP_PKEY* pkey) {
  DSA_free(static_cast<DSA*>(pkey->key));
  pkey->key = nullptr;
}

// Value initialization leaves every slot that is not assigned below null or zero.
constexpr EVP_PKEY_ASN1_METHOD make_dsa_asn1() {
  EVP_PKEY_ASN1_METHOD m{};
  m.pkey_id = EVP_PKEY_DSA;
  // A plain loop, because memcpy cannot be used in a constant expression. The count must match the
  // length of kDsaOid.
  for (int i = 0; i < 7; i++) m.oid[i] = kDsaOid[i];
  m.oid_len = 7;
  m.name = "DSA";
  m.info = "OpenSSL DSA method";
  m.pub_decode = dsa_pub_decode;
  m.pub_encode = dsa_pub_encode;
  m.pub_cmp = dsa_pub_cmp;
  m.priv_decode = dsa_priv_decode;
  m.priv_encode = dsa_priv_encode;
  m.size = int_dsa_size;
  m.bits = dsa_bits;
  m.param_missing = dsa_missing_parameters;
  m.param_copy = dsa_copy_parameters;
  m.param_cmp = dsa_cmp_parameters;
  m.free = int_dsa_free;
  return m;
}

constexpr EVP_PKEY_METHOD make_dsa_pkey() {
  EVP_PKEY_METHOD m{};
  m.pkey_id = EVP_PKEY_DSA;
  m.init = pkey_dsa_init;
  m.copy = pkey_dsa_copy;
  m.cleanup = pkey_dsa_cleanup;
  m.keygen = pkey_dsa_keygen;
  m.sign = pkey_dsa_sign;
  m.verify = pkey_dsa_verify;
  m.paramgen = pkey_dsa_paramgen;
  m.ctrl = pkey_dsa_ctrl;
  m.ctrl_str = pkey_dsa_ctrl_str;
  return m;
}

}  // namespace

const EVP_PKEY_ASN1_METHOD dsa_asn1_meth = make_dsa_asn1();
const EVP_PKEY_METHOD dsa_pkey_meth = make_dsa_pkey();

namespace {
// Reduces the result to 1 or 0, so the -2 that pkey_dsa_ctrl gives for 511 bits reaches callers of
// the setters as 0.
int dsa_paramgen_ctrl(EVP_PKEY_CTX* ctx, int cmd, int p1, void* p2) {
  return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_DSA, EVP_PKEY_OP_PARAMGEN, cmd, p1, p2) == 1;
}
}  // namespace

int EVP_PKEY_CTX_set_dsa_paramgen_bits(EVP_PKEY_CTX* ctx, int nbits) {
  return dsa_paramgen_ctrl(ctx, EVP_CTRL_DSA_PARAMGEN_BITS, nbits, nullptr);
}
int EVP_PKEY_CTX_set_dsa_paramgen_q_bits(EVP_PKEY_CTX* ctx, int qbits) {
  return dsa_paramgen_ctrl(ctx, EVP_CTRL_DSA_PARAMGEN_Q_BITS, qbits, nullptr);
}
int EVP_PKEY_CTX_set_dsa_paramgen_md(EVP_PKEY_CTX* ctx, const EVP_MD* md) {
  // The cast only fits the void pointer argument; the control handler turns it back into a pointer
  // to const.
  return dsa_paramgen_ctrl(ctx, EVP_CTRL_DSA_PARAMGEN_MD, 0, const_cast<EVP_MD*>(md));
}
