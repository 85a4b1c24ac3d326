/*
 * Parses, checks and reassembles URIs, and joins a request's path onto an endpoint. ParsedUri
 * holds scheme, authority and path with query as separate strings, and its accessors work out
 * their answers from these on each call. Uri pairs such a value with its text and a mark of its
 * generation, and set_endpoint replaces all three together. Parse errors start as LibraryError and
 * are boxed into HttpError at the Uri level.
 */
#include "sdk/runtime/uri.hpp"

#include "log/log.hpp"
#include "sdk/types/fault.hpp"

#include <algorithm>
#include <charconv>

namespace quillon::sdk::http {

namespace {

constexpr std::string_view kRequestTarget = "forgel_runtime_api::http::request";

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Bytes a URI may hold outside percent escapes: visible ASCII without the
// delimiters no library accepts in a request target.
bool is_uri_char(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  if (c <= 0x20 || c >= 0x7F) return false;
  return std::string_view("\"<>\\^`{|}").find(ch) == std::string_view::npos;
}

bool valid_path_and_query(std::string_view pq) {
  if (pq.empty()) return true;
  if (pq == "*") return true;
  // A leading '?' is allowed because a query may follow the authority directly, with no path.
  if (pq.front() != '/' && pq.front() != '?') return false;
  const auto hash = pq.find('#');
  if (hash != std::string_view::npos) pq = pq.substr(0, hash);
  return std::all_of(pq.begin(), pq.end(), is_uri_char);
}

bool valid_authority(std::string_view a) {
  if (a.empty()) return false;
  return std::all_of(a.begin(), a.end(), [](char c) { return is_uri_char(c) && c != '/' && c != '?' && c != '#'; });
}

bool valid_scheme(std::string_view s) {
  if (s.empty() || !is_alpha(s.front())) return false;
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.'; });
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::expected<ParsedUri, LibraryError> ParsedUri::parse(std::string_view text) {
  if (text.empty()) return std::unexpected(LibraryError("empty string"));
  ParsedUri out;
  if (text.front() == '/' || text == "*") {
    if (!valid_path_and_query(text)) return std::unexpected(LibraryError("invalid uri character"));
    out.path_and_query = std::string(text);
    return out;
  }
  const auto sep = text.find("://");
  std::string_view rest = text;
  if (sep != std::string_view::npos) {
    const std::string_view scheme = text.substr(0, sep);
    if (!valid_scheme(scheme)) return std::unexpected(LibraryError("invalid scheme"));
    out.scheme = lower(scheme);
    rest = text.substr(sep + 3);
  }
  const auto path_at = rest.find_first_of("/?");
  const std::string_view authority = rest.substr(0, path_at);
  if (!valid_authority(authority)) return std::unexpected(LibraryError("invalid authority"));
  out.authority = std::string(authority);
  if (path_at != std::string_view::npos) {
    const std::string_view pq = rest.substr(path_at);
    // Without a scheme the text may be an authority only: "h:80" passes, "h/a" does not.
    if (out.scheme.empty()) return std::unexpected(LibraryError("authority-form with a path"));
    if (!valid_path_and_query(pq)) return std::unexpected(LibraryError("invalid uri character"));
    out.path_and_query = std::string(pq);
  }
  // A character, not "/": GCC 12 reads assigning the literal as an overlapping copy (a false -Wrestrict).
  if (!out.scheme.empty() && out.path_and_query.empty()) out.path_and_query = '/';
  // port() gives nothing both for no port and for a bad one, so a ':' in the authority tells them
  // apart. "h:" and "h:70000" are refused, while "[::1]" passes because its colons belong to the
  // address and it ends in ']'.
  if (auto p = out.port(); !p && out.authority.find(':') != std::string::npos && out.authority.back() != ']') {
    return std::unexpected(LibraryError("invalid port"));
  }
  return out;
}

std::expected<ParsedUri, LibraryError> ParsedUri::from_parts(std::string scheme, std::string authority,
                                                             std::string pq) {
  if (!valid_path_and_query(pq)) return std::unexpected(LibraryError("invalid uri character"));
  if (!scheme.empty() && !valid_scheme(scheme)) return std::unexpected(LibraryError("invalid scheme"));
  // Unlike parse, this needs an authority in every case; a caller with a bare path has to use
  // parse, as QueryWriter::build_uri does.
  if (!valid_authority(authority)) return std::unexpected(LibraryError("invalid authority"));
  if (!scheme.empty() && pq.empty()) pq = '/';  // a character, as above
  return ParsedUri{lower(scheme), std::move(authority), std::move(pq)};
}

// The view points into path_and_query and is valid only while that string is unchanged. With no
// '?', q is npos and the whole string is the path.
std::string_view ParsedUri::path() const noexcept {
  std::string_view pq = path_and_query;
  const auto q = pq.find('?');
  return pq.substr(0, q);
}

std::optional<std::string_view> ParsedUri::query() const noexcept {
  std::string_view pq = path_and_query;
  const auto q = pq.find('?');
  // No '?' gives nullopt, while "/p?" gives an empty view; QueryWriter picks its separator by this
  // difference.
  if (q == std::string_view::npos) return std::nullopt;
  return pq.substr(q + 1);
}

std::string_view ParsedUri::host() const noexcept {
  std::string_view a = authority;
  if (const auto at = a.rfind('@'); at != std::string_view::npos) a = a.substr(at + 1);
  if (!a.empty() && a.front() == '[') {
    // The brackets are stripped, so "[::1]:80" gives "::1".
    const auto close = a.find(']');
    return close == std::string_view::npos ? a : a.substr(1, close - 1);
  }
  return a.substr(0, a.find(':'));
}

std::optional<std::uint16_t> ParsedUri::port() const noexcept {
  std::string_view a = authority;
  // Skips a bracketed address so that its colons are not taken for the port's: "[::1]:8080" leaves
  // ":8080", "[::1]" leaves nothing.
  if (const auto close = a.rfind(']'); close != std::string_view::npos) a = a.substr(close + 1);
  const auto colon = a.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view digits = a.substr(colon + 1);
  std::uint16_t port = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  // The whole rest must be digits that fit 16 bits: "80x" stops early and 65536 overflows, and
  // both give nullopt.
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  return port;
}

std::optional<std::uint16_t> ParsedUri::port_or_default() const noexcept {
  if (auto p = port()) return p;
  // Exact comparison is enough because parse and from_parts store the scheme in lower case.
  if (scheme == "https") return 443;
  if (scheme == "http") return 80;
  return std::nullopt;
}

std::string ParsedUri::to_string() const {
  if (scheme.empty()) return authority.empty() ? path_and_query : authority;
  return scheme + "://" + authority + path_and_query;
}

Uri Uri::from_h0_uri(ParsedUri uri) {
  // Taken before uri is moved from. The text is the reassembled form, not the caller's input, so
  // an upper-case scheme comes out in lower case.
  std::string text = uri.to_string();
  return Uri(std::move(text), std::move(uri), Generation::Legacy);
}

Uri Uri::from_h1_uri(ParsedUri uri) {
  std::string text = uri.to_string();
  return Uri(std::move(text), std::move(uri), Generation::Current);
}

std::expected<Uri, HttpError> Uri::parse(std::string_view text) {
  auto parsed = ParsedUri::parse(text);
  if (!parsed) return std::unexpected(HttpError(HttpError::Kind::InvalidUri, box_error(std::move(parsed.error()))));
  return from_h0_uri(std::move(*parsed));
}

ParsedUri Uri::into_h0() && {
  if (generation_ == Generation::Legacy) return std::move(parsed_);
  auto reparsed = ParsedUri::parse(as_string_);
  if (!reparsed) internal_fault("a valid URI text always parses");
  return std::move(*reparsed);
}

std::expected<void, HttpError> Uri::set_endpoint(std::string_view endpoint) {
  // All checks come before the members are assigned, so a failed call leaves this Uri as it was.
  auto parsed = ParsedUri::parse(endpoint);
  if (!parsed) return std::unexpected(HttpError(HttpError::Kind::InvalidUri, box_error(std::move(parsed.error()))));
  if (parsed->authority.empty()) return std::unexpected(HttpError(HttpError::Kind::MissingAuthority));
  if (parsed->scheme.empty()) return std::unexpected(HttpError(HttpError::Kind::MissingScheme));

  std::string request_side;
  if (parsed_.authority_only()) {
    request_side = "";
  } else if (parsed_.path_and_query.empty()) {
    request_side = "/";
  } else {
    request_side = parsed_.path_and_query;
  }
  if (auto q = parsed->query()) {
    log::warn(kRequestTarget, "query specified in endpoint will be ignored during endpoint resolution query={}", *q);
  }
  std::string endpoint_path(parsed->path());
  if (endpoint_path.empty()) endpoint_path = '/';  // a character: see ParsedUri::parse
  // One slash is dropped on each side and one put back between: endpoint path "/v1/" and request
  // "/items?x=1" become "/v1/items?x=1", and a bare "/" endpoint gives "/items?x=1".
  if (endpoint_path.ends_with('/')) endpoint_path.pop_back();
  std::string_view tail = request_side;
  if (tail.starts_with('/')) tail.remove_prefix(1);
  std::string joined = endpoint_path + "/" + std::string(tail);

  auto rebuilt = ParsedUri::from_parts(parsed->scheme, parsed->authority, std::move(joined));
  if (!rebuilt)
    return std::unexpected(HttpError(HttpError::Kind::InvalidUriParts, box_error(std::move(rebuilt.error()))));
  as_string_ = rebuilt->to_string();
  parsed_ = std::move(*rebuilt);
  // parsed_ now matches the new text, so into_h0 can hand it out without parsing again.
  generation_ = Generation::Legacy;
  return {};
}

void Uri::debug(Formatter& f) const {
  struct Parsed {
    const Uri& u;
    void debug(Formatter& g) const {
      g.debug_tuple(u.generation_ == Generation::Legacy ? "H0" : "H1").field(u.as_string_).finish();
    }
  };
  f.debug_struct("Uri").field("as_string", as_string_).field("parsed", Parsed{*this}).finish();
}

}  // namespace quillon::sdk::http
