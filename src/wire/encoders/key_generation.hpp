#pragma once
// Vendor encoders that make key objects from templates: generate a symmetric
// key (opcode 23), generate a key pair (opcode 25), create a public-key object
// from key bytes (opcode 15). Key-object conventions (see key_object.hpp);
// each template must pass validation for its operation.

#include "wire/encoder_core.hpp"
#include "wire/encoders/arguments.hpp"

#include <cstdint>

namespace quillon::wire {

// The key-generation mechanism of a symmetric key type; 0 when none.
std::uint32_t symmetric_key_generation_mechanism(std::uint32_t key_type);

std::uint32_t Qox2GenerateSymmetricKeyPkcs(std::uint32_t session, std::uint32_t key_type, OptBytes template_bytes,
                                           ReplyBuffer handle_return_buffer, const std::uint32_t* handle_return_length,
                                           encoded_request* record);

// RSA (type 0), DSA (1) or EC (3) key pairs.
std::uint32_t Qox2GenerateKeyPairPkcs(std::uint32_t session, std::uint32_t key_type, OptBytes public_template,
                                      OptBytes private_template, ReplyBuffer handle_return_buffer,
                                      const std::uint32_t* handle_return_length, encoded_request* record);

// `handle_out` is where the vendor would store the new handle; it must be given.
std::uint32_t Qox2CreatePublicKeyPkcs(std::uint32_t session, OptBytes key_bytes, OptBytes template_bytes,
                                      const std::uint64_t* handle_out, ReplyBuffer handle_return_buffer,
                                      const std::uint32_t* handle_return_length, encoded_request* record);

}  // namespace quillon::wire
