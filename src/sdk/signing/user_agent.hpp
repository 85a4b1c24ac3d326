#pragma once
// The two user-agent headers of every request: "user-agent" with the short
// form and "x-oxq-user-agent" with the full form (SDK, format version,
// service and API version, OS, language, execution environment, feature
// metrics, connector and application name). The interceptor writes them
// just before signing, so the full form is signed and the short one (an
// excluded header) is not.

#include "sdk/config/env.hpp"
#include "sdk/config/types.hpp"
#include "sdk/runtime/interceptor.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::sdk::signing {

enum class TrackedFeature : std::uint8_t {
  ResourceModel,
  Waiter,
  Paginator,
  RetryModeLegacy,
  RetryModeStandard,
  RetryModeAdaptive,
  VeskTransfer,
  VeskCryptoV1n,
  VeskCryptoV2,
  VeskExpressBucket,
  VeskAccessGrants,
  GzipRequestCompression,
  ProtocolRpcV2Cbor,
  EndpointOverride,
  AccountIdEndpoint,
  AccountIdModePreferred,
  AccountIdModeDisabled,
  AccountIdModeRequired,
  Sigv4aSigning,
  ResolvedAccountId,
  FlexibleChecksumsReqCrc32,
  FlexibleChecksumsReqCrc32c,
  FlexibleChecksumsReqCrc64,
  FlexibleChecksumsReqSha1,
  FlexibleChecksumsReqSha256,
  FlexibleChecksumsReqWhenSupported,
  FlexibleChecksumsReqWhenRequired,
  FlexibleChecksumsResWhenSupported,
  FlexibleChecksumsResWhenRequired,
};
// The compact id of the feature: A, B, ... by table position.
std::string_view metric_id(TrackedFeature feature);
// The n-th id of the 64-character counter (A..Z, a..z, 0..9, +, -, then AA).
std::string metric_id_at(std::size_t n);

// Features the client runtime records (appended items).
struct ForgelSdkFeature {
  using Storer = StoreAppend<ForgelSdkFeature>;
  static constexpr std::string_view type_name = "ForgelSdkFeature";
  TrackedFeature feature;
  void debug(Formatter& f) const { f.write_fmt("{}", static_cast<int>(feature)); }
};
// Features the service layer records.
struct ServiceSdkFeature {
  using Storer = StoreAppend<ServiceSdkFeature>;
  static constexpr std::string_view type_name = "ServiceSdkFeature";
  void debug(Formatter& f) const { f.write("VeskTransfer"); }
};

class InvalidMetadataValue final : public Error {
 public:
  void display(Formatter& f) const override;
  void debug(Formatter& f) const override { f.write("InvalidMetadataValue"); }
};

std::expected<std::string_view, InvalidMetadataValue> validate_metadata(std::string_view value);

struct AdditionalMetadata {
  static std::expected<AdditionalMetadata, InvalidMetadataValue> create(std::string value);
  std::string value;
  std::string to_string() const { return "md/" + value; }
};

struct ApiMetadata {
  using Storer = StoreReplace<ApiMetadata>;
  static constexpr std::string_view type_name = "ApiMetadata";
  std::string service_id;
  std::string version;
  void debug(Formatter& f) const;
};

class YwkUserAgent {
 public:
  using Storer = StoreReplace<YwkUserAgent>;
  static constexpr std::string_view type_name = "YwkUserAgent";

  static YwkUserAgent new_from_environment(const config::Env& env, ApiMetadata api);
  void set_app_name(config::AppName name) { app_name_ = std::move(name); }
  void add_feature(TrackedFeature feature) { metrics_.push_back(feature); }
  void add_additional_metadata(AdditionalMetadata md) { additional_.push_back(std::move(md)); }

  // "x-oxq-user-agent".
  std::string ywk_ua_header() const;
  // "user-agent".
  std::string ua_header() const;
  void debug(Formatter& f) const;

 private:
  ApiMetadata api_;
  std::optional<std::string> exec_env_;
  std::vector<TrackedFeature> metrics_;
  std::optional<config::AppName> app_name_;
  std::vector<AdditionalMetadata> additional_;
};

// "m/" and the comma-joined ids, cut at a comma to at most 1024 bytes.
std::string business_metrics_text(const std::vector<TrackedFeature>& metrics);

class UserAgentInterceptorError final : public Error {
 public:
  enum class Kind { MissingApiMetadata, InvalidHeaderValue, InvalidMetadataValue };
  UserAgentInterceptorError(Kind kind, BoxError source) : kind_(kind), source_(std::move(source)) {}
  Kind kind() const noexcept { return kind_; }
  void display(Formatter& f) const override;
  void debug(Formatter& f) const override;
  const Error* source() const override { return source_.get(); }

 private:
  Kind kind_;
  BoxError source_;
};

class UserAgentInterceptor final : public interceptors::Intercept {
 public:
  // The environment the user agent reads (YWK_EXECUTION_ENV).
  explicit UserAgentInterceptor(config::Env env = config::Env::real()) : env_(std::move(env)) {}
  std::string_view name() const override { return "UserAgentInterceptor"; }
  interceptors::HookResult read_after_serialization(interceptors::ContextRef, interceptors::Rc,
                                                    ConfigBag& cfg) const override;
  interceptors::HookResult modify_before_signing(interceptors::ContextMut ctx, interceptors::Rc rc,
                                                 ConfigBag& cfg) const override;

 private:
  config::Env env_;
};

}  // namespace quillon::sdk::signing
