#pragma once
// The request library's decrypt-and-encrypt request (opcode 0x101, sub-type
// 15): data decrypted under one key and encrypted under another inside the
// HSM, in one request or, for AES-GCM decryption, in three stages with the
// state in an HSM context.

#include "request_lib/ciphers.hpp"
#include "request_lib/request.hpp"
#include "request_lib/wire_names.hpp"
#include "wire/encoders/arguments.hpp"

#include <cstdint>

namespace quillon::request_lib {

// Mechanisms: 1 triple-DES, 2 AES, 3 AES-CTR (its mode is set to -1);
// modes: 0 CBC, 2 ECB, 3 GCM, 4 CCM.
struct decrypt_encrypt_record {
  std::uint32_t decrypt_mechanism = 0;
  std::int32_t decrypt_mode = 0;
  std::uint8_t decrypt_iv_length = 0;
  OptBytes decrypt_iv;
  OptBytes decrypt_aad;
  OptBytes decrypt_tag;
  OptBytes decrypt_nonce;
  std::uint16_t decrypt_aad_length = 0;
  std::uint16_t decrypt_tag_length = 0;
  std::uint16_t decrypt_nonce_length = 0;
  std::uint64_t decrypt_key = 0;
  std::uint8_t multipart = 0;
  // 0x1000 init, 0x2000 update, 0x3000 final.
  std::uint16_t stage = 0;
  std::uint64_t context = 0;
  std::uint32_t encrypt_mechanism = 0;
  std::int32_t encrypt_mode = 0;
  std::uint8_t encrypt_iv_length = 0;
  // Receives the IV of a GCM encryption.
  OptInOut encrypt_iv;
  OptBytes encrypt_aad;
  OptOut encrypt_tag;
  OptInOut encrypt_nonce;
  // GCM: the encrypt IV is the caller's; CCM: bit 10 of the encrypt param2.
  std::uint8_t option = 0;
  std::uint16_t encrypt_aad_length = 0;
  std::uint16_t encrypt_tag_length = 0;
  std::uint16_t encrypt_nonce_length = 0;
  std::uint64_t encrypt_key = 0;
  OptOut final_output1;
  std::uint32_t* final_length1 = nullptr;
  OptOut final_output2;
  std::uint32_t* final_length2 = nullptr;
  OptOut reencrypt_tag;
  std::uint64_t auxiliary = 0;
  std::uint32_t session = 0;
  OptBytes input;
  std::uint16_t input_length = 0;
  OptOut output;
  // In: the output capacity; out: the output length (one-shot requests).
  std::uint16_t* output_length = nullptr;
  std::uint32_t* request_id = nullptr;
  std::uint32_t request_mode = 0;
};
std::uint32_t Qox2DecryptAndEncrypt(decrypt_encrypt_record* record);

// Multipart AES-GCM decryption, re-encrypting under AES-CBC (mode 0) or
// AES-GCM (mode 3) of the record's re-encryption fields.
std::uint32_t Qox2DecryptAesGcmInit(gcm_multipart_record* record);
std::uint32_t Qox2DecryptAesGcmUpdate(gcm_multipart_record* record);
std::uint32_t Qox2DecryptAesGcmFinal(gcm_multipart_record* record);

}  // namespace quillon::request_lib
