#pragma once
// The request library's unwrap (import) entries whose template is built from
// a record of template arguments (opcode 226).

#include "request_lib/key_generation.hpp"
#include "request_lib/request.hpp"
#include "request_lib/templates.hpp"
#include "request_lib/wire_names.hpp"
#include "wire/encoders/key_wrap.hpp"

#include <cstdint>

namespace quillon::request_lib {

// The wrapped key's length travels with its bytes and is not put into the
// template: VALUE_LEN describes the unwrapped key, not its wrapping.
struct unwrap_record {
  std::uint32_t session = 0;
  std::uint32_t mechanism = 0;
  // 0 to 3.
  std::uint32_t mode = 0;
  OptBytes iv = std::nullopt;
  std::uint64_t wrapping_key = 0;
  OptBytes wrapped = std::nullopt;
  template_args args;
  // In and out.
  std::uint64_t handle = 0;
  OptOut response = std::nullopt;
  std::uint64_t in_out = 0;
  built_template built;
};

// The unwrap encoder with the record's built template, in direct mode.
std::uint32_t QoxUnwrapWithTemplate(unwrap_record* record);
std::uint32_t QoxUnwrapCommon(unwrap_record* record);
std::uint32_t QoxUnwrap(unwrap_record* record);

// The public values of the key to unwrap.
struct unwrap_values {
  std::uint32_t key_type = 0;
  std::uint32_t mode = 0;
  std::uint32_t mechanism = 0;
  OptBytes iv = std::nullopt;
  OptBytes wrapped = std::nullopt;
  std::uint32_t vendor_number = 0;
  std::uint32_t public_exponent = 0;
  std::uint32_t modulus_bits = 0;
  std::uint32_t curve = 0;
  std::uint64_t wrapping_key = 0;
};

std::uint32_t Qox2UnwrapCommon(std::uint32_t session, const unwrap_values& values, const key_access& access,
                               std::uint32_t m_value, std::uint8_t use_key_m_value, std::uint8_t token,
                               const template_ext* ext, std::uint64_t* handle, OptOut response, std::uint64_t* in_out,
                               std::uint8_t option);
std::uint32_t Qox2ImportKey(std::uint32_t session, const unwrap_values& values, const key_access& access,
                            std::uint8_t token, std::uint64_t* handle);
std::uint32_t Qox2ImportKey2(std::uint32_t session, const unwrap_values& values, const key_access& access,
                             std::uint8_t token, std::uint64_t* handle, OptOut response);
std::uint32_t Qox2ImportKey3(std::uint32_t session, const unwrap_values& values, const key_access& access,
                             std::uint8_t token, std::uint64_t* handle);
std::uint32_t Qox2ImportKey4(std::uint32_t session, const unwrap_values& values, const key_access& access,
                             std::uint8_t token, std::uint64_t* handle, std::uint8_t option);
std::uint32_t Qox2ImportKey5(std::uint32_t session, const unwrap_values& values, const key_access& access,
                             std::uint8_t token, const template_ext* ext, std::uint64_t* handle, OptOut response,
                             std::uint64_t* in_out);
// The M value serves as both quorum values.
std::uint32_t Qox2ImportKey6(std::uint32_t session, const unwrap_values& values, const key_access& access,
                             std::uint32_t m_value, std::uint8_t token, const template_ext* ext, std::uint64_t* handle,
                             OptOut response, std::uint64_t* in_out);
std::uint32_t Qox2ImportKey7(std::uint32_t session, const unwrap_values& values, const key_access& access,
                             std::uint32_t m_value, std::uint8_t use_key_m_value, std::uint8_t token,
                             const template_ext* ext, std::uint64_t* handle, OptOut response, std::uint64_t* in_out);
// Mechanism 4241 with the constant IV, token 1.
std::uint32_t Qox2ImportRSAPrivateKey(std::uint32_t session, std::uint64_t wrapping_key, OptBytes wrapped,
                                      OptBytes label, std::uint32_t vendor_number, std::uint32_t public_exponent,
                                      std::uint64_t* handle);
std::uint32_t Qox2ImportDSAPrivateKey(std::uint32_t session, std::uint64_t wrapping_key, OptBytes wrapped,
                                      OptBytes label, std::uint32_t modulus_bits, std::uint64_t* handle);
std::uint32_t Qox2ImportECDSAPrivateKey(std::uint32_t session, std::uint64_t wrapping_key, OptBytes wrapped,
                                        OptBytes label, std::uint32_t curve, std::uint64_t* handle);
std::uint32_t Qox2ImportSymmetricKey(std::uint32_t session, std::uint64_t wrapping_key, std::uint32_t key_type,
                                     OptBytes wrapped, OptBytes label, std::uint64_t* handle);

// Unwrap with a template carried in front of the wrapped key (see
// wrapped_templates.hpp) or given by the caller. The HSM's extra answer
// areas of these entries are not part of this system's requests.
std::uint32_t Qox2UnWrapKey(std::uint32_t session, std::uint64_t wrapping_key, OptBytes blob, std::uint64_t* handle);
std::uint32_t Qox2UnWrapKey2(std::uint32_t session, std::uint64_t wrapping_key, OptBytes blob, OptBytes iv,
                             std::uint32_t mechanism, std::uint8_t token, std::uint64_t* handle);
std::uint32_t Qox2UnWrapKeyNew(std::uint32_t session, std::uint64_t wrapping_key, OptBytes blob, OptBytes iv,
                               std::uint32_t mechanism, std::uint32_t mode, std::uint8_t token, std::uint64_t* handle);
std::uint32_t Qox2UnWrapKey3(std::uint32_t session, std::uint64_t wrapping_key, OptBytes blob, OptBytes iv,
                             std::uint32_t mechanism, std::uint32_t mode, std::uint8_t token, std::uint64_t* handle);
std::uint32_t Qox2UnWrapKey5(std::uint32_t session, std::uint64_t wrapping_key, OptBytes blob, OptBytes iv,
                             std::uint32_t mechanism, std::uint32_t mode, std::uint8_t token, std::uint64_t* handle);
// `count` is overwritten with the template's entry count.
std::uint32_t Qox2UnWrapWithTemplate(std::uint32_t session, OptBytes wrapped, std::uint64_t wrapping_key, OptBytes iv,
                                     OptBytes template_bytes, std::uint32_t* count, std::uint64_t* handle);
std::uint32_t Qox2ImportUnWrapKey(std::uint32_t session, OptBytes wrapped, std::uint64_t wrapping_key, OptBytes iv,
                                  OptBytes template_bytes, std::uint64_t* handle);
std::uint32_t Qox2ImportUnWrapKeySeperateMVal(std::uint32_t session, OptBytes wrapped, std::uint64_t wrapping_key,
                                              OptBytes iv, OptBytes template_bytes, std::uint64_t* handle);
std::uint32_t Qox2UnWrapWithTemplate4(std::uint32_t session, OptBytes wrapped, std::uint64_t wrapping_key, OptBytes iv,
                                      std::uint32_t mechanism, OptBytes template_bytes, std::uint32_t* count,
                                      std::uint64_t* handle, OptOut response);
std::uint32_t Qox2ImportKeyTemplate(std::uint32_t session, std::uint32_t mode, std::uint32_t mechanism, OptBytes iv,
                                    OptBytes wrapped, OptBytes template_bytes, std::uint64_t wrapping_key,
                                    std::uint64_t* handle);

// The unwrap request from its arguments with a ready template: built into
// `packet` when one is given, else sent in direct mode.
std::uint32_t Qox2UnwrapWithTemplateCommon(std::uint32_t session, std::uint32_t mode, std::uint32_t mechanism,
                                           OptBytes iv, OptBytes wrapped, OptBytes template_bytes,
                                           std::uint64_t wrapping_key, std::uint64_t* handle, OptOut response,
                                           encoded_request* packet);

// The extended unwrap (opcode 226): AES-GCM and the other forms whose IV, tag
// and AAD travel in `parameters`. These entries name the wrapping key by
// value in the place where the other unwrap entries take it; `handle` and
// `parameters` must be given and the wrapped key must hold 1 to 8192 bytes.
// Built into `packet` when one is given, else sent in direct mode.
std::uint32_t Qox2UnwrapWithTemplateCommonExtended(std::uint32_t session, std::uint32_t mode, std::uint32_t mechanism,
                                                   OptBytes wrapped, OptBytes template_bytes, std::uint32_t count,
                                                   std::uint64_t wrapping_key, std::uint64_t* handle, OptOut response,
                                                   const WrapExtendedParameters* parameters, encoded_request* packet);
std::uint32_t Qox2UnwrapWithTemplateExtended2(std::uint32_t session, std::uint32_t mode, std::uint32_t mechanism,
                                              OptBytes wrapped, OptBytes template_bytes, std::uint32_t count,
                                              std::uint64_t wrapping_key, std::uint64_t* handle, OptOut response,
                                              const WrapExtendedParameters* parameters, encoded_request* packet);
// The extended unwrap of a blob that carries its template (see
// wrapped_templates.hpp), sent with mode | 1.
std::uint32_t Qox2UnWrapKeyExtended(std::uint32_t session, std::uint64_t wrapping_key, OptBytes blob,
                                    std::uint32_t mechanism, std::uint32_t mode, std::uint8_t token,
                                    std::uint64_t* handle, const WrapExtendedParameters* parameters,
                                    encoded_request* packet);

// Import with a template from a key-attribute list (class 4 for the
// symmetric key types, 3 for RSA, DSA and EC).
std::uint32_t Qox2ImportKey4WithKeyAttributes(std::uint32_t session, const unwrap_values& values,
                                              const key_access& access, std::uint8_t token, std::uint64_t* handle,
                                              OptOut response, OptBytes key_attributes);

// Unwrap with an AES key-wrap mechanism (4240 to 4242) and a known key size:
// the template carried in front of the wrapped key (`carried`) or built from
// the arguments, with VALUE_LEN added when it has none.
struct unwrap_with_size {
  std::uint32_t key_type = 0;
  std::uint32_t key_size = 0;
  std::uint32_t modulus_bits = 0;
  std::uint8_t carried = 0;
  OptBytes label = std::nullopt;
  std::uint8_t token = 0;
  std::uint8_t option = 0;
  std::uint32_t mechanism = 0;
};
std::uint32_t Qox2UnWrapKeyWithSize(std::uint32_t session, OptBytes blob, std::uint64_t wrapping_key, OptBytes iv,
                                    const unwrap_with_size& key, std::uint64_t* handle, OptOut response);

}  // namespace quillon::request_lib
