#pragma once
// URIs of the client's requests: the text and the parsed form of one URI,
// and the rebasing of a request's path on a resolved endpoint.

#include "sdk/http/header_map.hpp"
#include "sdk/runtime/http_error.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quillon::sdk::http {

// One parsed URI: absolute ("https://host:443/p?q"), authority only
// ("host:443") or origin form ("/p?q", "*").
struct ParsedUri {
  std::string scheme;     // lowercase; empty when absent
  std::string authority;  // empty when absent
  std::string path_and_query;

  // Parses with the rules both library generations share; the error is the
  // library's parse error.
  static std::expected<ParsedUri, LibraryError> parse(std::string_view text);
  // Assembles from parts; the path-and-query must be a valid one.
  static std::expected<ParsedUri, LibraryError> from_parts(std::string scheme, std::string authority,
                                                           std::string path_and_query);

  bool authority_only() const noexcept { return scheme.empty() && !authority.empty(); }
  // "/" for an absolute URI with no path.
  std::string_view path() const noexcept;
  std::optional<std::string_view> query() const noexcept;
  std::string_view host() const noexcept;
  std::optional<std::uint16_t> port() const noexcept;
  // The explicit port, else 443 for https and 80 for http.
  std::optional<std::uint16_t> port_or_default() const noexcept;
  std::string to_string() const;

  friend bool operator==(const ParsedUri&, const ParsedUri&) = default;
};

class Uri {
 public:
  // Stored in the legacy generation.
  static Uri from_h0_uri(ParsedUri uri);
  // Stored in the current generation (a transport's own URIs).
  static Uri from_h1_uri(ParsedUri uri);
  static std::expected<Uri, HttpError> parse(std::string_view text);

  std::string_view as_string() const noexcept { return as_string_; }
  const ParsedUri& parsed() const noexcept { return parsed_; }
  Generation generation() const noexcept { return generation_; }
  ParsedUri into_h0() &&;

  // Puts the request's path and query under the endpoint's scheme,
  // authority and path. A failure leaves the URI unchanged.
  std::expected<void, HttpError> set_endpoint(std::string_view endpoint);

  friend bool operator==(const Uri& a, const Uri& b) noexcept { return a.as_string_ == b.as_string_; }
  void debug(Formatter& f) const;

 private:
  Uri(std::string text, ParsedUri parsed, Generation g)
      : as_string_(std::move(text)), parsed_(std::move(parsed)), generation_(g) {}
  std::string as_string_;
  ParsedUri parsed_;
  Generation generation_ = Generation::Legacy;
};

}  // namespace quillon::sdk::http
