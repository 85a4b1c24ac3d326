#pragma once
// The sign-on services on the web fake: the OIDC service's token endpoint
// (POST /token, a JSON refresh-token grant) and the portal's role
// credentials (GET /federation/credentials with the bearer-token header).
// Requests are read with a JSON library of their own; every refusal is one
// of the services' modelled errors.

#include "fake/web_fake.hpp"

#include <optional>
#include <string>
#include <utility>

namespace quillon::webfake {

struct OidcOptions {
  std::string client_id = "client-1";
  std::string client_secret = "client-secret-1";
  std::string refresh_token = "refresh-token-1";
  std::string access_token = "new-access-token";
  std::string new_refresh_token = "new-refresh-token";
  int expires_in = 3600;
  // Answered instead of a token when set: (error code, status).
  std::optional<std::pair<std::string, int>> error;
};

struct PortalOptions {
  std::string access_token = "new-access-token";
  std::string role_name = "role-1";
  std::string account_id = "123456789012";
  std::string access_key_id = "ASIAPORTAL";
  std::string secret_access_key = "portal-secret-access-key";
  std::string session_token = "portal-session-token";
  long long expiration_ms = 1893456000000;
  // Answered instead of credentials when set: (error code, status).
  std::optional<std::pair<std::string, int>> error;
};

WebFake::Responder oidc_service(OidcOptions options);
WebFake::Responder portal_service(PortalOptions options);

}  // namespace quillon::webfake
