#pragma once
// Credentials printed by an external command named in a profile. The
// command runs through "sh -c" on every call; its standard output is a small
// JSON document. Its arguments and its standard error may hold secrets:
// logs and error texts show neither. A call has a time limit, and a caller
// that gives up kills the child.

#include "sdk/config/credentials.hpp"
#include "sdk/providers/profile_chain.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace quillon::sdk::providers {

// Why a credential-process document was refused.
class InvalidProcessCredentials final : public Error {
 public:
  enum class Kind { JsonError, MissingField, InvalidField, Other };
  static InvalidProcessCredentials json_error(BoxError cause);
  static InvalidProcessCredentials missing_field(std::string_view field);
  static InvalidProcessCredentials invalid_field(std::string_view field, BoxError err);
  static InvalidProcessCredentials other(std::string message);
  Kind kind() const noexcept { return kind_; }
  void display(Formatter& f) const override;
  void debug(Formatter& f) const override;
  const Error* source() const override {
    return kind_ == Kind::MissingField || kind_ == Kind::Other ? nullptr : cause_.get();
  }

 private:
  explicit InvalidProcessCredentials(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::string text_;  // the field, or the message
  BoxError cause_;
};

std::expected<config::Credentials, InvalidProcessCredentials> parse_credential_process_json_credentials(
    std::string_view text);

class CredentialProcessProvider final : public config::ProvideCredentials {
 public:
  static constexpr Duration kDefaultTimeLimit = Duration::from_secs(60);

  // Without a sleep the runtime's own clock keeps the time limit.
  explicit CredentialProcessProvider(std::string command, std::optional<SharedAsyncSleep> sleep = std::nullopt,
                                     Duration time_limit = kDefaultTimeLimit);
  void debug(Formatter& f) const override;
  config::future::ProvideCredentials provide_credentials() const override;

 private:
  struct State {
    SensitiveCommand command;
    std::optional<SharedAsyncSleep> sleep;
    Duration time_limit;
  };
  static boost::asio::awaitable<config::CredentialsResult> credentials(std::shared_ptr<const State> state);
  std::shared_ptr<const State> state_;
};

}  // namespace quillon::sdk::providers
