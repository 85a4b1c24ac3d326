/*
 * Decodes the big-endian records of the token list. TokenInfo::read takes a token through
 * Token::read, then two words and the approver names through Username::read, all from one shared
 * reader that moves past each field as it is read. The order of the reads is therefore the wire
 * layout, and reordering them would change what each field means.
 */
#include "wire/commands/quorum_token_record.hpp"

#include "wire/commands/expected_try.hpp"

#include <algorithm>

namespace quillon::wire {

std::optional<Service> service_from_i64(std::int64_t value) {
  // Only the two ends are checked before the cast, so the enumerators must run from 0 without gaps
  // and SERVICE_USER_MGMT_EXTENDED must stay the last one.
  if (value < 0 || value > static_cast<std::int64_t>(Service::SERVICE_USER_MGMT_EXTENDED)) return std::nullopt;
  return static_cast<Service>(value);
}

std::string_view service_name(Service service) {
  switch (service) {
    case Service::SERVICE_AUDIT_MGMT: return "SERVICE_AUDIT_MGMT";
    case Service::SERVICE_BACKUP_BY_CO: return "SERVICE_BACKUP_BY_CO";
    case Service::SERVICE_CLONING: return "SERVICE_CLONING";
    case Service::SERVICE_USER_MGMT: return "SERVICE_USER_MGMT";
    case Service::SERVICE_MISC_CO: return "SERVICE_MISC_CO";
    case Service::SERVICE_USE_KEY: return "SERVICE_USE_KEY";
    case Service::SERVICE_MANAGE_KEY: return "SERVICE_MANAGE_KEY";
    case Service::SERVICE_SET_PARTITION_DATA: return "SERVICE_SET_PARTITION_DATA";
    case Service::SERVICE_SET_ATTR_TRUSTED: return "SERVICE_SET_ATTR_TRUSTED";
    case Service::SERVICE_SM_MGMT: return "SERVICE_SM_MGMT";
    case Service::SERVICE_USER_MGMT_EXTENDED: return "SERVICE_USER_MGMT_EXTENDED";
  }
  return "Service(?)";
}

namespace list_tokens {

std::expected<Token, support::ConversionError> Token::read(support::ByteReader& reader) {
  Token token;
  std::uint16_t service = 0;
  std::uint64_t approval_timeout = 0;
  std::uint64_t operation_timeout = 0;
  QUILLON_TRY(token.token_prefix, reader.read_u16_be());
  QUILLON_TRY(service, reader.read_u16_be());
  QUILLON_TRY(token.token_word, reader.read_u32_be());
  QUILLON_TRY(token.token_value, reader.read_u64_be());
  QUILLON_TRY(token.token_bytes, reader.read_array<16>());
  QUILLON_TRY(token.username, Username::read(reader));
  QUILLON_TRY(approval_timeout, reader.read_u64_be());
  QUILLON_TRY(operation_timeout, reader.read_u64_be());

  // At most one timeout may be set: 600 and 0 give 600 seconds, as do 0 and 600, so the token does
  // not tell which of the two it was.
  if (approval_timeout != 0 && operation_timeout != 0) {
    return std::unexpected(support::ConversionError(support::ConversionError::UnexpectedValue{
        core::box_error(TokenConversionError(TokenConversionError::MultipleNonZeroTimeouts))}));
  }
  // Durations past what std::chrono::seconds holds are clamped; no HSM
  // reports timeouts anywhere near that.
  const std::uint64_t seconds = std::min<std::uint64_t>(
      std::max(approval_timeout, operation_timeout), static_cast<std::uint64_t>(std::chrono::seconds::max().count()));
  token.timeout = std::chrono::seconds(static_cast<std::chrono::seconds::rep>(seconds));

  // Decoded after the timeouts, so a record with two timeouts and an unknown service reports the
  // timeouts.
  auto decoded = service_from_i64(service);
  if (!decoded) {
    return std::unexpected(support::ConversionError(support::ConversionError::InvalidEnumValue{service, "Service"}));
  }
  token.service = *decoded;
  return token;
}

std::expected<TokenInfo, support::ConversionError> TokenInfo::read(support::ByteReader& reader) {
  TokenInfo info;
  QUILLON_TRY(info.token, Token::read(reader));
  QUILLON_TRY(info.approver_count, reader.read_u16_be());
  QUILLON_TRY(info.token_info_word, reader.read_u16_be());
  // The count comes from the reply, so the reservation is capped by the names that the remaining
  // bytes can hold. A count of 65535 with 64 bytes left reserves 2 entries, and the third read
  // below then fails.
  info.approvers.reserve(std::min<std::size_t>(info.approver_count, reader.remaining() / Username::kFieldSize));
  for (std::uint16_t i = 0; i < info.approver_count; ++i) {
    Username approver;
    QUILLON_TRY(approver, Username::read(reader));
    info.approvers.push_back(approver);
  }
  return info;
}

}  // namespace list_tokens

}  // namespace quillon::wire
