// The method tables of the round-3 Kyber sets: 1/0 wrappers over routines that
// always succeed.
#include "crypto/kem/kem.h"
#include "crypto/kyber/kyber.h"

// Adapts the Kyber routines, which report success as 0, to a table whose entries return nonzero
// for success. One expansion per parameter set defines the file-local wrappers and the constant
// table that gathers them. The wrappers pass pointers straight through, so buffer lengths and key
// presence must be settled by the caller, as p_kem.cpp does. The table is filled by position, and
// its first and fourth entries share one signature, so the compiler would not notice if those two
// were swapped.
#define YWK_KYBER_METHODS(n)                                                                                \
  namespace {                                                                                               \
  int kyber##n##r3_keygen_deterministic(uint8_t* pk, uint8_t* sk, const uint8_t* seed) {                    \
    return pqcrystals_kyber##n##_ref_keypair_derand(pk, sk, seed) == 0;                                     \
  }                                                                                                         \
  int kyber##n##r3_keygen(uint8_t* pk, uint8_t* sk) {                                                       \
    return pqcrystals_kyber##n##_ref_keypair(pk, sk) == 0;                                                  \
  }                                                                                                         \
  int kyber##n##r3_encaps_deterministic(uint8_t* ct, uint8_t* ss, const uint8_t* pk, const uint8_t* seed) { \
    return pqcrystals_kyber##n##_ref_enc_derand(ct, ss, pk, seed) == 0;                                     \
  }                                                                                                         \
  int kyber##n##r3_encaps(uint8_t* ct, uint8_t* ss, const uint8_t* pk) {                                    \
    return pqcrystals_kyber##n##_ref_enc(ct, ss, pk) == 0;                                                  \
  }                                                                                                         \
  int kyber##n##r3_decaps(uint8_t* ss, const uint8_t* ct, const uint8_t* sk) {                              \
    return pqcrystals_kyber##n##_ref_dec(ss, ct, sk) == 0;                                                  \
  }                                                                                                         \
  }                                                                                                         \
  const KEM_METHOD_TABLE kem_kyber##n##r3_method = {kyber##n##r3_keygen_deterministic, kyber##n##r3_keygen, \
                                                    kyber##n##r3_encaps_deterministic, kyber##n##r3_encaps, \
                                                    kyber##n##r3_decaps};

// The number is pasted into the names, so 512 yields kyber512r3_keygen and kem_kyber512r3_method.
// A const object at namespace scope has internal linkage by default; the extern declarations in
// kyber.h, seen first, are what let other translation units link to the tables.
YWK_KYBER_METHODS(512)
YWK_KYBER_METHODS(768)
YWK_KYBER_METHODS(1024)
