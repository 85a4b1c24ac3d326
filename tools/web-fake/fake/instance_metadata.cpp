/*
 * Serves the fake metadata endpoints from one responder. The PUT branch mints a token and stores
 * it; the reads below it are answered when they present a stored one. The responder shares its
 * State with the MetadataService, so revoke_tokens and tokens_issued work on the same set and
 * counter while requests are being served, with one mutex guarding both.
 */
#include "fake/instance_metadata.hpp"

#include <mutex>
#include <set>

namespace quillon::webfake {

struct MetadataService::State {
  MetadataOptions options;
  mutable std::mutex mutex;
  std::set<std::string> tokens;
  int issued = 0;
};

namespace {

Reply text(std::uint16_t status, std::string body) {
  Reply r;
  r.status = status;
  r.headers = {{"content-type", "text/plain"}};
  r.body = std::move(body);
  return r;
}

constexpr const char* kListing = "/latest/meta-data/wexa/security-credentials/";

}  // namespace

MetadataService::MetadataService(MetadataOptions options) : state_(std::make_shared<State>()) {
  state_->options = std::move(options);
}

void MetadataService::revoke_tokens() {
  std::lock_guard lock(state_->mutex);
  state_->tokens.clear();
}

int MetadataService::tokens_issued() const {
  std::lock_guard lock(state_->mutex);
  return state_->issued;
}

WebFake::Responder MetadataService::responder() {
  // The closure holds its own shared_ptr to the State, so an installed responder stays usable
  // after the MetadataService is destroyed.
  return [state = state_](const RecordedRequest& request) -> std::optional<Reply> {
    std::lock_guard lock(state->mutex);
    if (request.target == "/latest/api/token") {
      if (request.method != "PUT") return text(405, "");
      const std::string* ttl = request.header("x-ywk-vantor-metadata-token-ttl-seconds");
      if (ttl == nullptr) return text(400, "");
      // The counter is not reset by revoke_tokens, so a new token never equals a revoked one:
      // after two grants and a revocation the next is fake-session-token-3.
      const std::string token = "fake-session-token-" + std::to_string(++state->issued);
      state->tokens.insert(token);
      Reply r = text(200, token);
      r.headers.emplace_back("x-ywk-vantor-metadata-token-ttl-seconds", state->options.ttl);
      return r;
    }
    const std::string* token = request.header("x-ywk-vantor-metadata-token");
    // The token is checked before the method and the path, so an unknown path without a token gets
    // 401, not 404.
    if (token == nullptr || state->tokens.count(*token) == 0) return text(401, "");
    if (request.method != "GET") return text(405, "");
    if (request.target == kListing) return text(200, state->options.role);
    if (request.target == std::string(kListing) + state->options.role) {
      return text(200, state->options.credentials_document);
    }
    if (request.target == "/latest/meta-data/placement/region") return text(200, state->options.region);
    return text(404, "");
  };
}

}  // namespace quillon::webfake
