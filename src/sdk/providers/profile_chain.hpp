#pragma once
// The selected profile of the shared profile files as an abstract chain:
// where the first credentials come from (the base) and the role steps
// applied to them in order. Pure: no files, no network, no state.

#include "sdk/config/credentials.hpp"
#include "sdk/config/profile_parser.hpp"
#include "sdk/config/profile_sections.hpp"
#include "sdk/config/role_steps.hpp"

#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quillon::sdk::providers {

using config::RoleArn;

// A credential-process command line; shown only up to its first blank.
class SensitiveCommand {
 public:
  explicit SensitiveCommand(std::string command) : command_(std::move(command)) {}
  std::string_view unredacted() const noexcept { return command_; }
  std::string to_string() const;
  void display(Formatter& f) const;
  void debug(Formatter& f) const;

 private:
  std::string command_;
};

namespace base {
struct NamedSource {
  std::string name;
};
struct AccessKey {
  config::Credentials credentials;
};
struct WebIdentityTokenRole {
  std::string role_arn;
  std::string web_identity_token_file;
  std::optional<std::string> session_name;
};
struct Pell {
  std::optional<std::string> pell_session_name;
  std::string pell_region;
  std::string pell_start_url;
  std::optional<std::string> pell_account_id;
  std::optional<std::string> pell_role_name;
};
struct CredentialProcess {
  SensitiveCommand command;
};
}  // namespace base

struct BaseProvider {
  std::variant<base::NamedSource, base::AccessKey, base::WebIdentityTokenRole, base::Pell, base::CredentialProcess>
      value;
  void debug(Formatter& f) const;
};

struct ProfileChain {
  BaseProvider base;
  std::vector<RoleArn> chain;  // applied in order to the base's credentials
  void debug(Formatter& f) const;
};

class ProfileFileError final : public Error {
 public:
  enum class Kind {
    InvalidProfile,
    NoProfilesDefined,
    ProfileDidNotContainCredentials,
    CredentialLoop,
    InvalidCredentialSource,
    MissingProfile,
    UnknownProvider,
    MissingPellSession,
    InvalidPellConfig,
    TokenProviderConfig,
  };

  static ProfileFileError invalid_profile(config::EnvConfigFileLoadError load_error);
  static ProfileFileError no_profiles_defined() { return ProfileFileError(Kind::NoProfilesDefined); }
  static ProfileFileError did_not_contain_credentials(std::string profile);
  static ProfileFileError credential_loop(std::vector<std::string> profiles, std::string next);
  static ProfileFileError invalid_credential_source(std::string profile, std::string message);
  static ProfileFileError missing_profile(std::string profile, std::string message);
  static ProfileFileError unknown_provider(std::string name);
  static ProfileFileError missing_pell_session(std::string profile, std::string pell_session);
  static ProfileFileError invalid_pell_config(std::string profile, std::string message);
  static ProfileFileError token_provider_config() { return ProfileFileError(Kind::TokenProviderConfig); }
  // `MissingProfile` saying that `field` was missing from the profile.
  static ProfileFileError missing_field(const config::Profile& profile, std::string_view field);

  Kind kind() const noexcept { return kind_; }
  void display(Formatter& f) const override;
  void debug(Formatter& f) const override;
  const Error* source() const override;

 private:
  explicit ProfileFileError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::string profile_;  // or the provider name, or the session name's profile
  std::string message_;  // or the next profile of a loop, or the session name
  std::vector<std::string> profiles_;
  std::shared_ptr<const config::EnvConfigFileLoadError> load_error_;
};

namespace repr {
std::expected<ProfileChain, ProfileFileError> resolve_chain(const config::EnvConfigSections& profiles);
std::expected<BaseProvider, ProfileFileError> base_provider(const config::EnvConfigSections& profiles,
                                                            const config::Profile& profile);
std::expected<config::Credentials, ProfileFileError> static_creds_from_profile(const config::Profile& profile);
}  // namespace repr

}  // namespace quillon::sdk::providers
