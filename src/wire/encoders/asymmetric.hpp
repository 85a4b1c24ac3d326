#pragma once
// Vendor encoders of the asymmetric operations (RSA PKCS#1 v1.5, OAEP, PSS,
// raw modular exponentiation, ECDSA sign and verify, EC point
// multiplication) and of random bytes.
//
// Conventions: sub-type 4 (message type 0x57), reserved word 10, opcode
// K | (DMA mode << 7) with the DMA mode always 0, every input and output
// with a valid size equal to its size unless noted, and the key handle both
// as an 8-byte big-endian input (the key input) and in full in the body's
// key handle. The first output of the RSA requests is a 2-byte result-length
// field followed, when a result buffer is given, by the result area of the
// low 16 bits of `*result_length` bytes. Request mode 1 needs a context;
// this system always uses mode 0.

#include "wire/encoder_core.hpp"
#include "wire/encoders/arguments.hpp"

#include <cstdint>

namespace quillon::wire {

// True for the digest lengths the ECDSA commands accept: 0, 16, 20, 28, 32,
// 48 and 64 (only the low 16 bits are looked at).
bool is_valid_hashlen(std::uint64_t length);

// PKCS#1 v1.5 public encrypt (0x302) and private encrypt, i.e. sign (0x402).
// `block_type` 0 is signature padding, 1 encryption padding.
std::uint32_t Qox2Pkcs1v15Enc2(std::uint32_t session, std::uint32_t request_mode, std::uint64_t key_handle,
                               std::uint32_t block_type, OptBytes data, ReplyBuffer result_buffer,
                               const std::uint64_t* result_length, const CryptoContext* context,
                               encoded_request* record);
std::uint32_t Qox2Pkcs1v15CrtEnc2(std::uint32_t session, std::uint32_t request_mode, std::uint64_t key_handle,
                                  std::uint32_t block_type, OptBytes data, ReplyBuffer result_buffer,
                                  const std::uint64_t* result_length, const CryptoContext* context,
                                  encoded_request* record);
std::uint32_t Qox2Pkcs1v15EncCommon(std::uint32_t session, std::uint32_t request_mode, std::uint64_t key_handle,
                                    std::uint32_t block_type, OptBytes data, ReplyBuffer result_buffer,
                                    const std::uint64_t* result_length, const CryptoContext* context,
                                    encoded_request* record, std::uint8_t private_flag, std::uint8_t pad_flag);

// PKCS#1 v1.5 public decrypt, i.e. verify (0x104 / 0x102), and private
// decrypt (0x204 / 0x202), by modulus length (17-128 / 129-512 bytes). The
// data must be exactly the modulus length; only sub-type selector 0 exists.
std::uint32_t Qox2Pkcs1v15Dec2(std::uint32_t session, std::uint32_t request_mode, std::uint64_t key_handle,
                               std::uint32_t block_type, std::uint16_t modulus_length, OptBytes data,
                               ReplyBuffer result_buffer, std::uint32_t sub_type_selector,
                               const std::uint16_t* result_length, const CryptoContext* context,
                               encoded_request* record);
std::uint32_t Qox2Pkcs1v15CrtDec2(std::uint32_t session, std::uint32_t request_mode, std::uint64_t key_handle,
                                  std::uint32_t block_type, std::uint16_t modulus_length, OptBytes data,
                                  ReplyBuffer result_buffer, std::uint32_t sub_type_selector,
                                  const std::uint16_t* result_length, const CryptoContext* context,
                                  encoded_request* record);

// OAEP encrypt and decrypt (0x004, or 0x804 with the private flag);
// `padding` must be 2, `hash` is a hash number.
std::uint32_t Qox2Pkcs1v22Enc2(std::uint32_t session, std::uint32_t request_mode, std::uint64_t key_handle,
                               std::uint32_t padding, std::uint32_t hash, std::uint8_t private_flag, OptBytes data,
                               ReplyBuffer result_buffer, const std::uint64_t* result_length,
                               const CryptoContext* context, encoded_request* record);
std::uint32_t Qox2Pkcs1v22Dec2(std::uint32_t session, std::uint32_t request_mode, std::uint64_t key_handle,
                               std::uint32_t padding, std::uint32_t hash, std::uint8_t private_flag, OptBytes data,
                               ReplyBuffer result_buffer, const std::uint64_t* result_length,
                               std::uint32_t sub_type_selector, const CryptoContext* context, encoded_request* record);

// PSS sign (`padding` 3): the digest length must match the hash.
std::uint32_t Qox2Pkcs1v22SignWithSalt(std::uint32_t session, std::uint32_t request_mode, std::uint64_t key_handle,
                                       std::uint32_t padding, std::uint32_t hash, std::uint8_t private_flag,
                                       OptBytes digest, std::uint8_t salt_flag, std::uint32_t salt_length,
                                       ReplyBuffer result_buffer, const std::uint64_t* result_length,
                                       const CryptoContext* context, encoded_request* record);

// PSS verify (opcode 0x004) with its own 512-byte result area.
std::uint32_t Qox2Pkcs1v22VerifyWithSalt2(std::uint32_t session, std::uint32_t request_mode, std::uint64_t key_handle,
                                          std::uint32_t padding, std::uint32_t hash, OptBytes digest,
                                          std::uint8_t salt_flag, std::uint32_t salt_length, OptBytes signature,
                                          const CryptoContext* context, encoded_request* record);

// Raw RSA with the HSM key: one output of `output_length` bytes.
std::uint32_t Qox2ModExpWithKeyOnHSM(std::uint32_t session, std::uint32_t request_mode, std::uint64_t key_handle,
                                     std::uint8_t private_flag, OptBytes data, std::uint16_t output_length,
                                     ReplyBuffer result_buffer, encoded_request* record);

// ECDSA sign (0x601E). `*prime_length` is the curve's field length in
// bytes (at most 80); `auxiliary` supplies that many bytes of the auxiliary
// block.
std::uint32_t Qox2ECDSASign2(std::uint32_t session, std::uint32_t request_mode, std::uint64_t key_handle,
                             OptBytes auxiliary, const std::uint16_t* prime_length, OptBytes digest,
                             ReplyBuffer first_half, ReplyBuffer second_half, const CryptoContext* context,
                             encoded_request* record);

// ECDSA verify (0x701E): s travels before r. The probe form (flag 1) needs
// nothing but the key.
std::uint32_t Qox2ECDSAVerify2(std::uint32_t session, std::uint32_t request_mode, std::uint16_t prime_length,
                               std::uint64_t key_handle, OptBytes digest, OptBytes r, OptBytes s,
                               std::uint8_t probe_flag, const CryptoContext* context, encoded_request* record);

// EC point multiplication with the HSM key's scalar. Points and the
// auxiliary operand are the curve's field length each.
std::uint32_t Qox2PointMulWithScalarOnHSM(std::uint32_t session, std::uint32_t request_mode, std::uint32_t curve_id,
                                          OptBytes auxiliary, std::uint64_t key_handle, OptBytes point_x,
                                          OptBytes point_y, ReplyBuffer result_x, ReplyBuffer result_y,
                                          const CryptoContext* context, encoded_request* record);

// The field length of a point-multiplication curve id; 0 when unknown.
std::uint32_t point_mul_field_length(std::uint32_t curve_id);

// Random bytes (opcode 5, sub-type 2).
std::uint32_t GenerateFipsRandom(std::uint32_t session, ReplyBuffer result_buffer, std::uint32_t length,
                                 encoded_request* record);

}  // namespace quillon::wire
