#pragma once
// The request library's key splitting (opcode 24): a secret key split into
// shares on the HSM, with an optional attestation.

#include "request_lib/key_generation.hpp"
#include "request_lib/request.hpp"
#include "request_lib/templates.hpp"
#include "request_lib/wire_names.hpp"

#include <cstdint>
#include <span>

namespace quillon::request_lib {

inline constexpr std::uint32_t kMaxShares = 50;

struct split_record {
  // Below 16; bit 2 needs bits 0, 1 and 3.
  std::uint32_t flags = 0;
  std::uint32_t must_be_zero = 0;
  std::uint32_t session = 0;
  // The key the shares form (class and operation are set by the entry).
  template_args args;
  std::uint64_t key_handle = 0;
  // In: room in `shares`; out: the shares returned.
  std::uint32_t share_count = 0;
  std::span<std::uint64_t> shares;
  std::uint32_t zero_a = 0;
  std::uint32_t zero_b = 0;
  std::uint8_t attestation = 0;
  OptOut attestation_output = std::nullopt;
  built_template built;
  OptOut response = std::nullopt;
  // Out: the bytes of the response in use.
  std::uint32_t response_length = 0;
  encoded_request* packet = nullptr;
  std::uint32_t request_id = 0;
};

// 1 when the template's TOKEN is absent or 1.
int is_token_template(OptBytes template_bytes);

std::uint32_t QoxSplitSecretKey(split_record* record);
std::uint32_t QoxSplitSecretKeyWithTemplate(split_record* record);

}  // namespace quillon::request_lib
