/*
 * Declares free functions that each return a 32-bit status and, apart from the two that take a
 * record, name their session first. Results come back through pointers or optional output views
 * that the caller supplies and owns. Parking and unparking carry their longer argument lists in
 * one record, which the caller fills in before the call.
 */
#pragma once
// The request library's context commands (allocate, opcode 1, and free, 2,
// both of sub-type 2), the TLS premaster secret (4, sub-type 2), SHA-3
// digests (277), key owner change (258), parking and unparking of objects
// (230, 231) and the key-information wrappers.

#include "request_lib/request.hpp"
#include "request_lib/wire_names.hpp"
#include "wire/encoder_core.hpp"
#include "wire/encoders/arguments.hpp"

#include <cstdint>

namespace quillon::request_lib {

// context_out receives a handle, while context is a handle passed in by value. The two stand side
// by side and differ just by the pointer, so check the order when adding a call.
std::uint32_t Qox2AllocContextCommon(std::uint32_t session, std::uint64_t* context_out, std::uint64_t context,
                                     std::uint64_t key_handle);
std::uint32_t Qox2AllocContext(std::uint32_t session, std::uint32_t ignored, std::uint64_t* context_out);
std::uint32_t Qox2AllocContext3(std::uint32_t session, std::uint64_t* context_out);
std::uint32_t Qox2AllocContextNew(std::uint32_t session, std::uint64_t* context_out);
std::uint32_t Qox2AllocContextWithKey(std::uint32_t session, std::uint64_t* context_out, std::uint64_t key_handle);
std::uint32_t Qox2AllocContextWithContext(std::uint32_t session, std::uint64_t* context_out, std::uint64_t context,
                                          std::uint64_t key_handle);

// A packet pointer can be handed in here and to Qox2FreeContextCli; the other free functions have
// no such parameter.
std::uint32_t Qox2FreeContextCommon(std::uint32_t session, std::uint64_t context, encoded_request* packet);
// ignored is 32 bits wide and context 64, and integers convert silently: a handle passed in second
// place would lose its upper half without an error.
std::uint32_t Qox2FreeContext(std::uint32_t session, std::uint32_t ignored, std::uint64_t context);
std::uint32_t Qox2FreeContext3(std::uint32_t session, std::uint64_t context);
std::uint32_t Qox2FreeContextNew(std::uint32_t session, std::uint64_t context);
std::uint32_t Qox2FreeContextCli(std::uint32_t session, std::uint64_t context, encoded_request* packet);

std::uint32_t Qox2GeneratePremasterSecret(std::uint32_t session, std::uint64_t context, std::uint8_t version1,
                                          std::uint8_t version2, OptOut output);

// SHA-3 (hash index 8-11: 32, 48, 64, 28 bytes) and the two extendable-output
// functions (12, 13: the caller's length). `data` must hold `data_length`
// bytes and `digest` `*digest_length`.
std::uint32_t Qox2SHA3(std::uint32_t session, std::uint32_t request_mode, std::uint32_t hash_index,
                       std::uint32_t data_length, OptBytes data, std::uint32_t* digest_length, OptOut digest,
                       std::uint32_t* request_id);

std::uint32_t Qox2ModifyKeyOwner(std::uint32_t session, std::uint64_t key_handle, std::uint16_t word, OptBytes owners,
                                 std::uint8_t count, std::uint32_t* request_id);

// The defaults make a fresh record all zeros with both output views absent, so a caller sets just
// the fields it needs.
struct park_record {
  std::uint32_t session = 0;
  std::uint64_t first_handle = 0;
  std::uint64_t second_handle = 0;
  OptOut output;
  // Kept apart from the size that the output view carries itself; nothing in the record ties the
  // two together.
  std::uint32_t output_length = 0;
  OptOut attestation;
  std::uint32_t attestation_flag = 0;
  std::uint32_t request_id = 0;
};
std::uint32_t QoxParkObject(park_record* record);

// Unlike park_record, the data view here is an input, and the attestation is the one output view.
struct unpark_record {
  std::uint32_t word = 0;
  std::uint32_t session = 0;
  std::uint8_t flag = 0;
  std::uint64_t handle = 0;
  std::uint64_t second_handle = 0;
  OptBytes data;
  std::uint32_t data_length = 0;
  OptOut attestation;
  std::uint32_t attestation_flag = 0;
  std::uint32_t request_id = 0;
};
// The record is passed by non-const pointer and holds the request id itself, so read the id from
// the record after the call.
std::uint32_t QoxUnparkObject(unpark_record* record);

// Key information (selector 0, or 2 with the M value); the count and flag
// locations are required.
std::uint32_t Qox2GetKeyInfo(std::uint32_t session, std::uint64_t key_handle, const std::uint32_t* value_count,
                             const std::uint32_t* word_count, std::uint8_t* flag_byte, std::uint32_t* request_id);
// m_value stands directly before request_id and has the same pointer type, so swapping the two
// compiles without a warning.
std::uint32_t Qox2GetKeyInfoWithMValue(std::uint32_t session, std::uint64_t key_handle,
                                       const std::uint32_t* value_count, const std::uint32_t* word_count,
                                       std::uint8_t* flag_byte, std::uint32_t* m_value, std::uint32_t* request_id);

}  // namespace quillon::request_lib
