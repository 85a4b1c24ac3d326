#pragma once
// The quorum token commands of one HSM: get a token for a service, approve
// tokens with signed approvals, list the tokens of the partition and delete
// tokens.

#include "wire/commands/error_cases.hpp"
#include "wire/commands/quorum_token_record.hpp"
#include "wire/commands/username.hpp"
#include "wire/encoders/quorum.hpp"
#include "wire/ffi_error.hpp"
#include "wire/firmware_error.hpp"
#include "wire/request.hpp"
#include "wire/response.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace quillon::wire {

using TokenRecord = std::array<std::uint8_t, kQuorumTokenSize>;

namespace get_token {

inline constexpr std::string_view kLogTarget = "qv1_marshaling::quorum::get_token";

}  // namespace get_token
}  // namespace quillon::wire

// The error types, from their table.
#include "wire/commands/quorum_token.gen.hpp"

namespace quillon::wire {
namespace get_token {

// A token for `service` (opcode 218); `token_target` is forwarded as given.
std::expected<HsmRequest, RequestError> create_request(std::uint32_t session_handle, std::uint32_t service,
                                                       const Username& username, std::uint64_t token_target);

// The 80-byte token record; the payload must be exactly the sub-header and
// one record.
std::expected<TokenRecord, FirmwareError> process_response(const HsmResponse& response);

}  // namespace get_token

namespace approve_token {

inline constexpr std::string_view kLogTarget = "qv1_marshaling::quorum::approve_token";
inline constexpr std::uint16_t kOpcode = 219;
inline constexpr std::uint16_t kMaxTokens = 65535;
inline constexpr std::size_t kMaxApprovals = 65535;

// One result per approval sent; the token is approved on this HSM when
// `approved_count` reaches `required_count`.
struct ApproveTokenResponse {
  std::vector<FirmwareResult> results;
  std::uint32_t required_count = 0;
  std::uint32_t approved_count = 0;
};

// Approves the tokens of `token_data` (80-byte records back to back).
std::expected<HsmRequest, RequestError> create_request(std::uint32_t session_handle,
                                                       std::span<const std::uint8_t> token_data,
                                                       std::span<const mofn_approval> approvals);

// `approval_count` is the number of approvals the request carried. A reply
// whose status is `QuorumFailed` is still read: its results say which
// approvals failed.
std::expected<ApproveTokenResponse, FirmwareError> process_response(const HsmResponse& response,
                                                                    std::size_t approval_count);

}  // namespace approve_token

namespace list_tokens {

inline constexpr std::string_view kLogTarget = "qv1_marshaling::quorum::list_tokens";
inline constexpr std::uint16_t kOpcode = 220;
inline constexpr std::uint32_t kTokensPerPage = 30;
inline constexpr std::uint32_t kMaxTokenInfoSize = 340;

// One page of at most 30 tokens from `begin_index`.
std::expected<HsmRequest, RequestError> create_request(std::uint32_t session_handle, std::uint32_t begin_index);

// The tokens of the reply. When the HSM reports that the result did not fit
// (RET_RESULT_SIZE), the entries that arrived whole are returned.
std::expected<ListTokensResponse, FirmwareError> process_response(const HsmResponse& response);

}  // namespace list_tokens

namespace delete_tokens {

inline constexpr std::string_view kLogTarget = "qv1_marshaling::quorum::delete_tokens";

// Which tokens to delete; each mode travels as a flag word.
enum class TokenDeletionMode : std::uint8_t { Mode0 = 0, Mode1 = 1, Mode2 = 2 };
std::uint32_t deletion_flag_word(TokenDeletionMode mode);

// Deletes the given tokens (80-byte records back to back), or without tokens
// those that `mode` selects.
std::expected<HsmRequest, RequestError> create_request(std::uint32_t session_handle, TokenDeletionMode mode,
                                                       std::optional<std::span<const std::uint8_t>> tokens);
FirmwareResult process_response(const HsmResponse& response);

}  // namespace delete_tokens

}  // namespace quillon::wire
