/* Processor capability words, filled once at load time. */
#ifndef QUILLON_CRYPTO_CPU_CPU_H
#define QUILLON_CRYPTO_CPU_CPU_H

#include "crypto/base.h"

YWK_BEGIN_DECLS

/* Word 0: CPUID.1:EDX (bit 30 marks an Intel processor), word 1: CPUID.1:ECX,
 * word 2: CPUID.(7,0):EBX, word 3: CPUID.(7,0):ECX. */
extern uint32_t OPENSSL_ia32cap_P[4] YWK_SYM(OPENSSL_ia32cap_P);

void OPENSSL_cpuid_setup(void) YWK_SYM(OPENSSL_cpuid_setup);

/* Applies one override value (operator, number) to a pair of words. */
void handle_cpu_env(uint32_t* pair, const char* text) YWK_SYM(handle_cpu_env);

YWK_END_DECLS

/* Bits the library tests, as (word, bit). */
#define YWK_CAP(word, bit) ((OPENSSL_ia32cap_P[(word)] >> (bit)) & 1u)
#define YWK_CAP_INTEL() YWK_CAP(0, 30)
#define YWK_CAP_FXSR() YWK_CAP(0, 24)
#define YWK_CAP_PCLMULQDQ() YWK_CAP(1, 1)
#define YWK_CAP_SSSE3() YWK_CAP(1, 9)
#define YWK_CAP_SSE41() YWK_CAP(1, 19)
#define YWK_CAP_MOVBE() YWK_CAP(1, 22)
#define YWK_CAP_AESNI() YWK_CAP(1, 25)
#define YWK_CAP_XSAVE() YWK_CAP(1, 26)
#define YWK_CAP_AVX() YWK_CAP(1, 28)
#define YWK_CAP_RDRAND() YWK_CAP(1, 30)
#define YWK_CAP_BMI1() YWK_CAP(2, 3)
#define YWK_CAP_AVX2() YWK_CAP(2, 5)
#define YWK_CAP_BMI2() YWK_CAP(2, 8)
#define YWK_CAP_AVX512F() YWK_CAP(2, 16)
#define YWK_CAP_ADX() YWK_CAP(2, 19)
#define YWK_CAP_SHAEXT() YWK_CAP(2, 29)
#define YWK_CAP_AVX512VL() YWK_CAP(2, 31)

#endif
