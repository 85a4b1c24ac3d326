#pragma once
// Vendor encoders of the quorum (M-of-N) commands: quorum tokens, their
// timeouts and the M value of a service; and the approval record that the
// approve request carries.
//
// Conventions as for the session encoders (masked session handle in the
// header only, big-endian integers, no request on a refused call); the
// delete-tokens head carries its data length little-endian.

#include "core/quorum_approval.hpp"
#include "core/quorum_errors.hpp"
#include "wire/encoder_core.hpp"
#include "wire/encoders/arguments.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>

namespace quillon::wire {

// The services that quorum tokens and M values refer to.
enum class Service : std::uint32_t {
  SERVICE_AUDIT_MGMT = 0,
  SERVICE_BACKUP_BY_CO = 1,
  SERVICE_CLONING = 2,
  SERVICE_USER_MGMT = 3,
  SERVICE_MISC_CO = 4,
  SERVICE_USE_KEY = 5,
  SERVICE_MANAGE_KEY = 6,
  SERVICE_SET_PARTITION_DATA = 7,
  SERVICE_SET_ATTR_TRUSTED = 8,
  SERVICE_SM_MGMT = 9,
  SERVICE_USER_MGMT_EXTENDED = 10,
};

inline constexpr std::size_t kQuorumTokenSize = 80;

// One approver's approval of a quorum token, packed into 289 bytes:
// user type, the 32-byte user name field, the 256-byte RSA-2048 signature.
struct mofn_approval {
  static constexpr std::size_t kSize = 289;
  std::uint8_t user_type = 0;
  std::array<std::uint8_t, 32> user_name{};
  std::array<std::uint8_t, 256> signature{};

  // Admin, CryptoUser and UnactivatedAdmin sign as CO, CU and pre-CO; the
  // name must have at most 31 bytes and no NUL; the signature 256 bytes.
  static std::expected<mofn_approval, core::ApproveQuorumTokenError> try_from_quorum_signature(
      core::QuorumSignature signature);

  std::array<std::uint8_t, kSize> to_bytes() const;
  friend bool operator==(const mofn_approval&, const mofn_approval&) = default;
};

// Get a quorum token for `service` (opcode 218). The user name is read up to
// its first NUL and may have at most 31 bytes.
std::uint32_t Qox2GetToken2(std::uint32_t session, std::uint32_t service, std::uint64_t key_handle, OptBytes user_name,
                            ReplyBuffer token_buffer, const std::uint32_t* token_buffer_size,
                            std::uint32_t request_word, encoded_request* record);

// Approve tokens (opcode 219): `tokens` holds `token_count` 80-byte records,
// `approvals` one approval each; `token_record`, when given, is one 80-byte
// token placed in the request head.
std::uint32_t Qox2ApproveToken3(std::uint32_t session, OptBytes token_record, std::uint16_t token_count,
                                OptBytes tokens, std::uint16_t approval_count,
                                std::optional<std::span<const mofn_approval>> approvals, ReplyBuffer result_buffer,
                                encoded_request* record);

// List tokens from `start_index` (opcode 220).
std::uint32_t Qox2ListTokens4(std::uint32_t session, std::uint32_t start_index, ReplyBuffer token_buffer,
                              const std::uint32_t* token_buffer_size, const std::uint32_t* token_count_result,
                              encoded_request* record);

// Delete tokens (opcode 222); `selector` is 0, 2, 4 or 8.
std::uint32_t Qox2DeleteToken2(std::uint32_t session, OptBytes token_data, std::uint32_t selector,
                               encoded_request* record);

// Read the token timeouts (opcode 224, sub-command 1).
std::uint32_t Qox2GetTokenTimeout2(std::uint32_t session, const std::uint32_t* first_result,
                                   const std::uint32_t* second_result, encoded_request* record);

// Set the token timeouts (opcode 224, sub-command 3): flag 4 marks the first
// timeout valid, flag 8 the second; a valid timeout must not be negative.
std::uint32_t Qox2SetTokenTimeout2(std::uint32_t session, std::int32_t first_timeout, std::int32_t second_timeout,
                                   std::uint32_t validity_flags, encoded_request* record);

// Read (opcode 163) and set (opcode 164) the M value of a service.
std::uint32_t Qox2GetMValue(std::uint32_t session, std::uint32_t service, encoded_request* record);
std::uint32_t Qox2SetMValue(std::uint32_t session, std::uint32_t service, std::uint8_t m, encoded_request* record);

}  // namespace quillon::wire
