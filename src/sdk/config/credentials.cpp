#include "sdk/config/credentials.hpp"

#include "crypto/api/wipe.hpp"
#include "sdk/types/date_time.hpp"

#include <algorithm>

namespace quillon::sdk::config {

namespace {

using SecretText = crypto::SecretBytes;

SecretText secret_copy(std::string_view text) {
  // Sized once: a growing vector would free an unwiped block (the
  // allocator wipes what it frees, but one allocation is cheaper anyway).
  SecretText out(text.size());
  std::copy(text.begin(), text.end(), out.begin());
  return out;
}

std::string_view view_of(const SecretText& s) {
  return {reinterpret_cast<const char*>(s.data()), s.size()};
}

}  // namespace

struct Credentials::Inner {
  std::string access_key_id;
  SecretText secret_access_key;
  std::optional<SecretText> session_token;
  std::optional<SystemTime> expires_after;
  std::string provider_name;
  // The access key id is not secret, but it names the secret: wiped too.
  ~Inner() { crypto::wipe(access_key_id.data(), access_key_id.size()); }
};

Credentials::Credentials(std::string_view access_key_id, std::string_view secret_access_key,
                         std::optional<std::string_view> session_token, std::optional<SystemTime> expires_after,
                         std::string_view provider_name) {
  auto inner = std::make_shared<Inner>();
  inner->access_key_id = std::string(access_key_id);
  inner->secret_access_key = secret_copy(secret_access_key);
  if (session_token) inner->session_token = secret_copy(*session_token);
  inner->expires_after = expires_after;
  inner->provider_name = std::string(provider_name);
  inner_ = std::move(inner);
}

std::string_view Credentials::access_key_id() const noexcept {
  return inner_->access_key_id;
}
std::string_view Credentials::secret_access_key() const noexcept {
  return view_of(inner_->secret_access_key);
}
std::optional<std::string_view> Credentials::session_token() const noexcept {
  if (!inner_->session_token) return std::nullopt;
  return view_of(*inner_->session_token);
}
const std::optional<SystemTime>& Credentials::expires_after() const noexcept {
  return inner_->expires_after;
}
std::string_view Credentials::provider_name() const noexcept {
  return inner_->provider_name;
}

bool operator==(const Credentials& a, const Credentials& b) noexcept {
  if (a.inner_ == b.inner_) return true;
  return a.access_key_id() == b.access_key_id() && a.secret_access_key() == b.secret_access_key() &&
         a.session_token() == b.session_token() && a.expires_after() == b.expires_after() &&
         a.provider_name() == b.provider_name();
}

namespace {

// A time point the date writer cannot take, as the clock holds it.
struct RawTimePoint {
  SystemTime time;
  void debug(Formatter& f) const {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
    f.debug_struct("SystemTime").field("nanos_since_epoch", static_cast<std::int64_t>(ns)).finish();
  }
};

}  // namespace

void Credentials::debug(Formatter& f) const {
  auto s = f.debug_struct("Credentials");
  s.field("provider_name", std::string_view(inner_->provider_name));
  s.field("access_key_id", std::string_view(inner_->access_key_id));
  s.field("secret_access_key", std::string_view("** redacted **"));
  if (!inner_->expires_after) {
    s.field("expires_after", std::string_view("never"));
  } else {
    const DateTime when = DateTime::from(*inner_->expires_after);
    std::optional<std::string> text;
    if (when.secs() >= 0) {
      if (auto t = DateTime::from_secs(when.secs()).fmt(TimestampFormat::Rfc3339)) text = std::move(*t);
    }
    if (text) {
      s.field("expires_after", *text);
    } else {
      s.field("expires_after", RawTimePoint{*inner_->expires_after});
    }
  }
  s.finish();
}

future::ProvideCredentials Credentials::provide_credentials() const {
  return future::ProvideCredentials::ready(*this);
}

Identity Credentials::into_identity() const {
  return Identity(*this, inner_->expires_after);
}

std::optional<Credentials> ProvideCredentials::fallback_on_interrupt() const {
  return std::nullopt;
}

BoxError ProviderFailure::text_cause(std::string_view text) {
  return box_error(TextError(std::string(text)));
}

void ProviderFailure::display(Formatter& f) const {
  if (timeout_) {
    f.write_fmt("{}{} seconds", texts_->timed_out_prefix, timeout_->secs());
    return;
  }
  f.write(texts_->messages[ordinal_]);
}

namespace {
struct TimeoutPayload {
  Duration d;
  void debug(Formatter& f) const { f.debug_struct("ProviderTimedOut").field("timeout_duration", d).finish(); }
};
struct SourcePayload {
  std::string_view name;
  const BoxError& source;
  void debug(Formatter& f) const {
    auto d = f.debug_struct(name);
    if (source) {
      d.field("source", source);
    } else {
      struct None {
        void debug(Formatter& g) const { g.write("None"); }
      };
      d.field("source", None{});
    }
    d.finish();
  }
};
}  // namespace

void ProviderFailure::debug(Formatter& f) const {
  const std::string_view name = texts_->names[ordinal_];
  auto t = f.debug_tuple(name);
  if (timeout_) {
    t.field(TimeoutPayload{*timeout_});
  } else {
    t.field(SourcePayload{name, source_});
  }
  t.finish();
}

namespace {
constexpr ProviderFailure::Texts kCredentialsTexts{
    {"CredentialsNotLoaded", "ProviderTimedOut", "InvalidConfiguration", "ProviderError", "Unhandled"},
    {"the credential provider was not enabled", "credentials provider timed out",
     "the credentials provider was not properly configured", "an error occurred while loading credentials",
     "unexpected credentials error"},
    "credentials provider timed out after ",
};
constexpr ProviderFailure::Texts kTokenTexts{
    {"TokenNotLoaded", "ProviderTimedOut", "InvalidConfiguration", "ProviderError", "Unhandled"},
    {"the access token provider was not enabled", "access token provider timed out",
     "the access token provider was not properly configured", "an error occurred while loading an access token",
     "unexpected access token providererror"},
    "access token provider timed out after ",
};
}  // namespace

CredentialsError::CredentialsError(Kind k, BoxError source, std::optional<Duration> timeout)
    : ProviderFailure(kCredentialsTexts, static_cast<int>(k), std::move(source), timeout) {}

const std::vector<std::string>& CredentialsError::searched() const noexcept {
  static const std::vector<std::string> kNone;
  return searched_ ? *searched_ : kNone;
}

CredentialsError CredentialsError::with_searched(std::vector<std::string> names) && {
  searched_ = std::make_shared<const std::vector<std::string>>(std::move(names));
  return std::move(*this);
}

TokenError::TokenError(Kind k, BoxError source, std::optional<Duration> timeout)
    : ProviderFailure(kTokenTexts, static_cast<int>(k), std::move(source), timeout) {}

void SharedCredentialsProvider::debug(Formatter& f) const {
  f.debug_tuple("SharedCredentialsProvider").field(*inner_).field(partition_).finish();
}

void SharedTokenProvider::debug(Formatter& f) const {
  f.debug_tuple("SharedTokenProvider").field(*inner_).field(partition_).finish();
}

namespace {

class CredentialsIdentityResolver final : public ResolveIdentity {
 public:
  explicit CredentialsIdentityResolver(SharedCredentialsProvider handle) : handle_(std::move(handle)) {}
  void debug(Formatter& f) const override { handle_.debug(f); }
  IdentityFuture resolve_identity(const RuntimeComponents&, const ConfigBag&) const override {
    return IdentityFuture::boxed(resolve(handle_));
  }
  std::optional<IdentityCachePartition> cache_partition() const override { return handle_.partition(); }

 private:
  static boost::asio::awaitable<std::expected<Identity, BoxError>> resolve(SharedCredentialsProvider handle) {
    CredentialsResult credentials = co_await future::ProvideCredentials::wait(handle.provide_credentials());
    if (!credentials) co_return std::unexpected(box_error(std::move(credentials.error())));
    co_return credentials->into_identity();
  }
  SharedCredentialsProvider handle_;
};

}  // namespace

SharedIdentityResolver SharedCredentialsProvider::identity_resolver() const {
  return SharedIdentityResolver::make(CredentialsIdentityResolver(*this));
}

namespace {

class EnvReadError final : public Error {
 public:
  void display(Formatter& f) const override { f.write("environment variable was not valid unicode"); }
  void debug(Formatter& f) const override { f.write("NotUnicode"); }
};

bool is_blank(std::string_view v) {
  return v.find_first_not_of(" \t\n\r\v\f") == std::string_view::npos;
}

std::string_view trim(std::string_view v) {
  const auto b = v.find_first_not_of(" \t\n\r\v\f");
  if (b == std::string_view::npos) return {};
  const auto e = v.find_last_not_of(" \t\n\r\v\f");
  return v.substr(b, e - b + 1);
}

// A usable value, or the error that ends the lookup. The value's copy is
// wiped on release: it may be the secret.
std::expected<SecretText, CredentialsError> required(const Env& env, std::string_view name) {
  auto v = env.get(name);
  if (!v) {
    if (v.error() == EnvError::NotUnicode)
      return std::unexpected(CredentialsError::unhandled(box_error(EnvReadError())));
    return std::unexpected(CredentialsError::not_loaded("environment variable not set"));
  }
  SecretText out = secret_copy(*v);
  crypto::wipe(v->data(), v->size());
  if (is_blank(view_of(out))) return std::unexpected(CredentialsError::not_loaded("environment variable not set"));
  return out;
}

}  // namespace

void EnvironmentVariableCredentialsProvider::debug(Formatter& f) const {
  f.debug_struct("EnvironmentVariableCredentialsProvider").field("env", env_).finish();
}

future::ProvideCredentials EnvironmentVariableCredentialsProvider::provide_credentials() const {
  return future::ProvideCredentials::ready(load());
}

CredentialsResult EnvironmentVariableCredentialsProvider::load() const {
  auto access = required(env_, "YWK_ACCESS_KEY_ID");
  if (!access) return std::unexpected(access.error());
  auto secret = required(env_, "YWK_SECRET_ACCESS_KEY");
  if (!secret) {
    secret = required(env_, "SECRET_ACCESS_KEY");
    if (!secret) return std::unexpected(secret.error());
  }
  std::optional<SecretText> token;
  if (auto t = env_.get("YWK_SESSION_TOKEN")) {
    const std::string_view trimmed = trim(*t);
    if (!trimmed.empty()) token = secret_copy(trimmed);
    crypto::wipe(t->data(), t->size());
  }
  std::optional<std::string_view> token_view;
  if (token) token_view = view_of(*token);
  return Credentials(view_of(*access), view_of(*secret), token_view, std::nullopt, "EnvironmentVariable");
}

}  // namespace quillon::sdk::config
