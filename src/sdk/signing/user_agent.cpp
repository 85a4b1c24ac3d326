/*
 * Builds the user-agent values in two steps that share the config bag. read_after_serialization
 * stores a base YwkUserAgent made from the API metadata, the environment and the application name.
 * modify_before_signing needs that base, and adds the recorded features and connector metadata to
 * a copy before writing both headers. Features travel as short ids, which metric_id looks up in a
 * table filled by metric_id_at.
 */
#include "sdk/signing/user_agent.hpp"

#include "sdk/runtime/components.hpp"

#include <array>

namespace quillon::sdk::signing {

namespace {

// The build's own constants for the SDK and language tokens.
constexpr std::string_view kSdkToken = "ywk-sdk-cpp/0.35.0";
constexpr std::string_view kLanguageToken = "lang/cpp/23";
constexpr std::string_view kOsToken = "os/linux";
// Must equal the number of TrackedFeature enumerators: metric_id indexes its table by the
// enumerator's value with no range check, so a new feature needs a higher count here.
constexpr std::size_t kFeatureCount = 29;

}  // namespace

// The first loop finds the length by subtracting the ids of each shorter length; the second writes
// what is left in base 64, last digit first. For n = 63 the id is "-". For n = 128, subtracting 64
// leaves 64 at width 2, which puts 'A' last and 'B' before it: "BA".
std::string metric_id_at(std::size_t n) {
  static constexpr std::string_view kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-";
  // The n-th numeral of a counter whose numerals grow by one digit after
  // all of one length are used: 64 one-digit ids, then 64^2 two-digit ones.
  std::size_t width = 1, span = 64;
  while (n >= span) {
    n -= span;
    ++width;
    span *= 64;
  }
  std::string out(width, 'A');
  for (std::size_t i = width; i-- > 0;) {
    out[i] = kDigits[n % 64];
    n /= 64;
  }
  return out;
}

// The table is built once, on the first call, and lives until the program ends, so the returned
// view stays usable. Ids follow declaration order: VeskTransfer has value 6 and gets "G", so
// reordering the enum would change the ids that are sent.
std::string_view metric_id(TrackedFeature feature) {
  static const std::array<std::string, kFeatureCount> table = [] {
    std::array<std::string, kFeatureCount> t;
    for (std::size_t i = 0; i < kFeatureCount; ++i) t[i] = metric_id_at(i);
    return t;
  }();
  return table[static_cast<std::size_t>(feature)];
}

void InvalidMetadataValue::display(Formatter& f) const {
  f.write(
      "User agent metadata can only have alphanumeric characters, or any of '!' |  '#' |  '$' |  '%' |  '&' |  "
      "'\\'' |  '*' |  '+' |  '-' | '.' |  '^' |  '_' |  '`' |  '|' |  '~'");
}

// Empty text passes, since the loop finds nothing to reject. The returned view points into the
// caller's text.
std::expected<std::string_view, InvalidMetadataValue> validate_metadata(std::string_view value) {
  for (char c : value) {
    if (!config::is_token_char(c)) return std::unexpected(InvalidMetadataValue());
  }
  return value;
}

std::expected<AdditionalMetadata, InvalidMetadataValue> AdditionalMetadata::create(std::string value) {
  if (auto ok = validate_metadata(value); !ok) return std::unexpected(ok.error());
  return AdditionalMetadata{std::move(value)};
}

void ApiMetadata::debug(Formatter& f) const {
  f.debug_struct("ApiMetadata")
      .field("service_id", std::string_view(service_id))
      .field("version", std::string_view(version))
      .finish();
}

YwkUserAgent YwkUserAgent::new_from_environment(const config::Env& env, ApiMetadata api) {
  YwkUserAgent ua;
  ua.api_ = std::move(api);
  if (auto e = env.get("YWK_EXECUTION_ENV")) ua.exec_env_ = std::move(*e);
  return ua;
}

std::string business_metrics_text(const std::vector<TrackedFeature>& metrics) {
  std::string joined;
  for (std::size_t i = 0; i < metrics.size(); ++i) {
    if (i > 0) joined.push_back(',');
    joined.append(metric_id(metrics[i]));
  }
  // The limit covers the joined ids without the "m/" prefix. The search starts at index 1024
  // because a comma there can be dropped to leave exactly 1024 bytes. With one-letter ids, 513 of
  // them take 1025 bytes; the last comma in reach is at index 1023, so 512 whole ids remain.
  if (joined.size() > 1024) {
    const auto comma = joined.rfind(',', 1024);
    joined.resize(comma == std::string::npos ? 1024 : comma);
  }
  return "m/" + joined;
}

std::string YwkUserAgent::ywk_ua_header() const {
  std::string out;
  auto item = [&](std::string_view text) {
    out.append(text);
    out.push_back(' ');
  };
  item(kSdkToken);
  item("ua/2.1");
  item("api/" + api_.service_id + "/" + api_.version);
  item(kOsToken);
  item(kLanguageToken);
  if (exec_env_) item("exec-env/" + *exec_env_);
  if (!metrics_.empty()) item(business_metrics_text(metrics_));
  for (const auto& md : additional_) item(md.to_string());
  if (app_name_) out.append("app/").append(app_name_->as_str());
  // Each item leaves a space behind it, so one is left over when no application name follows.
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string YwkUserAgent::ua_header() const {
  return std::string(kSdkToken) + " " + std::string(kOsToken) + " " + std::string(kLanguageToken);
}

// Metrics appear in their header form, so an empty list shows as "m/"; additional metadata appears
// only as a count.
void YwkUserAgent::debug(Formatter& f) const {
  f.debug_struct("YwkUserAgent")
      .field("sdk_metadata", kSdkToken)
      .field("ua_metadata", std::string_view("2.1"))
      .field("api_metadata", api_)
      .field("os_metadata", kOsToken)
      .field("language_metadata", kLanguageToken)
      .field("exec_env_metadata", exec_env_)
      .field("business_metrics", business_metrics_text(metrics_))
      .field("framework_metadata", std::vector<std::string>{})
      .field("app_name", app_name_)
      .field("build_env_additional_metadata", std::optional<std::string>{})
      .field("additional_metadata", additional_.size())
      .finish();
}

void UserAgentInterceptorError::display(Formatter& f) const {
  switch (kind_) {
    case Kind::MissingApiMetadata:
      f.write(
          "The UserAgentInterceptor requires ApiMetadata to be set before the request is made. This is a bug. "
          "Please file an issue.");
      return;
    case Kind::InvalidHeaderValue:
      f.write("YwkUserAgent generated an invalid HTTP header value. This is a bug. Please file an issue.");
      return;
    case Kind::InvalidMetadataValue:
      f.write("YwkUserAgent generated an invalid metadata value. This is a bug. Please file an issue.");
      return;
  }
}

void UserAgentInterceptorError::debug(Formatter& f) const {
  switch (kind_) {
    case Kind::MissingApiMetadata: f.write("MissingApiMetadata"); return;
    case Kind::InvalidHeaderValue: f.debug_tuple("InvalidHeaderValue").field(source_).finish(); return;
    case Kind::InvalidMetadataValue: f.debug_tuple("InvalidMetadataValue").field(source_).finish(); return;
  }
}

interceptors::HookResult UserAgentInterceptor::read_after_serialization(interceptors::ContextRef, interceptors::Rc,
                                                                        ConfigBag& cfg) const {
  // A user agent already found in the bag is kept as it is, and ApiMetadata is then not required
  // here.
  if (cfg.load<YwkUserAgent>() != nullptr) return {};
  const ApiMetadata* api = cfg.load<ApiMetadata>();
  if (api == nullptr) {
    return std::unexpected(
        box_error(UserAgentInterceptorError(UserAgentInterceptorError::Kind::MissingApiMetadata, nullptr)));
  }
  YwkUserAgent ua = YwkUserAgent::new_from_environment(env_, *api);
  if (const auto* app = cfg.load<config::AppName>()) ua.set_app_name(*app);
  // The pointers from load must not be used past this point, because the store changes the bag
  // they point into.
  cfg.interceptor_state().store_put(std::move(ua));
  return {};
}

interceptors::HookResult UserAgentInterceptor::modify_before_signing(interceptors::ContextMut ctx, interceptors::Rc rc,
                                                                     ConfigBag& cfg) const {
  const YwkUserAgent* stored = cfg.load<YwkUserAgent>();
  if (stored == nullptr) {
    return std::unexpected(
        box_error(UserAgentInterceptorError(UserAgentInterceptorError::Kind::MissingApiMetadata, nullptr)));
  }
  // Works on a copy, so the stored base stays unchanged and a repeated call does not add the
  // features twice.
  YwkUserAgent ua = *stored;
  // Items come newest first: Waiter then Paginator appended to one layer yields "m/C,B".
  auto features = cfg.load<ForgelSdkFeature>();
  while (const ForgelSdkFeature* f = features.next()) ua.add_feature(f->feature);
  // These entries carry no value, so each one counts as VeskTransfer; two entries add "G,G".
  auto service = cfg.load<ServiceSdkFeature>();
  while (service.next() != nullptr) ua.add_feature(TrackedFeature::VeskTransfer);

  if (auto client = rc.http_client()) {
    if (auto md = (*client)->connector_metadata()) {
      auto additional = AdditionalMetadata::create(md->to_string());
      if (!additional) return std::unexpected(box_error(additional.error()));
      ua.add_additional_metadata(std::move(*additional));
    }
  }
  // Both values are converted before either header is added, so a failed conversion leaves the
  // request's headers as they were.
  auto short_form = http::header_value(ua.ua_header());
  if (!short_form) {
    return std::unexpected(box_error(UserAgentInterceptorError(UserAgentInterceptorError::Kind::InvalidHeaderValue,
                                                               box_error(std::move(short_form.error())))));
  }
  auto full_form = http::header_value(ua.ywk_ua_header());
  if (!full_form) {
    return std::unexpected(box_error(UserAgentInterceptorError(UserAgentInterceptorError::Kind::InvalidHeaderValue,
                                                               box_error(std::move(full_form.error())))));
  }
  ctx.request_mut().headers_mut().append("user-agent", std::move(*short_form));
  ctx.request_mut().headers_mut().append("x-oxq-user-agent", std::move(*full_form));
  return {};
}

}  // namespace quillon::sdk::signing
