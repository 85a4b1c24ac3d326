#pragma once
// The instance metadata service on the web fake (plain HTTP): a session
// token from PUT /latest/api/token, then token-guarded reads of the role
// listing, the role's credentials document and the region. It keeps the
// tokens it issued and refuses any other with 401, as the real service
// refuses an expired one.

#include "fake/web_fake.hpp"

#include <atomic>
#include <memory>
#include <string>

namespace quillon::webfake {

struct MetadataOptions {
  std::string role = "fake-role";
  std::string region = "us-fake-1";
  // The credentials document served for the role, as sent.
  std::string credentials_document;
  std::string ttl = "21600";
};

class MetadataService {
 public:
  explicit MetadataService(MetadataOptions options);
  WebFake::Responder responder();
  // Forgets every issued token: later reads with one are refused.
  void revoke_tokens();
  int tokens_issued() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace quillon::webfake
