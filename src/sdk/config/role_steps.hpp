#pragma once
// The role steps of a profile credential chain as assume-role providers,
// and the diagnostic forms of provider-side values (what reaches a log:
// session tokens never do).

#include "sdk/config/provider_config.hpp"

#include <optional>
#include <string>
#include <vector>

namespace quillon::sdk::config {

struct RoleArn {
  std::string role_arn;
  std::optional<std::string> external_id;
  std::optional<std::string> session_name;
  void debug(Formatter& f) const;
};

struct AssumeRoleProvider {
  std::string role_arn;
  std::optional<std::string> external_id;
  std::optional<std::string> session_name;
  SharedTimeSource time_source;
  void debug(Formatter& f) const;
};

// One provider per step, in chain order, each announced at debug level.
std::vector<AssumeRoleProvider> role_providers(const std::vector<RoleArn>& steps, const ProviderConfig& context);

// An instance-metadata session token: its value is never shown.
struct MetadataToken {
  std::string value;
  SystemTime expiry;
  void debug(Formatter& f) const;
};

// Why a container endpoint's full URI was refused.
class InvalidFullUriError final : public Error {
 public:
  enum class Kind { InvalidUri, NoDnsResolver, MissingHost, DisallowedIp, DnsLookupFailed };
  explicit InvalidFullUriError(Kind kind) : kind_(kind) {}
  Kind kind() const noexcept { return kind_; }
  void display(Formatter& f) const override;
  void debug(Formatter& f) const override;

 private:
  Kind kind_;
};

// A credential-process command as shown: arguments may hold secrets.
std::string redacted_command(std::string_view command);

}  // namespace quillon::sdk::config
