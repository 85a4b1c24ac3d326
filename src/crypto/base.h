/* Common definitions of the crypto library's C interface.
 *
 * Every global function and object of the library carries the symbol prefix
 * below. Declarations keep the short names in source code and bind them to the
 * prefixed symbol with an assembler label, so a program can link the library
 * beside another crypto library whose functions have the same short names. */
#ifndef QUILLON_CRYPTO_BASE_H
#define QUILLON_CRYPTO_BASE_H

#include <stddef.h>
#include <stdint.h>

#define YWK_SYMBOL_PREFIX "ywk_lc_0_29_0_"
#define YWK_SYM(name) __asm__(YWK_SYMBOL_PREFIX #name)

#ifdef __cplusplus
#define YWK_BEGIN_DECLS extern "C" {
#define YWK_END_DECLS }
#else
#define YWK_BEGIN_DECLS
#define YWK_END_DECLS
#endif

#if defined(__x86_64__)
#define YWK_X86_64 1
#endif

YWK_BEGIN_DECLS

/* Stops the process with a message naming the condition; used for broken
 * preconditions that correct callers cannot produce. */
__attribute__((noreturn)) void ywk_assert_fail(const char* condition, const char* function, const char* file, int line)
    YWK_SYM(assert_fail);

YWK_END_DECLS

#define YWK_ASSERT(cond) ((cond) ? (void)0 : ywk_assert_fail(#cond, __func__, __FILE__, __LINE__))
#define YWK_ASSERT_TEXT(cond, text) ((cond) ? (void)0 : ywk_assert_fail(text, __func__, __FILE__, __LINE__))

#endif
