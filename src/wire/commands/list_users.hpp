#pragma once
// The user list of one HSM, one page of at most 200 users per request.

#include "support/byte_reader.hpp"
#include "support/conversion_error.hpp"
#include "wire/commands/error_cases.hpp"
#include "wire/commands/user_type.hpp"
#include "wire/commands/username.hpp"
#include "wire/ffi_error.hpp"
#include "wire/firmware_error.hpp"
#include "wire/request.hpp"
#include "wire/response.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::wire::user {

// One user as the list reports it (a 44-byte big-endian record). The three
// status fields are decoded from one word; the user-management layer gives
// them their meaning.
struct UserInfo {
  static constexpr std::size_t kSize = 44;

  std::uint32_t user_id = 0;
  UserType user_type = UserType::KV_CRYPTO_USER;
  Username username;
  std::uint32_t count_field = 0;  // bits 0 to 29 of the status word
  bool bit30_set = false;
  bool top_bits_set = false;  // bit 30 or bit 31

  static std::expected<UserInfo, support::ConversionError> read(support::ByteReader& reader);
  friend bool operator==(const UserInfo&, const UserInfo&) = default;
};

namespace list_users {

inline constexpr std::string_view kLogTarget = "qv1_marshaling::user::list_users";
inline constexpr std::uint32_t kMaxLastUserId = 1024;
inline constexpr std::uint32_t kUsersPerPage = 200;
inline constexpr std::uint16_t kOpcode = 253;

}  // namespace list_users
}  // namespace quillon::wire::user

// The error types, from their table.
#include "wire/commands/list_users.gen.hpp"

namespace quillon::wire::user {
namespace list_users {

// One reply's users and the total the HSM reports. A page holding
// `user_count` records is the last; the next page starts at the largest
// `user_id` seen so far.
struct ListUsersPage {
  std::vector<UserInfo> users;
  std::uint32_t user_count = 0;
};

std::expected<HsmRequest, RequestError> create_request(std::uint32_t session_handle, std::uint32_t last_user_id);

// The reply must answer opcode 253; the records are read in full before the
// sub-header's response code is checked.
std::expected<ListUsersPage, FirmwareError> process_response(const HsmResponse& response);

}  // namespace list_users

}  // namespace quillon::wire::user
