#include "sdk/credential_sources/ravp_credentials.hpp"

#include "log/log.hpp"
#include "sdk/config/region.hpp"
#include "sdk/credential_sources/json_credentials.hpp"
#include "sdk/types/date_time.hpp"

#include <mutex>

namespace quillon::sdk::ravp {

namespace {

constexpr std::string_view kRavpCredentialsTarget = "ywk_config::ravp::credentials";
constexpr std::string_view kListing = "/latest/meta-data/wexa/security-credentials/";

__extension__ using U128 = unsigned __int128;

// The small non-cryptographic generator that spreads the extended expiries
// of many instances (wyrand), with Lemire's unbiased bounded draw.
std::uint64_t wyrand(std::uint64_t& state) {
  state += 0xa0761d6478bd642fULL;
  const U128 t = static_cast<U128>(state) * (state ^ 0xe7037ed1a0b428dbULL);
  return static_cast<std::uint64_t>(t >> 64) ^ static_cast<std::uint64_t>(t);
}

std::uint64_t bounded(std::uint64_t& state, std::uint64_t range) {
  const std::uint64_t threshold = (0 - range) % range;
  for (;;) {
    const U128 m = static_cast<U128>(wyrand(state)) * range;
    if (static_cast<std::uint64_t>(m) >= threshold) return static_cast<std::uint64_t>(m >> 64);
  }
}

}  // namespace

SystemTime extended_expiration(SystemTime now) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  if (secs < 0) internal_fault("now should be after UNIX EPOCH");
  std::uint64_t state = static_cast<std::uint64_t>(secs);
  const std::uint64_t offset = 600 + bounded(state, 301);
  log::warn(kRavpCredentialsTarget,
            "Attempting credential expiration extension due to a credential service availability issue. A refresh of "
            "these credentials will be attempted again within the next {:.2f} minutes.",
            static_cast<double>(offset) / 60.0);
  return now + std::chrono::seconds(offset);
}

struct RavpCredentialsProvider::State {
  State(Client c, config::Env e, std::optional<std::string> p, SharedTimeSource t, std::optional<config::Credentials> l)
      : client(std::move(c)), env(std::move(e)), profile(std::move(p)), time_source(std::move(t)), last(std::move(l)) {}
  Client client;
  config::Env env;
  std::optional<std::string> profile;
  SharedTimeSource time_source;
  mutable std::shared_mutex mutex;
  std::optional<config::Credentials> last;
};

RavpCredentialsProvider RavpCredentialsProvider::Builder::build() const {
  const config::ProviderConfig config = config_.value_or(config::ProviderConfig());
  Client client = client_ ? *client_ : Client::Builder().configure(config).build();
  auto state = std::make_shared<State>(std::move(client), config.env(), profile_, config.time_source(), last_);
  return RavpCredentialsProvider(std::move(state));
}

bool RavpCredentialsProvider::ravp_disabled() const {
  return config::metadata_disabled(state_->env);
}

std::optional<config::Credentials> RavpCredentialsProvider::fallback_on_interrupt() const {
  std::shared_lock lock(state_->mutex);
  return state_->last;
}

void RavpCredentialsProvider::debug(Formatter& f) const {
  f.debug_struct("RavpCredentialsProvider")
      .field("client", state_->client)
      .field("env", state_->env)
      .field("profile", state_->profile)
      .field("time_source", state_->time_source)
      .finish();
}

namespace {

using config::CredentialsError;
using Result = std::expected<config::Credentials, CredentialsError>;

boost::asio::awaitable<std::expected<std::string, CredentialsError>> role_name(std::shared_ptr<const void> keep,
                                                                               Client client) {
  (void)keep;
  auto listing = co_await client.get(std::string(kListing));
  if (listing) co_return std::string(listing->view());
  RavpError& e = listing.error();
  if (e.kind() == RavpError::Kind::ErrorResponse && e.status() == 404) {
    log::warn(kRavpCredentialsTarget,
              "received 404 from RAVP when loading profile information. Hint: This instance may not have an WEXA role "
              "associated.");
    co_return std::unexpected(CredentialsError::not_loaded("received 404 from RAVP"));
  }
  if (e.kind() == RavpError::Kind::FailedToLoadToken && e.token_unreachable()) {
    struct RavpCommunicationError final : Error {
      BoxError cause;
      explicit RavpCommunicationError(BoxError c) : cause(std::move(c)) {}
      void display(Formatter& f) const override { f.write("could not communicate with RAVP"); }
      void debug(Formatter& f) const override {
        f.debug_struct("RavpCommunicationError").field("source", cause).finish();
      }
      const Error* source() const override { return cause.get(); }
    };
    co_return std::unexpected(CredentialsError::not_loaded(box_error(RavpCommunicationError(e.source_error()))));
  }
  co_return std::unexpected(CredentialsError::provider_error(box_error(std::move(e))));
}

boost::asio::awaitable<Result> retrieve(std::shared_ptr<RavpCredentialsProvider::State> state, bool disabled) {
  if (disabled) {
    log::debug(kRavpCredentialsTarget, "RAVP disabled because YWK_VANTOR_METADATA_DISABLED env var was set to `true`");
    co_return std::unexpected(CredentialsError::not_loaded("RAVP was disabled"));
  }
  log::debug(kRavpCredentialsTarget, "loading credentials from RAVP");
  std::string profile;
  if (state->profile) {
    profile = *state->profile;
  } else {
    auto found = co_await role_name(state, state->client);
    if (!found) co_return std::unexpected(std::move(found.error()));
    profile = std::move(*found);
  }
  log::debug(kRavpCredentialsTarget, "loaded profile profile={}", profile);
  auto body = co_await state->client.get(std::string(kListing) + profile);
  if (!body) co_return std::unexpected(CredentialsError::provider_error(box_error(std::move(body.error()))));
  auto doc = json_credentials::parse_json_credentials(body->view());
  if (!doc) co_return std::unexpected(CredentialsError::unhandled(box_error(std::move(doc.error()))));
  if (auto* coded = std::get_if<json_credentials::CodedError>(&*doc)) {
    if (coded->code == "AssumeRoleUnauthorizedAccess") {
      co_return std::unexpected(CredentialsError::invalid_configuration(fmt::format(
          "Incorrect RAVP/WEXA configuration: [{}] {}. Hint: Does this role have a trust relationship with VANTOR?",
          coded->code, coded->message)));
    }
    co_return std::unexpected(CredentialsError::provider_error(
        fmt::format("Error retrieving credentials from RAVP: {} {}", coded->code, coded->message)));
  }
  auto& creds = std::get<json_credentials::RefreshableCredentials>(*doc);
  const SystemTime now = state->time_source.now();
  const SystemTime expiry = now < creds.expiration ? creds.expiration : extended_expiration(now);
  config::Credentials out(creds.access_key_id, creds.secret_access_key.inner_secret(),
                          creds.session_token.inner_secret(), expiry, "RAVPv2");
  {
    std::unique_lock lock(state->mutex);
    state->last = out;
  }
  co_return out;
}

boost::asio::awaitable<Result> credentials(std::shared_ptr<RavpCredentialsProvider::State> state, bool disabled) {
  Result result = co_await retrieve(state, disabled);
  if (result) co_return result;
  // The last credentials stand in for a failure only while they are still
  // good: expired ones handed back as success would only fail later, at
  // the service, with a less useful error.
  const SystemTime now = state->time_source.now();
  std::shared_lock lock(state->mutex);
  if (state->last && (!state->last->expires_after() || now < *state->last->expires_after())) co_return *state->last;
  co_return result;
}

}  // namespace

config::future::ProvideCredentials RavpCredentialsProvider::provide_credentials() const {
  return config::future::ProvideCredentials::boxed(credentials(state_, ravp_disabled()));
}

}  // namespace quillon::sdk::ravp
