#pragma once
// The request library's elliptic-curve entries: point doubling (opcode
// 0x101e), addition (0x1e) and multiplication (0x201e) on caller points,
// and ECDSA signing (0x601e) and verification (0x701e) in direct form.
//
// A curve type names the field length m and the padded length p (m rounded
// up to 8) that every coordinate buffer has in a request; unknown types are
// refused with ERR_INVALID_ARGUMENTS. Mode 1 without a request-id location
// is refused with ERR_INVALID_ARGUMENTS.

#include "request_lib/request.hpp"
#include "request_lib/wire_names.hpp"
#include "wire/encoders/arguments.hpp"

#include <cstdint>

namespace quillon::request_lib {

// The Common encoders take buffers of exactly p bytes.
std::uint32_t Qox2PointDoubleCommon(std::uint32_t session, std::uint32_t request_mode, std::int32_t curve_type,
                                    OptBytes v1, OptBytes v2, OptBytes v3, OptOut v4, OptOut v5,
                                    std::uint32_t* request_id);
std::uint32_t Qox2PointAddcommon(std::uint32_t session, std::uint32_t request_mode, std::int32_t curve_type,
                                 OptBytes v1, OptBytes v2, OptBytes v3, OptBytes v4, OptBytes v5, OptOut v6, OptOut v7,
                                 std::uint32_t* request_id);
// For the x-only types 128-255, `v4` and `v6` may be absent.
std::uint32_t Qox2PointMulCommon(std::uint32_t session, std::uint32_t request_mode, std::int32_t curve_type,
                                 OptBytes v1, OptBytes v2, OptBytes v3, OptBytes v4, OptOut v5, OptOut v6,
                                 std::uint32_t* request_id);
std::uint32_t Qox2PointDoubleWithLen(std::uint32_t session, std::uint32_t request_mode, std::int32_t curve_type,
                                     OptBytes v1, OptBytes v2, OptBytes v3, OptOut v4, OptOut v5,
                                     std::uint32_t* request_id);
std::uint32_t Qox2PointAddWithLen(std::uint32_t session, std::uint32_t request_mode, std::int32_t curve_type,
                                  OptBytes v1, OptBytes v2, OptBytes v3, OptBytes v4, OptBytes v5, OptOut v6, OptOut v7,
                                  std::uint32_t* request_id);
std::uint32_t Qox2PointMulWithLen(std::uint32_t session, std::uint32_t request_mode, std::int32_t curve_type,
                                  OptBytes v1, OptBytes v2, OptBytes v3, OptBytes v4, OptOut v5, OptOut v6,
                                  std::uint32_t* request_id);

// Multiplication by the scalar of a key on the HSM over the encoder of the
// engine's command: A, X, Y and the outputs have p bytes each (Y and
// output Y absent for the x-only types 128 and up).
std::uint32_t Qox2PointMulWithScalarOnHSMWithLen(std::uint32_t session, std::uint32_t request_mode,
                                                 std::int32_t curve_type, OptBytes a, std::uint64_t key, OptBytes x,
                                                 OptBytes y, OptOut out_x, OptOut out_y, std::uint32_t* request_id);

// The plain entries take values of m bytes (at least), pad them to p, and
// copy m bytes of each result back whatever the result; mode 1 is refused.
std::uint32_t Qox2PointDouble(std::uint32_t session, std::uint32_t request_mode, std::int32_t curve_type, OptBytes a,
                              OptBytes b, OptBytes c, OptOut out1, OptOut out2, std::uint32_t* request_id);
std::uint32_t Qox2PointAdd(std::uint32_t session, std::uint32_t request_mode, std::int32_t curve_type, OptBytes a,
                           OptBytes b, OptBytes c, OptBytes d, OptBytes e, OptOut out1, OptOut out2,
                           std::uint32_t* request_id);
std::uint32_t Qox2PointMul(std::uint32_t session, std::uint32_t request_mode, std::int32_t curve_type, OptBytes a,
                           OptBytes b, OptBytes c, OptBytes d, OptOut out1, OptOut out2, std::uint32_t* request_id);

// ECDSA with the key on the HSM: the operand has m bytes, the digest a
// length `is_valid_hashlen` accepts.
std::uint32_t Qox2ECDSASign(std::uint32_t session, std::uint32_t request_mode, std::int32_t curve_type,
                            std::uint64_t key, OptBytes operand, OptBytes digest, OptOut out1, OptOut out2,
                            std::uint32_t* request_id);
std::uint32_t Qox2ECDSAVerify(std::uint32_t session, std::uint32_t request_mode, std::int32_t curve_type, OptBytes a,
                              OptBytes b, OptBytes digest, OptBytes c, OptBytes d, std::uint32_t* request_id);

// ECDSA verification with the key on the HSM; `field_length` (n, at most
// 80) is answered into by a length query (n 0 and the query flag). Builds
// into `packet` when one is given.
std::uint32_t Qox2EcdsaVerifyCommon(std::uint32_t session, std::uint32_t request_mode, std::uint16_t* field_length,
                                    std::uint64_t key, OptBytes digest, OptBytes part1, OptBytes part2,
                                    std::uint8_t probe, std::uint8_t length_query, std::uint32_t* request_id,
                                    encoded_request* packet);
std::uint32_t Qox2EcdsaGetPrimeLenAndVerify(std::uint32_t session, std::uint32_t request_mode,
                                            std::uint16_t* field_length, std::uint64_t key, OptBytes digest,
                                            OptBytes part1, OptBytes part2, std::uint8_t probe,
                                            std::uint32_t* request_id);

// EdDSA (RFC 8032): variant 0 Ed25519, 1 Ed25519ph (a 64-byte prehash),
// any other Ed25519ctx; a context of at most 255 bytes. The field length o
// of the key's curve comes from the caller or, by a length query, from the
// HSM; signature parts have o rounded up to 8 bytes each.
std::uint32_t Qox2EdDSASign(std::uint32_t session, std::uint32_t request_mode, std::uint16_t* field_length,
                            std::uint64_t key, std::uint32_t variant, OptBytes context, OptBytes message, OptOut out1,
                            OptOut out2, std::uint32_t* request_id);
std::uint32_t Qox2EdDSAVerifyCommon(std::uint32_t session, std::uint32_t request_mode, std::uint32_t* field_length,
                                    std::uint64_t key, std::uint32_t variant, OptBytes context, OptBytes message,
                                    OptBytes part1, OptBytes part2, std::uint8_t length_query,
                                    std::uint32_t* request_id);
std::uint32_t Qox2EdDSAGetPrimeLenAndVerify(std::uint32_t session, std::uint32_t request_mode,
                                            std::uint32_t* field_length, std::uint64_t key, std::uint32_t variant,
                                            OptBytes context, OptBytes message, OptBytes part1, OptBytes part2,
                                            std::uint32_t* request_id);
std::uint32_t Qox2EdDSAVerifyWithKeyOnHSM(std::uint32_t session, std::uint32_t request_mode, std::uint32_t field_length,
                                          std::uint64_t key, std::uint32_t variant, OptBytes context, OptBytes message,
                                          OptBytes part1, OptBytes part2, std::uint32_t* request_id);
std::uint32_t Qox2EdDSAVerifyWithKeyOnHSM2(std::uint32_t session, std::uint32_t request_mode,
                                           std::uint32_t field_length, std::uint64_t key, std::uint32_t variant,
                                           OptBytes context, OptBytes message, OptBytes part1, OptBytes part2,
                                           std::uint32_t* request_id);
std::uint32_t Qox2EdDSAVerify(std::uint32_t session, std::uint32_t request_mode, std::int32_t curve_type,
                              OptBytes public_key, std::uint32_t variant, OptBytes context, OptBytes message,
                              OptBytes part1, OptBytes part2, std::uint32_t* request_id);

}  // namespace quillon::request_lib
