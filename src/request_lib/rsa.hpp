#pragma once
// The request library's direct RSA entries: PKCS#1 v1.5 and v2.2 encrypt,
// decrypt, sign and verify, modular exponentiation with caller key material,
// and raw RSA with a key on the HSM. Crypto conventions: sub-type 4 (1 for
// the exponentiations), time-out 10, the key handle as an 8-byte input.

#include "request_lib/request.hpp"
#include "request_lib/wire_names.hpp"
#include "wire/encoders/arguments.hpp"

#include <cstdint>

namespace quillon::request_lib {

// The opcode's size class of a modulus length: 4 for 17-128 bytes, 2 for
// 129-512; 0 otherwise. The CRT form narrows class 4 to 34-128 and refuses
// odd lengths.
std::uint32_t rsa_size_class(std::uint32_t modulus_length, bool crt);

std::uint32_t Qox2Pkcs1v15Enc(std::uint32_t session, std::uint32_t request_mode, std::uint64_t key,
                              std::uint32_t block_type, std::uint16_t modulus_length, OptBytes data, OptOut output,
                              std::uint32_t* request_id);
std::uint32_t Qox2Pkcs1v15CrtEnc(std::uint32_t session, std::uint32_t request_mode, std::uint64_t key,
                                 std::uint32_t block_type, std::uint16_t modulus_length, OptBytes data, OptOut output,
                                 std::uint32_t* request_id);
std::uint32_t Qox2Pkcs1v15Dec(std::uint32_t session, std::uint32_t request_mode, std::uint64_t key,
                              std::uint32_t block_type, std::uint16_t modulus_length, OptBytes data, OptOut output,
                              std::uint32_t selector, std::uint16_t* result_length, std::uint32_t* request_id);
std::uint32_t Qox2Pkcs1v15CrtDec(std::uint32_t session, std::uint32_t request_mode, std::uint64_t key,
                                 std::uint32_t block_type, std::uint16_t modulus_length, OptBytes data, OptOut output,
                                 std::uint32_t selector, std::uint16_t* result_length, std::uint32_t* request_id);
std::uint32_t Qox2Pkcs1v22Enc(std::uint32_t session, std::uint32_t request_mode, std::uint64_t key,
                              std::uint32_t scheme, std::uint32_t hash, std::uint8_t crt, std::uint16_t modulus_length,
                              OptBytes data, OptOut output, std::uint32_t* request_id);
std::uint32_t Qox2Pkcs1v22Dec(std::uint32_t session, std::uint32_t request_mode, std::uint64_t key,
                              std::uint32_t scheme, std::uint32_t hash, std::uint8_t crt, std::uint16_t modulus_length,
                              OptBytes data, OptOut output, std::uint32_t* result_length, std::uint32_t selector,
                              std::uint32_t* request_id);
std::uint32_t Qox2Pkcs1v22Sign(std::uint32_t session, std::uint32_t request_mode, std::uint64_t key,
                               std::uint32_t scheme, std::uint32_t hash, std::uint8_t crt, std::uint16_t modulus_length,
                               OptBytes digest, OptOut output, std::uint32_t* request_id);
std::uint32_t Qox2Pkcs1v22Verify(std::uint32_t session, std::uint32_t request_mode, std::uint64_t key,
                                 std::uint32_t scheme, std::uint32_t hash, std::uint16_t modulus_length,
                                 OptBytes digest, OptBytes signature, OptOut output, std::uint32_t* request_id);
std::uint32_t Qox2ModExp(std::uint32_t session, std::uint32_t request_mode, OptBytes first, OptBytes second,
                         std::uint16_t modulus_length, OptBytes modulus, OptOut output, std::uint32_t* request_id);
std::uint32_t Qox2ModExpCrt(std::uint32_t session, std::uint32_t request_mode, OptBytes first, OptBytes second,
                            std::uint16_t modulus_length, OptBytes modulus, OptOut output, std::uint32_t* request_id);
// `*result_length` is the output capacity in, the result length out.
std::uint32_t Qox2ModExpWithKeyOnHSMCommon(std::uint32_t session, std::uint32_t request_mode, std::uint64_t key,
                                           std::uint8_t crt, std::uint32_t operation, OptBytes data,
                                           std::uint16_t* result_length, OptOut output, std::uint32_t* request_id);
std::uint32_t Qox2RawRSAPubOpWithKeyOnHSM(std::uint32_t session, std::uint32_t request_mode, std::uint64_t key,
                                          std::uint8_t crt, std::uint8_t public_flag, OptBytes data,
                                          std::uint16_t* result_length, OptOut output, std::uint32_t* request_id);
std::uint32_t Qox2RawRSAPrivOpWithKeyOnHSM(std::uint32_t session, std::uint32_t request_mode, std::uint64_t key,
                                           std::uint8_t crt, std::uint8_t private_flag, OptBytes data,
                                           std::uint16_t* result_length, OptOut output, std::uint32_t* request_id);
std::uint32_t Qox2RawRSASignRecoveryWithKeyOnHSM(std::uint32_t session, std::uint32_t request_mode, std::uint64_t key,
                                                 std::uint8_t crt, OptBytes data, std::uint16_t* result_length,
                                                 OptOut output, std::uint32_t* request_id);
std::uint32_t Qox2RawRSAVerifyRecoveryWithKeyOnHSM(std::uint32_t session, std::uint32_t request_mode, std::uint64_t key,
                                                   std::uint8_t crt, OptBytes data, std::uint16_t* result_length,
                                                   OptOut output, std::uint32_t* request_id);

// The common PKCS#1 encoders with a result-length location: its value, cut
// to 16 bits and written back, is the output capacity, and the reply's
// 2-byte big-endian result length lands in its first two bytes.
// `variant`: 0 decrypt, 1 verify-recover, 2 verify (with the digest, when
// given, and without a result).
std::uint32_t Qox2Pkcs1v15DecCommon(std::uint32_t session, std::uint32_t request_mode, std::uint64_t key,
                                    std::uint32_t block_type, std::uint32_t variant, std::uint8_t crt,
                                    std::uint16_t modulus_length, OptBytes data, OptBytes digest,
                                    std::uint32_t selector, OptOut output, std::uint64_t* result_length,
                                    std::uint32_t* request_id);
std::uint32_t Qox2Pkcs1v22SignCommon(std::uint32_t session, std::uint32_t request_mode, std::uint64_t key,
                                     std::uint32_t scheme, std::uint32_t hash, std::uint8_t crt, OptBytes digest,
                                     std::uint8_t salt_flag, std::uint32_t salt_length, OptOut output,
                                     std::uint64_t* result_length, std::uint32_t* request_id);
std::uint32_t Qox2Pkcs1v22VerifyCommon(std::uint32_t session, std::uint32_t request_mode, std::uint64_t key,
                                       std::uint32_t scheme, std::uint32_t hash, std::uint16_t modulus_length,
                                       OptBytes digest, std::uint8_t salt_flag, std::uint32_t salt_length,
                                       OptBytes signature, OptOut output, std::uint64_t* result_length,
                                       std::uint32_t* request_id);

std::uint32_t Qox2Pkcs1v15Verify(std::uint32_t session, std::uint32_t request_mode, std::uint8_t crt, std::uint64_t key,
                                 std::uint16_t modulus_length, OptBytes digest, OptBytes signature,
                                 std::uint32_t* request_id);
// The result-handle selector 1 has no request layout here: it is refused.
std::uint32_t Qox2Pkcs1v15VerifyRecover(std::uint32_t session, std::uint32_t request_mode, std::uint64_t key,
                                        std::uint32_t block_type, std::uint8_t crt, std::uint16_t modulus_length,
                                        OptBytes signature, OptOut output, std::uint32_t selector,
                                        std::uint64_t* result_length, std::uint32_t* request_id);
std::uint32_t Qox2Pkcs1v15SignRecover(std::uint32_t session, std::uint32_t request_mode, std::uint64_t key,
                                      std::uint32_t block_type, std::uint8_t crt, std::uint8_t recover, OptBytes data,
                                      OptOut output, const std::uint64_t* result_length, std::uint32_t* request_id);
std::uint32_t Qox2Pkcs1v22Sign2(std::uint32_t session, std::uint32_t request_mode, std::uint64_t key,
                                std::uint32_t scheme, std::uint32_t hash, std::uint8_t crt, OptBytes digest,
                                OptOut output, std::uint64_t* result_length, std::uint32_t* request_id);
std::uint32_t Qox2Pkcs1v22Verify2(std::uint32_t session, std::uint32_t request_mode, std::uint64_t key,
                                  std::uint32_t scheme, std::uint32_t hash, std::uint16_t modulus_length,
                                  OptBytes digest, OptBytes signature, OptOut output, std::uint64_t* result_length,
                                  std::uint32_t* request_id);
// The result goes to a 512-byte scratch area: moduli above 512 bytes are
// refused with ERR_ILLEGAL_INPUT_LENGTH.
std::uint32_t Qox2Pkcs1v22VerifyWithSalt(std::uint32_t session, std::uint32_t request_mode, std::uint64_t key,
                                         std::uint32_t scheme, std::uint32_t hash, std::uint16_t modulus_length,
                                         OptBytes digest, std::uint8_t salt_flag, std::uint32_t salt_length,
                                         OptBytes signature, std::uint32_t* request_id);

}  // namespace quillon::request_lib
