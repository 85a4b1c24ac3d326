#pragma once
// The token service on the web fake: it reads the form body with its own
// code, checks the signature of AssumeRole (and of a signed web-identity
// call), and answers with the service's XML documents or one of its
// modelled errors.

#include "fake/request_signature.hpp"
#include "fake/web_fake.hpp"

#include <map>
#include <optional>
#include <string>

namespace quillon::webfake {

struct TokenServiceOptions {
  SignatureCheck signature;
  // Answered instead of credentials when set: the error code ("Code") and
  // message of the XML error document, with status 400.
  std::optional<std::pair<std::string, std::string>> error;
  std::string access_key_id = "ASIAFAKE";
  std::string secret_access_key = "fake-secret-access-key";
  std::string session_token = "fake-session-token";
  std::string expiration = "2030-01-02T03:04:05Z";
  std::string request_id = "fake-request-id";
};

// Decodes a form body (percent escapes, "+" kept as is) into its pairs.
std::map<std::string, std::string> parse_form(const std::string& body);

// The responder to install with `WebFake::set_responder`.
WebFake::Responder token_service(TokenServiceOptions options);

}  // namespace quillon::webfake
