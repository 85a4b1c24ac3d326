/*
 * Builds the fixed 32-byte name field from caller text or from a reply. Both ways check the input
 * first and fill a zeroed field afterwards, so at least one zero byte always follows the name.
 */
#include "wire/commands/username.hpp"

#include "support/conversion.hpp"

#include <algorithm>

namespace quillon::wire {

std::expected<Username, core::CredentialError> Username::try_from(std::string_view text) {
  if (text.size() > kMaxLength) {
    return std::unexpected(
        core::CredentialError(core::CredentialError::InvalidUsernameLength{text.size(), kMaxLength}));
  }
  if (text.find('\0') != std::string_view::npos) {
    return std::unexpected(core::CredentialError(core::CredentialError::NullInUsername{}));
  }
  Username name;
  // Only the bytes A to Z change, so the bytes of multi-byte UTF-8 characters pass through as they
  // are.
  std::transform(text.begin(), text.end(), name.field_.begin(), [](char c) {
    const auto byte = static_cast<std::uint8_t>(c);
    return byte >= 'A' && byte <= 'Z' ? static_cast<std::uint8_t>(byte - 'A' + 'a') : byte;
  });
  name.length_ = static_cast<std::uint8_t>(text.size());
  return name;
}

std::expected<Username, support::ConversionError> Username::read(support::ByteReader& reader) {
  auto field = reader.take(kFieldSize);
  if (!field) return std::unexpected(field.error());
  const auto end = std::find(field->begin(), field->end(), std::uint8_t{0});
  // Without a zero byte the name would fill all 32 bytes, one over the limit.
  if (end == field->end()) {
    return std::unexpected(support::ConversionError(support::ConversionError::UnexpectedValue{
        core::box_error(core::CredentialError(core::CredentialError::InvalidUsernameLength{kFieldSize, kMaxLength}))}));
  }
  const auto length = static_cast<std::size_t>(end - field->begin());
  auto name_bytes = field->first(length);
  if (!support::is_valid_utf8(name_bytes)) {
    return std::unexpected(support::ConversionError(support::ConversionError::InvalidUTF8{}));
  }
  Username name;
  // Copies the name alone. Bytes after the zero in the reply are dropped, since the defaulted
  // equality compares the whole field.
  std::copy(name_bytes.begin(), name_bytes.end(), name.field_.begin());
  name.length_ = static_cast<std::uint8_t>(length);
  return name;
}

std::string Username::debug_string() const {
  return core::debug_quote(view());
}

}  // namespace quillon::wire
