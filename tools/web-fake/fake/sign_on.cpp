/*
 * Answers the token refresh in oidc_service and the role-credentials lookup in portal_service.
 * Each responder owns a copy of its options, keeps nothing between calls and runs a request
 * through ordered checks, the first failing one deciding the error. Successes and errors both
 * leave through sign_on_json_reply, so they share the content type and request id. With default
 * options the access token that oidc_service grants is the one portal_service expects, so the two
 * calls can be chained.
 */
#include "fake/sign_on.hpp"

#include <nlohmann/json.hpp>

#include <map>

namespace quillon::webfake {

namespace {

constexpr const char* kRequestId = "sign-on-request-id";

Reply sign_on_json_reply(int status, const nlohmann::json& body) {
  Reply r;
  r.status = static_cast<std::uint16_t>(status);
  r.headers = {{"content-type", "application/json"}, {"x-oxqn-requestid", kRequestId}};
  r.body = body.dump();
  return r;
}

// The services name the error in a header and in the body's "__type", and
// add OAuth-style "error" fields for the token endpoint.
Reply json_error_reply(int status, const std::string& code, const std::string& message, bool oauth) {
  nlohmann::json body = {{"__type", "com.ywk.fake#" + code}, {"message", message}};
  if (oauth) {
    // The OAuth error is the same whatever the code, so a client can tell the cases apart only by
    // "__type", the header or the message.
    body["error"] = "invalid_grant";
    body["error_description"] = message;
  }
  Reply r = sign_on_json_reply(status, body);
  // The code is followed by a colon and a suffix here and preceded by a namespace and "#" in the
  // body, so a client has to cut the bare code out of either.
  r.headers.emplace_back("x-oxqn-errortype", code + ":http://internal.example/");
  return r;
}

// Returns -1 for a character that is not hex; query_of tests for that before it combines two
// digits.
int query_hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::map<std::string, std::string> query_of(const std::string& target) {
  std::map<std::string, std::string> out;
  const auto q = target.find('?');
  if (q == std::string::npos) return out;
  std::string name;
  std::string value;
  bool in_value = false;
  auto flush = [&] {
    // Pairs without a name vanish and a repeated name keeps its last value: "a=1&&b&a=2" gives a
    // as "2" and b as an empty string.
    if (!name.empty()) out[name] = value;
    name.clear();
    value.clear();
    in_value = false;
  };
  for (std::size_t i = q + 1; i < target.size(); ++i) {
    char c = target[i];
    if (c == '&') {
      flush();
      continue;
    }
    // Only the first "=" of a pair separates, so "a=b=c" has the value "b=c".
    if (c == '=' && !in_value) {
      in_value = true;
      continue;
    }
    // Decoding comes after the separator tests, so an escaped "&" or "=" stays part of the text.
    // "%2F" gives 2 * 16 + 15 = 47, a slash; "+" is not turned into a space.
    if (c == '%' && i + 2 < target.size() && query_hex_digit(target[i + 1]) >= 0 &&
        query_hex_digit(target[i + 2]) >= 0) {
      c = static_cast<char>(query_hex_digit(target[i + 1]) * 16 + query_hex_digit(target[i + 2]));
      i += 2;
    }
    (in_value ? value : name).push_back(c);
  }
  flush();
  return out;
}

}  // namespace

WebFake::Responder oidc_service(OidcOptions o) {
  return [o](const RecordedRequest& request) -> std::optional<Reply> {
    if (request.method != "POST" || request.target != "/token") {
      return json_error_reply(400, "InvalidRequestException", "POST /token only", true);
    }
    // With exceptions turned off, a body that does not parse yields a discarded value, which is
    // not an object, so the next check catches both bad JSON and JSON of another type.
    const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    if (!body.is_object()) return json_error_reply(400, "InvalidRequestException", "not a JSON object", true);
    auto text = [&](const char* key) {
      // A missing key and a value that is not a string both read as empty, so they are refused by
      // the comparisons below instead of throwing.
      return body.contains(key) && body[key].is_string() ? body[key].get<std::string>() : std::string();
    };
    // The configured error wins over the grant and client checks, but a wrong path or an
    // unreadable body is still reported as such.
    if (o.error) return json_error_reply(o.error->second, o.error->first, "refused by the fake", true);
    if (text("grantType") != "refresh_token") {
      return json_error_reply(400, "UnsupportedGrantTypeException", "refresh_token only", true);
    }
    if (text("clientId") != o.client_id || text("clientSecret") != o.client_secret) {
      return json_error_reply(401, "InvalidClientException", "unknown client", true);
    }
    if (text("refreshToken") != o.refresh_token)
      return json_error_reply(400, "InvalidGrantException", "stale grant", true);
    return sign_on_json_reply(200, {{"accessToken", o.access_token},
                                    {"tokenType", "Bearer"},
                                    {"expiresIn", o.expires_in},
                                    {"refreshToken", o.new_refresh_token}});
  };
}

WebFake::Responder portal_service(PortalOptions o) {
  return [o](const RecordedRequest& request) -> std::optional<Reply> {
    // The prefix includes the "?", so the bare path without a query is refused here as well.
    if (request.method != "GET" || request.target.rfind("/federation/credentials?", 0) != 0) {
      return json_error_reply(400, "InvalidRequestException", "GET /federation/credentials only", false);
    }
    const std::string* token = request.header("x-oxq-pell_bearer_token");
    if (token == nullptr || *token != o.access_token) {
      return json_error_reply(401, "UnauthorizedException", "Session token not found or invalid", false);
    }
    // Unlike in oidc_service, the credential check comes first: a wrong bearer token gets 401 even
    // when an error is configured.
    if (o.error) return json_error_reply(o.error->second, o.error->first, "refused by the fake", false);
    auto query = query_of(request.target);
    // The lookup by key creates an empty entry for an absent parameter, which then fails the
    // comparison and gives 404.
    if (query["role_name"] != o.role_name || query["account_id"] != o.account_id) {
      return json_error_reply(404, "ResourceNotFoundException", "No access", false);
    }
    return sign_on_json_reply(200, {{"roleCredentials",
                                     {{"accessKeyId", o.access_key_id},
                                      {"secretAccessKey", o.secret_access_key},
                                      {"sessionToken", o.session_token},
                                      {"expiration", o.expiration_ms}}}});
  };
}

}  // namespace quillon::webfake
