#include "sdk/orchestrator/endpoints.hpp"

#include "log/log.hpp"
#include "sdk/orchestrator/log_forms.hpp"

#include <algorithm>

namespace quillon::sdk::orchestrator {

namespace {

constexpr std::string_view kUriTarget = "forgel_runtime::client::endpoint";

bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

BoxError text(std::string_view message) {
  return box_error(TextError(CowStr(std::string(message))));
}

}  // namespace

VoidResult apply_endpoint(http::Request& request, const Endpoint& endpoint, const EndpointPrefix* prefix) {
  std::string url(endpoint.url());
  if (prefix != nullptr) {
    auto parsed = http::ParsedUri::parse(endpoint.url());
    if (!parsed) return std::unexpected(box_error(std::move(parsed.error())));
    std::string path_and_query = parsed->path_and_query.empty() ? "/" : parsed->path_and_query;
    if (parsed->authority_only()) path_and_query.clear();
    url = (parsed->scheme.empty() ? "" : parsed->scheme + "://") + prefix->prefix + parsed->authority + path_and_query;
  }
  if (auto set = request.uri_mut().set_endpoint(url); !set) {
    return std::unexpected(box_error(
        // The body may carry a caller's token or client secret: it is left
        // out of a text that reaches logs and users.
        ResolveEndpointError(
            "failed to apply endpoint `" + url + "` to request `" + debug_string(BodilessRequest{request}) + "`",
            box_error(std::move(set.error())))));
  }
  for (const auto& [name, values] : endpoint.headers()) {
    request.headers_mut().remove(name);
    for (const auto& value : values) {
      if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return is_token_char(c); })) {
        return std::unexpected(
            box_error(ResolveEndpointError("invalid header name", text("invalid HTTP header name"))));
      }
      const bool bad = std::any_of(value.begin(), value.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return (c < 32 && c != '\t') || c == 127;
      });
      if (bad) {
        return std::unexpected(
            box_error(ResolveEndpointError("invalid header value", text("failed to parse header value"))));
      }
      request.headers_mut().append(name, value);
    }
  }
  return {};
}

std::expected<void, InvalidEndpointError> rebase_uri(http::ParsedUri& uri, const http::ParsedUri& endpoint,
                                                     const EndpointPrefix* prefix) {
  using K = InvalidEndpointError::Kind;
  const std::string authority =
      prefix != nullptr && !prefix->prefix.empty() ? prefix->prefix + endpoint.authority : endpoint.authority;
  if (authority.find_first_of("/?# ") != std::string::npos) {
    return std::unexpected(InvalidEndpointError(K::FailedToConstructAuthority, authority, text("invalid authority")));
  }
  if (endpoint.scheme.empty()) return std::unexpected(InvalidEndpointError(K::EndpointMustHaveScheme));
  if (auto q = endpoint.query()) {
    log::warn(kUriTarget, "query specified in endpoint will be ignored during endpoint resolution query={}", *q);
  }
  std::string endpoint_path(endpoint.path());
  if (endpoint_path.empty()) endpoint_path = "/";
  std::string request_part = uri.path_and_query.empty() ? "/" : uri.path_and_query;
  if (uri.authority_only()) request_part.clear();
  std::string_view head = endpoint_path;
  if (head.ends_with('/')) head.remove_suffix(1);
  std::string_view tail = request_part;
  if (tail.starts_with('/')) tail.remove_prefix(1);
  auto built = http::ParsedUri::from_parts(endpoint.scheme, authority, std::string(head) + "/" + std::string(tail));
  if (!built) {
    return std::unexpected(InvalidEndpointError(K::FailedToConstructUri, {}, box_error(std::move(built.error()))));
  }
  uri = std::move(*built);
  return {};
}

}  // namespace quillon::sdk::orchestrator
