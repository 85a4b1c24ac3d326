#pragma once
// The service side's check of a version-4 request signature (header form),
// written from the signing rules with its own parsing and OpenSSL's
// HMAC and SHA-256, so that a client that signs wrongly fails a test
// instead of agreeing with itself.

#include "fake/web_fake.hpp"

#include <map>
#include <string>
#include <string_view>

namespace quillon::webfake {

struct SignatureCheck {
  // Access key id -> secret access key.
  std::map<std::string, std::string, std::less<>> secrets;
  std::string region;
  std::string service;
  // The host the client addressed, used when the request carries no Host
  // header (HTTP/2 sends it as the :authority pseudo-header).
  std::string host;
};

// Empty when the signature is valid, else why not.
std::string verify_request_signature(const RecordedRequest& request, const SignatureCheck& check);

}  // namespace quillon::webfake
