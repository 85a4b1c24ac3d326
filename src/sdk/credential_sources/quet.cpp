#include "sdk/credential_sources/quet.hpp"

#include "log/log.hpp"
#include "sdk/config/profile_source.hpp"
#include "sdk/orchestrator/defaults.hpp"
#include "sdk/runtime/http_error.hpp"
#include "sdk/runtime/uri.hpp"
#include "sdk/types/utf8.hpp"
#include "support/async/once_cell.hpp"

#include <boost/asio/ip/address.hpp>
#include <fmt/format.h>

#include <variant>

namespace quillon::sdk::quet {

namespace {

namespace ip = boost::asio::ip;

constexpr std::string_view kQuetTarget = "ywk_config::quet";
constexpr std::string_view kRelativeUriEnv = "YWK_CONTAINER_CREDENTIALS_RELATIVE_URI";
constexpr std::string_view kFullUriEnv = "YWK_CONTAINER_CREDENTIALS_FULL_URI";
constexpr std::string_view kTokenFileEnv = "YWK_CONTAINER_AUTHORIZATION_TOKEN_FILE";
constexpr std::string_view kTokenEnv = "YWK_CONTAINER_AUTHORIZATION_TOKEN";

struct FullUriErrorRow {
  std::string_view name;
  std::string_view text;
};
constexpr FullUriErrorRow kFullUriErrorRows[] = {
    {"InvalidUri", "URI was invalid"},
    {"MissingHost", "URI did not specify a host"},
    {"DisallowedIP", "URI did not refer to an allowed IP address"},
    {"DnsLookupFailed", "failed to perform DNS lookup while validating URI"},
};

std::optional<ip::address> parse_address(std::string_view text) {
  boost::system::error_code ec;
  auto address = ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  return address;
}

// Brackets around an IPv6 literal belong to the URI, not to the address.
std::string_view unbracketed(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

std::string as_host(const ip::address& address) {
  // Formatted: GCC 12 reads a literal joined to a string as an overlapping copy (a false -Wrestrict).
  return address.is_v6() ? fmt::format("[{}]", address.to_string()) : address.to_string();
}

// Set, and valid text; anything else counts as unset.
std::optional<std::string> env_value(const config::Env& env, std::string_view name) {
  auto v = env.get(name);
  if (!v) return std::nullopt;
  return std::move(*v);
}

// A token the endpoint may receive as a header value: tabs and visible
// bytes, nothing else. Empty is allowed.
bool valid_token(std::string_view token) {
  for (char c : token) {
    const auto b = static_cast<unsigned char>(c);
    if (!(b == '\t' || (b >= 0x20 && b != 0x7f))) return false;
  }
  return true;
}

// What the provider decided on first use.
struct Configured {
  http_credential_provider::HttpCredentialProvider provider;
};
struct NotConfigured {};
using ProviderState = std::variant<Configured, NotConfigured, QuetConfigurationError>;

}  // namespace

void InvalidFullUriError::display(Formatter& f) const {
  f.write(kFullUriErrorRows[static_cast<std::size_t>(kind_)].text);
}

void InvalidFullUriError::debug(Formatter& f) const {
  struct KindForm {
    std::string_view name;
    const BoxError& source;
    void debug(Formatter& g) const {
      if (source) {
        g.debug_tuple(name).field(source).finish();
      } else {
        g.write(name);
      }
    }
  };
  f.debug_struct("InvalidFullUriError")
      .field("kind", KindForm{kFullUriErrorRows[static_cast<std::size_t>(kind_)].name, source_})
      .finish();
}

void QuetConfigurationError::display(Formatter& f) const {
  switch (kind_) {
    case Kind::InvalidRelativeUri:
      f.write_fmt("invalid relative URI for QUET provider ({}): {}", display_string(*err_), text_);
      return;
    case Kind::InvalidFullUri:
      f.write_fmt("invalid full URI for QUET provider ({}): {}", display_string(*err_), text_);
      return;
    case Kind::InvalidAuthToken:
      f.write_fmt("`** redacted **` could not be used as a header value for the auth token. {}", display_string(*err_));
      return;
    case Kind::NotConfigured: f.write("No environment variables were set to configure QUET provider"); return;
  }
}

void QuetConfigurationError::debug(Formatter& f) const {
  switch (kind_) {
    case Kind::InvalidRelativeUri:
      f.debug_struct("InvalidRelativeUri").field("err", err_).field("uri", text_).finish();
      return;
    case Kind::InvalidFullUri: f.debug_struct("InvalidFullUri").field("err", err_).field("uri", text_).finish(); return;
    case Kind::InvalidAuthToken:
      f.debug_struct("InvalidAuthToken").field("err", err_).field("value", std::string_view("** redacted **")).finish();
      return;
    case Kind::NotConfigured: f.write("NotConfigured"); return;
  }
}

bool is_allowed_container_address(std::string_view text) {
  const auto address = parse_address(text);
  if (!address) return false;
  if (address->is_v4()) {
    const auto v4 = address->to_v4();
    return (v4.to_uint() >> 24) == 127 || v4 == ip::make_address_v4(std::string(kBaseHost)) ||
           v4 == ip::make_address_v4(std::string(kSecondHost));
  }
  const auto v6 = address->to_v6();
  return v6 == ip::address_v6::loopback() || v6 == ip::make_address_v6(std::string(kHostV6));
}

boost::asio::awaitable<std::expected<std::optional<std::string>, InvalidFullUriError>> validate_full_uri(
    std::string uri, SharedDnsResolver resolver) {
  using Out = std::expected<std::optional<std::string>, InvalidFullUriError>;
  auto parsed = http::ParsedUri::parse(uri);
  if (!parsed) co_return Out(std::unexpect, FullUriErrorKind::InvalidUri, box_error(std::move(parsed.error())));
  if (parsed->scheme == "https") co_return Out(std::nullopt);
  const std::string_view host = parsed->host();
  if (host.empty()) co_return Out(std::unexpect, FullUriErrorKind::MissingHost);
  if (const auto literal = parse_address(unbracketed(host))) {
    if (!is_allowed_container_address(literal->to_string()))
      co_return Out(std::unexpect, FullUriErrorKind::DisallowedIP);
    co_return Out(as_host(*literal));
  }
  auto pending = resolver->resolve_dns(host);
  auto waiting = DnsFuture::wait(std::move(pending));
  auto addresses = co_await std::move(waiting);
  if (!addresses) {
    co_return Out(std::unexpect, FullUriErrorKind::DnsLookupFailed, box_error(std::move(addresses.error())));
  }
  // Every address must pass; the first is the one connected to.
  std::optional<std::string> pinned;
  for (const std::string& a : *addresses) {
    const auto address = parse_address(a);
    if (!address || !is_allowed_container_address(a)) {
      log::warn(kQuetTarget,
                "HTTP credential provider cannot be used: Address does not resolve to an allowed IP. addr={}", a);
      co_return Out(std::unexpect, FullUriErrorKind::DisallowedIP);
    }
    if (!pinned) pinned = as_host(*address);
  }
  // No address was checked, so none may be connected to.
  if (!pinned) {
    co_return Out(std::unexpect, FullUriErrorKind::DnsLookupFailed,
                  box_error(TextError(CowStr("the host name resolved to no address"))));
  }
  co_return Out(std::move(pinned));
}

std::expected<http::ParsedUri, QuetConfigurationError> build_full_uri(const std::string& relative) {
  auto parsed = http::ParsedUri::parse(relative);
  if (!parsed) {
    log::warn(kQuetTarget, "invalid URI loaded from environment uri={}",
              DisplayErrorContext(parsed.error()).to_string());
    return std::unexpected(
        QuetConfigurationError::invalid_relative_uri(box_error(std::move(parsed.error())), relative));
  }
  std::string_view rest = parsed->path_and_query;
  if (rest.starts_with('/')) rest.remove_prefix(1);
  auto full = http::ParsedUri::from_parts("http", std::string(kBaseHost), fmt::format("/{}", rest));  // see as_host
  if (!full)
    return std::unexpected(QuetConfigurationError::invalid_relative_uri(box_error(std::move(full.error())), relative));
  return std::move(*full);
}

namespace {

boost::asio::awaitable<std::expected<http::ParsedUri, QuetConfigurationError>> endpoint_uri(
    config::Env env, SharedDnsResolver resolver) {
  using Out = std::expected<http::ParsedUri, QuetConfigurationError>;
  if (auto relative = env_value(env, kRelativeUriEnv)) co_return build_full_uri(*relative);
  auto full = env_value(env, kFullUriEnv);
  if (!full) co_return std::unexpected(QuetConfigurationError::not_configured());
  auto validating = validate_full_uri(*full, resolver);
  auto checked = co_await std::move(validating);
  if (!checked) co_return std::unexpected(QuetConfigurationError::invalid_full_uri(std::move(checked.error()), *full));
  auto parsed = http::ParsedUri::parse(*full);
  // A bare "host:port" passes the address check but names no endpoint.
  if (!parsed || parsed->scheme.empty()) {
    co_return std::unexpected(QuetConfigurationError::invalid_full_uri(
        InvalidFullUriError(FullUriErrorKind::InvalidUri,
                            box_error(http::HttpError(http::HttpError::Kind::MissingScheme))),
        *full));
  }
  if (*checked) {
    std::string authority = **checked;
    if (auto port = parsed->port()) authority += ":" + std::to_string(*port);
    auto pinned = http::ParsedUri::from_parts(parsed->scheme, std::move(authority), parsed->path_and_query);
    if (!pinned) {
      co_return std::unexpected(QuetConfigurationError::invalid_full_uri(
          InvalidFullUriError(FullUriErrorKind::InvalidUri, box_error(std::move(pinned.error()))), *full));
    }
    co_return Out(std::move(*pinned));
  }
  co_return Out(std::move(*parsed));
}

}  // namespace

struct QuetCredentialsProvider::State {
  config::Env env;
  config::Fs fs;
  Builder builder;
  support::OnceCell<std::shared_ptr<const ProviderState>> inner;
};

namespace {

struct Never {};

boost::asio::awaitable<std::expected<std::shared_ptr<const ProviderState>, Never>> make_provider(
    config::ProviderConfig config, SharedDnsResolver resolver) {
  auto finding = endpoint_uri(config.env(), resolver);
  auto uri = co_await std::move(finding);
  if (!uri) {
    if (uri.error().kind() == QuetConfigurationError::Kind::NotConfigured) {
      co_return std::make_shared<const ProviderState>(NotConfigured{});
    }
    co_return std::make_shared<const ProviderState>(std::move(uri.error()));
  }
  std::string path = uri->path_and_query.empty() ? "/" : uri->path_and_query;
  std::string endpoint = uri->scheme + "://" + uri->authority + "/";
  auto provider = http_credential_provider::Builder().configure(config).build("QuetContainer", std::move(endpoint),
                                                                              std::move(path));
  co_return std::make_shared<const ProviderState>(Configured{std::move(provider)});
}

// The authorization header's value from the file or the variable; none
// when neither is set.
std::expected<std::optional<http::HeaderValue>, config::CredentialsError> authorization(const config::Env& env,
                                                                                        const config::Fs& fs) {
  std::optional<support::SecretString> token;
  if (auto file = env_value(env, kTokenFileEnv)) {
    auto read = fs.read_secret(*file);
    if (!read) {
      return std::unexpected(config::CredentialsError::provider_error(box_error(config::IoError(read.error()))));
    }
    token = std::move(*read);
  } else if (auto value = env_value(env, kTokenEnv)) {
    token = support::SecretString(std::move(*value));
  }
  if (!token) return std::optional<http::HeaderValue>();
  // A header value must be UTF-8 as well; the header code's own refusal
  // would carry the token's text in its message.
  if (!valid_token(token->inner_secret()) || !is_valid_utf8(token->inner_secret())) {
    log::warn(kQuetTarget, "invalid auth token token=** redacted **");
    return std::unexpected(
        config::CredentialsError::invalid_configuration(display_string(QuetConfigurationError::invalid_auth_token(
            box_error(http::HttpError(http::HttpError::Kind::InvalidHeaderValue))))));
  }
  auto value = http::header_value(std::string(token->inner_secret()));
  if (!value) {
    return std::unexpected(config::CredentialsError::invalid_configuration(
        display_string(QuetConfigurationError::invalid_auth_token(box_error(std::move(value.error()))))));
  }
  return std::optional<http::HeaderValue>(std::move(*value).sensitive());
}

boost::asio::awaitable<config::CredentialsResult> load(std::shared_ptr<QuetCredentialsProvider::State> state) {
  auto auth = authorization(state->env, state->fs);
  if (!auth) co_return std::unexpected(std::move(auth.error()));
  const config::ProviderConfig config = state->builder.config().value_or(config::ProviderConfig());
  const SharedDnsResolver resolver =
      state->builder.resolver().value_or(SharedDnsResolver::make(orchestrator::SystemDnsResolver()));
  auto init = [config, resolver]() { return make_provider(config, resolver); };
  auto pending = state->inner.get_or_try_init(std::move(init));
  auto made = co_await std::move(pending);
  const std::shared_ptr<const ProviderState> provider = *made;
  if (std::holds_alternative<NotConfigured>(*provider)) {
    co_return std::unexpected(config::CredentialsError::not_loaded("QUET provider not configured"));
  }
  if (const auto* bad = std::get_if<QuetConfigurationError>(&*provider)) {
    co_return std::unexpected(config::CredentialsError::invalid_configuration(display_string(*bad)));
  }
  const auto& configured = std::get<Configured>(*provider);
  auto fetching = configured.provider.credentials(std::move(*auth));
  config::CredentialsResult result = co_await std::move(fetching);
  co_return result;
}

}  // namespace

boost::asio::awaitable<config::CredentialsResult> QuetCredentialsProvider::credentials() const {
  return load(state_);
}

config::future::ProvideCredentials QuetCredentialsProvider::provide_credentials() const {
  return config::future::ProvideCredentials::boxed(load(state_));
}

void Builder::debug(Formatter& f) const {
  f.debug_struct("Builder").field("provider_config", config_).finish();
}

void QuetCredentialsProvider::debug(Formatter& f) const {
  struct Inner {
    const support::OnceCell<std::shared_ptr<const ProviderState>>& cell;
    void debug(Formatter& g) const {
      auto built = cell.get();
      if (!built) {
        g.write("OnceCell { value: None }");
        return;
      }
      std::visit(
          [&](const auto& s) {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, Configured>) {
              g.debug_tuple("Configured").field(s.provider).finish();
            } else if constexpr (std::is_same_v<S, NotConfigured>) {
              g.write("NotConfigured");
            } else {
              g.debug_tuple("InvalidConfiguration").field(s).finish();
            }
          },
          **built);
    }
  };
  f.debug_struct("QuetCredentialsProvider")
      .field("inner", Inner{state_->inner})
      .field("env", state_->env)
      .field("fs", state_->fs)
      .field("builder", state_->builder)
      .finish();
}

QuetCredentialsProvider Builder::build() const {
  const config::ProviderConfig config = config_.value_or(config::ProviderConfig());
  return QuetCredentialsProvider(std::make_shared<QuetCredentialsProvider::State>(
      QuetCredentialsProvider::State{config.env(), config.fs(), *this, {}}));
}

}  // namespace quillon::sdk::quet
