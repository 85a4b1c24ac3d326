#include "request_lib/tokens.hpp"

#include "request_lib/common_values.hpp"
#include "wire/encoders/session.hpp"
#include "wire/return_values.hpp"

#include <array>
#include <cstring>

namespace quillon::request_lib {
namespace {

using codes::ERR_INVALID_INPUT_PARAMS;
using request_lib::mask_session;
using request_lib::Request;

constexpr std::uint16_t kTokenOpcode = 218;
constexpr std::size_t kTokenRecord = 80;
constexpr std::size_t kTokenEntry = 84;
constexpr std::size_t kApproval = 32;

// The size of the token entry at `at`, or 0 when its head does not fit.
std::size_t entry_size(ByteSpan list, std::size_t at) {
  if (list.size() < at || list.size() - at < kTokenEntry) return 0;
  return kTokenEntry + kApproval * get_be16(list, at + 80);
}

// Walks from entry `start`; `reach`: the next entry may end exactly at the
// length (else it must end before it).
std::uint32_t walk_tokens(ByteSpan list, std::uint32_t count, std::uint32_t start, bool reach) {
  std::size_t at = 0;
  std::uint32_t i = 0;
  for (; i < start && i < count; ++i) {
    const std::size_t size = entry_size(list, at);
    if (size == 0) return i;
    at += size;
  }
  for (; i < count; ++i) {
    const std::size_t size = entry_size(list, at);
    if (size == 0 || (reach ? at + size >= list.size() : at + size > list.size())) break;
    at += size;
  }
  return i;
}

}  // namespace

std::uint32_t Qox2GetToken(std::uint32_t session, std::uint32_t word, std::uint64_t value, OptBytes name,
                           ReplyBuffer buffer, const std::uint32_t* size, std::uint32_t word2) {
  return direct_result(
      [&](encoded_request* packet) { return Qox2GetToken2(session, word, value, name, buffer, size, word2, packet); });
}

std::uint32_t Qox2GetTokenInfoCommon(std::uint32_t session, OptBytes token, OptOut buffer, std::uint32_t* size,
                                     encoded_request* packet, std::uint32_t* request_id) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (!token || token->size() < kTokenRecord) return ERR_INVALID_INPUT_PARAMS;
    Request request(kTokenOpcode, mask_session(session));
    auto block = request.parameter_block(104, 1);
    std::copy_n(token->begin(), kTokenRecord, block.begin() + 24);
    auto answer = request.output(16);
    const bool with_buffer = buffer && size != nullptr;
    if (with_buffer) request.output(buffer, *size);
    auto& d = request.descriptor();
    d.param1 = d.input_length = 104;
    d.param2 = d.output_length = static_cast<std::uint16_t>(with_buffer ? *size + 16 : 96);
    const std::uint32_t code = request.send(packet);
    if (packet != nullptr) return code;
    if (request_id != nullptr) *request_id = request.request_id();
    const std::uint32_t sent = request.code_or_result(code);
    std::uint32_t result = sent;
    if (sent == 0 || is_valid_cluster_ha_op_response(kTokenOpcode, sent)) result = get_be32(answer, 0);
    if (size != nullptr) std::memcpy(size, answer.data() + 12, sizeof *size);
    if (get_be32(answer, 4) == 2) result |= 0x20000000;
    return result;
  });
}
std::uint32_t Qox2GetTokenInfo(std::uint32_t session, OptBytes token, OptOut buffer, std::uint32_t* size) {
  return Qox2GetTokenInfoCommon(session, token, buffer, size, nullptr, nullptr);
}
std::uint32_t Qox2GetTokenInfo2(std::uint32_t session, OptBytes token, OptOut buffer, std::uint32_t* size,
                                encoded_request* packet, std::uint32_t* request_id) {
  return Qox2GetTokenInfoCommon(session, token, buffer, size, packet, request_id);
}

std::uint32_t Qox2DeleteToken(std::uint32_t session, OptBytes token, std::uint32_t kind) {
  return direct_result([&](encoded_request* packet) { return Qox2DeleteToken2(session, token, kind, packet); });
}

std::uint32_t Qox2ApproveToken(std::uint32_t session, OptBytes token_record, std::uint16_t count, OptBytes tokens,
                               std::uint16_t approval_count, std::optional<std::span<const mofn_approval>> approvals,
                               ReplyBuffer result) {
  return direct_result([&](encoded_request* packet) {
    return Qox2ApproveToken3(session, token_record, count, tokens, approval_count, approvals, result, packet);
  });
}
std::uint32_t Qox2ApproveToken2(std::uint32_t session, OptBytes token_record, std::uint16_t count, OptBytes tokens,
                                std::uint16_t approval_count, std::optional<std::span<const mofn_approval>> approvals,
                                ReplyBuffer result, encoded_request* packet, std::uint32_t* request_id) {
  if (packet != nullptr) {
    return Qox2ApproveToken3(session, token_record, count, tokens, approval_count, approvals, result, packet);
  }
  return direct_result(
      [&](encoded_request* built) {
        return Qox2ApproveToken3(session, token_record, count, tokens, approval_count, approvals, result, built);
      },
      request_id);
}

std::uint32_t Qox2ListTokens(std::uint32_t session, ReplyBuffer buffer, const std::uint32_t* size,
                             const std::uint32_t* count) {
  return direct_result(
      [&](encoded_request* packet) { return Qox2ListTokens4(session, 0, buffer, size, count, packet); });
}
std::uint32_t Qox2ListTokens2(std::uint32_t session, ReplyBuffer buffer, const std::uint32_t* size,
                              const std::uint32_t* count, encoded_request* packet, std::uint32_t* request_id) {
  if (packet != nullptr) return Qox2ListTokens4(session, 0, buffer, size, count, packet);
  return direct_result([&](encoded_request* built) { return Qox2ListTokens4(session, 0, buffer, size, count, built); },
                       request_id);
}
std::uint32_t Qox2ListTokens3(std::uint32_t session, std::uint32_t selector, ReplyBuffer buffer,
                              const std::uint32_t* size, const std::uint32_t* count,
                              const std::uint32_t* /*second_count*/) {
  return direct_result(
      [&](encoded_request* packet) { return Qox2ListTokens4(session, selector, buffer, size, count, packet); });
}

std::uint32_t Qox2GetTokenTimeout(std::uint32_t session, const std::uint32_t* first, const std::uint32_t* second) {
  return direct_result([&](encoded_request* packet) { return Qox2GetTokenTimeout2(session, first, second, packet); });
}
std::uint32_t Qox2SetTokenTimeout(std::uint32_t session, std::int32_t first, std::int32_t second, std::uint32_t flags) {
  return direct_result(
      [&](encoded_request* packet) { return Qox2SetTokenTimeout2(session, first, second, flags, packet); });
}

std::uint32_t Qox2RegisterMofNKey(std::uint32_t session, std::uint32_t user_type, OptBytes name, OptBytes key,
                                  OptBytes public_key, OptBytes signature) {
  return direct_result([&](encoded_request* packet) {
    return Qox2RegisterMofNKey2(session, user_type, name, key, public_key, signature, packet);
  });
}

std::string_view policyToString(std::uint32_t policy_type) {
  static constexpr auto kNames = std::to_array<std::string_view>(
      {"UNKNOWN_POLICY", "MGMT_LOGGING", "CRYPTO_LOGGING", "DROP_LOGS", "KEYWRAP_CONFIG", "BLOCK_DELETE_USER",
       "INCLUDE_AOAC_IN_CAUTH", "PFS_WITH_STRONG_CRYPTO", "RESERVED_FOR_DISABLE_UNIQUE_ID", "TROVIX_AUDIT_DATA_PROC",
       "MTLS_ENFORCE"});
  const std::uint32_t low = policy_type & 0xFF;
  if (policy_type >= 2560 || low >= kNames.size()) return kNames[0];
  return kNames[low];
}

void print_policy_str(std::span<const std::uint32_t> policy, std::uint32_t session) {
  if (policy.size() < 2 || policy[1] != 4) return;
  request_lib::guarded([&]() -> std::uint32_t {
    Request request(165, mask_session(session));
    request.parameter_block(20);
    request.output(8220);
    request.sum_params();
    return request.send(nullptr);
  });
}

void Qox2PrintToken() {}

void Qox2PrintTokenInfo2(ByteSpan list, std::uint32_t count, std::uint32_t start) {
  walk_tokens(list, count, start, true);
}
void Qox2PrintTokenInfo(ByteSpan list, std::uint32_t count) {
  walk_tokens(list, count, 0, true);
}
std::uint32_t Qox2PrintTokenInfo3(ByteSpan list, std::uint32_t count, std::uint32_t start) {
  return walk_tokens(list, count, start, false);
}

}  // namespace quillon::request_lib
