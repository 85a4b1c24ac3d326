#pragma once
// Vendor encoders of the policy commands.

#include "wire/encoder_core.hpp"
#include "wire/encoders/arguments.hpp"

#include <cstdint>

namespace quillon::wire {

struct GetPolicySetArguments {
  std::uint32_t session = 0;
  std::uint16_t result_word = 0;
  std::uint16_t buffer_size = 0;
  ReplyBuffer policy_buffer = ReplyBuffer::Absent;
};

// The policy record a set request carries: a first word and the data.
struct PolicyBlob {
  std::uint32_t first_word = 0;
  ByteSpan data;
};

struct SetPolicyArguments {
  std::uint32_t session = 0;
  const PolicyBlob* policy = nullptr;
};

// List the policy set (opcode 114): an 8-byte reply head, then the policy
// buffer when one is given.
std::uint32_t Qox2GetPolicySet(const GetPolicySetArguments* arguments, encoded_request* record);

// Set a policy (opcode 113): a 72-byte head (first word at 64, data length
// at 68) followed by the data; no reply buffers.
std::uint32_t Qox2SetPolicy(const SetPolicyArguments* arguments, encoded_request* record);

}  // namespace quillon::wire
