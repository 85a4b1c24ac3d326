#pragma once
// Vendor encoders of the mTLS trust-anchor certificate store (sub-type 9,
// message type 0x58). The trust-anchor certificate class 128 lives in slot 1
// or 2; the store command also takes the classes 2, 4, 8, 32 and 64, which
// have no slot and no version.

#include "wire/encoder_core.hpp"
#include "wire/encoders/arguments.hpp"

#include <cstdint>

namespace quillon::wire {

inline constexpr std::uint32_t kTrustAnchorCertificateClass = 128;

// Store a certificate (opcode 2); a trust anchor's `version` must not be 0.
std::uint32_t Qox2StoreCert2(std::uint32_t session, std::uint32_t certificate_class, ByteSpan certificate,
                             std::uint32_t slot, std::uint32_t version, encoded_request* record);

// Remove the certificate of a slot (opcode 9).
std::uint32_t Qox2RemoveCert(std::uint32_t session, std::uint32_t certificate_class, std::uint32_t slot,
                             encoded_request* record);

// Read a certificate (opcode 4) into a reply buffer of
// `certificate_buffer_size` bytes: a trust anchor by slot with a result
// pointer, the classes 1, 2, 4, 8, 16, 32 and 64 without either; flags bit 1
// only with class 2. `flags` goes to `param1`.
std::uint32_t Qox2GetCertCommon(std::uint32_t session, std::uint32_t certificate_class, ReplyBuffer certificate_buffer,
                                const std::uint32_t* certificate_buffer_size, std::uint32_t slot,
                                const std::uint32_t* result_pointer, std::uint32_t flags, encoded_request* record);
// The common read with flags 0.
std::uint32_t Qox2GetCert2(std::uint32_t session, std::uint32_t certificate_class, ReplyBuffer certificate_buffer,
                           const std::uint32_t* certificate_buffer_size, std::uint32_t slot,
                           const std::uint32_t* result_pointer, encoded_request* record);

// The HSM keeps two trust anchors, in slots 1 and 2.
inline constexpr bool valid_trust_anchor_slot(std::uint32_t slot) {
  return slot == 1 || slot == 2;
}

}  // namespace quillon::wire
