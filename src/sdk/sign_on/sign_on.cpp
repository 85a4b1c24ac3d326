#include "sdk/sign_on/sign_on.hpp"

#include "sdk/codec/json/token_checks.hpp"
#include "sdk/codec/query/query_writer.hpp"
#include "sdk/endpoints/partition_table.hpp"
#include "sdk/orchestrator/auth.hpp"
#include "sdk/service/operation.hpp"

#include <fmt/format.h>

#include <array>
#include <limits>

namespace quillon::sdk::sign_on {

namespace {

using json::DeserializeError;
using json::PeekableTokens;
using json::Step;
using json::Token;

bool is(const Step& step, Token::Kind kind) {
  return step && step->has_value() && (*step)->kind() == kind;
}

}  // namespace

namespace {

// The metadata with its failure boxed, as the error dispatch takes it.
std::expected<metadata::Builder, BoxError> boxed_error_metadata(std::string_view body, const http::Headers& headers) {
  auto parsed = parse_error_metadata(body, headers);
  if (!parsed) return std::unexpected(box_error(std::move(parsed.error())));
  return std::move(*parsed);
}

// Walks an object whose opening brace was read: `member(key)` consumes the
// value of each key.
template <class Member>
std::expected<void, DeserializeError> each_member(PeekableTokens& tokens, Member member) {
  for (;;) {
    Step step = tokens.next();
    if (is(step, Token::Kind::EndObject)) return {};
    if (!is(step, Token::Kind::ObjectKey)) return std::unexpected(endpoints::key_or_end_expected(step));
    auto key = (*step)->text().to_unescaped();
    if (!key) return std::unexpected(DeserializeError::unescape_failed(std::move(key.error())));
    if (auto r = member(key->view()); !r) return r;
  }
}

// The object of a whole body ("{}" when empty), with nothing after it;
// `member(tokens, key)` consumes the value of each key.
template <class Member>
std::expected<void, DeserializeError> read_body_object(std::string_view body, Member member) {
  if (body.empty()) body = "{}";
  PeekableTokens tokens(body);
  if (auto r = json::token::expect_start_object(tokens.next()); !r) return r;
  auto members = each_member(tokens, [&](std::string_view key) { return member(tokens, key); });
  if (!members) return members;
  Step after = tokens.next();
  if (!after || after->has_value()) {
    return std::unexpected(DeserializeError::custom("found more JSON tokens after completing parsing"));
  }
  return {};
}

std::expected<void, DeserializeError> read_secret(const Step& step, std::optional<support::SecretString>& out) {
  auto v = endpoints::deser::token_to_str(step);
  if (!v) return std::unexpected(std::move(v.error()));
  if (*v) {
    out = support::SecretString(std::move(**v));
  } else {
    out.reset();
  }
  return {};
}

std::expected<void, DeserializeError> read_text(const Step& step, std::optional<std::string>& out) {
  auto v = endpoints::deser::token_to_str(step);
  if (!v) return std::unexpected(std::move(v.error()));
  out = std::move(*v);
  return {};
}

// An integral number within [lo, hi]; else the invalid-number error.
template <class T>
std::expected<std::optional<T>, DeserializeError> read_integer(const Step& step) {
  auto n = json::token::expect_number_or_null(step);
  if (!n) return std::unexpected(std::move(n.error()));
  if (!*n) return std::optional<T>();
  const Number v = **n;
  constexpr auto lo = std::numeric_limits<T>::min();
  constexpr auto hi = std::numeric_limits<T>::max();
  switch (v.kind()) {
    case Number::Kind::PosInt:
      if (v.as_pos_int() <= static_cast<std::uint64_t>(hi)) return std::optional<T>(static_cast<T>(v.as_pos_int()));
      break;
    case Number::Kind::NegInt:
      if (v.as_neg_int() >= static_cast<std::int64_t>(lo)) return std::optional<T>(static_cast<T>(v.as_neg_int()));
      break;
    case Number::Kind::Float: {
      const double d = v.as_float();
      // 2^63 itself is not representable; keep to the exact range.
      if (d == static_cast<double>(static_cast<std::int64_t>(d)) && d >= static_cast<double>(lo) &&
          d < -static_cast<double>(lo)) {
        if (d <= static_cast<double>(hi)) return std::optional<T>(static_cast<T>(d));
      }
      break;
    }
  }
  return std::unexpected(DeserializeError::invalid_number());
}

// JSON string escapes written straight into the body, so no copy of a
// secret is left in a temporary.
void append_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20) {
      static constexpr char kHex[] = "0123456789abcdef";
      out.append("\\u00");
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
}

struct Redacted {
  void debug(Formatter& f) const { write_quoted(f, kRedacted); }
};

}  // namespace

}  // namespace quillon::sdk::sign_on

// ---------------------------------------------------------------------------
// OIDC

namespace quillon::sdk::pelloidc {

namespace {

using json::DeserializeError;
using json::Step;
using sign_on::Redacted;

constexpr std::string_view kNames[] = {
    "AccessDeniedException",       "AuthorizationPendingException", "ExpiredTokenException",
    "InternalServerException",     "InvalidClientException",        "InvalidGrantException",
    "InvalidRequestException",     "InvalidScopeException",         "SlowDownException",
    "UnauthorizedClientException", "UnsupportedGrantTypeException"};

const std::array<service::ExceptionRow, 11> kRows = [] {
  std::array<service::ExceptionRow, 11> rows{};
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = {kNames[i], kNames[i], kNames[i], std::nullopt};
  return rows;
}();

endpoints::PartitionTable& partition_table() {
  static endpoints::PartitionTable table("ywk_sdk_pelloidc::endpoint_lib");
  return table;
}

std::expected<http::Request, BoxError> ser_request(const CreateTokenInput& input) {
  http::Request request(SdkBody::from(ser_create_token_input(input)), *http::Uri::parse("/token"),
                        http::Method::post());
  request.headers_mut().insert("content-type", "application/json");
  if (auto len = request.body().content_length()) request.headers_mut().insert("content-length", std::to_string(*len));
  return request;
}

}  // namespace

const service::ServiceConstants kConstants{"pelloidc", "1.62.0", "pell-oauth", "ywk_sdk_pelloidc::config::Config"};

std::span<const service::ExceptionRow> CreateTokenOps::rows() {
  return kRows;
}

void CreateTokenInput::debug(Formatter& f) const {
  f.debug_struct("CreateTokenInput")
      .field("client_id", client_id)
      .field("client_secret", Redacted{})
      .field("grant_type", grant_type)
      .field("device_code", device_code)
      .field("code", code)
      .field("refresh_token", Redacted{})
      .field("scope", scope)
      .field("redirect_uri", redirect_uri)
      .field("code_verifier", Redacted{})
      .finish();
}

void CreateTokenOutput::debug(Formatter& f) const {
  f.debug_struct("CreateTokenOutput")
      .field("access_token", Redacted{})
      .field("token_type", token_type)
      .field("expires_in", expires_in)
      .field("refresh_token", Redacted{})
      .field("id_token", Redacted{})
      .field("_request_id", request_id)
      .finish();
}

Bytes ser_create_token_input(const CreateTokenInput& in) {
  std::size_t secret = 0;
  for (const auto* s : {&in.client_secret, &in.refresh_token, &in.code_verifier}) {
    if (*s) secret += (*s)->size();
  }
  if (in.scope) {
    for (const auto& sc : *in.scope) secret += sc.size() + 1;
  }
  std::string out;
  // Escapes take at most six bytes per byte; the body never moves while a
  // secret is in it.
  out.reserve(256 + 6 * secret +
              6 * (in.client_id.value_or("").size() + in.code.value_or("").size() + in.device_code.value_or("").size() +
                   in.grant_type.value_or("").size() + in.redirect_uri.value_or("").size()));
  out.push_back('{');
  bool first = true;
  auto key = [&](std::string_view name) {
    if (!first) out.push_back(',');
    first = false;
    sign_on::append_json_string(out, name);
    out.push_back(':');
  };
  auto text = [&](std::string_view name, const std::optional<std::string>& v) {
    if (!v) return;
    key(name);
    sign_on::append_json_string(out, *v);
  };
  auto secret_text = [&](std::string_view name, const std::optional<support::SecretString>& v) {
    if (!v) return;
    key(name);
    sign_on::append_json_string(out, v->inner_secret());
  };
  text("clientId", in.client_id);
  secret_text("clientSecret", in.client_secret);
  text("code", in.code);
  secret_text("codeVerifier", in.code_verifier);
  text("deviceCode", in.device_code);
  text("grantType", in.grant_type);
  text("redirectUri", in.redirect_uri);
  secret_text("refreshToken", in.refresh_token);
  if (in.scope) {
    key("scope");
    out.push_back('[');
    for (std::size_t i = 0; i < in.scope->size(); ++i) {
      if (i > 0) out.push_back(',');
      sign_on::append_json_string(out, (*in.scope)[i]);
    }
    out.push_back(']');
  }
  out.push_back('}');
  return Bytes(std::move(out));
}

std::expected<CreateTokenOutput, CreateTokenError> de_create_token_http_response(std::uint16_t,
                                                                                 const http::Headers& headers,
                                                                                 std::string_view body) {
  CreateTokenOutput out;
  auto ok = sign_on::read_body_object(
      body, [&](json::PeekableTokens& tokens, std::string_view key) -> std::expected<void, DeserializeError> {
        if (key == "accessToken") return sign_on::read_secret(tokens.next(), out.access_token);
        if (key == "tokenType") return sign_on::read_text(tokens.next(), out.token_type);
        if (key == "refreshToken") return sign_on::read_secret(tokens.next(), out.refresh_token);
        if (key == "idToken") return sign_on::read_secret(tokens.next(), out.id_token);
        if (key == "expiresIn") {
          auto n = sign_on::read_integer<std::int32_t>(tokens.next());
          if (!n) return std::unexpected(std::move(n.error()));
          out.expires_in = n->value_or(0);
          return {};
        }
        return json::token::skip_inner(0, tokens);
      });
  if (!ok) return std::unexpected(CreateTokenError::unhandled(box_error(std::move(ok.error()))));
  if (auto id = headers.request_id()) out.request_id = std::string(*id);
  return out;
}

std::expected<service::ExceptionBody, DeserializeError> de_oauth_exception_json_err(std::string_view body) {
  service::ExceptionBody out;
  out.oauth = true;
  auto ok = sign_on::read_body_object(
      body, [&](json::PeekableTokens& tokens, std::string_view key) -> std::expected<void, DeserializeError> {
        if (key == "error") return sign_on::read_text(tokens.next(), out.error);
        if (key == "error_description") return sign_on::read_text(tokens.next(), out.error_description);
        if (key == "Message") return sign_on::read_text(tokens.next(), out.message);
        return json::token::skip_inner(0, tokens);
      });
  if (!ok) return std::unexpected(std::move(ok.error()));
  return out;
}

std::expected<CreateTokenOutput, CreateTokenError> de_create_token_http_error(std::uint16_t,
                                                                              const http::Headers& headers,
                                                                              std::string_view body) {
  std::expected<metadata::Builder, BoxError> meta = sign_on::boxed_error_metadata(body, headers);
  return std::unexpected(service::dispatch_error<CreateTokenOps>(
      std::move(meta), headers, [&]() -> std::expected<service::ExceptionBody, BoxError> {
        auto b = de_oauth_exception_json_err(body);
        if (!b) return std::unexpected(box_error(std::move(b.error())));
        return std::move(*b);
      }));
}

std::expected<Endpoint, ResolveEndpointError> resolve_endpoint(const service::Params& params,
                                                               endpoints::DiagnosticCollector& diag,
                                                               const endpoints::PartitionResolver& partitions) {
  return service::resolve_sign_on_endpoint(params, diag, partitions, "oidc", "oidc-fips");
}

std::expected<Client, BoxError> Client::create(const config::SdkConfig& shared) {
  return from_conf(service::ClientConfigBuilder::from(shared, kConstants).build());
}

std::expected<Client, BoxError> Client::from_conf(service::ClientConfig conf) {
  auto handle = service::make_client_handle<service::Params>(std::move(conf), partition_table(), &resolve_endpoint);
  if (!handle) return std::unexpected(std::move(handle.error()));
  return Client(std::move(*handle));
}

boost::asio::awaitable<std::expected<CreateTokenOutput, SdkError<CreateTokenError>>>
CreateTokenFluentBuilder::send() && {
  RuntimePlugins plugins = service::operation_runtime_plugins(
      *handle_,
      SharedRuntimePlugin::make(service::make_operation_plugin<CreateTokenInput, CreateTokenOutput, CreateTokenError>(
          {"CreateToken", kConstants.service_id, "CreateTokenEndpointParamsInterceptor",
           "failed to downcast to CreateTokenInput", "CreateTokenRequestSerializer", "CreateTokenResponseDeserializer",
           "ywk_sdk_pelloidc::operation::create_token"},
          ser_request, de_create_token_http_response, de_create_token_http_error, service::params_from_bag, false)),
      {AuthSchemeId{orchestrator::kNoAuthSchemeId}}, std::move(config_override_));
  return service::orchestrate<CreateTokenInput, CreateTokenOutput, CreateTokenError>(
      std::string(kConstants.service_id), "CreateToken", std::move(input_), std::move(plugins));
}

}  // namespace quillon::sdk::pelloidc

// ---------------------------------------------------------------------------
// Portal

namespace quillon::sdk::pell {

namespace {

using json::DeserializeError;
using json::Step;
using json::Token;
using sign_on::Redacted;

const auto kRows = std::to_array<service::ExceptionRow>({
    {"InvalidRequestException", "InvalidRequestException", "InvalidRequestException", std::nullopt},
    {"ResourceNotFoundException", "ResourceNotFoundException", "ResourceNotFoundException", std::nullopt},
    {"TooManyRequestsException", "TooManyRequestsException", "TooManyRequestsException", std::nullopt},
    {"UnauthorizedException", "UnauthorizedException", "UnauthorizedException", std::nullopt},
});

endpoints::PartitionTable& partition_table() {
  static endpoints::PartitionTable table("ywk_sdk_pell::endpoint_lib");
  return table;
}

bool header_value_byte(unsigned char c) {
  return c == '\t' || (c >= 0x20 && c != 0x7f);
}

std::expected<std::optional<RoleCredentials>, DeserializeError> de_role_credentials(json::PeekableTokens& tokens) {
  Step first = tokens.next();
  if (sign_on::is(first, Token::Kind::ValueNull)) return std::optional<RoleCredentials>();
  if (!sign_on::is(first, Token::Kind::StartObject)) {
    if (!first) return std::unexpected(std::move(first.error()));
    return std::unexpected(DeserializeError::custom("expected start object or null"));
  }
  RoleCredentials out;
  auto members = sign_on::each_member(tokens, [&](std::string_view key) -> std::expected<void, DeserializeError> {
    if (key == "accessKeyId") return sign_on::read_text(tokens.next(), out.access_key_id);
    if (key == "secretAccessKey") return sign_on::read_secret(tokens.next(), out.secret_access_key);
    if (key == "sessionToken") return sign_on::read_secret(tokens.next(), out.session_token);
    if (key == "expiration") {
      auto n = sign_on::read_integer<std::int64_t>(tokens.next());
      if (!n) return std::unexpected(std::move(n.error()));
      out.expiration = n->value_or(0);
      return {};
    }
    return json::token::skip_inner(0, tokens);
  });
  if (!members) return std::unexpected(std::move(members.error()));
  return std::optional<RoleCredentials>(std::move(out));
}

}  // namespace

const service::ServiceConstants kConstants{"pell", "1.61.0", "ywkpellportal", "ywk_sdk_pell::config::Config"};

std::span<const service::ExceptionRow> GetRoleCredentialsOps::rows() {
  return kRows;
}

void GetRoleCredentialsInput::debug(Formatter& f) const {
  f.debug_struct("GetRoleCredentialsInput")
      .field("role_name", role_name)
      .field("account_id", account_id)
      .field("access_token", Redacted{})
      .finish();
}

void GetRoleCredentialsOutput::debug(Formatter& f) const {
  f.debug_struct("GetRoleCredentialsOutput")
      .field("role_credentials", Redacted{})
      .field("_request_id", request_id)
      .finish();
}

std::expected<http::Request, BoxError> ser_get_role_credentials(const GetRoleCredentialsInput& input) {
  std::string uri = "/federation/credentials";
  char separator = '?';
  for (auto [name, value] : {std::pair{"role_name", &input.role_name}, std::pair{"account_id", &input.account_id}}) {
    if (!*value || (*value)->empty()) {
      return std::unexpected(box_error(BuildError::missing_field(name, "cannot be empty or unset")));
    }
    uri.push_back(separator);
    separator = '&';
    uri.append(name).append("=").append(query::percent_encode(**value).view());
  }
  auto parsed = http::Uri::parse(uri);
  if (!parsed) internal_fault("valid request");
  http::Request request(SdkBody::from(std::string_view()), std::move(*parsed), http::Method::get());
  if (input.access_token) {
    const std::string_view token = input.access_token->inner_secret();
    for (unsigned char c : token) {
      if (!header_value_byte(c)) {
        // Formatted: GCC 12 reads a literal joined to a string as an overlapping copy (a false -Wrestrict).
        return std::unexpected(box_error(BuildError::invalid_field(
            "access_token",
            fmt::format("`{}` cannot be used as a header value: failed to parse header value", kRedacted))));
      }
    }
    auto value = http::header_value(std::string(token));
    if (!value) internal_fault("valid request");
    // Marked sensitive: never shown, and wiped when the request goes.
    request.headers_mut().insert("x-oxq-pell_bearer_token", std::move(*value).sensitive());
  }
  return request;
}

std::expected<GetRoleCredentialsOutput, GetRoleCredentialsError> de_get_role_credentials_http_response(
    std::uint16_t, const http::Headers& headers, std::string_view body) {
  GetRoleCredentialsOutput out;
  auto ok = sign_on::read_body_object(
      body, [&](json::PeekableTokens& tokens, std::string_view key) -> std::expected<void, DeserializeError> {
        if (key != "roleCredentials") return json::token::skip_inner(0, tokens);
        auto c = de_role_credentials(tokens);
        if (!c) return std::unexpected(std::move(c.error()));
        out.role_credentials = std::move(*c);
        return {};
      });
  if (!ok) return std::unexpected(GetRoleCredentialsError::unhandled(box_error(std::move(ok.error()))));
  if (auto id = headers.request_id()) out.request_id = std::string(*id);
  return out;
}

std::expected<GetRoleCredentialsOutput, GetRoleCredentialsError> de_get_role_credentials_http_error(
    std::uint16_t, const http::Headers& headers, std::string_view body) {
  std::expected<metadata::Builder, BoxError> meta = sign_on::boxed_error_metadata(body, headers);
  return std::unexpected(service::dispatch_error<GetRoleCredentialsOps>(
      std::move(meta), headers, [&]() -> std::expected<service::ExceptionBody, BoxError> {
        service::ExceptionBody out;
        auto ok = sign_on::read_body_object(
            body, [&](json::PeekableTokens& tokens, std::string_view key) -> std::expected<void, DeserializeError> {
              if (key == "message") return sign_on::read_text(tokens.next(), out.message);
              return json::token::skip_inner(0, tokens);
            });
        if (!ok) return std::unexpected(box_error(std::move(ok.error())));
        return out;
      }));
}

std::expected<Endpoint, ResolveEndpointError> resolve_endpoint(const service::Params& params,
                                                               endpoints::DiagnosticCollector& diag,
                                                               const endpoints::PartitionResolver& partitions) {
  return service::resolve_sign_on_endpoint(params, diag, partitions, "portal.pell", "portal.pell-fips");
}

std::expected<Client, BoxError> Client::create(const config::SdkConfig& shared) {
  return from_conf(service::ClientConfigBuilder::from(shared, kConstants).build());
}

std::expected<Client, BoxError> Client::from_conf(service::ClientConfig conf) {
  auto handle = service::make_client_handle<service::Params>(std::move(conf), partition_table(), &resolve_endpoint);
  if (!handle) return std::unexpected(std::move(handle.error()));
  return Client(std::move(*handle));
}

boost::asio::awaitable<std::expected<GetRoleCredentialsOutput, SdkError<GetRoleCredentialsError>>>
GetRoleCredentialsFluentBuilder::send() && {
  RuntimePlugins plugins = service::operation_runtime_plugins(
      *handle_,
      SharedRuntimePlugin::make(
          service::make_operation_plugin<GetRoleCredentialsInput, GetRoleCredentialsOutput, GetRoleCredentialsError>(
              {"GetRoleCredentials", kConstants.service_id, "GetRoleCredentialsEndpointParamsInterceptor",
               "failed to downcast to GetRoleCredentialsInput", "GetRoleCredentialsRequestSerializer",
               "GetRoleCredentialsResponseDeserializer", "ywk_sdk_pell::operation::get_role_credentials"},
              ser_get_role_credentials, de_get_role_credentials_http_response, de_get_role_credentials_http_error,
              service::params_from_bag, false)),
      {AuthSchemeId{orchestrator::kNoAuthSchemeId}}, std::move(config_override_));
  return service::orchestrate<GetRoleCredentialsInput, GetRoleCredentialsOutput, GetRoleCredentialsError>(
      std::string(kConstants.service_id), "GetRoleCredentials", std::move(input_), std::move(plugins));
}

}  // namespace quillon::sdk::pell
