/*
 * Supplies the small operations around the configuration records: retry mode names converted both
 * ways, section getters and message wording. The getters fill a missing section in place, so
 * merely calling one makes that section present in the record.
 */
#include "config/quillon_config.hpp"

namespace quillon::config {

std::string_view retry_mode_name(RetryMode mode) {
  return mode == RetryMode::Off ? "off" : "standard";
}

std::expected<RetryMode, RetryModeParseError> retry_mode_from_str(std::string_view text) {
  if (text == "off") return RetryMode::Off;
  if (text == "standard") return RetryMode::Standard;
  return std::unexpected(RetryModeParseError{});
}

RetryDetails& Retries::get_default() {
  if (!default_details) default_details = RetryDetails{RetryMode::Standard};
  return *default_details;
}

Options& ClusterDetails::get_options() {
  if (!options) options = Options{};
  return *options;
}

Retries& ClusterDetails::get_retries() {
  if (!retries) retries = Retries{};
  return *retries;
}

GlobalOptions& QuillonConfig::get_global_options() {
  if (!options) options = GlobalOptions{};
  return *options;
}

std::string unknown_key_notice(const UnknownKey& key, std::string_view shown) {
  return "Unknown key " + key.place + " in " + std::string(shown) + " at line " + std::to_string(key.line) +
         " column " + std::to_string(key.column);
}

std::string without_last_read(std::string message) {
  const std::size_t start = message.find("; last read: '");
  if (start == std::string::npos) return message;
  const std::size_t position = message.rfind(" at line ");
  message.erase(start, position == std::string::npos || position < start ? std::string::npos : position - start);
  return message;
}

}  // namespace quillon::config
