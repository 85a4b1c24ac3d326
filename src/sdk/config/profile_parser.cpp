/*
 * Splits a configuration or credentials file into sections of raw properties, one line at a time.
 * The main loop carries three pieces of state: the open section, the last property key, and
 * whether that property opened a sub-property block; these decide what an indented line means. The
 * first malformed line ends the parse with its path and line number, and nothing read so far is
 * returned. Line cleaning and property splitting are separate functions that return views into the
 * caller's text.
 */
#include "sdk/config/profile_parser.hpp"

#include "sdk/config/text.hpp"

#include <optional>
#include <vector>

namespace quillon::sdk::config {

void debug_fmt(Formatter& f, EnvConfigFileKind kind) {
  f.write(kind == EnvConfigFileKind::Config ? "Config" : "Credentials");
}

void ParseLocation::debug(Formatter& f) const {
  f.debug_struct("Location").field("line_number", line_number).field("path", std::string_view(path)).finish();
}

void EnvConfigParseError::display(Formatter& f) const {
  f.write_fmt("error parsing {} on line {}:\n  {}", location_.path, location_.line_number, message_);
}

void EnvConfigParseError::debug(Formatter& f) const {
  f.debug_struct("EnvConfigParseError")
      .field("location", location_)
      .field("message", std::string_view(message_))
      .finish();
}

namespace {

bool is_space_or_tab(char c) {
  return c == ' ' || c == '\t';
}

std::string property_error_message(PropertyError e, std::string_view context) {
  if (e == PropertyError::NoEquals) return "Expected an '=' sign defining a " + std::string(context);
  std::string text(context);
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text + " did not have a name";
}

}  // namespace

// With `comments_need_whitespace`, "a = b #c" loses its comment but "a = b#c" keeps the '#', so
// values may contain one. Without it, "[dev]#c" becomes "[dev]". The result points into `line` and
// lives no longer than that text.
std::string_view prepare_line(std::string_view line, bool comments_need_whitespace) {
  line = trim_spaces_tabs(line);
  bool prev_ws = false;
  std::size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if ((c == '#' || c == ';') && (!comments_need_whitespace || prev_ws)) {
      line = line.substr(0, i);
      break;
    }
    // Steps by whole code points so that white space beyond ASCII also counts as the blank before
    // a comment sign.
    const auto [cp, len] = decode_utf8(line.substr(i));
    prev_ws = is_unicode_whitespace(cp);
    i += len;
  }
  return trim_spaces_tabs(line);
}

std::expected<std::pair<std::string, std::string_view>, PropertyError> parse_property_line(std::string_view line) {
  line = prepare_line(line, true);
  // The first '=' splits, so "a=b=c" gives key "a" and value "b=c". Comments are already gone, so
  // an '=' inside one does not count.
  const auto eq = line.find('=');
  if (eq == std::string_view::npos) return std::unexpected(PropertyError::NoEquals);
  const std::string_view key = trim_spaces_tabs(line.substr(0, eq));
  const std::string_view value = trim_spaces_tabs(line.substr(eq + 1));
  if (key.empty()) return std::unexpected(PropertyError::NoName);
  std::string lower(key);
  ascii_lowercase(lower);
  return std::pair{std::move(lower), value};
}

std::expected<RawProfileSet, EnvConfigParseError> parse_profile_file(const File& file) {
  RawProfileSet out;
  ParseLocation loc{0, file.path.value_or("")};
  // Captures the location by reference, so an error carries the line reached when it is raised.
  auto fail = [&](std::string message) { return std::unexpected(EnvConfigParseError(loc, std::move(message))); };

  RawProperties* section = nullptr;
  std::optional<std::string> current_key;
  bool is_subproperty = false;

  std::string_view text = file.contents;
  // Editors on some systems save a byte-order mark; it is not part of the
  // first line, and reading it as one would drop the whole file.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  while (!text.empty()) {
    std::string_view line;
    const auto nl = text.find('\n');
    if (nl == std::string_view::npos) {
      line = text;
      text = {};
    } else {
      line = text.substr(0, nl);
      text.remove_prefix(nl + 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    }
    // Counted before the blank and comment checks, so skipped lines still count and the first line
    // is 1.
    ++loc.line_number;

    // A blank line leaves the current key in place, so an indented line after it still continues
    // that property.
    if (trim_spaces_tabs(line).empty()) continue;
    const char first = line.front();
    if (first == '#' || first == ';') continue;

    if (first == '[') {
      const std::string_view prepared = prepare_line(line, false);
      if (prepared.size() < 2 || prepared.back() != ']') return fail("Profile definition must end with ']'");
      const std::string header(prepared.substr(1, prepared.size() - 2));
      // A repeated header reopens the same section, and its later keys replace earlier ones. The
      // pointer stays valid as headers are added because map nodes do not move.
      section = &out[header];
      current_key.reset();
      is_subproperty = false;
      continue;
    }

    if (section == nullptr) return fail("Expected a profile definition");

    if (is_space_or_tab(first)) {
      if (!current_key) return fail("Expected a property definition, found continuation");
      const std::string_view body = trim_spaces_tabs(line);
      if (is_subproperty) {
        // The split result serves only as a check; the line itself is stored and is split again
        // when sections are merged.
        auto sub = parse_property_line(body);
        if (!sub) return fail(property_error_message(sub.error(), "sub-property"));
      }
      WipedString& value = (*section)[*current_key];
      // Each continuation is joined with a newline. For `my-service =` followed by an indented
      // `retries = 3`, the value becomes a newline and then "retries = 3".
      value.push_back('\n');
      value.append(body);
      continue;
    }

    auto prop = parse_property_line(line);
    if (!prop) return fail(property_error_message(prop.error(), "property"));
    // An empty value marks the start of a sub-property block, so the indented lines below must
    // each be a property.
    is_subproperty = prop->second.empty();
    (*section)[prop->first] = wiped_copy(prop->second);
    // The key is moved only now because the assignment above still needs it.
    current_key = std::move(prop->first);
  }
  return out;
}

}  // namespace quillon::sdk::config
