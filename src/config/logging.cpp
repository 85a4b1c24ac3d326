/*
 * Reads the logging section from its JSON node into terminal or file details. The tag picks the
 * form, and the form's row table then drives the reading: it names the keys, fixes their order and
 * points at the members to fill. A form may be written as an object or as an array with the tag in
 * front. Each value goes through the text reader for its member's type, which logs what it
 * refuses. The tree reader itself reports failure only as an empty result, so the reason is found
 * in the log.
 */
#include "config/logging.hpp"

#include "config/reader_detail.hpp"
#include "config/record_fields.hpp"
#include "log/log.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <span>
#include <type_traits>
#include <utility>

namespace quillon::config {
namespace {

constexpr std::string_view kLoggingTarget = "quillon_config::logging";

// The position of a name is the value of its enumerator, as the readers and writers cast between
// the two. Reordering or extending LogLevel or LogInterval needs the same change here.
constexpr auto kLevelNames = std::to_array<std::string_view>({"trace", "debug", "info", "warn", "error"});
constexpr auto kIntervalNames = std::to_array<std::string_view>({"never", "hourly", "daily"});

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
  // Only one sign is dropped, so "+05" reads as 5 while "++5" fails at the digit check.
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
  // Only the leading slash is checked: the path is neither normalised nor looked up on disk.
  if (!text.empty() && text.front() == '/') return std::filesystem::path(std::string(text));
  log::error(kLoggingTarget, "log file must be an absolute path. Found {}", text);
  return std::unexpected(invalid_value(text, kPathExpectation));
}

std::expected<LogLevel, std::string> deserialize_as_log_level(std::string_view text) {
  // Numbers run from the least to the most verbose, the reverse of the enum, hence the separate
  // table: "1" is Error and "5" is Trace. A number outside 1 to 5 falls through to the names,
  // matches none and is refused.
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

// One field of a form, by its member's type; false when it cannot be taken.
template <class T>
bool read_log_value(const JsonNode& value, T& target) {
  // A level must be a string even when it is numeric: "3" in quotes is taken, a bare 3 is not.
  if (value.type != Type::String) return false;
  auto parsed = [&] {
    if constexpr (std::is_same_v<T, std::filesystem::path>) {
      return logging::deserialize_as_path(value.text);
    } else if constexpr (std::is_same_v<T, LogLevel>) {
      return logging::deserialize_as_log_level(value.text);
    } else {
      static_assert(std::is_same_v<T, LogInterval>, "a logging field of a type with no reading");
      return logging::deserialize_as_log_interval(value.text);
    }
  }();
  if (!parsed) return false;
  // The target is written only after a successful parse, so a refused value leaves the member as
  // it was.
  target = std::move(*parsed);
  return true;
}

// Field i of a form.
template <class Details>
bool read_field(const JsonNode& value, std::size_t field, Details& details) {
  // The index counts rows of the form's table, the same numbering that the key list and the array
  // form use.
  return visit_row(LogRows<Details>::fields, field,
                   [&](const auto& row) { return read_log_value(value, details.*row.member); });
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

// Starts from default details and fills in what the node gives, so an optional field left out
// keeps its member initializer. A failure part way drops the half-filled details. The node must be
// an object or a non-empty array, which the caller has checked by finding a tag in it.
template <class Details>
std::optional<LogDetails> read_variant(const JsonNode& node) {
  static_assert(record_fields_detail::rows_are_distinct(LogRows<Details>::fields),
                "each key and member of a form once");
  static_assert(LogRows<Details>::required_fields <= std::tuple_size_v<decltype(LogRows<Details>::fields)>,
                "no more fields required than the form has");
  static constexpr auto kKeys = row_keys(LogRows<Details>::fields);
  const std::span<const std::string_view> keys = kKeys;
  const std::size_t required_fields = LogRows<Details>::required_fields;
  Details details;
  if (node.type == Type::Array) {
    // Tag first, then the fields in order; trailing fields may be left out.
    const std::size_t fields = node.elements.size() - 1;
    // The count excludes the tag. With one required field and three in all, arrays of two to four
    // elements pass. Since fields are matched by position, one in the middle can't be skipped.
    if (fields < required_fields || fields > keys.size()) return std::nullopt;
    for (std::size_t i = 0; i < fields; ++i) {
      if (!read_field(*node.elements[i + 1], i, details)) return std::nullopt;
    }
    return details;
  }
  std::vector<bool> seen(keys.size(), false);
  for (const auto& member : node.members) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      // A key that matches no row, the tag among them, is passed over here without failing the
      // form.
      if (keys[i] != member.key) continue;
      // A field given twice refuses the whole form; neither the first nor the last value wins.
      if (seen[i]) return std::nullopt;
      seen[i] = true;
      if (!read_field(*member.value, i, details)) return std::nullopt;
    }
  }
  // Required fields are the first rows of the table, so moving a row can change which keys are
  // mandatory.
  for (std::size_t i = 0; i < required_fields; ++i) {
    if (!seen[i]) return std::nullopt;
  }
  return details;
}

}  // namespace

std::optional<LogDetails> interpret_log_details(const JsonNode& node,
                                                std::vector<std::pair<std::string, std::size_t>>* unknown_keys) {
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
  // A missing tag, a tag that is not a string and a node of another type all end here.
  if (!tag || tag->type != Type::String) return std::nullopt;
  // The outer optional says whether the tag names this form, the inner one whether the form could
  // be read. Keeping them apart means a matching form with a bad field ends the search and is not
  // tried as another form.
  auto form = [&]<class Details>(std::type_identity<Details>) -> std::optional<std::optional<LogDetails>> {
    if (tag->text != LogRows<Details>::tag) return std::nullopt;
    static constexpr auto kKeys = row_keys(LogRows<Details>::fields);
    // Unknown keys are noted before the fields are read, so the caller gets them even when the
    // form is then refused.
    note_unknown_log_keys(node, kKeys, unknown_keys);
    return read_variant<Details>(node);
  };
  if (auto term = form(std::type_identity<TermLogDetails>{})) return *term;
  if (auto file = form(std::type_identity<FileLogDetails>{})) return *file;
  return std::nullopt;
}

}  // namespace detail
}  // namespace quillon::config
