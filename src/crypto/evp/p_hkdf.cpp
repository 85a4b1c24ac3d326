// HKDF as a derivation method of key type 969: settings by control command,
// computation by the HKDF functions.
#include "crypto/err/err.h"
#include "crypto/evp/methods.h"
#include "crypto/kdf/kdf.h"
#include "crypto/mem/mem.h"

#include <string.h>

namespace {

// Keeps HKDF settings in a per-context state and runs the derivation from them. Text settings are
// turned into the same control commands that the public setters send, so both share the path
// through pkey_hkdf_ctrl, which copies byte input into the state. Deriving needs a digest and a
// non-empty key, while the mode defaults to extract-and-expand and salt and info may stay empty.
// The state hangs on ctx->data from init or copy until cleanup frees it.
struct HKDF_PKEY_STATE {
  int mode;
  const EVP_MD* md;
  // Input keying material, or the pseudorandom key itself in expand-only mode.
  uint8_t* key;
  size_t key_len;
  uint8_t* salt;
  size_t salt_len;
  // A growing builder, because info may arrive in several pieces that are joined in call order.
  CBB info;
};

// Zeroed memory already means mode 0 (extract-and-expand), no digest, no key and no salt; the info
// builder alone needs its own setup.
HKDF_PKEY_STATE* new_state() {
  HKDF_PKEY_STATE* state = static_cast<HKDF_PKEY_STATE*>(OPENSSL_zalloc(sizeof(HKDF_PKEY_STATE)));
  if (state == nullptr) return nullptr;
  if (!CBB_init(&state->info, 0)) {
    OPENSSL_free(state);
    return nullptr;
  }
  return state;
}

int pkey_hkdf_init(EVP_PKEY_CTX* ctx) {
  HKDF_PKEY_STATE* state = new_state();
  if (state == nullptr) return 0;
  ctx->data = state;
  return 1;
}

int pkey_hkdf_copy(EVP_PKEY_CTX* dst, EVP_PKEY_CTX* src) {
  HKDF_PKEY_STATE* state = new_state();
  if (state == nullptr) return 0;
  // Attached before the buffers are duplicated, so that after a failure below the partial copy is
  // still reachable for pkey_hkdf_cleanup.
  dst->data = state;
  const HKDF_PKEY_STATE* from = static_cast<const HKDF_PKEY_STATE*>(src->data);
  state->mode = from->mode;
  state->md = from->md;
  // An empty source keeps the null pointer and zero length from new_state. Duplicating it could
  // give null, which the next check would take for an allocation failure.
  if (from->key_len != 0) {
    state->key = static_cast<uint8_t*>(OPENSSL_memdup(from->key, from->key_len));
    if (state->key == nullptr) return 0;
    state->key_len = from->key_len;
  }
  if (from->salt_len != 0) {
    state->salt = static_cast<uint8_t*>(OPENSSL_memdup(from->salt, from->salt_len));
    if (state->salt == nullptr) return 0;
    state->salt_len = from->salt_len;
  }
  return CBB_add_bytes(&state->info, CBB_data(&from->info), CBB_len(&from->info));
}

void pkey_hkdf_cleanup(EVP_PKEY_CTX* ctx) {
  HKDF_PKEY_STATE* state = static_cast<HKDF_PKEY_STATE*>(ctx->data);
  if (state == nullptr) return;
  OPENSSL_free(state->key);
  OPENSSL_free(state->salt);
  CBB_cleanup(&state->info);
  OPENSSL_free(state);
  // With the pointer cleared, a second cleanup stops at the null check instead of freeing twice.
  ctx->data = nullptr;
}

int pkey_hkdf_derive(EVP_PKEY_CTX* ctx, uint8_t* out, size_t* out_len) {
  HKDF_PKEY_STATE* state = static_cast<HKDF_PKEY_STATE*>(ctx->data);
  if (state->md == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_MISSING_PARAMETERS);
    return 0;
  }
  if (state->key_len == 0) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_KEY_SET);
    return 0;
  }
  if (out == nullptr) {
    // Size query: extract-only has a fixed result, the digest size, such as 32 for SHA-256. In the
    // expanding modes the caller picks the length, so *out_len is left as it was.
    if (state->mode == EVP_PKEY_HKDF_MODE_EXTRACT_ONLY) *out_len = EVP_MD_size(state->md);
    return 1;
  }
  switch (state->mode) {
    case EVP_PKEY_HKDF_MODE_EXTRACT_AND_EXPAND:
      return HKDF(out, *out_len, state->md, state->key, state->key_len, state->salt, state->salt_len,
                  CBB_data(&state->info), CBB_len(&state->info));
    case EVP_PKEY_HKDF_MODE_EXTRACT_ONLY:
      // Extract writes a whole digest and takes no output limit of its own, so with SHA-256 a
      // 20-byte buffer must be refused here.
      if (*out_len < EVP_MD_size(state->md)) {
        OPENSSL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
        return 0;
      }
      return HKDF_extract(out, out_len, state->md, state->key, state->key_len, state->salt, state->salt_len);
    case EVP_PKEY_HKDF_MODE_EXPAND_ONLY:
      // The key goes in directly as the pseudorandom key; a salt that was set has no effect in
      // this mode.
      return HKDF_expand(out, *out_len, state->md, state->key, state->key_len, CBB_data(&state->info),
                         CBB_len(&state->info));
    default: OPENSSL_PUT_ERROR(EVP, ERR_R_INTERNAL_ERROR); return 0;
  }
}

int pkey_hkdf_ctrl(EVP_PKEY_CTX* ctx, int cmd, int p1, void* p2) {
  HKDF_PKEY_STATE* state = static_cast<HKDF_PKEY_STATE*>(ctx->data);
  switch (cmd) {
    case EVP_PKEY_CTRL_HKDF_MODE:
      // The unsigned cast lets one comparison reject negative modes too: -1 becomes 4294967295,
      // which is above 2.
      if (static_cast<unsigned>(p1) > EVP_PKEY_HKDF_MODE_EXPAND_ONLY) {
        OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_MISMATCH);
        return 0;
      }
      state->mode = p1;
      return 1;
    case EVP_PKEY_CTRL_HKDF_MD: state->md = static_cast<const EVP_MD*>(p2); return 1;
    // CBS_stow frees the old buffer and stores a fresh copy, so setting the key again replaces it.
    case EVP_PKEY_CTRL_HKDF_KEY: return CBS_stow(static_cast<const CBS*>(p2), &state->key, &state->key_len);
    case EVP_PKEY_CTRL_HKDF_SALT: return CBS_stow(static_cast<const CBS*>(p2), &state->salt, &state->salt_len);
    case EVP_PKEY_CTRL_HKDF_INFO: {
      const CBS* cbs = static_cast<const CBS*>(p2);
      return CBB_add_bytes(&state->info, CBS_data(cbs), CBS_len(cbs));
    }
    default: OPENSSL_PUT_ERROR(EVP, EVP_R_COMMAND_NOT_SUPPORTED); return 0;
  }
}

// The CBS borrows the caller's bytes and lives on this stack frame. That works because the byte
// commands copy the data before they return.
int set_bytes(EVP_PKEY_CTX* ctx, int cmd, const uint8_t* bytes, size_t len) {
  CBS cbs;
  CBS_init(&cbs, bytes, len);
  return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_HKDF, EVP_PKEY_OP_DERIVE, cmd, 0, &cbs);
}

int set_text(EVP_PKEY_CTX* ctx, int cmd, const char* value) {
  // Counts the bytes before the terminator, up to 32767.
  return set_bytes(ctx, cmd, reinterpret_cast<const uint8_t*>(value), OPENSSL_strnlen(value, 32767));
}

int set_hex(EVP_PKEY_CTX* ctx, int cmd, const char* value) {
  size_t len = 0;
  uint8_t* bytes = OPENSSL_hexstr2buf(value, &len);
  if (bytes == nullptr) return 0;
  const int ret = set_bytes(ctx, cmd, bytes, len);
  // The control command has made its own copy by now, so the decoded buffer is freed whether it
  // succeeded or not.
  OPENSSL_free(bytes);
  return ret;
}

// An unknown name returns -2, while an unknown mode value or undecodable hex returns 0. Text and
// hex forms feed the same field: info "ab" and then hexinfo "6364" gives "abcd".
int pkey_hkdf_ctrl_str(EVP_PKEY_CTX* ctx, const char* name, const char* value) {
  if (strcmp(name, "mode") == 0) {
    int mode = 0;
    if (strcmp(value, "EXTRACT_AND_EXPAND") == 0) {
      mode = EVP_PKEY_HKDF_MODE_EXTRACT_AND_EXPAND;
    } else if (strcmp(value, "EXTRACT_ONLY") == 0) {
      mode = EVP_PKEY_HKDF_MODE_EXTRACT_ONLY;
    } else if (strcmp(value, "EXPAND_ONLY") == 0) {
      mode = EVP_PKEY_HKDF_MODE_EXPAND_ONLY;
    } else {
      return 0;
    }
    return EVP_PKEY_CTX_hkdf_mode(ctx, mode);
  }
  if (strcmp(name, "md") == 0) return EVP_PKEY_CTX_md(ctx, EVP_PKEY_OP_DERIVE, EVP_PKEY_CTRL_HKDF_MD, value);
  if (strcmp(name, "salt") == 0) return set_text(ctx, EVP_PKEY_CTRL_HKDF_SALT, value);
  if (strcmp(name, "hexsalt") == 0) return set_hex(ctx, EVP_PKEY_CTRL_HKDF_SALT, value);
  if (strcmp(name, "key") == 0) return set_text(ctx, EVP_PKEY_CTRL_HKDF_KEY, value);
  if (strcmp(name, "hexkey") == 0) return set_hex(ctx, EVP_PKEY_CTRL_HKDF_KEY, value);
  if (strcmp(name, "info") == 0) return set_text(ctx, EVP_PKEY_CTRL_HKDF_INFO, value);
  if (strcmp(name, "hexinfo") == 0) return set_hex(ctx, EVP_PKEY_CTRL_HKDF_INFO, value);
  return -2;
}

EVP_PKEY_METHOD g_hkdf_method;
CRYPTO_once_t g_hkdf_once = CRYPTO_ONCE_INIT;

void EVP_PKEY_hkdf_pkey_meth_init() {
  // Operations not assigned below stay null, which marks them as absent from this method.
  memset(&g_hkdf_method, 0, sizeof(g_hkdf_method));
  g_hkdf_method.pkey_id = EVP_PKEY_HKDF;
  g_hkdf_method.init = pkey_hkdf_init;
  g_hkdf_method.copy = pkey_hkdf_copy;
  g_hkdf_method.cleanup = pkey_hkdf_cleanup;
  g_hkdf_method.derive = pkey_hkdf_derive;
  g_hkdf_method.ctrl = pkey_hkdf_ctrl;
  g_hkdf_method.ctrl_str = pkey_hkdf_ctrl_str;
}

}  // namespace

const EVP_PKEY_METHOD* EVP_PKEY_hkdf_pkey_meth(void) {
  // Later calls skip the fill, so threads share one finished table.
  CRYPTO_once(&g_hkdf_once, EVP_PKEY_hkdf_pkey_meth_init);
  return &g_hkdf_method;
}

int EVP_PKEY_CTX_hkdf_mode(EVP_PKEY_CTX* ctx, int mode) {
  return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_HKDF, EVP_PKEY_OP_DERIVE, EVP_PKEY_CTRL_HKDF_MODE, mode, nullptr);
}
int EVP_PKEY_CTX_set1_hkdf_key(EVP_PKEY_CTX* ctx, const uint8_t* key, size_t key_len) {
  return set_bytes(ctx, EVP_PKEY_CTRL_HKDF_KEY, key, key_len);
}
int EVP_PKEY_CTX_set1_hkdf_salt(EVP_PKEY_CTX* ctx, const uint8_t* salt, size_t salt_len) {
  return set_bytes(ctx, EVP_PKEY_CTRL_HKDF_SALT, salt, salt_len);
}
int EVP_PKEY_CTX_add1_hkdf_info(EVP_PKEY_CTX* ctx, const uint8_t* info, size_t info_len) {
  return set_bytes(ctx, EVP_PKEY_CTRL_HKDF_INFO, info, info_len);
}
