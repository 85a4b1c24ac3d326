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
  std::optional<SystemTime> expiry;
  std::string provider_name;
};

Credentials::Credentials(std::string_view access_key_id, std::string_view secret_access_key,
                         std::optional<std::string_view> session_token, std::optional<SystemTime> expiry,
                         std::string_view provider_name) {
  auto inner = std::make_shared<Inner>();
  inner->access_key_id = std::string(access_key_id);
  inner->secret_access_key = secret_copy(secret_access_key);
  if (session_token) inner->session_token = secret_copy(*session_token);
  inner->expiry = expiry;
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
const std::optional<SystemTime>& Credentials::expiry() const noexcept {
  return inner_->expiry;
}
std::string_view Credentials::provider_name() const noexcept {
  return inner_->provider_name;
}

void Credentials::debug(Formatter& f) const {
  auto s = f.debug_struct("Credentials");
  s.field("provider_name", std::string_view(inner_->provider_name));
  s.field("access_key_id", std::string_view(inner_->access_key_id));
  s.field("secret_access_key", std::string_view("** redacted **"));
  if (inner_->expiry) {
    s.field("expiry", DateTime::from(*inner_->expiry));
  } else {
    s.field("expiry", std::string_view("never"));
  }
  s.finish();
}

namespace {
std::string_view kind_name(CredentialsError::Kind k) {
  switch (k) {
    case CredentialsError::Kind::CredentialsNotLoaded: return "CredentialsNotLoaded";
    case CredentialsError::Kind::ProviderTimedOut: return "ProviderTimedOut";
    case CredentialsError::Kind::InvalidConfiguration: return "InvalidConfiguration";
    case CredentialsError::Kind::ProviderError: return "ProviderError";
    case CredentialsError::Kind::Unhandled: return "Unhandled";
  }
  return "";
}
}  // namespace

void CredentialsError::display(Formatter& f) const {
  switch (kind_) {
    case Kind::CredentialsNotLoaded: f.write("the credential provider was not enabled"); return;
    case Kind::ProviderTimedOut: f.write("credentials provider timed out"); return;
    case Kind::InvalidConfiguration: f.write("the credentials provider was not properly configured"); return;
    case Kind::ProviderError: f.write("an error occurred while loading credentials"); return;
    case Kind::Unhandled: f.write("unexpected credentials error"); return;
  }
}

void CredentialsError::debug(Formatter& f) const {
  auto t = f.debug_tuple(kind_name(kind_));
  if (source_) {
    t.field(source_);
  } else {
    t.field(std::string_view(message_));
  }
  t.finish();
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

CredentialsResult EnvironmentVariableCredentialsProvider::provide_credentials() const {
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
