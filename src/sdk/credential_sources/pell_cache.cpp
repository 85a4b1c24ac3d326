#include "sdk/credential_sources/pell_cache.hpp"

#include "crypto/api/digest.hpp"
#include "sdk/codec/json/token_checks.hpp"
#include "sdk/config/profile_source.hpp"
#include "sdk/credential_sources/json_credentials.hpp"
#include "support/secure_wipe.hpp"

#include <array>
#include <filesystem>

namespace quillon::sdk::pell::cache {

namespace {

constexpr std::string_view kRedacted = "** redacted **";

struct RedactedIf {
  bool present;
  void debug(Formatter& f) const {
    if (present) {
      f.debug_tuple("Some").field(kRedacted).finish();
    } else {
      f.write("None");
    }
  }
};

struct OptionalTime {
  const std::optional<SystemTime>& value;
  void debug(Formatter& f) const {
    if (value) {
      f.debug_tuple("Some").field(DateTime::from(*value)).finish();
    } else {
      f.write("None");
    }
  }
};

}  // namespace

void CachedPellToken::debug(Formatter& f) const {
  f.debug_struct("CachedPellToken")
      .field("access_token", kRedacted)
      .field("client_id", client_id)
      .field("client_secret", RedactedIf{client_secret.has_value()})
      .field("expires_at", DateTime::from(expires_at))
      .field("refresh_token", RedactedIf{refresh_token.has_value()})
      .field("region", region)
      .field("registration_expires_at", OptionalTime{registration_expires_at})
      .field("start_url", start_url)
      .finish();
}

CachedPellTokenError CachedPellTokenError::io_error(std::string_view what, std::string path, std::error_code e) {
  CachedPellTokenError out(Kind::IoError, box_error(TextError(CowStr(e.message()))));
  out.what_ = what;
  out.path_ = std::move(path);
  return out;
}

void CachedPellTokenError::display(Formatter& f) const {
  switch (kind_) {
    case Kind::FailedToFormatDateTime: f.write("failed to format date time"); return;
    case Kind::InvalidField:
      f.write_fmt("invalid value for the `{}` field in the cached PELL token file", field_);
      return;
    case Kind::IoError: f.write_fmt("failed to {} `{}`", what_, path_); return;
    case Kind::JsonError: f.write("invalid JSON in cached PELL token file"); return;
    case Kind::MissingField: f.write_fmt("missing field `{}` in cached PELL token file", field_); return;
    case Kind::NoHomeDirectory: f.write("couldn't resolve a home directory"); return;
    case Kind::Other: f.write(message_.view()); return;
  }
}

void CachedPellTokenError::debug(Formatter& f) const {
  switch (kind_) {
    case Kind::FailedToFormatDateTime: f.debug_tuple("FailedToFormatDateTime").field(source_).finish(); return;
    case Kind::InvalidField:
      f.debug_struct("InvalidField").field("field", field_).field("source", source_).finish();
      return;
    case Kind::IoError:
      f.debug_struct("IoError").field("what", what_).field("path", path_).field("source", source_).finish();
      return;
    case Kind::JsonError: f.debug_tuple("JsonError").field(source_).finish(); return;
    case Kind::MissingField: f.debug_tuple("MissingField").field(field_).finish(); return;
    case Kind::NoHomeDirectory: f.write("NoHomeDirectory"); return;
    case Kind::Other: f.debug_tuple("Other").field(message_.view()).finish(); return;
  }
}

std::string cached_token_path(std::string_view identifier, std::string_view home) {
  std::array<std::uint8_t, 20> digest{};
  crypto::digest::sha::sha1_digest(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(identifier.data()), identifier.size()),
      digest.data());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name;
  name.reserve(digest.size() * 2 + 5);
  for (std::uint8_t b : digest) {
    name += kHex[b >> 4];
    name += kHex[b & 0x0f];
  }
  name += ".json";
  std::filesystem::path path{std::string(home)};
  path /= ".ywk/pell/cache";
  path /= name;
  return path.string();
}

namespace {

enum Key : std::size_t {
  AccessToken,
  ExpiresAt,
  RefreshToken,
  ClientId,
  ClientSecret,
  RegistrationExpiresAt,
  Region,
  StartUrl,
  kKeyCount
};
// The order the writer puts them in.
constexpr std::array<std::string_view, kKeyCount> kKeys = {"accessToken", "expiresAt",    "refreshToken",
                                                           "clientId",    "clientSecret", "registrationExpiresAt",
                                                           "region",      "startUrl"};

std::expected<SystemTime, CachedPellTokenError> read_time(const support::SecretString& text, Key key,
                                                          std::string_view unrepresentable) {
  auto when = DateTime::from_str(text.inner_secret(), TimestampFormat::Rfc3339);
  if (!when) return std::unexpected(CachedPellTokenError::invalid_field(kKeys[key], std::move(when.error())));
  auto time = when->to_system_time();
  if (!time) return std::unexpected(CachedPellTokenError::other(unrepresentable));
  return *time;
}

std::optional<std::string> plain(const std::optional<support::SecretString>& v) {
  if (!v) return std::nullopt;
  return std::string(v->inner_secret());
}

}  // namespace

std::expected<CachedPellToken, CachedPellTokenError> parse_cached_token(std::string_view contents) {
  json::PeekableTokens tokens(contents);
  json::Step first = tokens.next();
  if (!first) return std::unexpected(CachedPellTokenError::json_error(std::move(first.error())));
  if (!*first || (*first)->kind() != json::Token::Kind::StartObject) {
    return std::unexpected(CachedPellTokenError::other("expected a JSON document starting with `{`"));
  }
  // Every value goes through a wiped buffer, the decoded copy's storage
  // included.
  std::array<std::optional<support::SecretString>, kKeyCount> values;
  for (;;) {
    json::Step step = tokens.next();
    if (!step) return std::unexpected(CachedPellTokenError::json_error(std::move(step.error())));
    if (*step && (*step)->kind() == json::Token::Kind::EndObject) break;
    if (!*step || (*step)->kind() != json::Token::Kind::ObjectKey) {
      std::string text = "expected object key, found: ";
      Formatter f(text);
      write_debug(f, *step);
      return std::unexpected(CachedPellTokenError::other(std::move(text)));
    }
    const json::Token key = **step;
    const json::Step& value = tokens.peek();
    if (value && *value) {
      auto name = key.text().to_unescaped();
      if (!name) return std::unexpected(CachedPellTokenError::json_error(std::move(name.error())));
      if ((*value)->kind() == json::Token::Kind::ValueString) {
        for (std::size_t k = 0; k < kKeyCount; ++k) {
          if (!json_credentials::names_match(name->view(), kKeys[k])) continue;
          auto decoded = (*value)->text().to_unescaped();
          if (!decoded) return std::unexpected(CachedPellTokenError::json_error(std::move(decoded.error())));
          values[k] = support::SecretString(std::move(*decoded).into_owned());
          break;
        }
      }
    }
    if (auto skipped = json::token::skip_inner(0, tokens); !skipped) {
      return std::unexpected(CachedPellTokenError::json_error(std::move(skipped.error())));
    }
  }
  json::Step after = tokens.next();
  if (!after || *after)
    return std::unexpected(CachedPellTokenError::other("found more JSON tokens after completing parsing"));

  if (!values[AccessToken]) return std::unexpected(CachedPellTokenError::missing_field(kKeys[AccessToken]));
  if (!values[ExpiresAt]) return std::unexpected(CachedPellTokenError::missing_field(kKeys[ExpiresAt]));
  auto expires_at =
      read_time(*values[ExpiresAt], ExpiresAt, "PELL token expiration time cannot be represented by a SystemTime");
  if (!expires_at) return std::unexpected(std::move(expires_at.error()));
  std::optional<SystemTime> registration_expires_at;
  if (values[RegistrationExpiresAt]) {
    auto when = read_time(*values[RegistrationExpiresAt], RegistrationExpiresAt,
                          "PELL registration expiration time cannot be represented by a SystemTime");
    if (!when) return std::unexpected(std::move(when.error()));
    registration_expires_at = *when;
  }
  return CachedPellToken{std::move(*values[AccessToken]), plain(values[ClientId]),
                         std::move(values[ClientSecret]), *expires_at,
                         std::move(values[RefreshToken]), plain(values[Region]),
                         registration_expires_at,         plain(values[StartUrl])};
}

namespace {

// The JSON value writer's escapes, appended in place: the output was
// reserved for the worst case, so no copy of a secret is left behind in a
// freed block.
void append_string(std::string& out, std::string_view text) {
  out += '"';
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c < 0x20) {
          static constexpr char kHex[] = "0123456789abcdef";
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0x0f];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

std::expected<std::string, CachedPellTokenError> time_text(SystemTime t) {
  auto text = DateTime::from(t).fmt(TimestampFormat::Rfc3339);
  if (!text) return std::unexpected(CachedPellTokenError::failed_to_format_date_time(std::move(text.error())));
  return std::move(*text);
}

}  // namespace

std::expected<support::SecretString, CachedPellTokenError> format_cached_token(const CachedPellToken& token) {
  auto expires_at = time_text(token.expires_at);
  if (!expires_at) return std::unexpected(std::move(expires_at.error()));
  std::optional<std::string> registration_expires_at;
  if (token.registration_expires_at) {
    auto text = time_text(*token.registration_expires_at);
    if (!text) return std::unexpected(std::move(text.error()));
    registration_expires_at = std::move(*text);
  }
  std::array<std::optional<std::string_view>, kKeyCount> values;
  values[AccessToken] = token.access_token.inner_secret();
  values[ExpiresAt] = *expires_at;
  if (token.refresh_token) values[RefreshToken] = token.refresh_token->inner_secret();
  values[ClientId] = token.client_id;
  if (token.client_secret) values[ClientSecret] = token.client_secret->inner_secret();
  values[RegistrationExpiresAt] = registration_expires_at;
  values[Region] = token.region;
  values[StartUrl] = token.start_url;

  std::size_t bound = 2;
  for (std::size_t k = 0; k < kKeyCount; ++k) {
    if (values[k]) bound += kKeys[k].size() + 4 + values[k]->size() * 6 + 2;
  }
  std::string out;
  out.reserve(bound);
  out += '{';
  bool first = true;
  for (std::size_t k = 0; k < kKeyCount; ++k) {
    if (!values[k]) continue;
    if (!first) out += ',';
    first = false;
    append_string(out, kKeys[k]);
    out += ':';
    append_string(out, *values[k]);
  }
  out += '}';
  return support::SecretString(std::move(out));
}

boost::asio::awaitable<std::expected<CachedPellToken, CachedPellTokenError>> load_cached_token(config::Env env,
                                                                                               config::Fs fs,
                                                                                               std::string identifier) {
  const auto home = config::fs_util::home_dir(env, config::os_real());
  if (!home) co_return std::unexpected(CachedPellTokenError::no_home_directory());
  std::string path = cached_token_path(identifier, *home);
  auto contents = fs.read_secret(path);
  if (!contents) co_return std::unexpected(CachedPellTokenError::io_error("read", std::move(path), contents.error()));
  co_return parse_cached_token(contents->inner_secret());
}

boost::asio::awaitable<std::expected<void, CachedPellTokenError>> write_cached_token(config::Env env, config::Fs fs,
                                                                                     std::string identifier,
                                                                                     CachedPellToken token) {
  auto text = format_cached_token(token);
  if (!text) co_return std::unexpected(std::move(text.error()));
  const auto home = config::fs_util::home_dir(env, config::os_real());
  if (!home) co_return std::unexpected(CachedPellTokenError::no_home_directory());
  std::string path = cached_token_path(identifier, *home);
  if (auto written = fs.write_private(path, text->inner_secret()); !written) {
    co_return std::unexpected(CachedPellTokenError::io_error("write", std::move(path), written.error()));
  }
  co_return std::expected<void, CachedPellTokenError>();
}

}  // namespace quillon::sdk::pell::cache
