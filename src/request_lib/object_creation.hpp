#pragma once
// The request library's public-key object creation (opcode 15), the unwrap
// template builder, and the key-encryption and password-encryption keys
// established from public-key files (opcodes 28 and 29).

#include "request_lib/key_generation.hpp"
#include "request_lib/request.hpp"
#include "request_lib/templates.hpp"
#include "request_lib/wire_names.hpp"

#include <cstdint>
#include <string>

namespace quillon::request_lib {

// The create encoder: a 20-byte creation block, the template behind its
// head, the key data length and the key data; outputs 24 bytes and the
// response buffer.
std::uint32_t Qox2CreateObjectWithTemplateCommon(std::uint32_t session, OptBytes key_data, OptBytes template_bytes,
                                                 std::uint32_t count, const std::uint64_t* handle, OptOut response,
                                                 encoded_request* packet);

struct create_record {
  std::uint32_t session = 0;
  // The modulus or public key bytes sent with the request.
  OptBytes key_data = std::nullopt;
  template_args args;
  // In and out.
  std::uint64_t handle = 0;
  OptOut response = std::nullopt;
  std::uint64_t in_out = 0;
  built_template built;
};
std::uint32_t QoxCreateObject(create_record* record);

// The public values of a key object: RSA modulus bits and exponent, the EC
// curve, DSA prime and base, and the key bytes.
struct public_key_values {
  std::uint32_t key_type = 0;
  std::uint32_t modulus_bits = 0;
  std::uint32_t public_exponent = 0;
  std::uint32_t curve = 0;
  OptBytes prime = std::nullopt;
  OptBytes base = std::nullopt;
  OptBytes key_data = std::nullopt;
};

std::uint32_t Qox2CreateObjectCommon(std::uint32_t session, const public_key_values& values, const key_access& access,
                                     std::uint8_t token, const template_ext* ext, std::uint64_t* handle,
                                     OptOut response, std::uint64_t* in_out);
std::uint32_t Qox2CreatePublicKey(std::uint32_t session, const public_key_values& values, const key_access& access,
                                  std::uint8_t token, std::uint64_t* handle);
std::uint32_t Qox2CreatePublicKey2(std::uint32_t session, const public_key_values& values, const key_access& access,
                                   std::uint8_t token, std::uint8_t ignored, std::uint64_t* handle);
std::uint32_t Qox2CreatePublicKey3(std::uint32_t session, const public_key_values& values, const key_access& access,
                                   std::uint8_t token, std::uint8_t ignored, std::uint64_t* handle, OptOut response,
                                   std::uint64_t* in_out);
std::uint32_t Qox2CreatePublicKey4(std::uint32_t session, const public_key_values& values, const key_access& access,
                                   std::uint8_t token, const template_ext* ext, std::uint8_t ignored,
                                   std::uint64_t* handle, OptOut response, std::uint64_t* in_out);
// The modulus length serves as the modulus size and as the key data length.
std::uint32_t Qox2CreateRSAPublicKey(std::uint32_t session, OptBytes modulus, std::uint32_t public_exponent,
                                     OptBytes id, OptBytes label, std::uint8_t token, std::uint64_t* handle);
// Sends exponent 0, which the create entry refuses.
std::uint32_t Qox2ImportRSAPublicKey(std::uint32_t session, OptBytes id, OptBytes label, OptBytes key_data,
                                     std::uint8_t token, std::uint64_t* handle);
std::uint32_t Qox2CreatePublicKeyTemplate(std::uint32_t session, OptBytes key_data, OptBytes template_bytes,
                                          std::uint64_t* handle);
// `values.modulus_bits` counts bytes here, as the prime's size does.
std::uint32_t Qox2CreateObjectCommonWithKeyAttributes(std::uint32_t session, const public_key_values& values,
                                                      const key_access& access, std::uint8_t token,
                                                      std::uint64_t* handle, OptBytes key_attributes);
std::uint32_t Qox2CreatePublicKeyWithKeyAttributes(std::uint32_t session, const public_key_values& values,
                                                   const key_access& access, std::uint8_t token, std::uint64_t* handle,
                                                   OptBytes key_attributes);
std::uint32_t Qox2CreateRSAPublicKeyWithKeyAttributes(std::uint32_t session, OptBytes modulus,
                                                      std::uint32_t public_exponent, OptBytes id, OptBytes label,
                                                      std::uint8_t token, std::uint64_t* handle,
                                                      OptBytes key_attributes);

// An unwrap template (no sessions), copied into `output`.
struct unwrap_template_values {
  std::uint32_t key_class = kNotGiven32;
  std::uint32_t key_type = kNotGiven32;
  std::uint8_t token = kNotGiven8;
  std::optional<std::span<const std::uint16_t>> user_ids = std::nullopt;
  std::uint8_t user_count = 0;
  std::uint32_t m_value = 0;
  std::uint8_t use_key_m_value = 0;
  OptBytes id = std::nullopt;
  OptBytes label = std::nullopt;
  std::uint32_t value_length = 0;
  std::uint32_t modulus_bits = 0;
  std::uint32_t public_exponent = 0;
  std::uint32_t curve = 0;
  std::uint8_t option = kNotGiven8;
};
std::uint32_t Qox2CreateUnwrapTemplate(const unwrap_template_values& values, OptOut output, std::uint32_t* size_out,
                                       std::uint32_t* count_out);

// Where the key files lie: "<dir>/nfbe<device>/<name>_<partition>";
// "/opt/quillon" unless set.
void set_key_file_directory(std::string directory);
std::string key_file_path(std::uint32_t session, std::string_view name);

std::uint32_t Qox2DeriveStandardKeyCommon(std::uint32_t session, std::uint16_t opcode, std::uint8_t single_output,
                                          OptBytes value, OptBytes key_file, OptOut output, std::uint32_t* capacity,
                                          OptOut second_output, std::uint32_t* second_capacity);
std::uint32_t Qox2GenKeyEncKeyNew(std::uint32_t session, std::uint8_t single_output, OptBytes value,
                                  std::uint32_t* capacity, OptOut output);
std::uint32_t Qox2GenKeyEncKey(std::uint32_t session, OptBytes value, OptOut output);
std::uint32_t Qox2GenPswdEncKey(std::uint32_t session, OptBytes value, std::uint32_t* capacity, OptOut output);

}  // namespace quillon::request_lib
