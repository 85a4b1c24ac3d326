#pragma once
// AES key wrap of caller buffers with an HSM key (opcode 227), with the
// padding rules of mechanisms 4240 (none), 4241 (the HSM pads) and 4242
// (the library pads); and the attribute checks that guard it.

#include "request_lib/request.hpp"
#include "request_lib/wire_names.hpp"

#include <cstdint>

namespace quillon::request_lib {

// Direction 1 wraps, 0 unwraps. `*capacity` is the output's room; when it
// is too small it receives the size needed (0x4000020E).
std::uint32_t Qox2AesWrapUnwrapBufferPad(std::uint32_t session, std::uint64_t key, OptBytes input,
                                         std::uint64_t iv_value, OptOut output, std::uint32_t* capacity,
                                         std::uint8_t direction, std::uint32_t mechanism);
std::uint32_t Qox2AesWrapUnwrapBuffer(std::uint32_t session, std::uint64_t key, OptBytes input, std::uint64_t iv_value,
                                      OptOut output, std::uint8_t direction);
// The extra argument is not part of the request.
std::uint32_t Qox2AesWrapUnwrapBuffer2(std::uint32_t session, std::uint64_t key, OptBytes input, std::uint64_t iv_value,
                                       OptOut output, std::uint8_t direction, const void* extra);
std::uint32_t Qox2AesWrapUnwrapBuffer3(std::uint32_t session, std::uint64_t key, OptBytes input, std::uint64_t iv_value,
                                       OptOut output, std::uint32_t* capacity, std::uint8_t direction);
std::uint32_t Qox2AesWrapUnwrapBuffer4(std::uint32_t session, std::uint64_t key, OptBytes input, std::uint64_t iv_value,
                                       OptOut output, std::uint32_t* capacity, std::uint8_t direction,
                                       std::uint32_t mechanism);
// The IV is read big-endian from `iv`; entry 2 needs one (129), entry 3
// takes 0 without.
std::uint32_t Qox2UnWrapHostKey2(std::uint32_t session, OptBytes input, OptOut output, std::uint32_t* capacity,
                                 std::uint64_t key, std::uint32_t mechanism, OptBytes iv);
std::uint32_t Qox2UnWrapHostKey3(std::uint32_t session, OptBytes input, OptOut output, std::uint32_t* capacity,
                                 std::uint64_t key, std::uint32_t mechanism, OptBytes iv);
std::uint32_t Qox2WrapHostKey2(std::uint32_t session, OptBytes input, OptOut output, std::uint32_t* capacity,
                               std::uint64_t key, std::uint32_t mechanism, OptBytes iv);
std::uint32_t Qox2WrapHostKey3(std::uint32_t session, OptBytes input, OptOut output, std::uint32_t* capacity,
                               std::uint64_t key, std::uint32_t mechanism, OptBytes iv);
// As the host-key entries 2, for mechanisms 4241 and 4242 only.
std::uint32_t Qox2ExportUnwrapKey(std::uint32_t session, OptBytes input, OptOut output, std::uint32_t* capacity,
                                  std::uint64_t key, std::uint32_t mechanism, OptBytes iv);
std::uint32_t Qox2ImportWrapKey(std::uint32_t session, OptBytes input, OptOut output, std::uint32_t* capacity,
                                std::uint64_t key, std::uint32_t mechanism, OptBytes iv);

}  // namespace quillon::request_lib
