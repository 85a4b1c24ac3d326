#pragma once
// The request library's wrap and export entries (opcode 225). Handle A is the
// wrapping key (request bytes 24-31), handle B the key wrapped (32-39). The
// template form would first read the key's template, which this system
// cannot: those entries answer 0x4000008C.

#include "request_lib/request.hpp"
#include "request_lib/wire_names.hpp"
#include "wire/encoders/key_wrap.hpp"

#include <cstdint>

namespace quillon::request_lib {

std::uint32_t Qox2WrapKey(std::uint32_t session, std::uint64_t handle_a, std::uint64_t handle_b, OptOut output,
                          std::uint32_t* capacity);
std::uint32_t Qox2WrapKey2(std::uint32_t session, std::uint64_t handle_a, std::uint64_t handle_b, OptBytes iv,
                           std::uint32_t mechanism, OptOut output, std::uint32_t* capacity);
std::uint32_t Qox2WrapKey3(std::uint32_t session, std::uint64_t handle_a, std::uint64_t handle_b, OptBytes iv,
                           std::uint32_t mechanism, std::uint32_t ignored, OptOut output, std::uint32_t* capacity);
// With the direct flag the plain wrap request, else the template form.
std::uint32_t Qox2WrapKeyNew(std::uint32_t session, std::uint64_t handle_a, std::uint64_t handle_b, OptBytes iv,
                             std::uint32_t mechanism, std::uint32_t ignored, OptOut output, std::uint32_t* capacity,
                             std::uint8_t direct_flag);
std::uint32_t Qox2WrapKey4(std::uint32_t session, std::uint64_t handle_a, std::uint64_t handle_b, OptBytes iv,
                           std::uint32_t mechanism, std::uint32_t ignored, OptOut output, std::uint32_t* capacity,
                           std::uint8_t direct_flag);
std::uint32_t Qox2ExportWrapKey(std::uint32_t session, std::uint64_t handle_a, std::uint64_t handle_b, OptBytes iv,
                                std::uint32_t mechanism, std::uint32_t ignored, OptOut output, std::uint32_t* capacity,
                                std::uint8_t direct_flag);
std::uint32_t Qox2ExportKey(std::uint32_t session, OptBytes iv, std::uint32_t mechanism, std::uint64_t handle_a,
                            std::uint64_t handle_b, OptOut output, std::uint32_t* capacity);
// Mechanism 4241 with the eight bytes of `iv_value` (big-endian) as IV.
std::uint32_t Qox2ExportPrivateKey(std::uint32_t session, std::uint64_t handle_b, std::uint64_t handle_a, OptOut output,
                                   std::uint32_t* capacity, std::uint64_t iv_value);
std::uint32_t Qox2ExportSymmetricKey(std::uint32_t session, std::uint64_t handle_b, std::uint64_t handle_a,
                                     OptOut output, std::uint32_t* capacity, std::uint64_t iv_value);

// The plain wrap request (opcode 225; handle A at bytes 24-31, B at 32-39)
// and its template form, which reads the wrapping template of handle B
// first (ERR_TEMPLATE_GET here); built into `packet` when one is given.
std::uint32_t Qox2WrapCommon(std::uint32_t session, std::uint32_t mechanism, std::uint32_t word, OptBytes iv,
                             std::uint64_t handle_a, std::uint64_t handle_b, OptOut output, std::uint32_t* capacity,
                             encoded_request* packet);
std::uint32_t Qox2WrapWithTemplateCommon(std::uint32_t session, std::uint8_t direct_flag, std::uint32_t mechanism,
                                         std::uint32_t word, OptBytes iv, std::uint64_t handle_a,
                                         std::uint64_t handle_b, OptOut output, std::uint32_t* capacity,
                                         encoded_request* packet);

// The extended wrap on its template path: value C is the mechanism, A the
// wrapping key and B the key to wrap; `flags` is not used.
std::uint32_t Qox2WrapKeyExtended(std::uint32_t session, std::uint64_t value_a, std::uint64_t value_b,
                                  std::uint32_t value_c, std::uint32_t flags, OptOut output, std::uint32_t* capacity,
                                  const WrapExtendedParameters* parameters, encoded_request* packet);

}  // namespace quillon::request_lib
