#include "wire/commands/list_users.hpp"

#include "error/variant_error_bodies.hpp"
#include "log/log.hpp"
#include "wire/commands/expected_try.hpp"
#include "wire/encoders/session.hpp"
#include "wire/response_header.hpp"

namespace quillon::wire::user {

std::expected<UserInfo, support::ConversionError> UserInfo::read(support::ByteReader& reader) {
  UserInfo info;
  std::uint32_t type = 0;
  QUILLON_TRY(info.user_id, reader.read_u32_be());
  QUILLON_TRY(type, reader.read_u32_be());
  auto user_type = user_type_from_u32(type);
  if (!user_type) {
    return std::unexpected(support::ConversionError(support::ConversionError::InvalidEnumValue{type, "UserType"}));
  }
  info.user_type = *user_type;
  QUILLON_TRY(info.username, Username::read(reader));
  std::uint32_t status = 0;
  QUILLON_TRY(status, reader.read_u32_be());
  info.count_field = status & 0x3FFFFFFFu;
  info.bit30_set = (status & 0x40000000u) != 0;
  info.top_bits_set = status >= 0x40000000u;
  return info;
}

namespace list_users {
namespace {

struct ListHead {
  ResponseHeader header;
  std::uint32_t user_count = 0;
  std::uint32_t record_count = 0;
};

std::expected<ListHead, support::ConversionError> read_head(support::ByteReader& reader) {
  ListHead head;
  QUILLON_TRY(head.header, ResponseHeader::read(reader));
  QUILLON_TRY(head.user_count, reader.read_u32_be());
  QUILLON_TRY(head.record_count, reader.read_u32_be());
  return head;
}

std::expected<std::vector<UserInfo>, support::ConversionError> read_users(support::ByteReader& reader,
                                                                          std::uint32_t count) {
  if (reader.remaining() / UserInfo::kSize < count) {
    return std::unexpected(support::ConversionError(support::ConversionError::UndersizedSlice{}));
  }
  std::vector<UserInfo> users;
  users.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    UserInfo info;
    QUILLON_TRY(info, UserInfo::read(reader));
    users.push_back(std::move(info));
  }
  return users;
}

}  // namespace

std::expected<HsmRequest, RequestError> create_request(std::uint32_t session_handle, std::uint32_t last_user_id) {
  log::trace(kLogTarget, "Creating list users request packet");
  if (last_user_id > kMaxLastUserId) {
    return std::unexpected(RequestError(RequestError::InvalidLastUserId{last_user_id, kMaxLastUserId}));
  }
  const std::uint32_t count = kUsersPerPage;
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Plain, [&](encoded_request* record) {
    return Qox2ListUsersCommon(session_handle, last_user_id, &count, record);
  });
  if (!request) return std::unexpected(RequestError::from(request.error()));
  return std::move(*request);
}

std::expected<ListUsersPage, FirmwareError> process_response(const HsmResponse& response) {
  if (auto status = response.verify_header(); !status) return std::unexpected(status.error());
  if (response.header().opcode != kOpcode) {
    log::error(kLogTarget, "Unexpected opcode in response. Expected: {},  Received: {}", kOpcode,
               response.header().opcode);
    return std::unexpected(FirmwareError(FirmwareErrorKind::HsmResponseProcessing));
  }
  support::ByteReader reader(response.payload());
  auto head = read_head(reader);
  if (!head) return std::unexpected(FirmwareError::from(head.error()));
  auto users = read_users(reader, head->record_count);
  if (!users) return std::unexpected(FirmwareError::from(users.error()));
  if (auto code = verify_l3_header(head->header, "list users"); !code) return std::unexpected(code.error());
  return ListUsersPage{std::move(*users), head->user_count};
}

}  // namespace list_users

}  // namespace quillon::wire::user

// The compiled bodies of the error types declared in the header.
#include "wire/commands/list_users.gen.inc"
