#pragma once
// The request library's key generation entries: a symmetric key (opcode 23)
// or a key pair (opcode 25) from records of template arguments, from
// positional arguments, or from ready templates.

#include "request_lib/request.hpp"
#include "request_lib/templates.hpp"
#include "request_lib/wire_names.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quillon::request_lib {

// 0 for RSA, DSA and EC; 0 also for a symmetric type without a mechanism.
std::uint32_t key_pair_generation_mechanism(std::uint32_t key_type);
bool is_valid_symmetric_key_type_size(std::uint32_t key_type, std::uint32_t size);

// A template with its entry count, as the record entries fill it.
struct built_template {
  std::vector<std::uint8_t> bytes;
  std::uint32_t count = 0;
};

// Generate and wrap: with this bit of a generate request's flags word the new
// key (of a pair, the private key) leaves the HSM at once, wrapped with
// `mechanism` under `wrapping_data` (for RSA-AES key wrap, 4180, the
// recipient's RSA public key as SubjectPublicKeyInfo DER). src/request_lib/README.md
// gives the request layout.
inline constexpr std::uint32_t kGenerateAndWrap = 0x8;
inline constexpr std::uint32_t kRsaAesKeyWrap = 4180;

struct generate_wrap {
  std::uint32_t mechanism = 0;
  OptBytes wrapping_data = std::nullopt;
  OptOut wrapped_key = std::nullopt;
  // In: how much of `wrapped_key` the HSM may fill. Out, after a successful
  // direct-mode request: the wrapped key's length.
  std::uint32_t* wrapped_capacity = nullptr;
  std::uint8_t option = 0;
};

struct generate_record {
  std::uint32_t flags = 0;
  std::uint32_t session = 0;
  std::uint32_t mechanism = 0;
  // The HSM's 952-byte extra answer, when wanted.
  OptOut extra_output = std::nullopt;
  // Handed back to the caller unchanged.
  std::uint64_t in_out = 0;
  // Read with kGenerateAndWrap only.
  generate_wrap wrap;
  // The new key; for pairs the public key.
  std::uint64_t key_handle = 0;
  template_args args;
  built_template built;
  OptOut response = std::nullopt;
  // Pairs only.
  std::uint64_t private_handle = 0;
  template_args private_args;
  built_template private_built;
};

// The generate encoders: a creation block (the flags word at 8), the
// template(s) behind their 12-byte heads; outputs 24 (pairs 984) bytes, the
// response buffer and the extra answer when given. With kGenerateAndWrap the
// wrap block and the wrapping data follow the templates, and the wrapped
// length and the wrapped key are the outputs after the first; the wrapping
// data (1 to 8192 bytes), the wrapped-key area and its capacity word must be
// given and the capacity must fit the area (else 0x4000021C).
std::uint32_t Qox2GenerateKeyWithTemplateCommon(std::uint32_t session, std::uint32_t mechanism, ByteSpan template_bytes,
                                                std::uint32_t count, OptOut response, OptOut extra_output,
                                                encoded_request* packet, std::uint32_t flags = 0,
                                                const generate_wrap& wrap = {});
std::uint32_t Qox2GenerateKeyPairWithTemplateCommon(std::uint32_t session, std::uint32_t mechanism,
                                                    ByteSpan public_template, std::uint32_t public_count,
                                                    ByteSpan private_template, std::uint32_t private_count,
                                                    OptOut response, OptOut extra_output, encoded_request* packet,
                                                    std::uint32_t flags = 0, const generate_wrap& wrap = {});

// The atomic generate-and-wrap entries: the wrapping data (at most 8192
// bytes) and the wrapped-key area must be given; they set kGenerateAndWrap
// and RSA-AES key wrap and go on as QoxGenerateKey and QoxGenerateKeyPair.
std::uint32_t QoxAtomicGenAndWrapSymKey(generate_record* record);
std::uint32_t QoxAtomicGenAndWrapASymKey(generate_record* record);
std::uint32_t QoxGenerateKeyCommon(generate_record* record);
std::uint32_t QoxGenerateKey(generate_record* record);
std::uint32_t QoxGenerateKeyPairCommon(generate_record* record);
std::uint32_t QoxGenerateKeyPair(generate_record* record);
void copy_public_attr_to_priv_attr(generate_record* record);

// What the flat entries hand back whatever the result.
struct generate_outputs {
  std::uint64_t* handle = nullptr;
  OptOut response = std::nullopt;
  OptOut extra_output = std::nullopt;
  std::uint64_t* in_out = nullptr;
};

std::uint32_t Qox2GenerateKeyCommon(std::uint32_t session, std::uint32_t key_type, std::uint32_t key_size,
                                    const key_access& access, std::uint32_t m_value, std::uint8_t use_key_m_value,
                                    std::uint8_t token, std::uint8_t option, const template_ext* ext,
                                    const generate_outputs& out);
std::uint32_t Qox2GenerateSymmetricKey(std::uint32_t session, std::uint32_t key_type, std::uint32_t key_size,
                                       const key_access& access, std::uint32_t m_value, std::uint8_t token,
                                       std::uint64_t* handle);
std::uint32_t Qox2GenerateSymmetricKey2(std::uint32_t session, std::uint32_t key_type, std::uint32_t key_size,
                                        const key_access& access, std::uint32_t m_value, std::uint8_t token,
                                        std::uint64_t* handle, OptOut response);
std::uint32_t Qox2GenerateSymmetricKey3(std::uint32_t session, std::uint32_t key_type, std::uint32_t key_size,
                                        const key_access& access, std::uint32_t m_value, std::uint8_t token,
                                        std::uint8_t option, std::uint64_t* handle, OptOut extra_output,
                                        std::uint64_t* in_out);
std::uint32_t Qox2GenerateSymmetricKey4(std::uint32_t session, std::uint32_t key_type, std::uint32_t key_size,
                                        const key_access& access, std::uint32_t m_value, std::uint8_t token,
                                        std::uint8_t option, const template_ext* ext, const generate_outputs& out);
std::uint32_t Qox2GenerateSymmetricKey5(std::uint32_t session, std::uint32_t key_type, std::uint32_t key_size,
                                        const key_access& access, std::uint32_t m_value, std::uint8_t use_key_m_value,
                                        std::uint8_t token, std::uint8_t option, const template_ext* ext,
                                        const generate_outputs& out);

// The public values of a new pair: RSA modulus bits and exponent, the EC
// curve size, DSA prime bits, prime and base.
struct key_pair_values {
  std::uint32_t key_type = 0;
  std::uint32_t modulus_bits = 0;
  std::uint32_t public_exponent = 0;
  std::uint32_t curve = 0;
  std::uint32_t prime_bits = 0;
  OptBytes prime = std::nullopt;
  OptBytes base = std::nullopt;
};

struct pair_outputs {
  std::uint64_t* public_handle = nullptr;
  std::uint64_t* private_handle = nullptr;
  OptOut response = std::nullopt;
  OptOut extra_output = std::nullopt;
  std::uint64_t* in_out = nullptr;
};

// `access.label` is the public key's label.
std::uint32_t Qox2GenerateKeyPairCommon(std::uint32_t session, const key_pair_values& values, const key_access& access,
                                        std::uint32_t m_value, std::uint8_t use_key_m_value, OptBytes private_label,
                                        std::uint8_t token, std::uint8_t option, const template_ext* ext,
                                        const pair_outputs& out);
std::uint32_t Qox2GenerateKeyPair(std::uint32_t session, const key_pair_values& values, const key_access& access,
                                  OptBytes private_label, std::uint8_t token, std::uint64_t* public_handle,
                                  std::uint64_t* private_handle);
std::uint32_t Qox2GenerateKeyPair2(std::uint32_t session, const key_pair_values& values, const key_access& access,
                                   std::uint32_t m_value, OptBytes private_label, std::uint8_t token,
                                   std::uint64_t* public_handle, std::uint64_t* private_handle);
std::uint32_t Qox2GenerateKeyPair3(std::uint32_t session, const key_pair_values& values, const key_access& access,
                                   std::uint32_t m_value, OptBytes private_label, std::uint8_t token,
                                   std::uint64_t* public_handle, std::uint64_t* private_handle, OptOut response);
std::uint32_t Qox2GenerateKeyPair4(std::uint32_t session, const key_pair_values& values, const key_access& access,
                                   std::uint32_t m_value, OptBytes private_label, std::uint8_t token,
                                   std::uint8_t option, std::uint64_t* public_handle, std::uint64_t* private_handle,
                                   OptOut extra_output, std::uint64_t* in_out);
std::uint32_t Qox2GenerateKeyPair5(std::uint32_t session, const key_pair_values& values, const key_access& access,
                                   std::uint32_t m_value, OptBytes private_label, std::uint8_t token,
                                   std::uint8_t option, const template_ext* ext, const pair_outputs& out);
std::uint32_t Qox2GenerateKeyPair6(std::uint32_t session, const key_pair_values& values, const key_access& access,
                                   std::uint32_t m_value, std::uint8_t use_key_m_value, OptBytes private_label,
                                   std::uint8_t token, std::uint8_t option, const template_ext* ext,
                                   const pair_outputs& out);
std::uint32_t Qox2RSAGenKeyPair(std::uint32_t session, std::uint32_t modulus_bits, std::uint32_t public_exponent,
                                OptBytes id, OptBytes public_label, OptBytes private_label, std::uint8_t token,
                                std::uint64_t* public_handle, std::uint64_t* private_handle);
std::uint32_t Qox2DSAGenKeyPair(std::uint32_t session, std::uint32_t modulus_bits, OptBytes id, OptBytes public_label,
                                OptBytes private_label, std::uint8_t token, std::uint64_t* public_handle,
                                std::uint64_t* private_handle);
std::uint32_t Qox2ECCGenKeyPair(std::uint32_t session, std::uint32_t curve, OptBytes id, OptBytes public_label,
                                OptBytes private_label, std::uint8_t token, std::uint64_t* public_handle,
                                std::uint64_t* private_handle);

// The first entry of `type` that lies wholly within the template.
std::optional<ByteSpan> get_attribute_template(OptBytes template_bytes, std::uint32_t type);
std::uint32_t Qox2GenerateSymmetricKeyTemplate(std::uint32_t session, OptBytes template_bytes, OptOut extra_output);
std::uint32_t Qox2GenerateSymmetricKeyTemplate2(std::uint32_t session, OptBytes template_bytes, OptOut extra_output);
std::uint32_t Qox2GenerateKeyPairTemplate(std::uint32_t session, OptBytes public_template, OptBytes private_template,
                                          OptOut extra_output);
std::uint32_t Qox2GenerateKeyPairTemplate2(std::uint32_t session, OptBytes public_template, OptBytes private_template,
                                           OptOut extra_output);

// Booleans from a caller's key-attribute list (see set_template.hpp).
std::uint32_t Qox2GenerateKeyCommonWithKeyAttributes(std::uint32_t session, std::uint32_t key_type,
                                                     std::uint32_t key_size, const key_access& access,
                                                     std::uint32_t m_value, std::uint8_t token, const template_ext* ext,
                                                     OptBytes key_attributes, OptOut extra_output,
                                                     encoded_request* packet);
std::uint32_t Qox2GenerateSymmetricKey4WithKeyAttributes(std::uint32_t session, std::uint32_t key_type,
                                                         std::uint32_t key_size, const key_access& access,
                                                         std::uint32_t m_value, std::uint8_t token,
                                                         const template_ext* ext, OptBytes key_attributes,
                                                         OptOut extra_output);
// The private template reads the list from past its first part when the
// list is long enough to hold one.
std::uint32_t Qox2GenerateKeyPair5WithKeyAttributes(std::uint32_t session, const key_pair_values& values,
                                                    const key_access& access, std::uint32_t private_m_value,
                                                    OptBytes private_label, std::uint8_t token, const template_ext* ext,
                                                    OptBytes key_attributes, OptOut extra_output,
                                                    encoded_request* packet);

}  // namespace quillon::request_lib
