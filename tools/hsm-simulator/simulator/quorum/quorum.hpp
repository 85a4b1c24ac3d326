#pragma once
// The quorum commands of a simulated HSM: approving quorum tokens with the
// approvers' signatures, issuing tokens, deleting tokens, the two token time-outs and setting
// a service's M value, and listing the tokens held. The state lives in the HSM's user store.

#include <cstdint>

namespace quillon::simulator {
class Device;
}  // namespace quillon::simulator

namespace quillon::simulator::quorum {

inline constexpr std::uint16_t kSetMValueOpcode = 164;
inline constexpr std::uint16_t kGetTokenOpcode = 218;
inline constexpr std::uint16_t kApproveTokenOpcode = 219;
inline constexpr std::uint16_t kListTokensOpcode = 220;
inline constexpr std::uint16_t kDeleteTokenOpcode = 222;
inline constexpr std::uint16_t kTokenTimeoutOpcode = 224;

namespace code {
inline constexpr std::uint32_t kTokensExist = 128;
inline constexpr std::uint32_t kInvalidMValue = 209;
inline constexpr std::uint32_t kDuplicateApprover = 212;
inline constexpr std::uint32_t kAlreadyRequested = 228;
inline constexpr std::uint32_t kApprovalFailed = 213;
}  // namespace code

void register_quorum(Device& device);

}  // namespace quillon::simulator::quorum
