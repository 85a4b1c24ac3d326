/* Forwarding stubs that fill the HMAC method table. */
#ifndef QUILLON_CRYPTO_DIGEST_TRAMPOLINES_H
#define QUILLON_CRYPTO_DIGEST_TRAMPOLINES_H

#include "crypto/base.h"

/* Declares five functions for each digest whose signatures differ only in name, so pointers to
   them fit the same table slots. The macro ends with its own semicolon, which is why the lines
   that use it have none. A digest added to this list also needs a YWK_TRAMPOLINES line naming its
   context type in the source file, or uses of its stubs will fail to link. */
YWK_BEGIN_DECLS

#define YWK_DECLARE_TRAMPOLINES(NAME)                                                                      \
  int YWK_LC_TRAMPOLINE_##NAME##_Init(void* ctx) YWK_SYM(YWK_LC_TRAMPOLINE_##NAME##_Init);                 \
  int YWK_LC_TRAMPOLINE_##NAME##_Update(void* ctx, const void* data, size_t len)                           \
      YWK_SYM(YWK_LC_TRAMPOLINE_##NAME##_Update);                                                          \
  int YWK_LC_TRAMPOLINE_##NAME##_Final(uint8_t* out, void* ctx) YWK_SYM(YWK_LC_TRAMPOLINE_##NAME##_Final); \
  int YWK_LC_TRAMPOLINE_##NAME##_Init_from_state(void* ctx, const uint8_t* h, uint64_t n)                  \
      YWK_SYM(YWK_LC_TRAMPOLINE_##NAME##_Init_from_state);                                                 \
  int YWK_LC_TRAMPOLINE_##NAME##_get_state(void* ctx, uint8_t* out_h, uint64_t* out_n)                     \
      YWK_SYM(YWK_LC_TRAMPOLINE_##NAME##_get_state);

YWK_DECLARE_TRAMPOLINES(MD5)
YWK_DECLARE_TRAMPOLINES(SHA1)
YWK_DECLARE_TRAMPOLINES(SHA224)
YWK_DECLARE_TRAMPOLINES(SHA256)
YWK_DECLARE_TRAMPOLINES(SHA384)
YWK_DECLARE_TRAMPOLINES(SHA512)
YWK_DECLARE_TRAMPOLINES(SHA512_224)
YWK_DECLARE_TRAMPOLINES(SHA512_256)

YWK_END_DECLS

#endif
