#pragma once
// The line grammar shared by the configuration and credentials files:
// bracketed section headers, key = value properties, indented continuation
// lines and sub-property blocks, and comments. The parser only records what
// the text says; section and property names are judged later
// (profile_sections.hpp).

#include "sdk/config/wiped_text.hpp"
#include "sdk/types/error.hpp"

#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quillon::sdk::config {

enum class EnvConfigFileKind { Config, Credentials };
void debug_fmt(Formatter& f, EnvConfigFileKind kind);

// One loaded source: its kind, the path that was read (none for contents
// given directly) and its text, which may hold secret keys and tokens.
struct File {
  EnvConfigFileKind kind = EnvConfigFileKind::Config;
  std::optional<std::string> path;
  WipedString contents;
};

struct ParseLocation {
  std::size_t line_number = 0;
  std::string path;
  void debug(Formatter& f) const;
};

class EnvConfigParseError final : public Error {
 public:
  EnvConfigParseError(ParseLocation location, std::string message)
      : location_(std::move(location)), message_(std::move(message)) {}
  const ParseLocation& location() const noexcept { return location_; }
  std::string_view message() const noexcept { return message_; }
  void display(Formatter& f) const override;
  void debug(Formatter& f) const override;

 private:
  ParseLocation location_;
  std::string message_;
};

// Name -> value, where values may be secrets: the texts and the map's nodes
// (which hold short texts inline) are wiped when released.
template <class V>
using WipedMap = std::map<std::string, V, std::less<>, crypto::WipingAllocator<std::pair<const std::string, V>>>;
using RawProperties = WipedMap<WipedString>;

// Header text -> (lower-case key -> value).
using RawProfileSet = std::map<std::string, RawProperties>;

enum class PropertyError { NoEquals, NoName };

// Without surrounding spaces and tabs and without a trailing comment; with
// `comments_need_whitespace` only a '#' or ';' after white space starts one.
std::string_view prepare_line(std::string_view line, bool comments_need_whitespace);
std::expected<std::pair<std::string, std::string_view>, PropertyError> parse_property_line(std::string_view line);

std::expected<RawProfileSet, EnvConfigParseError> parse_profile_file(const File& file);

}  // namespace quillon::sdk::config
