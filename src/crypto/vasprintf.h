/* Formatting into a fresh buffer. Declared apart from the allocator (its
 * definition is in mem/mem.cpp) so that the error queue, which the allocator
 * reports into, can format with the C library's allocator without including
 * the allocator's header. */
#ifndef QUILLON_CRYPTO_VASPRINTF_H
#define QUILLON_CRYPTO_VASPRINTF_H

#include "crypto/base.h"

#include <stdarg.h>

YWK_BEGIN_DECLS

/* Allocates *out with malloc when system_malloc is set, else with
 * OPENSSL_malloc; returns the length, or -1 with *out NULL. */
int OPENSSL_vasprintf_internal(char** out, const char* format, va_list args, int system_malloc)
    YWK_SYM(OPENSSL_vasprintf_internal) __attribute__((format(printf, 2, 0)));

YWK_END_DECLS

#endif
