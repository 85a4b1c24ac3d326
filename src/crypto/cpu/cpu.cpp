// Processor detection from CPUID and XGETBV, adjusted for vendors, models and
// the register state the operating system saves, then the environment override.
#include "crypto/cpu/cpu.h"

#include <cpuid.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

uint32_t OPENSSL_ia32cap_P[4] = {0, 0, 0, 0};

namespace {

void cpuid(uint32_t leaf, uint32_t subleaf, uint32_t out[4]) {
  __cpuid_count(leaf, subleaf, out[0], out[1], out[2], out[3]);
}

uint64_t xgetbv0() {
  uint32_t eax = 0;
  uint32_t edx = 0;
  __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
  return (static_cast<uint64_t>(edx) << 32) | eax;
}

bool vendor_is(const uint32_t regs[4], const char* name) {
  // The vendor string is spelled by EBX, EDX, ECX in that order.
  char vendor[12];
  memcpy(vendor, &regs[1], 4);
  memcpy(vendor + 4, &regs[3], 4);
  memcpy(vendor + 8, &regs[2], 4);
  return memcmp(vendor, name, 12) == 0;
}

}  // namespace

void handle_cpu_env(uint32_t* pair, const char* text) {
  const bool invert = text[0] == '~';
  const bool or_in = text[0] == '|';
  if (invert || or_in) ++text;

  unsigned long value = 0;
  int got = 0;
  if (text[0] == '0' && text[1] == 'x') {
    got = sscanf(text + 2, "%lx", &value);
  } else {
    got = sscanf(text, "%lu", &value);
  }
  if (got != 1) return;

  const uint64_t requested = value;
  const uint64_t detected = (static_cast<uint64_t>(pair[1]) << 32) | pair[0];
  uint64_t result = 0;
  if (invert) {
    result = detected & ~requested;
  } else {
    // A request can never enable an instruction the processor lacks: that
    // would end in an illegal-instruction fault. Bit 30 of the low word is
    // the library's own Intel marker and may always be requested.
    const uint64_t allowed = detected | (uint64_t{1} << 30);
    const uint64_t granted = requested & allowed;
    result = or_in ? (detected | granted) : granted;
  }
  pair[0] = static_cast<uint32_t>(result);
  pair[1] = static_cast<uint32_t>(result >> 32);
}

void OPENSSL_cpuid_setup(void) {
  uint32_t regs[4];
  cpuid(0, 0, regs);
  const uint32_t max_leaf = regs[0];
  const bool intel = vendor_is(regs, "GenuineIntel");
  const bool amd = vendor_is(regs, "AuthenticAMD");

  uint32_t ext_ebx = 0;
  uint32_t ext_ecx = 0;
  if (max_leaf >= 7) {
    cpuid(7, 0, regs);
    ext_ebx = regs[1];
    ext_ecx = regs[2];
  }

  cpuid(1, 0, regs);
  const uint32_t signature = regs[0];
  uint32_t ecx = regs[2];
  uint32_t edx = regs[3];

  if (amd) {
    const uint32_t base_family = (signature >> 8) & 0xf;
    uint32_t family = base_family;
    uint32_t model = (signature >> 4) & 0xf;
    if (base_family == 0xf) {
      family += (signature >> 20) & 0xff;
      model += ((signature >> 16) & 0xf) << 4;
    }
    // Early AMD RDRAND implementations are broken or slow.
    if (family < 0x17 || (family == 0x17 && model >= 0x70 && model <= 0x7f)) ecx &= ~(1u << 30);
  }

  if (intel) {
    edx = (edx & ~(1u << 20)) | (1u << 28) | (1u << 30);
    const uint32_t model_mask = signature & 0x0fff0ff0;
    if (model_mask == 0x00050670 || model_mask == 0x00080650) ecx &= ~(1u << 26);
  } else {
    edx = (edx & ~((1u << 20) | (1u << 30))) | (1u << 28);
  }
  ecx &= ~(1u << 11);

  const uint64_t xcr0 = (ecx & (1u << 27)) ? xgetbv0() : 0;
  if ((xcr0 & 6) != 6) {
    ecx &= ~((1u << 28) | (1u << 12));
    ext_ebx &= ~((1u << 5) | (1u << 16) | (1u << 21) | (1u << 30) | (1u << 31));
  }
  if ((xcr0 & 0xe6) != 0xe6) ext_ebx &= ~(1u << 16);
  if ((ecx & (1u << 26)) == 0) ext_ebx &= ~(1u << 19);

  OPENSSL_ia32cap_P[0] = edx;
  OPENSSL_ia32cap_P[1] = ecx;
  OPENSSL_ia32cap_P[2] = ext_ebx;
  OPENSSL_ia32cap_P[3] = ext_ecx;

  const char* env = getenv("OPENSSL_ia32cap");
  if (env != nullptr) {
    handle_cpu_env(&OPENSSL_ia32cap_P[0], env);
    const char* colon = strchr(env, ':');
    if (colon != nullptr) handle_cpu_env(&OPENSSL_ia32cap_P[2], colon + 1);
  }
}

// The library's start-up: the capability words are final before main. It lives
// beside the words it fills so that every program that uses a kernel links it.
__attribute__((constructor)) static void ywk_library_constructor() {
  OPENSSL_cpuid_setup();
}
