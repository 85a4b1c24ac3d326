#pragma once
// The sign-on token cache: one small JSON file per sign-on identity under
// ~/.ywk/pell/cache, named by the SHA-1 of the identifier. It holds a bearer
// access token and what refreshing it takes. Tokens and the client secret
// live in wiped buffers, and so do the file's bytes on their way in and out.

#include "sdk/codec/json/deserialize_error.hpp"
#include "sdk/codec/json/escape.hpp"
#include "sdk/config/env.hpp"
#include "sdk/runtime/sleep.hpp"
#include "sdk/types/date_time.hpp"
#include "support/secret_vec.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace quillon::sdk::pell::cache {

struct CachedPellToken {
  support::SecretString access_token;
  std::optional<std::string> client_id;
  std::optional<support::SecretString> client_secret;
  SystemTime expires_at;
  std::optional<support::SecretString> refresh_token;
  std::optional<std::string> region;
  std::optional<SystemTime> registration_expires_at;
  std::optional<std::string> start_url;
  void debug(Formatter& f) const;
};

class CachedPellTokenError final : public Error {
 public:
  enum class Kind { FailedToFormatDateTime, InvalidField, IoError, JsonError, MissingField, NoHomeDirectory, Other };

  static CachedPellTokenError failed_to_format_date_time(DateTimeFormatError e) {
    return CachedPellTokenError(Kind::FailedToFormatDateTime, box_error(std::move(e)));
  }
  static CachedPellTokenError invalid_field(std::string_view field, DateTimeParseError e) {
    CachedPellTokenError out(Kind::InvalidField, box_error(std::move(e)));
    out.field_ = field;
    return out;
  }
  // `what` is "read" or "write".
  static CachedPellTokenError io_error(std::string_view what, std::string path, std::error_code e);
  static CachedPellTokenError json_error(json::DeserializeError e) {
    return CachedPellTokenError(Kind::JsonError, box_error(std::move(e)));
  }
  static CachedPellTokenError json_error(json::EscapeError e) {
    return CachedPellTokenError(Kind::JsonError, box_error(std::move(e)));
  }
  static CachedPellTokenError missing_field(std::string_view field) {
    CachedPellTokenError out(Kind::MissingField, nullptr);
    out.field_ = field;
    return out;
  }
  static CachedPellTokenError no_home_directory() { return CachedPellTokenError(Kind::NoHomeDirectory, nullptr); }
  static CachedPellTokenError other(CowStr message) {
    CachedPellTokenError out(Kind::Other, nullptr);
    out.message_ = std::move(message);
    return out;
  }

  Kind kind() const noexcept { return kind_; }
  std::string_view field() const noexcept { return field_; }
  std::string_view what() const noexcept { return what_; }
  std::string_view path() const noexcept { return path_; }
  void display(Formatter& f) const override;
  void debug(Formatter& f) const override;
  const Error* source() const override { return source_.get(); }

 private:
  CachedPellTokenError(Kind kind, BoxError source) : kind_(kind), source_(std::move(source)) {}
  Kind kind_;
  std::string_view field_;  // one of the fixed key names
  std::string_view what_;   // "read" or "write"
  std::string path_;
  CowStr message_;
  BoxError source_;
};

// <home>/.ywk/pell/cache/<sha1 of identifier, lower-case hex>.json
std::string cached_token_path(std::string_view identifier, std::string_view home);

std::expected<CachedPellToken, CachedPellTokenError> parse_cached_token(std::string_view contents);

// The file's text in a wiped buffer.
std::expected<support::SecretString, CachedPellTokenError> format_cached_token(const CachedPellToken& token);

boost::asio::awaitable<std::expected<CachedPellToken, CachedPellTokenError>> load_cached_token(config::Env env,
                                                                                               config::Fs fs,
                                                                                               std::string identifier);
boost::asio::awaitable<std::expected<void, CachedPellTokenError>> write_cached_token(config::Env env, config::Fs fs,
                                                                                     std::string identifier,
                                                                                     CachedPellToken token);

}  // namespace quillon::sdk::pell::cache
