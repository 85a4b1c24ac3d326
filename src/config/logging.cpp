#include "config/logging.hpp"

#include "config/reader_detail.hpp"
#include "log/log.hpp"

#include <algorithm>
#include <array>
#include <charconv>

namespace quillon::config {
namespace {

constexpr std::string_view kLoggingTarget = "quillon_config::logging";

constexpr std::array<std::string_view, 5> kLevelNames{"trace", "debug", "info", "warn", "error"};
constexpr std::array<std::string_view, 3> kIntervalNames{"never", "hourly", "daily"};

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// "+" is allowed in front, leading zeros too, nothing else.
std::optional<unsigned> parse_small_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
  if (text.size() > 3) return 1000;  // far outside any accepted value
  unsigned value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

std::string invalid_value(std::string_view text, std::string_view expectation) {
  return "invalid value: string \"" + std::string(text) + "\", expected " + std::string(expectation);
}

}  // namespace

namespace logging {

std::expected<std::filesystem::path, std::string> deserialize_as_path(std::string_view text) {
  if (!text.empty() && text.front() == '/') return std::filesystem::path(std::string(text));
  log::error(kLoggingTarget, "log file must be an absolute path. Found {}", text);
  return std::unexpected(invalid_value(text, kPathExpectation));
}

std::expected<LogLevel, std::string> deserialize_as_log_level(std::string_view text) {
  if (auto number = parse_small_decimal(text); number && *number >= 1 && *number <= 5) {
    static constexpr std::array<LogLevel, 5> by_number{LogLevel::Error, LogLevel::Warn, LogLevel::Info, LogLevel::Debug,
                                                       LogLevel::Trace};
    return by_number[*number - 1];
  }
  for (std::size_t i = 0; i < kLevelNames.size(); ++i) {
    if (equals_ignoring_ascii_case(text, kLevelNames[i])) return static_cast<LogLevel>(i);
  }
  log::error(
      kLoggingTarget, "Invalid value {}. Error {}", text,
      "error parsing level: expected one of \"error\", \"warn\", \"info\", \"debug\", \"trace\", or a number 1-5");
  return std::unexpected(invalid_value(text, kLevelExpectation));
}

std::expected<LogInterval, std::string> deserialize_as_log_interval(std::string_view text) {
  for (std::size_t i = 0; i < kIntervalNames.size(); ++i) {
    if (equals_ignoring_ascii_case(text, kIntervalNames[i])) return static_cast<LogInterval>(i);
  }
  log::error(kLoggingTarget, "The log rotation interval must be daily, hourly, or never. Found: {}", text);
  return std::unexpected(invalid_value(text, kIntervalExpectation));
}

std::string_view serialize_log_level(LogLevel level) {
  return kLevelNames[static_cast<std::size_t>(level)];
}

std::string_view serialize_log_interval(LogInterval interval) {
  return kIntervalNames[static_cast<std::size_t>(interval)];
}

}  // namespace logging

namespace detail {
namespace {

using Type = JsonNode::Type;

// Field i of a variant as a JSON value; false when it cannot be taken.
bool read_field(const JsonNode& value, std::size_t field, TermLogDetails& details) {
  if (field != 0 || value.type != Type::String) return false;
  auto level = logging::deserialize_as_log_level(value.text);
  if (!level) return false;
  details.log_level = *level;
  return true;
}

bool read_field(const JsonNode& value, std::size_t field, FileLogDetails& details) {
  if (value.type != Type::String) return false;
  switch (field) {
    case 0: {
      auto path = logging::deserialize_as_path(value.text);
      if (!path) return false;
      details.log_file = std::move(*path);
      return true;
    }
    case 1: {
      auto level = logging::deserialize_as_log_level(value.text);
      if (!level) return false;
      details.log_level = *level;
      return true;
    }
    default: {
      auto interval = logging::deserialize_as_log_interval(value.text);
      if (!interval) return false;
      details.log_interval = *interval;
      return true;
    }
  }
}

// The keys of an object form that are neither the tag nor one of `keys`.
void note_unknown_log_keys(const JsonNode& node, std::span<const std::string_view> keys,
                           std::vector<std::pair<std::string, std::size_t>>* unknown_keys) {
  if (unknown_keys == nullptr || node.type != Type::Object) return;
  for (const auto& member : node.members) {
    if (member.key == "log_type" || std::find(keys.begin(), keys.end(), member.key) != keys.end()) continue;
    unknown_keys->emplace_back(member.key, member.key_end);
  }
}

template <class Details>
std::optional<LogDetails> read_variant(const JsonNode& node, std::span<const std::string_view> keys,
                                       std::size_t required_fields) {
  Details details;
  if (node.type == Type::Array) {
    // Tag first, then the fields in order; trailing fields may be left out.
    const std::size_t fields = node.elements.size() - 1;
    if (fields < required_fields || fields > keys.size()) return std::nullopt;
    for (std::size_t i = 0; i < fields; ++i) {
      if (!read_field(*node.elements[i + 1], i, details)) return std::nullopt;
    }
    return details;
  }
  std::vector<bool> seen(keys.size(), false);
  for (const auto& member : node.members) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] != member.key) continue;
      if (seen[i]) return std::nullopt;
      seen[i] = true;
      if (!read_field(*member.value, i, details)) return std::nullopt;
    }
  }
  for (std::size_t i = 0; i < required_fields; ++i) {
    if (!seen[i]) return std::nullopt;
  }
  return details;
}

}  // namespace

std::optional<LogDetails> interpret_log_details(const JsonNode& node,
                                                std::vector<std::pair<std::string, std::size_t>>* unknown_keys) {
  static constexpr std::array<std::string_view, 1> term_keys{"log_level"};
  static constexpr std::array<std::string_view, 3> file_keys{"log_file", "log_level", "log_interval"};

  const JsonNode* tag = nullptr;
  if (node.type == Type::Array) {
    if (node.elements.empty()) return std::nullopt;
    tag = node.elements.front();
  } else if (node.type == Type::Object) {
    for (const auto& member : node.members) {
      if (member.key != "log_type") continue;
      if (tag) return std::nullopt;  // the tag given twice
      tag = member.value;
    }
  }
  if (!tag || tag->type != Type::String) return std::nullopt;
  if (tag->text == "term") {
    note_unknown_log_keys(node, term_keys, unknown_keys);
    return read_variant<TermLogDetails>(node, term_keys, 0);
  }
  if (tag->text == "file") {
    note_unknown_log_keys(node, file_keys, unknown_keys);
    return read_variant<FileLogDetails>(node, file_keys, 1);
  }
  return std::nullopt;
}

}  // namespace detail
}  // namespace quillon::config
