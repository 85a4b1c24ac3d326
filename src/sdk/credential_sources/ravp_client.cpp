/*
 * Answers each metadata read by running an orchestrated GET that is signed with a session token.
 * Building the client sets up two operations over one common layer: a token PUT without auth, and
 * the read, whose identity resolver takes a token from a cache or runs the PUT to get one. The
 * signer puts that token into the request header, the deserializers check each answer, and
 * `Client::get` turns orchestrator failures into `RavpError`. Resolver and 401 interceptor share
 * one token state holding the cache and a `refused` flag, so a refused token is dropped before the
 * next lookup.
 */
#include "sdk/credential_sources/ravp_client.hpp"

#include "log/log.hpp"
#include "sdk/orchestrator/body_guards.hpp"
#include "sdk/orchestrator/classifiers.hpp"
#include "sdk/orchestrator/identity_cache.hpp"
#include "sdk/orchestrator/operation.hpp"
#include "sdk/signing/user_agent.hpp"
#include "sdk/types/ascii.hpp"
#include "sdk/types/date_time.hpp"
#include "sdk/types/error.hpp"
#include "sdk/types/utf8.hpp"

#include <atomic>
#include <charconv>

namespace quillon::sdk::ravp {

namespace {

constexpr std::string_view kClientTarget = "ywk_config::ravp::client";
constexpr std::string_view kTokenTarget = "ywk_config::ravp::client::token";
constexpr std::string_view kEndpointEnv = "YWK_VANTOR_METADATA_SERVICE_ENDPOINT";
constexpr std::string_view kModeEnv = "YWK_VANTOR_METADATA_SERVICE_ENDPOINT_MODE";
constexpr std::string_view kEndpointKey = "vantor_metadata_service_endpoint";
constexpr std::string_view kModeKey = "vantor_metadata_service_endpoint_mode";
// Safety margin handed to the token cache. With the default lifetime of 21600 seconds, the last
// 120 fall inside the margin, so a read does not set out with a token about to lapse.
constexpr Duration kTokenBuffer = Duration::from_secs(120);

// Spells the enumerators for logs and debug output. This is not the spelling the settings or the
// error text use, which is `IPv4` and `IPv6`.
std::string_view mode_name(EndpointMode mode) {
  return mode == EndpointMode::IpV4 ? "IpV4" : "IpV6";
}

}  // namespace

std::string_view default_endpoint_url(EndpointMode mode) noexcept {
  // The IPv6 literal needs its square brackets, because a URL would otherwise read the colons as
  // the start of a port.
  return mode == EndpointMode::IpV4 ? "http://169.254.80.80" : "http://[fd00:5a5a::80]";
}

void InvalidEndpointMode::display(Formatter& f) const {
  f.write_fmt("`{}` is not a valid endpoint mode. Valid values are [`IPv4`, `IPv6`]", mode_);
}
void InvalidEndpointMode::debug(Formatter& f) const {
  f.debug_struct("InvalidEndpointMode").field("mode", mode_).finish();
}

std::expected<EndpointMode, InvalidEndpointMode> parse_endpoint_mode(std::string_view text) {
  if (equals_ascii_ignore_case(text, "ipv4")) return EndpointMode::IpV4;
  if (equals_ascii_ignore_case(text, "ipv6")) return EndpointMode::IpV6;
  return std::unexpected(InvalidEndpointMode(std::string(text)));
}

void BuildError::display(Formatter& f) const {
  f.write("failed to build RAVP client: ");
  f.write(kind_ == Kind::InvalidEndpointMode ? "invalid endpoint mode" : "invalid URI");
}
void BuildError::debug(Formatter& f) const {
  // Renders the kind as a variant wrapping its cause, giving a shape like `BuildError { kind:
  // InvalidEndpointUri(<source>) }`. A struct local to a member function has that function's
  // access, which is how it reads the private `kind_` and `source_`.
  struct KindForm {
    const BuildError& e;
    void debug(Formatter& f) const {
      f.debug_tuple(e.kind_ == Kind::InvalidEndpointMode ? "InvalidEndpointMode" : "InvalidEndpointUri")
          .field(e.source_)
          .finish();
    }
  };
  f.debug_struct("BuildError").field("kind", KindForm{*this}).finish();
}

namespace {

struct TokenErrorRow {
  std::string_view name;
  std::string_view text;
};
// Indexed by the numeric value of `TokenError::Kind`, so the rows must stay in the enumerators'
// order: `NoTtl` has value 1 and finds the second row. A new kind needs its row at the same
// position, or `display` and `debug` read the wrong row or run past the end.
constexpr TokenErrorRow kTokenErrorRows[] = {
    {"InvalidToken", "invalid token"},
    {"NoTtl", "token response did not contain a TTL header"},
    {"InvalidTtl", "the returned TTL was invalid"},
    {"InvalidParameters", "invalid request parameters. This indicates an SDK bug."},
    {"Forbidden", "request forbidden: RAVP is disabled or the caller has insufficient permissions."},
};

struct RavpErrorRow {
  std::string_view name;
  std::string_view field;
};
// Indexed by `RavpError::Kind` in the same way, so order matters here too. `field` is the label
// under which `debug` shows the payload: the raw response text for `ErrorResponse`, the carried
// error for the other three.
constexpr RavpErrorRow kRavpErrorRows[] = {
    {"FailedToLoadToken", "source"}, {"ErrorResponse", "raw"}, {"IoError", "source"}, {"Unexpected", "source"}};

}  // namespace

void TokenError::display(Formatter& f) const {
  f.write(kTokenErrorRows[static_cast<std::size_t>(kind_)].text);
}
void TokenError::debug(Formatter& f) const {
  struct Name {
    std::string_view n;
    void debug(Formatter& f) const { f.write(n); }
  };
  f.debug_struct("TokenError").field("kind", Name{kTokenErrorRows[static_cast<std::size_t>(kind_)].name}).finish();
}

void RavpError::display(Formatter& f) const {
  switch (kind_) {
    case Kind::FailedToLoadToken: f.write("failed to load RAVP session token"); return;
    case Kind::ErrorResponse: f.write_fmt("error response from RAVP (code: {}). {}", status_, raw_debug_); return;
    case Kind::IoError: f.write("an IO error occurred communicating with RAVP"); return;
    case Kind::Unexpected: f.write("an unexpected error occurred communicating with RAVP"); return;
  }
}

// Writes the kind's name twice, once as the outer tuple and once as the record inside it, for
// example `IoError(IoError { source: ... })`. For `ErrorResponse` the payload is already debug
// text, so the `Raw` wrapper writes it through unchanged.
void RavpError::debug(Formatter& f) const {
  const auto& row = kRavpErrorRows[static_cast<std::size_t>(kind_)];
  struct Record {
    const RavpError& e;
    const RavpErrorRow& row;
    void debug(Formatter& f) const {
      auto s = f.debug_struct(row.name);
      if (e.kind_ == Kind::ErrorResponse) {
        struct Raw {
          std::string_view text;
          void debug(Formatter& f) const { f.write(text); }
        };
        s.field(row.field, Raw{e.raw_debug_});
      } else {
        s.field(row.field, e.source_);
      }
      s.finish();
    }
  };
  f.debug_tuple(row.name).field(Record{*this, row}).finish();
}

namespace {

// ----- endpoint -----

class RavpEndpointResolver final : public ResolveEndpoint {
 public:
  RavpEndpointResolver(std::optional<std::string> explicit_endpoint, config::ProviderConfig config,
                       std::optional<EndpointMode> mode_override)
      : explicit_(std::move(explicit_endpoint)), config_(std::move(config)), mode_override_(mode_override) {}

  void debug(Formatter& f) const override {
    struct Source {
      const RavpEndpointResolver& r;
      void debug(Formatter& f) const {
        if (r.explicit_) {
          f.debug_tuple("Uri").field(*r.explicit_).finish();
        } else {
          f.debug_tuple("Env").field(r.config_).finish();
        }
      }
    };
    struct Mode {
      std::optional<EndpointMode> m;
      void debug(Formatter& f) const {
        if (m) {
          f.debug_tuple("Some").field(mode_name(*m)).finish();
        } else {
          f.write("None");
        }
      }
    };
    f.debug_struct("RavpEndpointResolver")
        .field("endpoint_source", Source{*this})
        .field("mode_override", Mode{mode_override_})
        .finish();
  }

  EndpointFuture resolve_endpoint(const EndpointResolverParams&) const override {
    auto url = find();
    // A bad endpoint setting becomes an already completed future holding the error, so it fails
    // the request at hand and not the building of the client.
    if (!url) return EndpointFuture::ready(std::unexpected(box_error(std::move(url.error()))));
    return EndpointFuture::ready(Endpoint::builder().url(CowStr(std::move(*url))).build());
  }

 private:
  // Parses only to validate: the parsed form is discarded and the original text is returned
  // unchanged for the endpoint builder.
  static std::expected<std::string, BuildError> checked(std::string uri) {
    if (auto parsed = http::Uri::parse(uri); !parsed) {
      return std::unexpected(BuildError(BuildError::Kind::InvalidEndpointUri, box_error(std::move(parsed.error()))));
    }
    return uri;
  }

  // Picks the endpoint by precedence: explicit endpoint, endpoint from the environment, endpoint
  // from the profile, then a default address chosen by mode. The mode has its own order: builder
  // override, environment, profile, IPv4. A full endpoint beats any mode, so an endpoint variable
  // wins even when the override asks for IPv6.
  std::expected<std::string, BuildError> find() const {
    if (explicit_) {
      if (mode_override_) {
        log::warn(kClientTarget,
                  "Endpoint mode override was set in combination with an explicit endpoint. The mode override will be "
                  "ignored. endpoint={:?} mode={}",
                  *explicit_, mode_name(*mode_override_));
      }
      return checked(*explicit_);
    }
    const auto profile = config_.profile();
    auto from_profile = [&](std::string_view key) -> std::optional<std::string> {
      if (!profile) return std::nullopt;
      auto v = profile->get(key);
      return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
    };
    if (auto env = config_.env().get(kEndpointEnv)) return checked(std::move(*env));
    if (auto key = from_profile(kEndpointKey)) return checked(std::move(*key));
    EndpointMode mode = EndpointMode::IpV4;
    std::optional<std::string> setting;
    if (mode_override_) {
      mode = *mode_override_;
    } else if (auto env = config_.env().get(kModeEnv)) {
      setting = std::move(*env);
    } else {
      setting = from_profile(kModeKey);
    }
    // The first mode setting found is final. If the environment says `ipv5` and the profile says
    // `IPv6`, the result is an `InvalidEndpointMode` error, not a fall back to the profile. An
    // override skips this step because it is already an enumerator.
    if (setting) {
      auto parsed = parse_endpoint_mode(*setting);
      if (!parsed) return std::unexpected(BuildError(BuildError::Kind::InvalidEndpointMode, box_error(parsed.error())));
      mode = *parsed;
    }
    return std::string(default_endpoint_url(mode));
  }

  std::optional<std::string> explicit_;
  config::ProviderConfig config_;
  std::optional<EndpointMode> mode_override_;
};

// ----- retries -----

class RavpResponseRetryClassifier final : public ClassifyRetry {
 public:
  // Decides what happens when an attempt ended without any response: true asks for a retry, false
  // leaves the matter to the other classifiers. `build` passes false.
  explicit RavpResponseRetryClassifier(bool retry_connect_timeouts) : retry_connect_timeouts_(retry_connect_timeouts) {}
  void debug(Formatter& f) const override {
    f.debug_struct("RavpResponseRetryClassifier").field("retry_connect_timeouts", retry_connect_timeouts_).finish();
  }
  std::string_view name() const override { return "RavpResponseRetryClassifier"; }
  RetryAction classify_retry(const InterceptorContext& ctx) const override {
    if (const http::Response* response = ctx.response()) {
      const auto status = response->status().as_u16();
      // A 401 is retried although it is a client error, because `RefusedTokenInterceptor` marks
      // the token as refused and the next attempt can then carry a new one. Other 4xx answers get
      // no retry from here, so a 404 for an absent path is not repeated on this classifier's
      // account.
      if (status == 401 || (status >= 500 && status <= 599))
        return RetryAction::retry_indicated({retry::ErrorKind::ServerError, std::nullopt});
      return RetryAction::no_action_indicated();
    }
    return retry_connect_timeouts_ ? RetryAction::retry_indicated({retry::ErrorKind::ServerError, std::nullopt})
                                   : RetryAction::no_action_indicated();
  }

 private:
  bool retry_connect_timeouts_;
};

// ----- session token -----

struct TtlToken {
  // Holds the lifetime as the service reported it, relative and in seconds, since the deserializer
  // has no clock. `TokenResolver::load` turns it into a `Token` with an absolute expiry. Both
  // types redact the value in their debug form.
  http::HeaderValue value;
  std::uint64_t ttl_secs = 0;
  void debug(Formatter& f) const {
    f.debug_struct("TtlToken")
        .field("value", std::string_view("** redacted **"))
        .field("ttl", Duration::from_secs(ttl_secs))
        .finish();
  }
};

struct Token {
  http::HeaderValue value;
  SystemTime expiry;
  void debug(Formatter& f) const {
    f.debug_struct("Token")
        .field("value", std::string_view("** redacted **"))
        .field("expiry", DateTime::from(expiry))
        .finish();
  }
};

struct TokenRequest {
  void debug(Formatter& f) const { f.write("TokenRequest"); }
};

using TokenOperation = orchestrator::Operation<TokenRequest, TtlToken, TokenError>;

// Accepts tab and everything from 0x20 up except DEL, including bytes from 0x80. The parameter
// must be unsigned: as a signed char such a byte would be negative and fail the range test.
bool valid_token_byte(unsigned char c) {
  return c == '\t' || (c >= 0x20 && c != 0x7f);
}

// Only digits after an optional "+", and no overflow.
std::optional<std::uint64_t> parse_ttl(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Requiring the parse to stop exactly at the end rejects trailing text: `+60` gives 60, while
  // `60s`, `-5`, `++5` and a lone `+` all give nothing. A number too large for 64 bits sets `ec`
  // and is rejected as well.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Checks run in a fixed order, so the first problem decides the error: the statuses 400 and 403,
// then the token's bytes, then the lifetime header. A good token without the header is `NoTtl`;
// one with an unreadable header is `InvalidTtl`.
std::expected<TtlToken, OrchestratorError<TokenError>> read_token_response(const http::Response& response) {
  using OE = OrchestratorError<TokenError>;
  const auto status = response.status().as_u16();
  if (status == 400) return std::unexpected(OE::operation(TokenError(TokenError::Kind::InvalidParameters)));
  if (status == 403) return std::unexpected(OE::operation(TokenError(TokenError::Kind::Forbidden)));
  const std::string_view body = response.body().bytes().value_or("");
  // The token is sent back later as a header value, so a byte that cannot stand in a header is
  // refused here. A body of `abc` followed by a newline fails, since 0x0a is below 0x20; nothing
  // is trimmed.
  for (char c : body) {
    if (!valid_token_byte(static_cast<unsigned char>(c))) {
      return std::unexpected(OE::operation(TokenError(TokenError::Kind::InvalidToken)));
    }
  }
  auto value = http::header_value(std::string(body));
  if (!value) return std::unexpected(OE::operation(TokenError(TokenError::Kind::InvalidToken)));
  auto ttl_text = response.headers().get(kTtlHeader);
  if (!ttl_text) return std::unexpected(OE::operation(TokenError(TokenError::Kind::NoTtl)));
  auto ttl = parse_ttl(*ttl_text);
  if (!ttl) return std::unexpected(OE::operation(TokenError(TokenError::Kind::InvalidTtl)));
  return TtlToken{std::move(*value).sensitive(), *ttl};
}

// The token's expiry: a lifetime longer than the clock can count from now
// keeps the token until the clock's end instead of overflowing.
SystemTime ravp_token_expiry(SystemTime now, std::uint64_t ttl_secs) {
  const SystemTime::duration since = now.time_since_epoch();
  // Seconds left until the clock's end. For a time before the epoch, subtracting a negative count
  // from the maximum would itself overflow, so the maximum is used as it is. The cast rounds down:
  // with 100.9 seconds left `room_secs` is 100, so a lifetime of 100 yields the clock's end and
  // one of 99 is added normally.
  const SystemTime::duration room =
      since.count() >= 0 ? SystemTime::duration::max() - since : SystemTime::duration::max();
  const auto room_secs = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(room).count());
  if (ttl_secs >= room_secs) return SystemTime::max();
  // The narrowing cast cannot change the value, because `ttl_secs` is below `room_secs`, which
  // came from a non-negative signed count.
  return now + std::chrono::seconds(static_cast<std::int64_t>(ttl_secs));
}

// Token state with shared ownership: the resolver, the interceptor, the client's `Impl` and
// running lookups each hold a pointer to it. Those pointers are to const, so `refused` has to be
// mutable, and it is atomic because requests may set and read it concurrently.
struct TokenResolverInner {
  explicit TokenResolverInner(TokenOperation op) : refresh(std::move(op)) {}
  orchestrator::ExpiringCache<Token, RavpError> cache{kTokenBuffer};
  TokenOperation refresh;
  // Set when the service refused a token; the next lookup drops it.
  mutable std::atomic<bool> refused{false};
};

class TokenResolver final : public ResolveIdentity {
 public:
  explicit TokenResolver(std::shared_ptr<const TokenResolverInner> inner) : inner_(std::move(inner)) {}
  void debug(Formatter& f) const override {
    f.debug_struct("TokenResolver").field("inner", std::string_view("TokenResolverInner { .. }")).finish();
  }
  IdentityFuture resolve_identity(const RuntimeComponents& components, const ConfigBag&) const override {
    auto time = components.time_source();
    if (!time) internal_fault("time source required for RAVP token caching");
    return IdentityFuture::boxed(resolve(inner_, *time));
  }

 private:
  // Static, with its arguments taken by value, so the coroutine frame owns all it needs and a
  // suspended lookup does not depend on the resolver object still existing.
  static boost::asio::awaitable<std::expected<Identity, BoxError>> resolve(
      std::shared_ptr<const TokenResolverInner> inner, SharedTimeSource time) {
    const SystemTime now = time.now();
    // `exchange` reads and clears the flag in one step, so one stored refusal makes a single
    // lookup do the drop. This must come before the normal cache lookup, which would otherwise
    // hand the refused token out again while its expiry still looks good.
    if (inner->refused.exchange(false)) {
      // A refused token is past its use whatever its expiry says.
      std::optional<Token> dropped = co_await inner->cache.yield_or_clear_if_expired(SystemTime::max());
      (void)dropped;
    }
    std::optional<Token> cached = co_await inner->cache.yield_or_clear_if_expired(now);
    if (cached) {
      log::trace(kTokenTarget, "loaded RAVP token from cache buffer_time={:?} expiration={} now={}",
                 debug_string(kTokenBuffer), DateTime::from(cached->expiry).to_string(),
                 DateTime::from(now).to_string());
      // Copied out first because the next statement moves the token. Reading the expiry inside the
      // same call would lean on the order in which arguments are evaluated.
      const SystemTime expiry = cached->expiry;
      co_return Identity(std::move(*cached), expiry);
    }
    log::debug(kTokenTarget, "RAVP token cache miss");
    // Named, not a temporary of the co_await expression: GCC 12 destroys
    // such temporaries twice.
    auto loader = [inner, time] { return load(inner, time); };
    std::expected<Token, RavpError> loaded = co_await inner->cache.get_or_load(std::move(loader));
    if (!loaded) co_return std::unexpected(box_error(std::move(loaded.error())));
    const SystemTime expiry = loaded->expiry;
    co_return Identity(std::move(*loaded), expiry);
  }

  static boost::asio::awaitable<std::expected<std::pair<Token, SystemTime>, RavpError>> load(
      std::shared_ptr<const TokenResolverInner> inner, SharedTimeSource time) {
    auto answer = co_await inner->refresh.invoke(TokenRequest{});
    // The clock is read after the request has finished, since retries and back-off may have taken
    // many seconds. The lifetime is thus counted from the answer's arrival and not from the start
    // of the lookup.
    const SystemTime now = time.now();
    if (!answer) {
      // Must be read before the error is moved into the box below. It becomes `token_unreachable`,
      // which tells a service that could not be reached from one that answered with a refusal.
      const bool unreachable = answer.error().as_dispatch_failure() != nullptr;
      co_return std::unexpected(RavpError::failed_to_load_token(box_error(std::move(answer.error())), unreachable));
    }
    const SystemTime expiry = ravp_token_expiry(now, answer->ttl_secs);
    co_return std::pair<Token, SystemTime>(Token{std::move(answer->value), expiry}, expiry);
  }

  std::shared_ptr<const TokenResolverInner> inner_;
};

class TokenSigner final : public Sign {
 public:
  void debug(Formatter& f) const override { f.write("TokenSigner"); }
  VoidResult sign_http_request(http::Request& request, const Identity& identity, const Document*,
                               const RuntimeComponents&, const ConfigBag&) const override {
    // `TokenResolver` stores a `Token` in each identity it makes, so a null here means the auth
    // scheme was wired to a different resolver. That is a programming error and not a request
    // failure.
    const Token* token = identity.data<Token>();
    if (token == nullptr) internal_fault("correct type");
    request.headers_mut().insert(kTokenHeader, token->value);
    return {};
  }
};

class TokenAuthScheme final : public AuthScheme {
 public:
  void debug(Formatter& f) const override { f.write("TokenAuthScheme { signer: TokenSigner }"); }
  // The token header's name doubles as the scheme id. The same id is used for the scheme option
  // and the identity resolver registered in `build`; all must agree, or the lookup by id finds no
  // resolver.
  AuthSchemeId scheme_id() const override { return {kTokenHeader}; }
  std::optional<SharedIdentityResolver> identity_resolver(const GetIdentityResolver& rc) const override {
    return rc.identity_resolver({kTokenHeader});
  }
  const Sign& signer() const override { return signer_; }

 private:
  TokenSigner signer_;
};

// A 401 means the service no longer takes the cached token: drop it, so the
// retry asks for a new one instead of sending the refused one again.
class RefusedTokenInterceptor final : public interceptors::Intercept {
 public:
  explicit RefusedTokenInterceptor(std::shared_ptr<const TokenResolverInner> inner) : inner_(std::move(inner)) {}
  std::string_view name() const override { return "RefusedTokenInterceptor"; }
  interceptors::HookResult read_before_deserialization(interceptors::ContextRef ctx, interceptors::Rc,
                                                       ConfigBag&) const override {
    // Only raises the flag. The drop itself waits for the next `resolve`, because clearing the
    // cache is an awaited operation and this hook is a plain function.
    if (ctx.response().status().as_u16() == 401) inner_->refused.store(true);
    return {};
  }

 private:
  std::shared_ptr<const TokenResolverInner> inner_;
};

// ----- reads -----

enum class InnerRavpError { BadStatus, InvalidUtf8 };

// Internal error of the read operation, which `Client::get` translates into `RavpError`. `status`
// and `raw_debug` are filled for `BadStatus`; for `InvalidUtf8` they are 0 and empty.
struct InnerError final : public Error {
  InnerRavpError kind;
  std::uint16_t status = 0;
  std::string raw_debug;
  InnerError(InnerRavpError k, std::uint16_t s, std::string raw) : kind(k), status(s), raw_debug(std::move(raw)) {}
  void display(Formatter& f) const override {
    f.write(kind == InnerRavpError::BadStatus ? "failing status code returned from RAVP"
                                              : "RAVP did not return valid UTF-8");
  }
  void debug(Formatter& f) const override { f.write(kind == InnerRavpError::BadStatus ? "BadStatus" : "InvalidUtf8"); }
};

using ReadOperation = orchestrator::Operation<std::string, SensitiveString, InnerError>;

std::expected<SensitiveString, OrchestratorError<InnerError>> read_response(const http::Response& response) {
  using OE = OrchestratorError<InnerError>;
  if (!response.status().is_success()) {
    // The whole response is rendered to text now, because the error outlives the response. That
    // text ends up in the message of `RavpError::ErrorResponse`.
    return std::unexpected(
        OE::operation(InnerError(InnerRavpError::BadStatus, response.status().as_u16(), debug_string(response))));
  }
  const std::string_view body = response.body().bytes().value_or("");
  if (!is_valid_utf8(body)) return std::unexpected(OE::operation(InnerError(InnerRavpError::InvalidUtf8, 0, {})));
  // Reserving the full size first means the single append fits without regrowing the buffer. The
  // UTF-8 check above has to come earlier, since the result is later exposed as text.
  support::SecretVec bytes = support::SecretVec::with_capacity(body.size());
  bytes.extend_from_slice({reinterpret_cast<const std::uint8_t*>(body.data()), body.size()});
  return SensitiveString{support::SecretString(std::move(bytes))};
}

}  // namespace

struct Client::Impl {
  ReadOperation read;
  std::shared_ptr<const TokenResolverInner> token;
};

// Works on copies and leaves the builder unchanged, so it can be called again; each call makes a
// client with its own token cache.
Client Client::Builder::build() const {
  const config::ProviderConfig config = config_.value_or(config::ProviderConfig());
  // The attempt limit and the operation limit work together: four attempts of 10 seconds each
  // would need 40, so with the defaults the operation's 30 seconds end the request first. Read and
  // token request are separate operations that each get these limits.
  TimeoutConfig timeouts{CanDisable<Duration>::set(connect_timeout_.value_or(Duration::from_secs(1))),
                         CanDisable<Duration>::set(read_timeout_.value_or(Duration::from_secs(1))),
                         CanDisable<Duration>::set(operation_timeout_.value_or(Duration::from_secs(30))),
                         CanDisable<Duration>::set(operation_attempt_timeout_.value_or(Duration::from_secs(10)))};
  RetryConfig retry;
  retry.mode = retry::RetryMode::Standard;
  retry.max_attempts = max_attempts_.value_or(4);
  retry.initial_backoff = Duration::from_secs(1);
  retry.max_backoff = Duration::from_secs(20);

  // What the reads and the token request share: endpoint, retries,
  // time-outs, user agent, clock and HTTP client.
  Layer layer(CowStr("RavpCommonRuntimePlugin"));
  layer.store_put(AuthSchemeOptionResolverParams{TypeErasedBox::make<EmptyValue>({})});
  layer.store_put(EndpointResolverParams{TypeErasedBox::make<EmptyValue>({})});
  layer.store_put(orchestrator::SensitiveOutput{});
  layer.store_put(retry);
  layer.store_put(timeouts);
  layer.store_put(signing::ApiMetadata{"ravp", "1.5.18"});
  RuntimeComponentsBuilder components("RavpCommonRuntimePlugin");
  components =
      std::move(components)
          .with_endpoint_resolver(SharedEndpointResolver::make(RavpEndpointResolver(endpoint_, config, mode_override_)))
          .with_interceptor(signing::UserAgentInterceptor(config.env()))
          .with_retry_classifier(SharedRetryClassifier::make(RavpResponseRetryClassifier(false)))
          .with_retry_strategy(SharedRetryStrategy::make(orchestrator::StandardRetryStrategy()));
  components.set_http_client(config.http_client());
  components.set_time_source(config.time_source());
  components.set_sleep_impl(config.sleep_impl());
  const auto common =
      StaticRuntimePlugin().with_config(FrozenLayer(std::move(layer))).with_runtime_components(std::move(components));

  // A plain number, captured by value in the serializer below, because that lambda outlives this
  // call and the builder.
  const std::uint64_t ttl = token_ttl_.value_or(Duration::from_secs(21600)).secs();
  // Built from the common plugin alone, with `no_auth`. The token plugin must not be added here:
  // fetching a token would then need a token first.
  auto token = std::make_shared<TokenResolverInner>(
      orchestrator::OperationBuilder<TokenRequest, TtlToken, TokenError>()
          .service_name("ravp")
          .operation_name("get-token")
          .runtime_plugin(common)
          .no_auth()
          .interceptor(orchestrator::ConnectionPoisoningInterceptor())
          .serializer([ttl](TokenRequest) -> std::expected<http::Request, BoxError> {
            // The URI holds only a path; the host comes from the endpoint resolver when the
            // request is sent. The parse result is used unchecked because the text is a constant.
            http::Request request(SdkBody::empty(), *http::Uri::parse("/latest/api/token"), http::Method::put());
            request.headers_mut().insert(kTtlHeader, std::to_string(ttl));
            return request;
          })
          .deserializer(read_token_response)
          .build());

  RuntimeComponentsBuilder token_components("TokenRuntimePlugin");
  token_components = std::move(token_components)
                         .with_auth_scheme(SharedAuthScheme::make(TokenAuthScheme()))
                         .with_auth_scheme_option_resolver(SharedAuthSchemeOptionResolver::make(
                             StaticAuthSchemeOptionResolver({AuthSchemeId{kTokenHeader}})))
                         .with_identity_cache(orchestrator::IdentityCache::no_cache())
                         .with_identity_resolver({kTokenHeader}, SharedIdentityResolver::make(TokenResolver(token)))
                         .with_interceptor(RefusedTokenInterceptor(token));

  ReadOperation read = orchestrator::OperationBuilder<std::string, SensitiveString, InnerError>()
                           .service_name("ravp")
                           .operation_name("get")
                           .runtime_plugin(common)
                           .runtime_plugin(StaticRuntimePlugin().with_runtime_components(std::move(token_components)))
                           .interceptor(orchestrator::ConnectionPoisoningInterceptor())
                           .serializer([](std::string path) -> std::expected<http::Request, BoxError> {
                             auto uri = http::Uri::parse(path);
                             if (!uri) return std::unexpected(box_error(std::move(uri.error())));
                             return http::Request(SdkBody::empty(), std::move(*uri));
                           })
                           .deserializer(read_response)
                           .build();
  return Client(std::make_shared<const Impl>(Impl{std::move(read), std::move(token)}));
}

void Client::debug(Formatter& f) const {
  f.debug_struct("Client").field("operation", impl_->read).finish();
}

boost::asio::awaitable<std::expected<SensitiveString, RavpError>> Client::get(std::string path) const {
  // Keeps the operations and token state alive across the suspension, even if the `Client` goes
  // away meanwhile. An Asio awaitable starts only when awaited, so the `Client` itself must still
  // exist until this line has run.
  auto impl = impl_;
  auto result = co_await impl->read.invoke(std::move(path));
  if (result) co_return std::move(*result);
  auto& error = result.error();
  using V = decltype(result)::error_type::Variant;
  switch (error.variant()) {
    case V::ServiceError: {
      // The service did answer, but the answer was unusable. A 404 becomes `ErrorResponse` with
      // status 404, while a successful answer with bad UTF-8 becomes `Unexpected`, as its status
      // says nothing about the failure.
      const InnerError& inner = *error.as_service_error();
      if (inner.kind == InnerRavpError::InvalidUtf8) {
        co_return std::unexpected(RavpError::unexpected(box_error(TextError(CowStr("RAVP returned invalid UTF-8")))));
      }
      co_return std::unexpected(RavpError::error_response(inner.status, inner.raw_debug));
    }
    case V::ConstructionFailure:
    case V::DispatchFailure: {
      BoxError source = std::move(error).into_source();
      // A failed token load reaches the read as the identity resolver's error,
      // with the RAVP error somewhere down its chain.
      if (const RavpError* carried = find_in_chain<RavpError>(source.get())) co_return std::unexpected(*carried);
      co_return std::unexpected(RavpError::unexpected(std::move(source)));
    }
    case V::TimeoutError:
    case V::ResponseError: co_return std::unexpected(RavpError::io_error(box_error(std::move(error))));
  }
  // Reached for a variant the switch does not name, so an unfamiliar failure still comes back as
  // an error.
  co_return std::unexpected(RavpError::unexpected(box_error(std::move(error))));
}

}  // namespace quillon::sdk::ravp
