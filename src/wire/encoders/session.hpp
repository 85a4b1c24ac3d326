#pragma once
// Vendor encoders of the session, login and user commands.
//
// Every entry returns 0 with the request in `record`, or a code and no
// request: its own validation code (0x4000021C, 0x44400084, 0x40000232,
// 0x40000235, 129) or the serializer's. The caller's session handle is used
// with its two top bits cleared; integers inside the inputs are big-endian.
// Arguments the vendor entries ignore are left out.

#include "wire/encoder_core.hpp"
#include "wire/encoders/arguments.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace quillon::wire {

// Application initialisation of a partition (opcode 146). `partition_name`
// is copied up to its first NUL, at most 15 characters.
std::uint32_t Qox2Initialize5(std::uint32_t device_id, std::uint32_t spare_word, std::uint32_t flag,
                              std::optional<std::string_view> partition_name, std::uint64_t nonce,
                              encoded_request* record);

// Authorises `target_session` (sent unmasked) on `session` (opcode 221).
std::uint32_t Qox2AuthorizeSessionCommon(std::uint32_t session, std::uint32_t target_session, encoded_request* record);

// Logout (opcode 14).
std::uint32_t Qox2LogoutHSMCommon(std::uint32_t session, encoded_request* record);

// Partition information (opcode 162); the name must have 1 to 15 bytes.
std::uint32_t Qox2GetPartitionInfoCommon(std::uint32_t session, std::optional<std::string_view> partition_name,
                                         encoded_request* record);

// HSM information: no inputs, a 748-byte reply; `param1` is the selector's
// low two bits.
std::uint32_t Qox2GetHSMInfoCommon(std::uint32_t session, encoded_request* record, std::uint32_t selector,
                                   std::uint16_t opcode);

// Login (opcode 13). Every login carries exactly 549 input bytes. The user
// name is the name's bytes (its length must equal its NUL-terminated length,
// at most 31); `signature`, when given, is the 256-byte second step of a
// two-step login.
std::uint32_t Qox2LoginHSMCommon(std::uint32_t session, std::uint32_t user_type, OptBytes user_name, OptBytes password,
                                 OptBytes signature, std::uint8_t trailing_byte, encoded_request* record);

// Create a user (opcode 3). Names may hold only 0-9, A-Z, a-z and '_'.
// `public_key` is a 512-byte block, `signature` 256 bytes.
std::uint32_t Qox2CreateUser2(std::uint32_t session, std::uint32_t user_type, OptBytes user_name, OptBytes password,
                              OptBytes public_key, OptBytes signature, encoded_request* record);

// A user's second name: 1 to 15 characters without NUL.
using SecondName = std::optional<std::string_view>;

// The create request with the optional parts of the record entries: a user
// attribute template of `attribute_count` entries and a second name. Each
// follows the other inputs in a block of its own and sets a bit of the flags
// word (kUserAttributesFlag, kSecondNameFlag):
//   template: a 12-byte head {0, attribute count, template size + 12}, then
//             the template (the head of the set-user-attributes request);
//   second name: 20 bytes, the name's length at 0 and the name from 4,
//                NUL-terminated (the second-name field of the unlock request).
inline constexpr std::uint32_t kSecondNameFlag = 0x00000100;
inline constexpr std::uint32_t kUserAttributesFlag = 0x00000200;
std::uint32_t Qox2CreateUserCommon(std::uint32_t session, std::uint32_t user_type, OptBytes user_name,
                                   OptBytes password, OptBytes public_key, OptBytes signature,
                                   OptBytes attribute_template, std::uint32_t attribute_count, SecondName second_name,
                                   encoded_request* record);

// Change a user's password (opcode 9); a second name travels as in create.
std::uint32_t Qox2ChangeUserPswd2(std::uint32_t session, std::uint32_t user_type, OptBytes user_name, OptBytes password,
                                  OptBytes public_key, OptBytes signature, encoded_request* record,
                                  std::uint8_t flag_byte, SecondName second_name = std::nullopt);

// Delete a user (opcode 161); a second name travels as in create.
std::uint32_t Qox2DeleteUserCommon(std::uint32_t session, std::uint32_t user_type, OptBytes user_name,
                                   encoded_request* record, SecondName second_name = std::nullopt);

// One page of the user list (opcode 253): at most 200 users from `start_index`
// (at most 1024); each user takes 44 reply bytes after a 24-byte head.
std::uint32_t Qox2ListUsersCommon(std::uint32_t session, std::uint32_t start_index, const std::uint32_t* count,
                                  encoded_request* record);

// Register a user's M-of-N public key (opcode 9, told apart from a password
// change by the flags word 0x10).
std::uint32_t Qox2RegisterMofNKey2(std::uint32_t session, std::uint32_t user_type, OptBytes user_name, OptBytes token,
                                   OptBytes public_key, OptBytes signature, encoded_request* record);

}  // namespace quillon::wire
