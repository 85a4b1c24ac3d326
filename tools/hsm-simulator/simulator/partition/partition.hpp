#pragma once
// The partition settings of a simulated HSM: its policies (management and
// cryptography logging, mTLS enforcement) and its two client trust-anchor
// slots. The state lives in the HSM's user store.

#include <cstdint>

namespace quillon::simulator {
class Device;
}  // namespace quillon::simulator

namespace quillon::simulator::partition {

inline constexpr std::uint16_t kSetPolicyOpcode = 113;
inline constexpr std::uint16_t kListPolicyOpcode = 114;
// The certificate commands share their opcodes with other commands and are
// told apart by their sub-type.
inline constexpr std::uint16_t kCertificateSubType = 9;
inline constexpr std::uint16_t kStoreCertificateOpcode = 2;
inline constexpr std::uint16_t kGetCertificateOpcode = 4;
inline constexpr std::uint16_t kRemoveCertificateOpcode = 9;
// The keys a test's refusal of a certificate command is filed under.
inline constexpr std::uint16_t kStoreTrustAnchorRefusal = 0x0902;
inline constexpr std::uint16_t kGetTrustAnchorRefusal = 0x0904;
inline constexpr std::uint16_t kRemoveTrustAnchorRefusal = 0x0909;

namespace code {
inline constexpr std::uint32_t kTrustAnchorMissing = 248;
inline constexpr std::uint32_t kSessionNotAllowed = 560;
}  // namespace code

void register_partition(Device& device);

}  // namespace quillon::simulator::partition
