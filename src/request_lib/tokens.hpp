#pragma once
// The request library's quorum (M of N) token entries over the token
// encoders, the token information request (opcode 218 with the token
// record), the token list walks and the policy names.

#include "request_lib/request.hpp"
#include "request_lib/wire_names.hpp"
#include "wire/encoder_core.hpp"
#include "wire/encoders/arguments.hpp"
#include "wire/encoders/quorum.hpp"

#include <cstdint>
#include <span>
#include <string_view>

namespace quillon::request_lib {

std::uint32_t Qox2GetToken(std::uint32_t session, std::uint32_t word, std::uint64_t value, OptBytes name,
                           ReplyBuffer buffer, const std::uint32_t* size, std::uint32_t word2);

// `token` is the 80-byte token record; the size word receives the answer's
// bytes 12-15, and a token kind 2 in the answer sets bit 29 of the result.
std::uint32_t Qox2GetTokenInfoCommon(std::uint32_t session, OptBytes token, OptOut buffer, std::uint32_t* size,
                                     encoded_request* packet, std::uint32_t* request_id);
std::uint32_t Qox2GetTokenInfo(std::uint32_t session, OptBytes token, OptOut buffer, std::uint32_t* size);
std::uint32_t Qox2GetTokenInfo2(std::uint32_t session, OptBytes token, OptOut buffer, std::uint32_t* size,
                                encoded_request* packet, std::uint32_t* request_id);

std::uint32_t Qox2DeleteToken(std::uint32_t session, OptBytes token, std::uint32_t kind);
std::uint32_t Qox2ApproveToken(std::uint32_t session, OptBytes token_record, std::uint16_t count, OptBytes tokens,
                               std::uint16_t approval_count, std::optional<std::span<const mofn_approval>> approvals,
                               ReplyBuffer result);
std::uint32_t Qox2ApproveToken2(std::uint32_t session, OptBytes token_record, std::uint16_t count, OptBytes tokens,
                                std::uint16_t approval_count, std::optional<std::span<const mofn_approval>> approvals,
                                ReplyBuffer result, encoded_request* packet, std::uint32_t* request_id);
std::uint32_t Qox2ListTokens(std::uint32_t session, ReplyBuffer buffer, const std::uint32_t* size,
                             const std::uint32_t* count);
std::uint32_t Qox2ListTokens2(std::uint32_t session, ReplyBuffer buffer, const std::uint32_t* size,
                              const std::uint32_t* count, encoded_request* packet, std::uint32_t* request_id);
// The second count is answered into by the daemon path, which the encoder
// of this system does not read.
std::uint32_t Qox2ListTokens3(std::uint32_t session, std::uint32_t selector, ReplyBuffer buffer,
                              const std::uint32_t* size, const std::uint32_t* count, const std::uint32_t* second_count);
std::uint32_t Qox2GetTokenTimeout(std::uint32_t session, const std::uint32_t* first, const std::uint32_t* second);
std::uint32_t Qox2SetTokenTimeout(std::uint32_t session, std::int32_t first, std::int32_t second, std::uint32_t flags);
std::uint32_t Qox2RegisterMofNKey(std::uint32_t session, std::uint32_t user_type, OptBytes name, OptBytes key,
                                  OptBytes public_key, OptBytes signature);

// The name of a policy type by its low byte; "UNKNOWN_POLICY" for types
// from 2560 up and unknown bytes.
std::string_view policyToString(std::uint32_t policy_type);
// Reads the partition table (opcode 165) when the record's second word is
// 4; prints nothing, and its result is not used.
void print_policy_str(std::span<const std::uint32_t> policy, std::uint32_t session);

// Token lists: entries of 84 bytes and 32 per approval (the big-endian u16
// at byte 80). The walks print nothing.
void Qox2PrintToken();
void Qox2PrintTokenInfo2(ByteSpan list, std::uint32_t count, std::uint32_t start);
void Qox2PrintTokenInfo(ByteSpan list, std::uint32_t count);
// The number of the entry at which the walk stopped.
std::uint32_t Qox2PrintTokenInfo3(ByteSpan list, std::uint32_t count, std::uint32_t start);

}  // namespace quillon::request_lib
