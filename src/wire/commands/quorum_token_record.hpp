#pragma once
// The records of the quorum token commands: the 80-byte token record, its
// decoded form `Token`, and `TokenInfo`, one entry of the token list.

#include "core/error_cases.hpp"
#include "support/byte_reader.hpp"
#include "support/conversion_error.hpp"
#include "wire/commands/username.hpp"
#include "wire/encoders/quorum.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

namespace quillon::wire {

// The service whose number `value` is, if any.
std::optional<Service> service_from_i64(std::int64_t value);
// The debug form: the service's name.
std::string_view service_name(Service service);

namespace list_tokens {

enum class TokenConversionErrorKind : std::uint8_t { MultipleNonZeroTimeouts };
inline constexpr auto kTokenConversionErrorTable = std::to_array<core::ErrorCase>({
    {"MultipleNonZeroTimeouts", "Both approval and operation timeouts are non-zero", true, false},
});
class TokenConversionError : public core::TableError<TokenConversionErrorKind, kTokenConversionErrorTable> {
 public:
  using enum TokenConversionErrorKind;
  using TableError::TableError;
};

// A decoded token record (80 bytes, big-endian). The prefix, word, value and
// bytes are handed on unchanged; the quorum layer tells tokens apart by them.
struct Token {
  static constexpr std::size_t kSize = kQuorumTokenSize;

  std::uint16_t token_prefix = 0;
  Service service = Service::SERVICE_AUDIT_MGMT;
  std::uint32_t token_word = 0;
  std::uint64_t token_value = 0;
  std::array<std::uint8_t, 16> token_bytes{};
  Username username;
  // The one of the approval and operation timeouts that is not zero (zero
  // when both are).
  std::chrono::seconds timeout{0};

  static std::expected<Token, support::ConversionError> read(support::ByteReader& reader);
  friend bool operator==(const Token&, const Token&) = default;
};

// One entry of the token list: the token, its approvers and a word that is
// decoded but not interpreted. Variable length: 84 + 32 × approvers bytes.
struct TokenInfo {
  Token token;
  std::uint16_t approver_count = 0;
  std::uint16_t token_info_word = 0;
  std::vector<Username> approvers;

  static std::expected<TokenInfo, support::ConversionError> read(support::ByteReader& reader);
  friend bool operator==(const TokenInfo&, const TokenInfo&) = default;
};

using ListTokensResponse = std::vector<TokenInfo>;

}  // namespace list_tokens

}  // namespace quillon::wire
