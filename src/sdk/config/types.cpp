#include "sdk/config/types.hpp"

#include "log/log.hpp"

#include <atomic>

namespace quillon::sdk::config {

namespace {
constexpr std::string_view kAppNameTarget = "ywk_types::app_name";
std::atomic<bool> g_long_app_name_warned{false};
}  // namespace

void InvalidAppName::display(Formatter& f) const {
  f.write(
      "The app name can only have alphanumeric characters, or any of '!' |  '#' |  '$' |  '%' |  '&' |  '\\'' |  "
      "'*' |  '+' |  '-' | '.' |  '^' |  '_' |  '`' |  '|' |  '~'");
}

bool is_token_char(char c) noexcept {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~': return true;
    default: return false;
  }
}

std::expected<AppName, InvalidAppName> AppName::create(CowStr text) {
  const std::string_view v = text.view();
  if (v.empty()) return std::unexpected(InvalidAppName());
  for (char c : v) {
    if (!is_token_char(c)) return std::unexpected(InvalidAppName());
  }
  if (v.size() > 50) {
    bool expected = false;
    if (g_long_app_name_warned.compare_exchange_strong(expected, true)) {
      log::warn(kAppNameTarget,
                "The `app_name` set when configuring the SDK client is recommended to have no more than 50 "
                "characters.");
    }
  }
  return AppName(std::move(text));
}

bool is_valid_host_label_region(std::string_view region) noexcept {
  if (region.empty()) return false;
  for (char c : region) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

void Origin::debug(Formatter& f) const {
  const std::string_view kind = kind_ == OriginKind::Shared ? "Shared" : "Service";
  switch (source_) {
    case Source::Ravp: f.write("Ravp"); return;
    case Source::Unknown: f.write("Unknown"); return;
    case Source::ProfileFile: f.write_fmt("ProfileFile({})", kind); return;
    case Source::EnvironmentVariable: f.write_fmt("EnvironmentVariable({})", kind); return;
    case Source::Programmatic: f.write_fmt("Programmatic({})", kind); return;
  }
}

namespace service_config {

namespace {
std::string_view kind_name(BuildError::Kind k) {
  switch (k) {
    case BuildError::Kind::MissingServiceId: return "MissingServiceId";
    case BuildError::Kind::MissingProfile: return "MissingProfile";
    case BuildError::Kind::MissingEnv: return "MissingEnv";
  }
  return "";
}
}  // namespace

void BuildError::display(Formatter& f) const {
  switch (kind_) {
    case Kind::MissingServiceId: f.write("a service id is required"); return;
    case Kind::MissingProfile: f.write("a profile key is required"); return;
    case Kind::MissingEnv: f.write("an environment variable name is required"); return;
  }
}

void BuildError::debug(Formatter& f) const {
  f.write_fmt("Error {{ kind: {} }}", kind_name(kind_));
}

std::expected<ServiceSettingKey, BuildError> Builder::build() const {
  if (!service_id_) return std::unexpected(BuildError(BuildError::Kind::MissingServiceId));
  if (!profile_key_) return std::unexpected(BuildError(BuildError::Kind::MissingProfile));
  if (!env_) return std::unexpected(BuildError(BuildError::Kind::MissingEnv));
  return ServiceSettingKey{*service_id_, *profile_key_, *env_};
}

}  // namespace service_config

metadata::Builder& apply_request_id(metadata::Builder& builder, const http::Headers& headers) {
  auto id = headers.get("x-oxqn-requestid");
  if (!id) id = headers.get("x-oxq-request-id");
  if (id) builder.custom("ywk_request_id", *id);
  return builder;
}

}  // namespace quillon::sdk::config
