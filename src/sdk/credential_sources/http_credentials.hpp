#pragma once
// Temporary credentials fetched with one unsigned GET from a fixed endpoint
// and path, read as a JSON credentials document. A 2xx answer that cannot
// be read is retried; a document that reports an error code is not.

#include "sdk/config/credentials.hpp"
#include "sdk/config/provider_config.hpp"
#include "sdk/runtime/components.hpp"
#include "sdk/runtime/headers.hpp"
#include "sdk/runtime/message.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quillon::sdk::http_credential_provider {

// The operation's input: the authorization header's value, sent as it is.
struct HttpProviderAuth {
  std::optional<http::HeaderValue> authorization;
  void debug(Formatter& f) const;
};

// Retries the answers that came back 2xx but could not be read.
class HttpCredentialRetryClassifier final : public ClassifyRetry {
 public:
  void debug(Formatter& f) const override { f.write("HttpCredentialRetryClassifier"); }
  std::string_view name() const override { return "HttpCredentialRetryClassifier"; }
  RetryAction classify_retry(const InterceptorContext& ctx) const override;
};

// The answer as credentials stamped with `provider_name`, or the
// operation's own error.
std::expected<config::Credentials, config::CredentialsError> parse_response(std::string_view provider_name,
                                                                            const http::Response& response);

class HttpCredentialProvider {
 public:
  boost::asio::awaitable<config::CredentialsResult> credentials(std::optional<http::HeaderValue> authorization) const;
  void debug(Formatter& f) const;

  struct Impl;

 private:
  friend class Builder;
  explicit HttpCredentialProvider(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

class Builder {
 public:
  Builder& configure(const config::ProviderConfig& config) {
    config_ = config;
    return *this;
  }
  // `endpoint`: scheme, authority and "/"; `path`: the request target.
  HttpCredentialProvider build(std::string_view provider_name, std::string endpoint, std::string path) const;

 private:
  std::optional<config::ProviderConfig> config_;
};

}  // namespace quillon::sdk::http_credential_provider
