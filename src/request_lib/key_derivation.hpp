#pragma once
// The request library's key derivation entries (opcode 69) that build the
// new key's template from a record of template arguments or from a
// derive-attribute record.

#include "request_lib/key_generation.hpp"
#include "request_lib/templates.hpp"
#include "request_lib/wire_names.hpp"
#include "wire/encoders/key_derivation.hpp"

#include <array>
#include <cstdint>

namespace quillon::request_lib {

struct derive_request {
  derive_key_args args;
  template_args key;
  built_template built;
};

// The new key's attributes as the derive entries take them.
struct derive_attributes {
  OptBytes label = std::nullopt;
  OptBytes id = std::nullopt;
  std::uint32_t value_length = 0;
  std::uint32_t key_type = 0;
  std::uint32_t m_value = 0;
  std::array<std::uint32_t, 8> sessions{};
  std::array<std::uint16_t, 8> users{};
  std::uint8_t token = 0;
  std::uint8_t user_count = 0;
  std::uint8_t session_count = 0;
  std::uint8_t option = 0;
  // Read by `Qox2DeriveKey2` only.
  std::uint8_t use_key_m_value = 0;
};

// The derive encoder with a built template, in direct mode.
std::uint32_t QoxDeriveKeyWithTemplate(const derive_request* request);
std::uint32_t Qox2DeriveKeyCommon(const derive_key_args* args, ByteSpan template_bytes, std::uint32_t count,
                                  encoded_request* packet);

std::uint32_t QoxDeriveKey(derive_request* request);
std::uint32_t Qox2DeriveKey(const derive_key_args* args, const derive_attributes* attributes);
std::uint32_t Qox2DeriveKey2(const derive_key_args* args, const derive_attributes* attributes);

}  // namespace quillon::request_lib
