// The RSA and RSA-PSS entries of the key framework: operation tables with
// their per-context settings and controls, and the encoding tables for
// SubjectPublicKeyInfo and PrivateKeyInfo.
#include "crypto/bn/internal.h"
#include "crypto/err/err.h"
#include "crypto/evp/methods.h"
#include "crypto/mem/mem.h"
#include "crypto/rsa/internal.h"

#include <limits.h>
#include <string.h>

namespace {

// Plugs RSA and RSA-PSS into the generic EVP key framework. An operation context carries one
// settings object in ctx->data: init creates it, controls change it, the operation callbacks read
// it and cleanup frees it. Setters and text options end up in pkey_rsa_ctrl, where order matters,
// since padding must be chosen before the options that depend on it. The two method tables share
// most callbacks; RSA-PSS adds an init step that copies the key's own limits into the settings.
// Separate encoding tables wrap the PKCS#1 parsers and writers for SubjectPublicKeyInfo and
// PrivateKeyInfo.
struct RsaPkeySettings {
  int nbits;
  // Owned. Null until a control sets it or the first key generation fills in the default.
  BIGNUM* pub_exp;
  int pad_mode;
  // Null selects the raw paths of sign and verify, where the input is not treated as a digest.
  const EVP_MD* md;
  // When null, the matching get control reports md instead.
  const EVP_MD* mgf1md;
  // A byte count or one of the symbolic RSA_PSS_SALTLEN values.
  int saltlen;
  // -1 if the key imposes no limits. Otherwise the shortest salt the key permits, and md and
  // mgf1md are then pinned as well.
  int min_saltlen;
  // Scratch space of one key size, allocated on first need by setup_tbuf and kept until cleanup.
  uint8_t* tbuf;
  // Owned; the label control takes it over from the caller.
  uint8_t* oaep_label;
  size_t oaep_labellen;
};

// Carries a pointer and a length through the single void pointer of a control call.
struct OaepLabel {
  uint8_t* data;
  size_t len;
};

// Looks at the method table and not at the key, so it also works during key generation, when no
// key exists yet.
bool is_pss_ctx(const EVP_PKEY_CTX* ctx) {
  return ctx->method->pkey_id == EVP_PKEY_RSA_PSS;
}

int pkey_rsa_init(EVP_PKEY_CTX* ctx) {
  RsaPkeySettings* rctx = static_cast<RsaPkeySettings*>(OPENSSL_zalloc(sizeof(RsaPkeySettings)));
  if (rctx == nullptr) return 0;
  rctx->nbits = 2048;
  rctx->pad_mode = is_pss_ctx(ctx) ? RSA_PAD_PSS : RSA_PAD_PKCS1;
  rctx->saltlen = RSA_PSS_SALTLEN_AUTO;
  // Not 0, because a key may set a minimum of 0 and still count as restricted.
  rctx->min_saltlen = -1;
  ctx->data = rctx;
  return 1;
}

void pkey_rsa_cleanup(EVP_PKEY_CTX* ctx) {
  RsaPkeySettings* rctx = static_cast<RsaPkeySettings*>(ctx->data);
  if (rctx == nullptr) return;
  BN_free(rctx->pub_exp);
  OPENSSL_free(rctx->tbuf);
  OPENSSL_free(rctx->oaep_label);
  OPENSSL_free(rctx);
  // Makes a repeated cleanup return early instead of freeing twice.
  ctx->data = nullptr;
}

// pub_exp and the label are duplicated because each context frees its own, while the digest
// pointers are shared. tbuf is not carried over; dst allocates one when it needs it. After a
// failure dst->data holds what was copied so far, in a state pkey_rsa_cleanup can free.
int pkey_rsa_copy(EVP_PKEY_CTX* dst, EVP_PKEY_CTX* src) {
  if (!pkey_rsa_init(dst)) return 0;
  const RsaPkeySettings* sctx = static_cast<const RsaPkeySettings*>(src->data);
  RsaPkeySettings* dctx = static_cast<RsaPkeySettings*>(dst->data);
  dctx->nbits = sctx->nbits;
  if (sctx->pub_exp != nullptr) {
    dctx->pub_exp = BN_dup(sctx->pub_exp);
    if (dctx->pub_exp == nullptr) return 0;
  }
  dctx->pad_mode = sctx->pad_mode;
  dctx->md = sctx->md;
  dctx->mgf1md = sctx->mgf1md;
  dctx->saltlen = sctx->saltlen;
  if (sctx->oaep_label != nullptr) {
    dctx->oaep_label = static_cast<uint8_t*>(OPENSSL_memdup(sctx->oaep_label, sctx->oaep_labellen));
    if (dctx->oaep_label == nullptr) return 0;
    dctx->oaep_labellen = sctx->oaep_labellen;
  }
  return 1;
}

int pkey_rsa_keygen(EVP_PKEY_CTX* ctx, EVP_PKEY* pkey) {
  RsaPkeySettings* rctx = static_cast<RsaPkeySettings*>(ctx->data);
  BN_GENCB* pcb = nullptr;
  RSA* rsa = nullptr;
  // The default exponent is stored in the settings, so later generations reuse it and cleanup
  // frees it.
  if (rctx->pub_exp == nullptr) {
    rctx->pub_exp = BN_new();
    if (rctx->pub_exp == nullptr || !BN_set_word(rctx->pub_exp, 65537)) return 0;
  }
  rsa = RSA_new();
  if (rsa == nullptr) goto err;
  if (ctx->gen_cb != nullptr) {
    pcb = BN_GENCB_new();
    if (pcb == nullptr) goto err;
    evp_pkey_set_cb_translate(pcb, ctx);
  }
  if (!RSA_generate_key_ex(rsa, rctx->nbits, rctx->pub_exp, pcb)) goto err;
  if (is_pss_ctx(ctx)) {
    // If neither digests nor a salt length were chosen, create succeeds and leaves rsa->pss null:
    // an unrestricted PSS key.
    if (!RSASSA_PSS_PARAMS_create(rctx->md, rctx->mgf1md, rctx->saltlen, &rsa->pss) ||
        !EVP_PKEY_assign(pkey, EVP_PKEY_RSA_PSS, rsa)) {
      goto err;
    }
  } else if (!EVP_PKEY_assign_RSA(pkey, rsa)) {
    goto err;
  }
  // pkey owns rsa from here on, so just the callback object is freed.
  BN_GENCB_free(pcb);
  return 1;
err:
  BN_GENCB_free(pcb);
  RSA_free(rsa);
  return 0;
}

// Init step for signing and verifying with RSA-PSS. A key without parameters keeps the settings of
// pkey_rsa_init. A key with parameters has its digests and salt length copied in, and the
// min_saltlen set here turns on the restricted checks in pkey_rsa_ctrl.
int pkey_pss_init(EVP_PKEY_CTX* ctx) {
  if (!is_pss_ctx(ctx) || ctx->pkey == nullptr) return 0;
  RSA* rsa = static_cast<RSA*>(ctx->pkey->key);
  if (rsa == nullptr) return 0;
  if (rsa->pss == nullptr) return 1;
  const EVP_MD* md;
  const EVP_MD* mgf1md;
  int min_saltlen;
  if (!RSASSA_PSS_PARAMS_get(rsa->pss, &md, &mgf1md, &min_saltlen)) return 0;
  // The longest salt the key allows: emLen - hLen - 2.
  int max_saltlen = static_cast<int>(RSA_size(rsa)) - static_cast<int>(EVP_MD_size(md)) - 2;
  // The encoded message is one bit shorter than the modulus, which costs a whole byte when the
  // modulus has 8k + 1 bits. With SHA-256, 2048 bits allow 256 - 32 - 2 = 222 bytes of salt; 2049
  // bits start from 257 bytes and also end at 222.
  if ((RSA_bits(rsa) & 0x7) == 1) max_saltlen--;
  // This also covers keys too small for the digest: 512 bits with SHA-512 give 64 - 64 - 2 = -2,
  // below any minimum.
  if (min_saltlen > max_saltlen) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_PSS_SALT_LEN);
    return 0;
  }
  RsaPkeySettings* rctx = static_cast<RsaPkeySettings*>(ctx->data);
  rctx->md = md;
  rctx->mgf1md = mgf1md;
  rctx->saltlen = min_saltlen;
  rctx->min_saltlen = min_saltlen;
  return 1;
}

int setup_tbuf(RsaPkeySettings* rctx, EVP_PKEY_CTX* ctx) {
  // The buffer is reused by later operations on the same context.
  if (rctx->tbuf != nullptr) return 1;
  rctx->tbuf = static_cast<uint8_t*>(OPENSSL_malloc(EVP_PKEY_size(ctx->pkey)));
  return rctx->tbuf != nullptr;
}

// The size answer (no output buffer) and the room check that open sign,
// verify-recover, encrypt and decrypt: true when the call ends here, with its
// result in *result.
bool answered_by_size(const uint8_t* out, size_t* out_len, size_t key_len, int* result) {
  if (out == nullptr) {
    *out_len = key_len;
    *result = 1;
    return true;
  }
  // A full key size is demanded even where the result may be shorter, as in decryption.
  if (*out_len < key_len) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
    *result = 0;
    return true;
  }
  return false;
}

int pkey_rsa_sign(EVP_PKEY_CTX* ctx, uint8_t* sig, size_t* siglen, const uint8_t* tbs, size_t tbslen) {
  RsaPkeySettings* rctx = static_cast<RsaPkeySettings*>(ctx->data);
  RSA* rsa = static_cast<RSA*>(ctx->pkey->key);
  const size_t key_len = EVP_PKEY_size(ctx->pkey);
  int sized;
  if (answered_by_size(sig, siglen, key_len, &sized)) return sized;
  // With a digest set, tbs is a finished hash, and PKCS#1 v1.5 and PSS are the paddings that can
  // sign it. Without one, tbs goes to the raw operation under the chosen padding.
  if (rctx->md != nullptr) {
    unsigned out_len;
    switch (rctx->pad_mode) {
      case RSA_PAD_PKCS1:
        // RSA_sign takes no capacity, so it relies on the room check above; it reports its length
        // as unsigned, hence the local variable.
        if (!RSA_sign(EVP_MD_type(rctx->md), tbs, tbslen, sig, &out_len, rsa)) return 0;
        *siglen = out_len;
        return 1;
      case RSA_PAD_PSS:
        return RSA_sign_pss_mgf1(rsa, siglen, sig, *siglen, tbs, tbslen, rctx->md, rctx->mgf1md, rctx->saltlen);
      default: return 0;
    }
  }
  return RSA_sign_raw(rsa, siglen, sig, *siglen, tbs, tbslen, rctx->pad_mode);
}

int pkey_rsa_verify(EVP_PKEY_CTX* ctx, const uint8_t* sig, size_t siglen, const uint8_t* tbs, size_t tbslen) {
  RsaPkeySettings* rctx = static_cast<RsaPkeySettings*>(ctx->data);
  RSA* rsa = static_cast<RSA*>(ctx->pkey->key);
  if (rctx->md != nullptr) {
    switch (rctx->pad_mode) {
      case RSA_PAD_PKCS1: return RSA_verify(EVP_MD_type(rctx->md), tbs, tbslen, sig, siglen, rsa);
      case RSA_PAD_PSS:
        return RSA_verify_pss_mgf1(rsa, tbs, tbslen, rctx->md, rctx->mgf1md, rctx->saltlen, sig, siglen);
      default: return 0;
    }
  }
  size_t rslen;
  const size_t key_len = EVP_PKEY_size(ctx->pkey);
  // Without a digest, the signed content is recovered into tbuf and compared with tbs. The length
  // test must come first, because the comparison reads rslen bytes from both.
  if (!setup_tbuf(rctx, ctx) || !RSA_verify_raw(rsa, &rslen, rctx->tbuf, key_len, sig, siglen, rctx->pad_mode) ||
      rslen != tbslen || CRYPTO_memcmp(tbs, rctx->tbuf, rslen) != 0) {
    return 0;
  }
  return 1;
}

int pkey_rsa_verify_recover(EVP_PKEY_CTX* ctx, uint8_t* out, size_t* out_len, const uint8_t* sig, size_t sig_len) {
  RsaPkeySettings* rctx = static_cast<RsaPkeySettings*>(ctx->data);
  RSA* rsa = static_cast<RSA*>(ctx->pkey->key);
  const size_t key_len = EVP_PKEY_size(ctx->pkey);
  int sized;
  if (answered_by_size(out, out_len, key_len, &sized)) return sized;
  // Without a digest, the caller gets whatever remains once the padding is removed.
  if (rctx->md == nullptr) return RSA_verify_raw(rsa, out_len, out, *out_len, sig, sig_len, rctx->pad_mode);
  if (rctx->pad_mode != RSA_PAD_PKCS1) return 0;
  // The prefix of a placeholder digest of the right length.
  static const uint8_t kDummyHash[EVP_MAX_MD_SIZE] = {0};
  const size_t hash_len = EVP_MD_size(rctx->md);
  uint8_t* asn1_prefix;
  size_t asn1_prefix_len;
  int asn1_prefix_allocated;
  // The result holds the DigestInfo prefix followed by the digest, so asn1_prefix_len includes
  // hash_len: 19 + 32 = 51 for SHA-256.
  if (!setup_tbuf(rctx, ctx) || !RSA_add_pkcs1_prefix(&asn1_prefix, &asn1_prefix_len, &asn1_prefix_allocated,
                                                      EVP_MD_type(rctx->md), kDummyHash, hash_len)) {
    return 0;
  }
  size_t rslen;
  int ok = 1;
  // The comparison stops before the last hash_len bytes: they are the digest being recovered, and
  // the placeholder would not match them.
  if (!RSA_verify_raw(rsa, &rslen, rctx->tbuf, key_len, sig, sig_len, RSA_PAD_PKCS1) || rslen != asn1_prefix_len ||
      CRYPTO_memcmp(rctx->tbuf, asn1_prefix, asn1_prefix_len - hash_len) != 0) {
    ok = 0;
  }
  // Freed before ok is acted on, so that a mismatch does not leak the buffer.
  if (asn1_prefix_allocated) OPENSSL_free(asn1_prefix);
  if (!ok) return 0;
  if (hash_len > *out_len) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
    return 0;
  }
  // Copies the tail of the recovered block, so the caller receives the bare digest without its
  // prefix.
  memcpy(out, rctx->tbuf + rslen - hash_len, hash_len);
  *out_len = hash_len;
  return 1;
}

int pkey_rsa_encrypt(EVP_PKEY_CTX* ctx, uint8_t* out, size_t* outlen, const uint8_t* in, size_t inlen) {
  RsaPkeySettings* rctx = static_cast<RsaPkeySettings*>(ctx->data);
  RSA* rsa = static_cast<RSA*>(ctx->pkey->key);
  const size_t key_len = EVP_PKEY_size(ctx->pkey);
  int sized;
  if (answered_by_size(out, outlen, key_len, &sized)) return sized;
  // RSA_encrypt has no arguments for the digests and the label. The padding is therefore built in
  // tbuf at full key size and encrypted without any further padding.
  if (rctx->pad_mode == RSA_PAD_OAEP) {
    return setup_tbuf(rctx, ctx) &&
           RSA_padding_add_PKCS1_OAEP_mgf1(rctx->tbuf, key_len, in, inlen, rctx->oaep_label, rctx->oaep_labellen,
                                           rctx->md, rctx->mgf1md) &&
           RSA_encrypt(rsa, outlen, out, *outlen, rctx->tbuf, key_len, RSA_PAD_NONE);
  }
  return RSA_encrypt(rsa, outlen, out, *outlen, in, inlen, rctx->pad_mode);
}

int pkey_rsa_decrypt(EVP_PKEY_CTX* ctx, uint8_t* out, size_t* outlen, const uint8_t* in, size_t inlen) {
  RsaPkeySettings* rctx = static_cast<RsaPkeySettings*>(ctx->data);
  RSA* rsa = static_cast<RSA*>(ctx->pkey->key);
  const size_t key_len = EVP_PKEY_size(ctx->pkey);
  int sized;
  if (answered_by_size(out, outlen, key_len, &sized)) return sized;
  // The reverse of encryption: a raw decryption into tbuf, then OAEP removal with the digests and
  // label from the settings.
  if (rctx->pad_mode == RSA_PAD_OAEP) {
    size_t padded_len;
    return setup_tbuf(rctx, ctx) && RSA_decrypt(rsa, &padded_len, rctx->tbuf, key_len, in, inlen, RSA_PAD_NONE) &&
           RSA_padding_check_PKCS1_OAEP_mgf1(out, outlen, key_len, rctx->tbuf, padded_len, rctx->oaep_label,
                                             rctx->oaep_labellen, rctx->md, rctx->mgf1md);
  }
  return RSA_decrypt(rsa, outlen, out, key_len, in, inlen, rctx->pad_mode);
}

// Used when the padding changes and when the digest changes, so a digest and RSA_PAD_NONE are kept
// apart whichever is set first.
int check_padding_md(const EVP_MD* md, int padding) {
  if (md != nullptr && padding == RSA_PAD_NONE) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_OPERATION);
    return 0;
  }
  return 1;
}

bool is_known_padding(int padding_mode) {
  return padding_mode == RSA_PAD_PKCS1 || padding_mode == RSA_PAD_NONE || padding_mode == RSA_PAD_OAEP ||
         padding_mode == RSA_PAD_PSS;
}

// Handles the set and get controls of both key types. p1 carries numbers; p2 carries a pointer to
// take in or to write through. A refused control returns 0 before the setting is changed.
int pkey_rsa_ctrl(EVP_PKEY_CTX* ctx, int type, int p1, void* p2) {
  RsaPkeySettings* rctx = static_cast<RsaPkeySettings*>(ctx->data);
  // True once pkey_pss_init has taken limits from the key. Digests can then be reselected but not
  // changed, and the salt length has a floor.
  const bool restricted = is_pss_ctx(ctx) && rctx->min_saltlen != -1;
  switch (type) {
    case EVP_PKEY_CTRL_RSA_PADDING:
      if (!is_known_padding(p1)) {
        OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_PADDING_MODE);
        return 0;
      }
      if (!check_padding_md(rctx->md, p1)) return 0;
      // PSS needs a sign or verify operation. OAEP needs encrypt or decrypt and a plain RSA
      // context. PKCS1 and NONE are refused on a PSS context, which leaves PSS as its one valid
      // mode.
      if ((p1 == RSA_PAD_PSS && (ctx->operation & (EVP_PKEY_OP_SIGN | EVP_PKEY_OP_VERIFY)) == 0) ||
          (p1 == RSA_PAD_OAEP &&
           ((ctx->operation & (EVP_PKEY_OP_ENCRYPT | EVP_PKEY_OP_DECRYPT)) == 0 || is_pss_ctx(ctx))) ||
          ((p1 == RSA_PAD_PKCS1 || p1 == RSA_PAD_NONE) && is_pss_ctx(ctx))) {
        OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_PADDING_MODE);
        return 0;
      }
      // PSS and OAEP cannot work without a digest, so SHA-1 is filled in. A digest set earlier is
      // kept, and one set later replaces it.
      if ((p1 == RSA_PAD_PSS || p1 == RSA_PAD_OAEP) && rctx->md == nullptr) rctx->md = EVP_sha1();
      rctx->pad_mode = p1;
      return 1;
    case EVP_PKEY_CTRL_GET_RSA_PADDING: *static_cast<int*>(p2) = rctx->pad_mode; return 1;
    case EVP_PKEY_CTRL_RSA_PSS_SALTLEN:
    case EVP_PKEY_CTRL_GET_RSA_PSS_SALTLEN:
      // On a plain RSA context PSS padding must be selected first; a PSS context starts out with
      // it.
      if (rctx->pad_mode != RSA_PAD_PSS) {
        OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_PSS_SALTLEN);
        return 0;
      }
      if (type == EVP_PKEY_CTRL_GET_RSA_PSS_SALTLEN) {
        *static_cast<int*>(p2) = rctx->saltlen;
        return 1;
      }
      if (p1 < RSA_PSS_SALTLEN_AUTO) return 0;
      if (restricted) {
        // With a minimum of 32, a length of 20 is refused while 32 and 64 pass. The digest-sized
        // choice passes if the digest has at least 32 bytes, as SHA-256 does.
        const bool ok =
            p1 == RSA_PSS_SALTLEN_AUTO ||
            (p1 == RSA_PSS_SALTLEN_DIGEST && static_cast<int>(EVP_MD_size(rctx->md)) >= rctx->min_saltlen) ||
            (p1 >= 0 && p1 >= rctx->min_saltlen);
        if (!ok) {
          OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_PSS_SALTLEN);
          return 0;
        }
      }
      rctx->saltlen = p1;
      return 1;
    case EVP_PKEY_CTRL_RSA_KEYGEN_BITS:
      // The same lower limit as in key generation, reported here before any work is done.
      if (p1 < 256) {
        OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_KEYBITS);
        return 0;
      }
      rctx->nbits = p1;
      return 1;
    case EVP_PKEY_CTRL_RSA_KEYGEN_PUBEXP:
      if (p2 == nullptr) return 0;
      // Takes ownership of p2 and drops the previous exponent. When this control fails, the number
      // still belongs to the caller.
      BN_free(rctx->pub_exp);
      rctx->pub_exp = static_cast<BIGNUM*>(p2);
      return 1;
    case EVP_PKEY_CTRL_RSA_OAEP_MD:
    case EVP_PKEY_CTRL_GET_RSA_OAEP_MD:
      if (rctx->pad_mode != RSA_PAD_OAEP) {
        OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_OPERATION);
        return 0;
      }
      if (type == EVP_PKEY_CTRL_GET_RSA_OAEP_MD) {
        *static_cast<const EVP_MD**>(p2) = rctx->md;
      } else {
        rctx->md = static_cast<const EVP_MD*>(p2);
      }
      return 1;
    case EVP_PKEY_CTRL_MD: {
      const EVP_MD* md = static_cast<const EVP_MD*>(p2);
      if (!check_padding_md(md, rctx->pad_mode)) return 0;
      // Setting the same digest again is allowed on a restricted key, so callers that always name
      // their digest keep working.
      if (restricted && (md == nullptr || rctx->md == nullptr || EVP_MD_type(md) != EVP_MD_type(rctx->md))) {
        OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_PSS_MD);
        return 0;
      }
      // A null digest is accepted on an unrestricted context and switches sign and verify back to
      // the raw paths.
      rctx->md = md;
      return 1;
    }
    case EVP_PKEY_CTRL_GET_MD: *static_cast<const EVP_MD**>(p2) = rctx->md; return 1;
    case EVP_PKEY_CTRL_RSA_MGF1_MD:
    case EVP_PKEY_CTRL_GET_RSA_MGF1_MD:
      // These two paddings are the ones with a mask function, so the padding must be set before
      // the MGF1 digest.
      if (rctx->pad_mode != RSA_PAD_PSS && rctx->pad_mode != RSA_PAD_OAEP) {
        OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_MGF1_MD);
        return 0;
      }
      if (type == EVP_PKEY_CTRL_GET_RSA_MGF1_MD) {
        *static_cast<const EVP_MD**>(p2) = rctx->mgf1md != nullptr ? rctx->mgf1md : rctx->md;
        return 1;
      }
      if (restricted) {
        const EVP_MD* md = static_cast<const EVP_MD*>(p2);
        // As with the message digest, a restricted key accepts just the digest type it already
        // names; null would undo the pin and is refused.
        if (md == nullptr || rctx->mgf1md == nullptr || EVP_MD_type(md) != EVP_MD_type(rctx->mgf1md)) {
          OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_MGF1_MD);
          return 0;
        }
      }
      rctx->mgf1md = static_cast<const EVP_MD*>(p2);
      return 1;
    case EVP_PKEY_CTRL_RSA_OAEP_LABEL: {
      if (rctx->pad_mode != RSA_PAD_OAEP) {
        OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_OPERATION);
        return 0;
      }
      const OaepLabel* label = static_cast<const OaepLabel*>(p2);
      // The old label is released and the new bytes are taken over without a copy. The OaepLabel
      // struct itself stays with the caller.
      OPENSSL_free(rctx->oaep_label);
      rctx->oaep_label = label->data;
      rctx->oaep_labellen = label->len;
      return 1;
    }
    case EVP_PKEY_CTRL_GET_RSA_OAEP_LABEL:
      if (rctx->pad_mode != RSA_PAD_OAEP) {
        OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_OPERATION);
        return 0;
      }
      // Gives out a view into the settings, not a copy. It is valid until the label is replaced or
      // the context is cleaned up.
      CBS_init(static_cast<CBS*>(p2), rctx->oaep_label, rctx->oaep_labellen);
      return 1;
    default: OPENSSL_PUT_ERROR(EVP, EVP_R_COMMAND_NOT_SUPPORTED); return 0;
  }
}

// Text front end for the controls: parses value and calls the matching setter, so the checks of
// pkey_rsa_ctrl still apply. Unknown option names and values that cannot be parsed mostly give -2.
int pkey_rsa_ctrl_str(EVP_PKEY_CTX* ctx, const char* type, const char* value) {
  if (value == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_VALUE_MISSING_FOR_CONTROL);
    return 0;
  }
  if (strcmp(type, "rsa_padding_mode") == 0) {
    int pm;
    if (strcmp(value, "pkcs1") == 0) {
      pm = RSA_PAD_PKCS1;
    } else if (strcmp(value, "none") == 0) {
      pm = RSA_PAD_NONE;
    } else if (strcmp(value, "oeap") == 0 || strcmp(value, "oaep") == 0) {
      // Both spellings compared above select the same mode.
      pm = RSA_PAD_OAEP;
    } else if (strcmp(value, "pss") == 0) {
      pm = RSA_PAD_PSS;
    } else {
      OPENSSL_PUT_ERROR(EVP, EVP_R_UNKNOWN_PADDING_NAME);
      return -2;
    }
    return EVP_PKEY_CTX_set_rsa_padding(ctx, pm);
  }
  if (strcmp(type, "rsa_pss_saltlen") == 0) {
    long saltlen;
    if (strcmp(value, "digest") == 0) {
      // "digest" is the one symbolic word accepted; other values must parse as an integer.
      saltlen = RSA_PSS_SALTLEN_DIGEST;
    } else if (!bn_parse_text_int(value, &saltlen)) {
      OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_CONTROL_VALUE);
      return -2;
    }
    return EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, static_cast<int>(saltlen));
  }
  if (strcmp(type, "rsa_keygen_bits") == 0) {
    long nbits;
    if (!bn_parse_text_int(value, &nbits) || nbits < 1) {
      OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_CONTROL_VALUE);
      return -2;
    }
    return EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, static_cast<int>(nbits));
  }
  if (strcmp(type, "rsa_keygen_pubexp") == 0) {
    BIGNUM* pubexp = nullptr;
    if (!BN_asc2bn(&pubexp, value)) return -2;
    const int ret = EVP_PKEY_CTX_set_rsa_keygen_pubexp(ctx, pubexp);
    // The setter takes ownership only on success, so after a failure the number is freed here.
    if (ret <= 0) BN_free(pubexp);
    return ret;
  }
  if (strcmp(type, "rsa_mgf1_md") == 0) {
    // value is a digest name; EVP_PKEY_CTX_md resolves it and then issues the control for the
    // listed operations.
    return EVP_PKEY_CTX_md(ctx, EVP_PKEY_OP_TYPE_SIG | EVP_PKEY_OP_ENCRYPT | EVP_PKEY_OP_DECRYPT,
                           EVP_PKEY_CTRL_RSA_MGF1_MD, value);
  }
  if (strcmp(type, "rsa_oaep_md") == 0) {
    return EVP_PKEY_CTX_md(ctx, EVP_PKEY_OP_ENCRYPT | EVP_PKEY_OP_DECRYPT, EVP_PKEY_CTRL_RSA_OAEP_MD, value);
  }
  if (strcmp(type, "rsa_oaep_label") == 0) {
    size_t lablen = 0;
    // The label is given in hex: "0a0b" becomes a label of two bytes.
    uint8_t* lab = OPENSSL_hexstr2buf(value, &lablen);
    if (lab == nullptr) return 0;
    const int ret = EVP_PKEY_CTX_set0_rsa_oaep_label(ctx, lab, lablen);
    // Same ownership rule as for the exponent: a label that was not accepted is still ours to
    // free.
    if (ret <= 0) OPENSSL_free(lab);
    return ret;
  }
  return -2;
}

// Both tables are empty until their getter has run the matching init function, so they should be
// reached through the getters.
EVP_PKEY_METHOD g_rsa_pkey_meth;
EVP_PKEY_METHOD g_rsa_pss_pkey_meth;
CRYPTO_once_t g_rsa_pkey_meth_once = CRYPTO_ONCE_INIT;
CRYPTO_once_t g_rsa_pss_pkey_meth_once = CRYPTO_ONCE_INIT;

void EVP_PKEY_rsa_pkey_meth_init() {
  EVP_PKEY_METHOD* m = &g_rsa_pkey_meth;
  // Operations that are not assigned below stay null.
  memset(m, 0, sizeof(*m));
  m->pkey_id = EVP_PKEY_RSA;
  m->init = pkey_rsa_init;
  m->copy = pkey_rsa_copy;
  m->cleanup = pkey_rsa_cleanup;
  m->keygen = pkey_rsa_keygen;
  m->sign = pkey_rsa_sign;
  m->verify = pkey_rsa_verify;
  m->verify_recover = pkey_rsa_verify_recover;
  m->encrypt = pkey_rsa_encrypt;
  m->decrypt = pkey_rsa_decrypt;
  m->ctrl = pkey_rsa_ctrl;
  m->ctrl_str = pkey_rsa_ctrl_str;
}

// Shares the callbacks of the RSA table but leaves verify_recover, encrypt and decrypt null, and
// runs pkey_pss_init before signing or verifying so that the key's limits apply.
void EVP_PKEY_rsa_pss_pkey_meth_init() {
  EVP_PKEY_METHOD* m = &g_rsa_pss_pkey_meth;
  memset(m, 0, sizeof(*m));
  m->pkey_id = EVP_PKEY_RSA_PSS;
  m->init = pkey_rsa_init;
  m->copy = pkey_rsa_copy;
  m->cleanup = pkey_rsa_cleanup;
  m->keygen = pkey_rsa_keygen;
  m->sign_init = pkey_pss_init;
  m->sign = pkey_rsa_sign;
  m->verify_init = pkey_pss_init;
  m->verify = pkey_rsa_verify;
  m->ctrl = pkey_rsa_ctrl;
  m->ctrl_str = pkey_rsa_ctrl_str;
}

// Encoding tables.

const uint8_t kRsaOid[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01};

// Nests the PKCS#1 key in a BIT STRING behind an algorithm identifier with NULL parameters. The 0
// byte written before the key is the BIT STRING's count of unused bits.
int rsa_pub_encode(CBB* out, const EVP_PKEY* key) {
  CBB spki, algorithm, oid, null, key_bitstring;
  if (!CBB_add_asn1(out, &spki, CBS_ASN1_SEQUENCE) || !CBB_add_asn1(&spki, &algorithm, CBS_ASN1_SEQUENCE) ||
      !CBB_add_asn1(&algorithm, &oid, CBS_ASN1_OBJECT) || !CBB_add_bytes(&oid, kRsaOid, sizeof(kRsaOid)) ||
      !CBB_add_asn1(&algorithm, &null, CBS_ASN1_NULL) || !CBB_add_asn1(&spki, &key_bitstring, CBS_ASN1_BITSTRING) ||
      !CBB_add_u8(&key_bitstring, 0) || !RSA_marshal_public_key(&key_bitstring, static_cast<const RSA*>(key->key)) ||
      !CBB_flush(out)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

// The key must fill its field exactly; trailing bytes are a decode error.
int assign_parsed(EVP_PKEY* out, CBS* key, RSA* (*parse)(CBS*)) {
  RSA* rsa = parse(key);
  // A key with bytes left behind it was parsed successfully, so rsa may be non-null here and has
  // to be freed.
  if (rsa == nullptr || CBS_len(key) != 0) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    RSA_free(rsa);
    return 0;
  }
  EVP_PKEY_assign_RSA(out, rsa);
  return 1;
}

int rsa_pub_decode(EVP_PKEY* out, CBS* oid, CBS* params, CBS* key) {
  (void)oid;
  // The parameters must be NULL or absent (RFC 3279).
  CBS null;
  if (CBS_len(params) != 0 &&
      (!CBS_get_asn1(params, &null, CBS_ASN1_NULL) || CBS_len(&null) != 0 || CBS_len(params) != 0)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return 0;
  }
  return assign_parsed(out, key, RSA_parse_public_key);
}

int rsa_pub_cmp(const EVP_PKEY* a, const EVP_PKEY* b) {
  const RSA* a_rsa = static_cast<const RSA*>(a->key);
  const RSA* b_rsa = static_cast<const RSA*>(b->key);
  return BN_cmp(b_rsa->n, a_rsa->n) == 0 && BN_cmp(b_rsa->e, a_rsa->e) == 0;
}

// Writes version 0, the algorithm identifier and the PKCS#1 key inside an OCTET STRING. A key that
// RSA_marshal_private_key refuses, such as one without e, fails here too.
int rsa_priv_encode(CBB* out, const EVP_PKEY* key) {
  CBB pkcs8, algorithm, oid, null, private_key;
  if (!CBB_add_asn1(out, &pkcs8, CBS_ASN1_SEQUENCE) || !CBB_add_asn1_uint64(&pkcs8, 0) ||
      !CBB_add_asn1(&pkcs8, &algorithm, CBS_ASN1_SEQUENCE) || !CBB_add_asn1(&algorithm, &oid, CBS_ASN1_OBJECT) ||
      !CBB_add_bytes(&oid, kRsaOid, sizeof(kRsaOid)) || !CBB_add_asn1(&algorithm, &null, CBS_ASN1_NULL) ||
      !CBB_add_asn1(&pkcs8, &private_key, CBS_ASN1_OCTETSTRING) ||
      !RSA_marshal_private_key(&private_key, static_cast<const RSA*>(key->key)) || !CBB_flush(out)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

int rsa_priv_decode(EVP_PKEY* out, CBS* oid, CBS* params, CBS* key, CBS* pubkey) {
  (void)oid;
  if (pubkey != nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return 0;
  }
  CBS null;
  // Stricter than the public form: an absent parameter field fails, since the NULL element must be
  // there.
  if (!CBS_get_asn1(params, &null, CBS_ASN1_NULL) || CBS_len(&null) != 0 || CBS_len(params) != 0) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return 0;
  }
  return assign_parsed(out, key, RSA_parse_private_key);
}

// The RSASSA-PSS key forms: the parameters from the algorithm identifier, the
// key itself as in the rsaEncryption forms.
int rsa_pss_decode(EVP_PKEY* out, CBS* params, CBS* key, RSA* (*parse)(CBS*)) {
  // Stays null if the algorithm identifier has no parameters, which makes an unrestricted key.
  RSASSA_PSS_PARAMS* pss = nullptr;
  if (!RSASSA_PSS_parse_params(params, &pss)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return 0;
  }
  RSA* rsa = parse(key);
  if (rsa == nullptr || CBS_len(key) != 0) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    // pss is not attached to rsa yet, so both are freed separately.
    RSASSA_PSS_PARAMS_free(pss);
    RSA_free(rsa);
    return 0;
  }
  // From here pss goes with rsa, and the failure path below frees rsa alone.
  rsa->pss = pss;
  if (!EVP_PKEY_assign(out, EVP_PKEY_RSA_PSS, rsa)) {
    RSA_free(rsa);
    return 0;
  }
  return 1;
}

int rsa_pss_pub_decode(EVP_PKEY* out, CBS* oid, CBS* params, CBS* key) {
  (void)oid;
  return rsa_pss_decode(out, params, key, RSA_parse_public_key);
}

int rsa_pss_priv_decode(EVP_PKEY* out, CBS* oid, CBS* params, CBS* key, CBS* pubkey) {
  (void)oid;
  (void)pubkey;
  return rsa_pss_decode(out, params, key, RSA_parse_private_key);
}

int rsa_opaque(const EVP_PKEY* pkey) {
  return RSA_is_opaque(static_cast<const RSA*>(pkey->key));
}
int int_rsa_size(const EVP_PKEY* pkey) {
  return static_cast<int>(RSA_size(static_cast<const RSA*>(pkey->key)));
}
int rsa_bits(const EVP_PKEY* pkey) {
  return static_cast<int>(RSA_bits(static_cast<const RSA*>(pkey->key)));
}
// Clears the pointer so that pkey does not keep a reference it has given up.
void int_rsa_free(EVP_PKEY* pkey) {
  RSA_free(static_cast<RSA*>(pkey->key));
  pkey->key = nullptr;
}

// Builds either encoding table from one description, so the RSA and RSA-PSS entries cannot drift
// apart in what they share.
constexpr EVP_PKEY_ASN1_METHOD make_rsa_asn1(bool pss) {
  EVP_PKEY_ASN1_METHOD m{};
  m.pkey_id = pss ? EVP_PKEY_RSA_PSS : EVP_PKEY_RSA;
  for (int i = 0; i < 9; i++) m.oid[i] = kRsaOid[i];
  // The two OIDs have the same length and differ in the last byte alone.
  if (pss) m.oid[8] = 0x0a;
  m.oid_len = 9;
  m.name = pss ? "RSA-PSS" : "RSA";
  m.info = pss ? "OpenSSL RSA-PSS method" : "OpenSSL RSA method";
  m.pub_decode = pss ? rsa_pss_pub_decode : rsa_pub_decode;
  // PSS keys can be decoded but have no encoder, for public and private keys alike.
  m.pub_encode = pss ? nullptr : rsa_pub_encode;
  m.pub_cmp = rsa_pub_cmp;
  m.priv_decode = pss ? rsa_pss_priv_decode : rsa_priv_decode;
  m.priv_encode = pss ? nullptr : rsa_priv_encode;
  m.opaque = rsa_opaque;
  m.size = int_rsa_size;
  m.bits = rsa_bits;
  m.free = int_rsa_free;
  return m;
}

}  // namespace

const EVP_PKEY_ASN1_METHOD rsa_asn1_meth = make_rsa_asn1(false);
const EVP_PKEY_ASN1_METHOD rsa_pss_asn1_meth = make_rsa_asn1(true);

const EVP_PKEY_METHOD* EVP_PKEY_rsa_pkey_meth(void) {
  // CRYPTO_once fills the table a single time even if several threads ask at once, and returns
  // after it is complete.
  CRYPTO_once(&g_rsa_pkey_meth_once, EVP_PKEY_rsa_pkey_meth_init);
  return &g_rsa_pkey_meth;
}

const EVP_PKEY_METHOD* EVP_PKEY_rsa_pss_pkey_meth(void) {
  CRYPTO_once(&g_rsa_pss_pkey_meth_once, EVP_PKEY_rsa_pss_pkey_meth_init);
  return &g_rsa_pss_pkey_meth;
}

int EVP_PKEY_set1_RSA(EVP_PKEY* pkey, RSA* rsa) {
  // pkey takes over one reference; the extra one added on success lets the caller keep and free
  // its own. On failure the count is unchanged.
  if (EVP_PKEY_assign_RSA(pkey, rsa)) {
    RSA_up_ref(rsa);
    return 1;
  }
  return 0;
}

// Returns the pointer held by pkey without adding a reference, so the caller must not free it.
RSA* EVP_PKEY_get0_RSA(const EVP_PKEY* pkey) {
  if (pkey->type != EVP_PKEY_RSA && pkey->type != EVP_PKEY_RSA_PSS) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_EXPECTING_AN_RSA_KEY);
    return nullptr;
  }
  return static_cast<RSA*>(pkey->key);
}

int EVP_RSA_PKEY_CTX_ctrl(EVP_PKEY_CTX* ctx, int optype, int cmd, int p1, void* p2) {
  // Refuses contexts of other key types, whose handlers could read the same command number
  // differently. A null context or method is passed on to EVP_PKEY_CTX_ctrl.
  if (ctx != nullptr && ctx->method != nullptr && ctx->method->pkey_id != EVP_PKEY_RSA &&
      ctx->method->pkey_id != EVP_PKEY_RSA_PSS) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_KEY);
    return 0;
  }
  // The type was checked above for both RSA kinds, so -1 asks for no further match on a single
  // one.
  return EVP_PKEY_CTX_ctrl(ctx, -1, optype, cmd, p1, p2);
}

int EVP_PKEY_CTX_set_rsa_padding(EVP_PKEY_CTX* ctx, int padding) {
  // No operation is named here because pkey_rsa_ctrl itself checks the padding against
  // ctx->operation.
  return EVP_RSA_PKEY_CTX_ctrl(ctx, -1, EVP_PKEY_CTRL_RSA_PADDING, padding, nullptr);
}
int EVP_PKEY_CTX_get_rsa_padding(EVP_PKEY_CTX* ctx, int* out_padding) {
  return EVP_RSA_PKEY_CTX_ctrl(ctx, -1, EVP_PKEY_CTRL_GET_RSA_PADDING, 0, out_padding);
}
int EVP_PKEY_CTX_set_rsa_pss_saltlen(EVP_PKEY_CTX* ctx, int salt_len) {
  return EVP_RSA_PKEY_CTX_ctrl(ctx, EVP_PKEY_OP_SIGN | EVP_PKEY_OP_VERIFY, EVP_PKEY_CTRL_RSA_PSS_SALTLEN, salt_len,
                               nullptr);
}
int EVP_PKEY_CTX_get_rsa_pss_saltlen(EVP_PKEY_CTX* ctx, int* out_salt_len) {
  return EVP_RSA_PKEY_CTX_ctrl(ctx, EVP_PKEY_OP_SIGN | EVP_PKEY_OP_VERIFY, EVP_PKEY_CTRL_GET_RSA_PSS_SALTLEN, 0,
                               out_salt_len);
}
int EVP_PKEY_CTX_set_rsa_keygen_bits(EVP_PKEY_CTX* ctx, int bits) {
  return EVP_RSA_PKEY_CTX_ctrl(ctx, EVP_PKEY_OP_KEYGEN, EVP_PKEY_CTRL_RSA_KEYGEN_BITS, bits, nullptr);
}
int EVP_PKEY_CTX_set_rsa_keygen_pubexp(EVP_PKEY_CTX* ctx, BIGNUM* e) {
  // On success ctx owns e; on failure the caller still does.
  return EVP_RSA_PKEY_CTX_ctrl(ctx, EVP_PKEY_OP_KEYGEN, EVP_PKEY_CTRL_RSA_KEYGEN_PUBEXP, 0, e);
}
int EVP_PKEY_CTX_set_rsa_oaep_md(EVP_PKEY_CTX* ctx, const EVP_MD* md) {
  return EVP_RSA_PKEY_CTX_ctrl(ctx, EVP_PKEY_OP_ENCRYPT | EVP_PKEY_OP_DECRYPT, EVP_PKEY_CTRL_RSA_OAEP_MD, 0,
                               const_cast<EVP_MD*>(md));
}
int EVP_PKEY_CTX_set_rsa_mgf1_md(EVP_PKEY_CTX* ctx, const EVP_MD* md) {
  return EVP_RSA_PKEY_CTX_ctrl(ctx, EVP_PKEY_OP_TYPE_SIG | EVP_PKEY_OP_ENCRYPT | EVP_PKEY_OP_DECRYPT,
                               EVP_PKEY_CTRL_RSA_MGF1_MD, 0, const_cast<EVP_MD*>(md));
}
int EVP_PKEY_CTX_set0_rsa_oaep_label(EVP_PKEY_CTX* ctx, uint8_t* label, size_t label_len) {
  // The struct lives just for this call, which is enough because the handler copies both members
  // out. On success ctx owns the label bytes.
  OaepLabel l = {label, label_len};
  // Names EVP_PKEY_RSA directly instead of using the shared wrapper, since OAEP is not available
  // to RSA-PSS contexts.
  return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_RSA, EVP_PKEY_OP_ENCRYPT | EVP_PKEY_OP_DECRYPT, EVP_PKEY_CTRL_RSA_OAEP_LABEL,
                           0, &l);
}
// Returns the label length, or -1 on failure, so 0 is a valid answer for an empty label.
// *out_label points into the context and must not be freed.
int EVP_PKEY_CTX_get0_rsa_oaep_label(EVP_PKEY_CTX* ctx, const uint8_t** out_label) {
  CBS label;
  if (!EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_RSA, EVP_PKEY_OP_ENCRYPT | EVP_PKEY_OP_DECRYPT, EVP_PKEY_CTRL_GET_RSA_OAEP_LABEL,
                         0, &label)) {
    return -1;
  }
  // The length is returned as an int, so a longer label is refused instead of being cut.
  if (CBS_len(&label) > INT_MAX) return -1;
  *out_label = CBS_data(&label);
  return static_cast<int>(CBS_len(&label));
}
