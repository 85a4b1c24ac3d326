/*
 * Checks option values as text and turns a parsed command line into typed values for the configure
 * tool. The checks take one text and hand back the accepted value or a message. The readers look
 * an option up in a ParseResult by id and keep three cases apart: not given, given without a
 * value, and given with one. Failures come back as values, so the caller chooses where to print
 * them and which status to end with. ParseResult is the one state the readers share, and they take
 * it as const.
 */
#include "configure/readers.hpp"

#include "support/address_form.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <locale>
#include <regex>
#include <set>

namespace quillon::configure {
namespace {

// regex_validator searches for a match anywhere in the text, so the anchors here are what make the
// whole value count. Without them "x cluster-a1 y" would pass.
constexpr std::string_view kClusterIdPattern = "^cluster-[[:alnum:]]+$";
constexpr std::string_view kHsmAddressPattern = R"(^[[:alnum:]\.\:]+$)";

// The single value of an option that takes one, or nothing when it is absent;
// an empty optional inside means present without a value.
std::optional<std::optional<std::string>> single_value(const ParseResult& parsed, std::string_view id) {
  const auto* values = parsed.values(id);
  // The outer optional tells absent from present, the inner one tells whether a value came with
  // it. When several values were given, the first is used and the others are ignored.
  if (values == nullptr) return std::nullopt;
  if (values->empty()) return std::optional<std::string>{};
  return std::optional<std::string>{values->front()};
}

// Takes exactly two key=value pairs joined by one comma, in either order:
// "proxy-hostname=p,hsm-hostname=h" and "hsm-hostname=h,proxy-hostname=p" both give the entry {h,
// p}. The parts are views into `value`, and the names are copied into the entry.
std::expected<config::ProxyEntry, std::string> proxy_entry_from(std::string_view value) {
  auto parts = split_and_get_values(value, ',');
  if (!parts) return std::unexpected(parts.error());
  auto first = split_and_get_values(parts->first, '=');
  if (!first) return std::unexpected(first.error());
  auto second = split_and_get_values(parts->second, '=');
  if (!second) return std::unexpected(second.error());

  const auto& [key1, value1] = *first;
  const auto& [key2, value2] = *second;
  if (key1 == "proxy-hostname" && key2 == "hsm-hostname") {
    return config::ProxyEntry{std::string(value2), std::string(value1)};
  }
  if (key1 == "hsm-hostname" && key2 == "proxy-hostname") {
    return config::ProxyEntry{std::string(value1), std::string(value2)};
  }
  // Reached by an unknown key and also by the same key given twice, since neither order above then
  // matches.
  return std::unexpected("Expected hsm-hostname or proxy-hostname value missing in: " + std::string(value));
}

// Why a value the address pattern lets through is plainly no address, or
// nothing. The engine refuses a port suffix and a colon in anything but an
// IPv6 address, and the C library reads a numeric name such as 300 or 1.2.3
// as an address other than the one meant (0.0.1.44, 1.2.0.3).
std::optional<std::string_view> plain_address_fault(std::string_view value) {
  const auto colons = std::count(value.begin(), value.end(), ':');
  if (colons == 1) return "has a port suffix (the port is always 2223)";
  if (colons > 1) {
    in6_addr address{};
    // inet_pton needs text that ends in a null character, which a string_view does not promise,
    // hence the temporary string.
    if (::inet_pton(AF_INET6, std::string(value).c_str(), &address) == 1) return std::nullopt;
    return "is not an IPv6 address";
  }
  // Any other character, such as a letter, means a name rather than a dotted number, so this
  // function finds no fault in it; check_hsm_address still puts it through its last check.
  if (value.find_first_not_of("0123456789.") != std::string_view::npos) return std::nullopt;
  std::size_t octets = 0;
  bool empty_octet = false;
  bool above_255 = false;
  // The bound includes value.size() so that a trailing dot counts as a last, empty octet: "1.2.3."
  // gives starts 0, 2, 4 and 6, four octets in all, and is refused for the empty one.
  for (std::size_t start = 0; start <= value.size();) {
    const std::size_t end = std::min(value.find('.', start), value.size());
    const std::string_view octet = value.substr(start, end - start);
    // Leading zeros are dropped so that only significant digits are weighed. For an octet of zeros
    // alone or an empty one the search gives npos, and the min turns that into the octet's length;
    // substr would throw on npos itself.
    const std::string_view digits = octet.substr(std::min(octet.find_first_not_of('0'), octet.size()));
    ++octets;
    empty_octet = empty_octet || octet.empty();
    // Compared as text, so no octet is too long to judge: more than three significant digits is
    // above 255, and with exactly three the text order is the numeric order. "0300" becomes "300",
    // which is greater than "255".
    above_255 = above_255 || digits.size() > 3 || (digits.size() == 3 && digits > "255");
    start = end + 1;
  }
  if (octets != 4 || empty_octet) return "is all digits and dots but not four octets, as an IPv4 address is";
  if (above_255) return "has an octet above 255";
  return std::nullopt;
}

template <std::size_t N>
bool is_one_of(std::string_view text, const std::array<std::string_view, N>& names) {
  for (auto name : names) {
    if (text == name) return true;
  }
  return false;
}

}  // namespace

void ParseResult::insert(std::string id, std::vector<std::string> values) {
  // A second insert for the same id replaces the earlier values instead of adding to them.
  entries_.insert_or_assign(std::move(id), std::move(values));
}

bool ParseResult::contains(std::string_view id) const {
  return entries_.find(id) != entries_.end();
}

// The pointer leads into the map: it stays good while this object lives and the entry stays in it,
// and a later insert under the same id changes the vector behind it.
const std::vector<std::string>* ParseResult::values(std::string_view id) const {
  auto it = entries_.find(id);
  return it == entries_.end() ? nullptr : &it->second;
}

std::expected<std::string, std::string> regex_validator(std::string_view pattern, std::string_view value,
                                                        std::string_view message) {
  // The locale has to be set before the pattern is assigned: imbue discards a pattern the regex
  // already holds, and the character classes are resolved when the pattern is compiled.
  std::regex regex;
  // [[:alnum:]] must mean the ASCII letters and digits whatever locale the
  // process runs in.
  regex.imbue(std::locale::classic());
  try {
    // The default matcher backtracks recursively, one level per character, and
    // a command-line word of some ten thousand characters overflows the stack;
    // the polynomial one keeps its depth to the pattern's size.
    regex.assign(pattern.begin(), pattern.end(), std::regex::ECMAScript | std::regex_constants::__polynomial);
  } catch (const std::regex_error& e) {
    return std::unexpected("UX000: " + std::string(e.what()));
  }
  if (std::regex_search(value.begin(), value.end(), regex)) return std::string(value);
  return std::unexpected(std::string(message));
}

std::expected<std::string, std::string> check_cluster_id(std::string_view value) {
  return regex_validator(kClusterIdPattern, value, "Should be a valid cluster id");
}

// Three checks in turn, stopping at the first failure. The pattern's own failure gives the bare
// message; the later ones add the value and the reason, and by then the value is known to hold
// nothing but letters, digits, dots and colons.
std::expected<std::string, std::string> check_hsm_address(std::string_view value) {
  constexpr std::string_view kMessage = "Should be a valid HSM address";
  auto checked = regex_validator(kHsmAddressPattern, value, kMessage);
  if (!checked) return checked;
  if (auto fault = plain_address_fault(value))
    return std::unexpected(fmt::format("{}: {} {}", kMessage, value, *fault));
  // What is left of the forms the engine would reach another host by.
  if (auto fault = support::ipv4_form_fault(value))
    return std::unexpected(fmt::format("{}: {} {}", kMessage, value, *fault));
  return checked;
}

// `seen` holds every address met so far and `reported` those already listed as repeats. For a, b,
// a, a the result is a, b, and `repeated` gains a single a: the third a matches neither branch and
// is dropped. `repeated` is added to, not cleared.
std::vector<std::string> without_repeats(std::vector<std::string> addresses, std::vector<std::string>& repeated) {
  std::vector<std::string> once;
  std::set<std::string, std::less<>> seen;
  std::set<std::string, std::less<>> reported;
  for (auto& address : addresses) {
    // insert copies the address into the set, so moving it out on the next line leaves the set
    // intact.
    if (seen.insert(address).second) {
      once.push_back(std::move(address));
    } else if (reported.insert(address).second) {
      repeated.push_back(std::move(address));
    }
  }
  return once;
}

std::optional<std::string> missing_file_warning(std::string_view option, const std::string& path) {
  struct stat info {};
  // stat follows symbolic links, so a link whose target is gone counts as a missing file. Anything
  // that exists and is not a directory passes without a warning.
  if (::stat(path.c_str(), &info) == 0) {
    if (!S_ISDIR(info.st_mode)) return std::nullopt;
    return fmt::format(
        "WARNING: {} (--{}) is a directory, not a file; it is written all the same, and the engine cannot read it "
        "as the file it needs.",
        path, option);
  }
  // Other errors, such as a directory on the way that may not be searched, do not tell whether the
  // file exists, so nothing is claimed about it.
  if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
  return fmt::format(
      "WARNING: {} (--{}) does not exist; it is written all the same, and the engine needs it when "
      "it starts.",
      path, option);
}

std::optional<std::string> log_file_directory_warning(const std::string& path) {
  const std::filesystem::path file(path);
  if (!file.is_absolute()) return std::nullopt;
  const std::filesystem::path directory = file.parent_path();
  // The nearest directory on the way that exists: the engine makes the rest.
  std::filesystem::path existing = directory;
  struct stat info {};
  // Climbs one parent at a time: for /var/log/a/b/x.log where only /var/log exists, it tries
  // /var/log/a/b, then /var/log/a, and stops at /var/log. The root is its own parent, so the test
  // against root_path is needed to end the loop if even that fails.
  while (::stat(existing.c_str(), &info) != 0) {
    if ((errno != ENOENT && errno != ENOTDIR) || existing == existing.root_path()) return std::nullopt;
    existing = existing.parent_path();
  }
  std::string reason;
  // Tested first because it also covers a parent that exists but is a file; the next branch would
  // take that for a directory already in place.
  if (!S_ISDIR(info.st_mode)) {
    reason = existing.string() + " is not a directory";
  } else if (existing == directory) {
    return std::nullopt;
  } else if (::access(existing.c_str(), W_OK | X_OK) != 0) {
    reason = existing.string() + " does not let this user create a directory in it";
  } else {
    return std::nullopt;
  }
  return fmt::format(
      "WARNING: the directory of the log file {} (--log-file) does not exist and cannot be made ({}); it is written "
      "all the same, and the engine cannot open its log file until the directory is there.",
      path, reason);
}

std::string dropped_key_warning(const std::string& path, const config::UnknownKey& key) {
  return "WARNING: " + config::unknown_key_notice(key, "configuration file " + path) +
         ": it is not used, and the file written leaves it out.";
}

std::expected<std::uint64_t, std::string> check_timeout(std::string_view value) {
  std::string_view digits = value;
  // One leading plus is removed by hand; a second one is left for from_chars to refuse.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::uint64_t seconds = 0;
  const char* end = digits.data() + digits.size();
  // from_chars takes no sign and no space, so any such text stops it early.
  auto [stop, error] = std::from_chars(digits.data(), end, seconds);
  // Three failures share this message: no digits at all, a number too large for 64 bits such as
  // 18446744073709551616, and text left over after the digits, as in "10s".
  if (digits.empty() || error != std::errc() || stop != end) return std::unexpected("Invalid timeout value");
  // Tests the number rather than the text, so "000" and "+0" are refused as well.
  if (seconds == 0) return std::unexpected("Timeout cannot be 0 seconds");
  return seconds;
}

// The separator must occur exactly once: "a=b" gives a and b, "a=" gives a and an empty text, and
// "ab" and "a=b=c" are errors. Both halves are views into `text`, which must outlive them.
std::expected<std::pair<std::string_view, std::string_view>, std::string> split_and_get_values(std::string_view text,
                                                                                               char separator) {
  const auto first = text.find(separator);
  if (first == std::string_view::npos) return std::unexpected("Expected value not found");
  const auto rest = text.substr(first + 1);
  if (rest.find(separator) != std::string_view::npos) return std::unexpected("Extra key/value pair(s) were found.");
  return std::pair{text.substr(0, first), rest};
}

// Nothing exits here, whatever the name says: an option without its value comes back as the error,
// and the caller ends the run. An absent option is a success holding nothing.
std::expected<std::optional<std::string>, OptionWithoutValue> try_argument_parsing_or_exit(const ParseResult& parsed,
                                                                                           std::string_view id) {
  auto value = single_value(parsed, id);
  if (!value) return std::nullopt;
  if (!*value) return std::unexpected(OptionWithoutValue{});
  return *value;
}

std::expected<std::optional<std::vector<std::string>>, CommandLineArgsParsingError> get_address(
    const ParseResult& parsed) {
  const auto* values = parsed.values("address");
  if (values == nullptr) return std::nullopt;
  if (values->empty()) return std::unexpected(CommandLineArgsParsingError());
  // All values are passed on in the order given, repeats included; the caller removes those with
  // without_repeats.
  return *values;
}

std::expected<std::optional<std::string>, CommandLineArgsParsingError> get_proxy_type_config(
    const ParseResult& parsed) {
  auto value = single_value(parsed, "proxy-type");
  if (!value) return std::nullopt;
  if (!*value) return std::unexpected(CommandLineArgsParsingError());
  return *value;
}

std::expected<std::optional<std::vector<config::ProxyEntry>>, CommandLineArgsParsingError>
get_hsm_to_proxy_hostnames_mapping_config(const ParseResult& parsed) {
  const auto* values = parsed.values("proxies");
  if (values == nullptr) return std::nullopt;
  // An option present with no values gives an empty list, not absence and not an error. The first
  // entry that cannot be read ends the loop with its message, so no partial list is returned.
  std::vector<config::ProxyEntry> entries;
  for (const auto& value : *values) {
    auto entry = proxy_entry_from(value);
    if (!entry) return std::unexpected(CommandLineArgsParsingError(std::move(entry.error())));
    entries.push_back(std::move(*entry));
  }
  return entries;
}

std::expected<std::string, CommandLineArgsParsingError> get_config_file_path(const ParseResult& parsed,
                                                                             std::string_view default_path) {
  auto value = single_value(parsed, "path");
  // The default applies only when the option is absent; given without a value, it is an error.
  if (!value) return std::string(default_path);
  if (!*value) return std::unexpected(CommandLineArgsParsingError());
  return std::move(**value);
}

std::expected<std::optional<std::uint64_t>, CommandLineArgsParsingError> get_client_execution_timeout_in_seconds(
    const ParseResult& parsed) {
  auto value = single_value(parsed, "client-execution-timeout-in-seconds");
  if (!value) return std::nullopt;
  if (!*value) return std::unexpected(CommandLineArgsParsingError());
  // The parser has checked the value already; a direct caller may not have.
  auto seconds = check_timeout(**value);
  if (!seconds) return std::unexpected(CommandLineArgsParsingError(std::move(seconds.error())));
  return *seconds;
}

std::expected<std::optional<std::map<std::string, std::string>>, CommandLineArgsParsingError>
get_pkcs_aes_key_wrap_mapping_option(const ParseResult& parsed) {
  // Names are compared exactly, case included, and both halves of a pair must be known.
  static constexpr auto kMechanisms = std::to_array<std::string_view>({"CKM_AES_KEY_WRAP", "CKM_AES_KEY_WRAP_PAD"});
  static constexpr auto kPaddings = std::to_array<std::string_view>({"NO_PADDING", "ZERO_PADDING", "PKCS5_PADDING"});

  const auto* values = parsed.values("aes-key-wrap-mapping");
  if (values == nullptr) return std::nullopt;
  std::map<std::string, std::string> mapping;
  for (const auto& value : *values) {
    auto pair = split_and_get_values(value, '=');
    if (!pair) return std::unexpected(CommandLineArgsParsingError(std::move(pair.error())));
    const auto& [mechanism, padding] = *pair;
    if (!is_one_of(mechanism, kMechanisms) || !is_one_of(padding, kPaddings)) {
      return std::unexpected(
          CommandLineArgsParsingError("Expected padding type key or value not found in: " + std::string(value)));
    }
    // A mechanism given twice keeps its last padding: CKM_AES_KEY_WRAP=NO_PADDING followed by
    // CKM_AES_KEY_WRAP=ZERO_PADDING leaves ZERO_PADDING.
    mapping.insert_or_assign(std::string(mechanism), std::string(padding));
  }
  return mapping;
}

std::optional<bool> read_flag_pair(const ParseResult& parsed, std::string_view on, std::string_view off) {
  // `on` is looked up first, so it wins if both switches are present.
  if (parsed.contains(on)) return true;
  if (parsed.contains(off)) return false;
  return std::nullopt;
}

// run.cpp hands this function and the next two to parse_or_absent as plain function pointers, so
// their signatures must keep that shape. There an unknown word ends up the same as an option not
// given.
std::optional<config::LogLevel> log_level_from_str(std::string_view text) {
  using config::LogLevel;
  static constexpr auto kLevels = std::to_array<std::pair<std::string_view, LogLevel>>({{"error", LogLevel::Error},
                                                                                        {"warn", LogLevel::Warn},
                                                                                        {"info", LogLevel::Info},
                                                                                        {"debug", LogLevel::Debug},
                                                                                        {"trace", LogLevel::Trace}});
  for (const auto& [name, level] : kLevels) {
    if (text == name) return level;
  }
  return std::nullopt;
}

std::optional<LogType> log_type_from_str(std::string_view text) {
  if (text == "term") return LogType::Term;
  if (text == "file") return LogType::File;
  return std::nullopt;
}

std::optional<config::LogInterval> log_rotation_from_str(std::string_view text) {
  using config::LogInterval;
  // "never" is a setting of its own and must not be confused with the empty result for an unknown
  // word.
  if (text == "never") return LogInterval::Never;
  if (text == "hourly") return LogInterval::Hourly;
  if (text == "daily") return LogInterval::Daily;
  return std::nullopt;
}

}  // namespace quillon::configure
