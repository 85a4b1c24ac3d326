#pragma once
// The request library's remaining user and login entries: unlock (opcode
// 265), rename of the partition crypto officer (9), the login failure count
// (254), and thin entries over the user encoders of the library. User names
// and passwords are byte strings whose length is their size.

#include "request_lib/request.hpp"
#include "request_lib/wire_names.hpp"
#include "wire/encoder_core.hpp"
#include "wire/encoders/arguments.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace quillon::request_lib {

struct unlock_user_record {
  std::uint32_t session = 0;
  std::optional<std::string_view> user_name;
  std::uint32_t name_length = 0;
  std::optional<std::string_view> second_name;
  std::uint32_t second_name_length = 0;
  std::uint32_t user_type = 0;
};
std::uint32_t Qox2UnlockUser(const unlock_user_record* record);

struct rename_record {
  std::uint32_t session = 0;
  std::uint32_t name_length = 0;
  std::optional<std::string_view> new_name;
};
std::uint32_t QoxRenamePCO(const rename_record* record);

std::uint32_t Qox2GetLoginFailureCount(std::uint32_t session, std::uint32_t user_type,
                                       std::optional<std::string_view> user_name, std::uint32_t name_length,
                                       std::uint32_t* count);

std::uint32_t Qox2CreateUser(std::uint32_t session, std::uint32_t user_type, OptBytes user_name, OptBytes password);
std::uint32_t Qox2CreateUserNew(std::uint32_t session, std::uint32_t user_type, OptBytes user_name, OptBytes password,
                                OptBytes public_key, OptBytes signature);
std::uint32_t Qox2CreateUserNew2(std::uint32_t session, std::uint32_t user_type, OptBytes user_name, OptBytes password,
                                 OptBytes public_key, OptBytes signature, encoded_request* packet);
std::uint32_t Qox2CreateCOPIN(std::uint32_t session, OptBytes user_name, OptBytes password);
std::uint32_t Qox2CreateCUPIN(std::uint32_t session, OptBytes user_name, OptBytes password);

std::uint32_t Qox2DeleteUser(std::uint32_t session, std::uint32_t user_type, OptBytes user_name);
std::uint32_t Qox2ListUsers(std::uint32_t session, std::uint32_t start_index, const std::uint32_t* count);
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
std::uint32_t Qox2LogoutHSM(std::uint32_t session, std::uint32_t user_type);
std::uint32_t Qox2GetLoginStatus(std::uint32_t session, std::uint32_t* status);

// The record entries over the create, delete and change-password encoders.
// A second name has 1-15 characters and its length must be its length up to
// its first NUL; a user attribute template must pass
// `validate_user_attr_template`. Both travel in the request as described in
// wire/encoders/session.hpp.
struct create_user_record {
  std::uint32_t session = 0;
  std::uint32_t user_type = 0;
  OptBytes user_name;
  OptBytes password;
  OptBytes public_key;
  OptBytes signature;
  OptBytes attribute_template;
  std::optional<std::string_view> second_name;
  std::uint32_t second_name_length = 0;
  encoded_request* packet = nullptr;
};
std::uint32_t Qox2CreateUserWithArgs(const create_user_record* record);

struct delete_user_record {
  std::uint32_t session = 0;
  std::uint32_t user_type = 0;
  OptBytes user_name;
  std::optional<std::string_view> second_name;
  std::uint8_t second_name_length = 0;
};
std::uint32_t Qox2DeleteUserWithArgs(const delete_user_record* record);

struct change_password_record {
  std::uint32_t session = 0;
  OptBytes user_name;
  OptBytes password;
  OptBytes signature;
  OptBytes public_key;
  encoded_request* packet = nullptr;
  std::uint32_t user_type = 0;
  std::uint32_t second_name_length = 0;
  std::optional<std::string_view> second_name;
};
std::uint32_t QoxChangeUserPswd(const change_password_record* record);

// User authorisation (opcode 266) with up to three data blocks and an
// optional nonce exchanged through `nonce` (`nonce_length` bytes in, the
// answer's length out).
struct authorize_user_record {
  std::uint32_t session = 0;
  std::uint32_t username_length = 0;
  std::optional<std::string_view> username;
  OptBytes data1;
  OptBytes data2;
  OptBytes data3;
  std::uint64_t key_handle = 0;
  std::uint64_t context = 0;
  OptOut nonce;
  std::uint16_t nonce_length = 0;
  encoded_request* packet = nullptr;
  std::uint32_t* request_id = nullptr;
  std::uint8_t role64 = 0;
  std::uint8_t role32 = 0;
  std::uint8_t options = 0;
};
std::uint32_t QoxAuthorizeUser(authorize_user_record* record);

// Sets a user's attributes (opcode 259) from a user attribute template.
struct user_attributes_record {
  std::uint32_t session = 0;
  std::optional<std::string_view> username;
  std::uint32_t username_length = 0;
  OptBytes attribute_template;
};
std::uint32_t Qox2SetUserAttributes(const user_attributes_record* record);

// User information (opcode 264); the answer's fields are copied out as they
// come, whatever the result.
struct user_info_record {
  std::uint32_t session = 0;
  std::optional<std::string_view> username;
  std::uint32_t username_length = 0;
  std::array<std::uint8_t, 32> info{};
  std::uint64_t value64 = 0;
  std::uint32_t value32 = 0;
  OptOut response;
  std::uint32_t capacity = 0;
};
std::uint32_t Qox2GetUserInfo(user_info_record* record);

// The crypto-officer challenge (opcode 77): a 56-byte request whose host-order
// u16 at 54 is the extra output's length, and a 196-byte answer whose u16
// at 192 comes back in host order. The unlock (opcode 76): a 52-byte record
// whose host-order u16 at 50 is the data length.
std::uint32_t QoxGetChallengeCO(std::uint32_t session, std::optional<std::span<std::uint8_t>> request, OptOut answer,
                                OptOut extra);
std::uint32_t QoxUnlockCO(std::uint32_t session, std::optional<std::span<std::uint8_t>> request, OptBytes data);

// Login from a record; the 16-bit in/out word may not exceed 128.
struct login_record {
  std::uint32_t session = 0;
  OptBytes user_name;
  OptBytes password;
  OptBytes buffer;
  std::uint16_t length_word = 0;
  std::uint32_t user_type = 0;
  std::uint8_t flag_byte = 0;
};
std::uint32_t QoxLoginHSM(login_record* record);

}  // namespace quillon::request_lib
