#pragma once
// The sign-on clients: the OIDC service's CreateToken (a JSON POST that
// refreshes an access token) and the portal's GetRoleCredentials (a GET that
// trades an access token for role credentials), their JSON answers and
// error documents, and the endpoint rules of both. Client secrets, refresh,
// access and id tokens and role credentials live in wiped memory.

#include "sdk/endpoints/partition.hpp"
#include "sdk/runtime/errors.hpp"
#include "sdk/service/client.hpp"
#include "sdk/service/endpoint.hpp"
#include "sdk/service/errors.hpp"
#include "sdk/service/json_error_metadata.hpp"
#include "support/secret_vec.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::sdk::sign_on {

inline constexpr std::string_view kRedacted = "*** Sensitive Data Redacted ***";

// The JSON error metadata every JSON service client reads (service/json_error_metadata.hpp).
using service::json_errors::parse_error_metadata;

}  // namespace quillon::sdk::sign_on

namespace quillon::sdk::pelloidc {

using sign_on::kRedacted;

struct CreateTokenInput {
  std::optional<std::string> client_id;
  std::optional<support::SecretString> client_secret;
  std::optional<std::string> grant_type;
  std::optional<std::string> device_code;
  std::optional<std::string> code;
  std::optional<support::SecretString> refresh_token;
  std::optional<std::vector<std::string>> scope;
  std::optional<std::string> redirect_uri;
  std::optional<support::SecretString> code_verifier;
  void debug(Formatter& f) const;
};

struct CreateTokenOutput {
  std::optional<support::SecretString> access_token;
  std::optional<std::string> token_type;
  std::int32_t expires_in = 0;
  std::optional<support::SecretString> refresh_token;
  std::optional<support::SecretString> id_token;
  std::optional<std::string> request_id;
  void debug(Formatter& f) const;
};

struct CreateTokenOps {
  static std::span<const service::ExceptionRow> rows();
};
using CreateTokenError = service::OperationError<CreateTokenOps>;

// The JSON body, in a buffer wiped when released.
Bytes ser_create_token_input(const CreateTokenInput& input);
std::expected<CreateTokenOutput, CreateTokenError> de_create_token_http_response(std::uint16_t status,
                                                                                 const http::Headers& headers,
                                                                                 std::string_view body);
std::expected<CreateTokenOutput, CreateTokenError> de_create_token_http_error(std::uint16_t status,
                                                                              const http::Headers& headers,
                                                                              std::string_view body);
// "error", "error_description" and "Message" of an OAuth-style error body.
std::expected<service::ExceptionBody, json::DeserializeError> de_oauth_exception_json_err(std::string_view body);

std::expected<Endpoint, ResolveEndpointError> resolve_endpoint(const service::Params& params,
                                                               endpoints::DiagnosticCollector& diag,
                                                               const endpoints::PartitionResolver& partitions);

extern const service::ServiceConstants kConstants;

class CreateTokenFluentBuilder {
 public:
  explicit CreateTokenFluentBuilder(std::shared_ptr<const service::Handle> handle) : handle_(std::move(handle)) {}
  CreateTokenFluentBuilder client_id(std::string v) && {
    input_.client_id = std::move(v);
    return std::move(*this);
  }
  // Secret texts move into wiped memory; the caller's string is wiped.
  CreateTokenFluentBuilder client_secret(std::string v) && {
    input_.client_secret = support::SecretString(std::move(v));
    return std::move(*this);
  }
  CreateTokenFluentBuilder grant_type(std::string v) && {
    input_.grant_type = std::move(v);
    return std::move(*this);
  }
  CreateTokenFluentBuilder refresh_token(std::string v) && {
    input_.refresh_token = support::SecretString(std::move(v));
    return std::move(*this);
  }
  // Settings for this call only, laid over the client's.
  CreateTokenFluentBuilder config_override(service::ClientConfigBuilder over) && {
    config_override_ = std::move(over);
    return std::move(*this);
  }
  const CreateTokenInput& input() const noexcept { return input_; }
  boost::asio::awaitable<std::expected<CreateTokenOutput, SdkError<CreateTokenError>>> send() &&;

 private:
  std::shared_ptr<const service::Handle> handle_;
  CreateTokenInput input_;
  std::optional<service::ClientConfigBuilder> config_override_;
};

class Client {
 public:
  static std::expected<Client, BoxError> create(const config::SdkConfig& shared);
  static std::expected<Client, BoxError> from_conf(service::ClientConfig conf);
  CreateTokenFluentBuilder create_token() const { return CreateTokenFluentBuilder(handle_); }
  const service::Handle& handle() const noexcept { return *handle_; }
  void debug(Formatter& f) const { f.debug_struct("Client").field("handle", *handle_).finish(); }

 private:
  explicit Client(std::shared_ptr<const service::Handle> handle) : handle_(std::move(handle)) {}
  std::shared_ptr<const service::Handle> handle_;
};

}  // namespace quillon::sdk::pelloidc

namespace quillon::sdk::pell {

using sign_on::kRedacted;

struct GetRoleCredentialsInput {
  std::optional<std::string> role_name;
  std::optional<std::string> account_id;
  std::optional<support::SecretString> access_token;
  void debug(Formatter& f) const;
};

struct RoleCredentials {
  std::optional<std::string> access_key_id;
  std::optional<support::SecretString> secret_access_key;
  std::optional<support::SecretString> session_token;
  // Milliseconds since the Unix epoch.
  std::int64_t expiration = 0;
};

struct GetRoleCredentialsOutput {
  std::optional<RoleCredentials> role_credentials;
  std::optional<std::string> request_id;
  void debug(Formatter& f) const;
};

struct GetRoleCredentialsOps {
  static std::span<const service::ExceptionRow> rows();
};
using GetRoleCredentialsError = service::OperationError<GetRoleCredentialsOps>;

// GET "/federation/credentials?role_name=..&account_id=.." with the token
// header; an unset or empty role name or account id, or a token that cannot
// be a header value, is refused before anything is sent.
std::expected<http::Request, BoxError> ser_get_role_credentials(const GetRoleCredentialsInput& input);
std::expected<GetRoleCredentialsOutput, GetRoleCredentialsError> de_get_role_credentials_http_response(
    std::uint16_t status, const http::Headers& headers, std::string_view body);
std::expected<GetRoleCredentialsOutput, GetRoleCredentialsError> de_get_role_credentials_http_error(
    std::uint16_t status, const http::Headers& headers, std::string_view body);

std::expected<Endpoint, ResolveEndpointError> resolve_endpoint(const service::Params& params,
                                                               endpoints::DiagnosticCollector& diag,
                                                               const endpoints::PartitionResolver& partitions);

extern const service::ServiceConstants kConstants;

class GetRoleCredentialsFluentBuilder {
 public:
  explicit GetRoleCredentialsFluentBuilder(std::shared_ptr<const service::Handle> handle)
      : handle_(std::move(handle)) {}
  GetRoleCredentialsFluentBuilder role_name(std::string v) && {
    input_.role_name = std::move(v);
    return std::move(*this);
  }
  GetRoleCredentialsFluentBuilder account_id(std::string v) && {
    input_.account_id = std::move(v);
    return std::move(*this);
  }
  // The token moves into wiped memory; the caller's string is wiped.
  GetRoleCredentialsFluentBuilder access_token(std::string v) && {
    input_.access_token = support::SecretString(std::move(v));
    return std::move(*this);
  }
  // Settings for this call only, laid over the client's.
  GetRoleCredentialsFluentBuilder config_override(service::ClientConfigBuilder over) && {
    config_override_ = std::move(over);
    return std::move(*this);
  }
  const GetRoleCredentialsInput& input() const noexcept { return input_; }
  boost::asio::awaitable<std::expected<GetRoleCredentialsOutput, SdkError<GetRoleCredentialsError>>> send() &&;

 private:
  std::shared_ptr<const service::Handle> handle_;
  GetRoleCredentialsInput input_;
  std::optional<service::ClientConfigBuilder> config_override_;
};

class Client {
 public:
  static std::expected<Client, BoxError> create(const config::SdkConfig& shared);
  static std::expected<Client, BoxError> from_conf(service::ClientConfig conf);
  GetRoleCredentialsFluentBuilder get_role_credentials() const { return GetRoleCredentialsFluentBuilder(handle_); }
  const service::Handle& handle() const noexcept { return *handle_; }
  void debug(Formatter& f) const { f.debug_struct("Client").field("handle", *handle_).finish(); }

 private:
  explicit Client(std::shared_ptr<const service::Handle> handle) : handle_(std::move(handle)) {}
  std::shared_ptr<const service::Handle> handle_;
};

}  // namespace quillon::sdk::pell
