// Forwarding stubs with one signature per slot (untyped context), so that each
// row of the HMAC method table holds the same function types for every digest.
#include "crypto/digest/trampolines.h"

#include "crypto/digest/md.h"
#include "crypto/digest/sha.h"

// Wraps the five entry points of each digest in functions that take the context as an untyped
// pointer, cast it back to the digest's own struct and return the digest function's result
// unchanged. The cast sits inside a real function because calling through a pointer of a different
// function type is undefined behaviour. Nothing checks the pointer at run time, so the caller must
// pass a context of the type paired with that digest.
#define YWK_TRAMPOLINES(NAME, CTX)                                                          \
  int YWK_LC_TRAMPOLINE_##NAME##_Init(void* ctx) {                                          \
    return NAME##_Init(static_cast<CTX*>(ctx));                                             \
  }                                                                                         \
  int YWK_LC_TRAMPOLINE_##NAME##_Update(void* ctx, const void* data, size_t len) {          \
    return NAME##_Update(static_cast<CTX*>(ctx), data, len);                                \
  }                                                                                         \
  int YWK_LC_TRAMPOLINE_##NAME##_Final(uint8_t* out, void* ctx) {                           \
    return NAME##_Final(out, static_cast<CTX*>(ctx));                                       \
  }                                                                                         \
  int YWK_LC_TRAMPOLINE_##NAME##_Init_from_state(void* ctx, const uint8_t* h, uint64_t n) { \
    return NAME##_Init_from_state(static_cast<CTX*>(ctx), h, n);                            \
  }                                                                                         \
  int YWK_LC_TRAMPOLINE_##NAME##_get_state(void* ctx, uint8_t* out_h, uint64_t* out_n) {    \
    return NAME##_get_state(static_cast<CTX*>(ctx), out_h, out_n);                          \
  }

// Some digests share a struct: SHA224 runs on SHA256_CTX, and SHA384, SHA512_224 and SHA512_256
// run on SHA512_CTX.
YWK_TRAMPOLINES(MD5, MD5_CTX)
YWK_TRAMPOLINES(SHA1, SHA1_CTX)
YWK_TRAMPOLINES(SHA224, SHA256_CTX)
YWK_TRAMPOLINES(SHA256, SHA256_CTX)
YWK_TRAMPOLINES(SHA384, SHA512_CTX)
YWK_TRAMPOLINES(SHA512, SHA512_CTX)
YWK_TRAMPOLINES(SHA512_224, SHA512_CTX)
YWK_TRAMPOLINES(SHA512_256, SHA512_CTX)
