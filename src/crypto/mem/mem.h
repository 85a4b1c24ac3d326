/* The library's allocator (every block is zeroed when freed) and byte utilities. */
#ifndef QUILLON_CRYPTO_MEM_MEM_H
#define QUILLON_CRYPTO_MEM_MEM_H

#include "crypto/base.h"
#include "crypto/vasprintf.h"

/* Declares the allocator, the byte and hex helpers, and the weak hooks that can replace the C
   library underneath them. Blocks from the allocating functions here go back through OPENSSL_free,
   because the pointer may not be one that free would recognise. */
YWK_BEGIN_DECLS

void* OPENSSL_malloc(size_t size) YWK_SYM(OPENSSL_malloc);
void* OPENSSL_zalloc(size_t size) YWK_SYM(OPENSSL_zalloc);
void* OPENSSL_calloc(size_t count, size_t size) YWK_SYM(OPENSSL_calloc);
void* OPENSSL_realloc(void* block, size_t new_size) YWK_SYM(OPENSSL_realloc);
void OPENSSL_free(void* block) YWK_SYM(OPENSSL_free);
void OPENSSL_cleanse(void* ptr, size_t len) YWK_SYM(OPENSSL_cleanse);
void* OPENSSL_memdup(const void* data, size_t len) YWK_SYM(OPENSSL_memdup);
int CRYPTO_memcmp(const void* a, const void* b, size_t len) YWK_SYM(CRYPTO_memcmp);
size_t OPENSSL_strnlen(const char* s, size_t max_len) YWK_SYM(OPENSSL_strnlen);
int OPENSSL_isdigit(int c) YWK_SYM(OPENSSL_isdigit);
int OPENSSL_isxdigit(int c) YWK_SYM(OPENSSL_isxdigit);
int OPENSSL_fromxdigit(uint8_t* out, int c) YWK_SYM(OPENSSL_fromxdigit);
uint8_t* OPENSSL_hexstr2buf(const char* str, size_t* out_len) YWK_SYM(OPENSSL_hexstr2buf);

/* Optional hooks an embedding program may define (looked up without prefix). */
void* OPENSSL_memory_alloc(size_t size) __attribute__((weak));
/* Weak, so an undefined hook is a null address that must be tested before a call. Required once
   OPENSSL_memory_alloc is defined, as is OPENSSL_memory_get_size. */
void OPENSSL_memory_free(void* ptr) __attribute__((weak));
void* OPENSSL_memory_realloc(void* ptr, size_t new_size) __attribute__((weak));
size_t OPENSSL_memory_get_size(void* ptr) __attribute__((weak));
/* Used by OPENSSL_free only when no free hook is set. */
void sdallocx(void* ptr, size_t size, int flags) __attribute__((weak));

YWK_END_DECLS

#endif
