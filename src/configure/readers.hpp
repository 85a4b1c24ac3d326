#pragma once
// Between the command-line parser and the rest of the tool: the value checks
// the parser runs while it reads the command line, and the readers that turn
// its result into the tool's own values.

#include "config/logging.hpp"
#include "config/network_data.hpp"
#include "config/quillon_config.hpp"
#include "configure/errors.hpp"
#include "configure/values.hpp"

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillon::configure {

// The options that were given, with their values as text, by option id (the
// long switch without "--", "address" for -a, "path" for -p). A flag is
// present with no values. An id the command does not define reads as absent.
class ParseResult {
 public:
  void insert(std::string id, std::vector<std::string> values);
  bool contains(std::string_view id) const;
  // Null when the option is absent.
  const std::vector<std::string>* values(std::string_view id) const;

 private:
  std::map<std::string, std::vector<std::string>, std::less<>> entries_;
};

// ---- value checks: the accepted value, or the message the parser reports

// The accepted value when `value` matches `pattern` (ASCII classes, anchors at
// the very start and end), else `message`; "UX000: ..." when the pattern does
// not compile.
std::expected<std::string, std::string> regex_validator(std::string_view pattern, std::string_view value,
                                                        std::string_view message);
std::expected<std::string, std::string> check_cluster_id(std::string_view value);
// The address pattern (letters, digits, dots and colons), and then what is
// plainly no address, with the reason: a port suffix, a colon in anything but
// an IPv6 address, a value of digits and dots that is not four octets, an
// octet above 255, and any other text the C library reads as an IPv4 address
// other than its standard form (support/address_form.hpp).
std::expected<std::string, std::string> check_hsm_address(std::string_view value);
// A decimal unsigned 64-bit number, optionally after "+", and not zero.
std::expected<std::uint64_t, std::string> check_timeout(std::string_view value);

// The key and value around the one `separator` in `text`, nothing trimmed.
std::expected<std::pair<std::string_view, std::string_view>, std::string> split_and_get_values(std::string_view text,
                                                                                               char separator);

// ---- readers

// The failure of try_argument_parsing_or_exit: the tool ends with status 64
// and prints nothing.
struct OptionWithoutValue {};

std::expected<std::optional<std::string>, OptionWithoutValue> try_argument_parsing_or_exit(const ParseResult& parsed,
                                                                                           std::string_view id);
std::expected<std::optional<std::vector<std::string>>, CommandLineArgsParsingError> get_address(
    const ParseResult& parsed);
std::expected<std::optional<std::string>, CommandLineArgsParsingError> get_proxy_type_config(const ParseResult& parsed);
std::expected<std::optional<std::vector<config::ProxyEntry>>, CommandLineArgsParsingError>
get_hsm_to_proxy_hostnames_mapping_config(const ParseResult& parsed);
// -p, else `default_path`.
std::expected<std::string, CommandLineArgsParsingError> get_config_file_path(const ParseResult& parsed,
                                                                             std::string_view default_path);
std::expected<std::optional<std::uint64_t>, CommandLineArgsParsingError> get_client_execution_timeout_in_seconds(
    const ParseResult& parsed);
std::expected<std::optional<std::map<std::string, std::string>>, CommandLineArgsParsingError>
get_pkcs_aes_key_wrap_mapping_option(const ParseResult& parsed);

// `addresses` with each one once, in the order first given; each address
// given more than once is added to `repeated`, once.
std::vector<std::string> without_repeats(std::vector<std::string> addresses, std::vector<std::string>& repeated);

// The warning for a file path given with --`option` that names nothing (yet),
// or a directory: it is written all the same, as the file may be put there
// later.
std::optional<std::string> missing_file_warning(std::string_view option, const std::string& path);

// The warning for a --log-file whose missing directory the engine, which
// makes missing directories, cannot make: the nearest one on the way that
// exists is no directory, or does not let this user create one in it.
// Nothing for a relative path, which is refused later.
std::optional<std::string> log_file_directory_warning(const std::string& path);

// The warning for a key of the file at `path` that the document does not
// define, which the rewritten file leaves out: its place, line and column in
// the words the engine uses for it.
std::string dropped_key_warning(const std::string& path, const config::UnknownKey& key);

// True when `on` is given, false when `off` is, absent when neither.
std::optional<bool> read_flag_pair(const ParseResult& parsed, std::string_view on, std::string_view off);

// Exact lower-case names; anything else is nothing.
std::optional<config::LogLevel> log_level_from_str(std::string_view text);
std::optional<LogType> log_type_from_str(std::string_view text);
std::optional<config::LogInterval> log_rotation_from_str(std::string_view text);

}  // namespace quillon::configure
