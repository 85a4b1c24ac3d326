/*
 * Declares entries that mostly send one request for a session and return its outcome as a 32-bit
 * number. The unlock, rename and failure-count entries take a name as a string view with a
 * separate length that must fit it, while the create, delete, password and login entries take
 * `OptBytes`. Further results come back through pointers, which may be null for `Qox2ListUsers2`
 * and `Qox2GetLoginStatus` but not for `Qox2GetLoginFailureCount`.
 */
#pragma once
// The vendor library's remaining user and login entries: unlock (opcode
// 265), rename of the partition crypto officer (9), the login failure count
// (254), and thin entries over the user encoders of the library. User names
// and passwords are byte strings whose length is their size.

#include "wire/encoder_core.hpp"
#include "wire/encoders/arguments.hpp"
#include "wire/vendor/request.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace quillon::wire {

// The views do not own their bytes, so the text must outlive the call. A record left at its
// defaults is refused, since it has no user name.
struct unlock_user_record {
  std::uint32_t session = 0;
  std::optional<std::string_view> user_name;
  std::uint32_t name_length = 0;
  // Optional: when unset, neither it nor its length is put in the request.
  std::optional<std::string_view> second_name;
  std::uint32_t second_name_length = 0;
  // Must be 1 or 5; the default 0 is refused.
  std::uint32_t user_type = 0;
};
std::uint32_t Qox2UnlockUser(const unlock_user_record* record);

struct rename_record {
  std::uint32_t session = 0;
  // At most 31, and equal to the length `counted_length` finds in `new_name`.
  std::uint32_t name_length = 0;
  std::optional<std::string_view> new_name;
};
std::uint32_t QoxRenamePCO(const rename_record* record);

// `name_length` runs from 1 to 31 and may be shorter than the view, which need not be trimmed
// first.
std::uint32_t Qox2GetLoginFailureCount(std::uint32_t session, std::uint32_t user_type,
                                       std::optional<std::string_view> user_name, std::uint32_t name_length,
                                       std::uint32_t* count);

std::uint32_t Qox2CreateUser(std::uint32_t session, std::uint32_t user_type, OptBytes user_name, OptBytes password);
std::uint32_t Qox2CreateUserNew(std::uint32_t session, std::uint32_t user_type, OptBytes user_name, OptBytes password,
                                OptBytes public_key, OptBytes signature);
// A non-null `packet` turns this into an encoder that sends nothing; a null one makes it equal to
// `Qox2CreateUserNew`.
std::uint32_t Qox2CreateUserNew2(std::uint32_t session, std::uint32_t user_type, OptBytes user_name, OptBytes password,
                                 OptBytes public_key, OptBytes signature, encoded_request* packet);
std::uint32_t Qox2CreateCOPIN(std::uint32_t session, OptBytes user_name, OptBytes password);
std::uint32_t Qox2CreateCUPIN(std::uint32_t session, OptBytes user_name, OptBytes password);

std::uint32_t Qox2DeleteUser(std::uint32_t session, std::uint32_t user_type, OptBytes user_name);
std::uint32_t Qox2ListUsers(std::uint32_t session, std::uint32_t start_index, const std::uint32_t* count);
// Same request as `Qox2ListUsers`, but also hands back the id of the request sent.
std::uint32_t Qox2ListUsers2(std::uint32_t session, std::uint32_t start_index, const std::uint32_t* count,
                             std::uint32_t* request_id);
std::uint32_t Qox2ChangeUserPswd(std::uint32_t session, std::uint32_t user_type, OptBytes user_name, OptBytes password,
                                 OptBytes public_key, OptBytes signature);
std::uint32_t Qox2LoginHSM(std::uint32_t session, std::uint32_t user_type, OptBytes user_name, OptBytes password);
std::uint32_t Qox2LoginHSM2(std::uint32_t session, std::uint32_t user_type, OptBytes user_name, OptBytes password,
                            OptBytes signature);
std::uint32_t Qox2LoginHSMNew(std::uint32_t session, std::uint32_t user_type, OptBytes user_name, OptBytes password,
                              OptBytes signature);
std::uint32_t Qox2LoginHSM3(std::uint32_t session, std::uint32_t user_type, OptBytes user_name, OptBytes password,
                            OptBytes signature);
// The extra pointer is not read: the request equals that of `Qox2LoginHSM`.
std::uint32_t Qox2LoginHSM4(std::uint32_t session, std::uint32_t user_type, OptBytes user_name, OptBytes password,
                            const void* extra);
std::uint32_t Qox2LogoutHSM2(std::uint32_t session);
std::uint32_t Qox2LogoutHSM3(std::uint32_t session, const void* unread);
// Accepts only user types 1 and 2, although the type is not part of the request.
std::uint32_t Qox2LogoutHSM(std::uint32_t session, std::uint32_t user_type);
// Reads the value from the session info; `*status` is set only when the return value is 0.
std::uint32_t Qox2GetLoginStatus(std::uint32_t session, std::uint32_t* status);

}  // namespace quillon::wire
