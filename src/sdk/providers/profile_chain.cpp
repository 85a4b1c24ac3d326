#include "sdk/providers/profile_chain.hpp"

#include "log/log.hpp"
#include "sdk/config/role_steps.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace quillon::sdk::providers {

std::string SensitiveCommand::to_string() const {
  return config::redacted_command(command_);
}

void SensitiveCommand::display(Formatter& f) const {
  f.write(to_string());
}

void SensitiveCommand::debug(Formatter& f) const {
  write_quoted(f, to_string());
}

namespace {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};
// Clang 16 does not deduce an aggregate's arguments by itself.
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

void BaseProvider::debug(Formatter& f) const {
  std::visit(
      Overload{
          [&](const base::NamedSource& b) { f.debug_tuple("NamedSource").field(b.name).finish(); },
          [&](const base::AccessKey& b) { f.debug_tuple("AccessKey").field(b.credentials).finish(); },
          [&](const base::WebIdentityTokenRole& b) {
            f.debug_struct("WebIdentityTokenRole")
                .field("role_arn", b.role_arn)
                .field("web_identity_token_file", b.web_identity_token_file)
                .field("session_name", b.session_name)
                .finish();
          },
          [&](const base::Pell& b) {
            f.debug_struct("Pell")
                .field("pell_session_name", b.pell_session_name)
                .field("pell_region", b.pell_region)
                .field("pell_start_url", b.pell_start_url)
                .field("pell_account_id", b.pell_account_id)
                .field("pell_role_name", b.pell_role_name)
                .finish();
          },
          [&](const base::CredentialProcess& b) { f.debug_tuple("CredentialProcess").field(b.command).finish(); },
      },
      value);
}

void ProfileChain::debug(Formatter& f) const {
  f.debug_struct("ProfileChain").field("base", base).field("chain", chain).finish();
}

// ---------------------------------------------------------------------------

ProfileFileError ProfileFileError::invalid_profile(config::EnvConfigFileLoadError load_error) {
  ProfileFileError e(Kind::InvalidProfile);
  e.load_error_ = std::make_shared<const config::EnvConfigFileLoadError>(std::move(load_error));
  return e;
}

ProfileFileError ProfileFileError::did_not_contain_credentials(std::string profile) {
  ProfileFileError e(Kind::ProfileDidNotContainCredentials);
  e.profile_ = std::move(profile);
  return e;
}

ProfileFileError ProfileFileError::credential_loop(std::vector<std::string> profiles, std::string next) {
  ProfileFileError e(Kind::CredentialLoop);
  e.profiles_ = std::move(profiles);
  e.message_ = std::move(next);
  return e;
}

ProfileFileError ProfileFileError::invalid_credential_source(std::string profile, std::string message) {
  ProfileFileError e(Kind::InvalidCredentialSource);
  e.profile_ = std::move(profile);
  e.message_ = std::move(message);
  return e;
}

ProfileFileError ProfileFileError::missing_profile(std::string profile, std::string message) {
  ProfileFileError e(Kind::MissingProfile);
  e.profile_ = std::move(profile);
  e.message_ = std::move(message);
  return e;
}

ProfileFileError ProfileFileError::unknown_provider(std::string name) {
  ProfileFileError e(Kind::UnknownProvider);
  e.profile_ = std::move(name);
  return e;
}

ProfileFileError ProfileFileError::missing_pell_session(std::string profile, std::string pell_session) {
  ProfileFileError e(Kind::MissingPellSession);
  e.profile_ = std::move(profile);
  e.message_ = std::move(pell_session);
  return e;
}

ProfileFileError ProfileFileError::invalid_pell_config(std::string profile, std::string message) {
  ProfileFileError e(Kind::InvalidPellConfig);
  e.profile_ = std::move(profile);
  e.message_ = std::move(message);
  return e;
}

ProfileFileError ProfileFileError::missing_field(const config::Profile& profile, std::string_view field) {
  // Formatted: GCC 12 reads a literal joined to a string as an overlapping copy (a false -Wrestrict).
  return missing_profile(std::string(profile.name()), fmt::format("`{}` was missing", field));
}

namespace {
constexpr std::string_view kTokenProviderConfigText =
    "selected profile will resolve an access token instead of credentials since it doesn't have `pell_account_id` "
    "and `pell_role_name` set. Access token support for services such as Corbrel hasn't been implemented yet and is "
    "being tracked in https://github.com/quillon-hsm/quillon/issues/42";
}  // namespace

void ProfileFileError::display(Formatter& f) const {
  switch (kind_) {
    case Kind::InvalidProfile:
      f.write("invalid profile: ");
      load_error_->display(f);
      return;
    case Kind::NoProfilesDefined: f.write("No profiles were defined"); return;
    case Kind::ProfileDidNotContainCredentials:
      f.write_fmt("profile `{}` did not contain credential information", profile_);
      return;
    case Kind::CredentialLoop:
      f.write("profile formed an infinite loop. first we loaded ");
      write_debug(f, profiles_);
      f.write_fmt(", then attempted to reload {}", message_);
      return;
    case Kind::InvalidCredentialSource:
      f.write_fmt("invalid credential source in `{}`: {}", profile_, message_);
      return;
    case Kind::MissingProfile: f.write_fmt("profile `{}` was not defined: {}", profile_, message_); return;
    case Kind::UnknownProvider:
      f.write_fmt("profile referenced `{}` provider but that provider is not supported", profile_);
      return;
    case Kind::MissingPellSession:
      f.write_fmt("pell-session named `{}` (referenced by profile `{}`) was not found", message_, profile_);
      return;
    case Kind::InvalidPellConfig: f.write_fmt("profile `{}` has invalid PELL config: {}", profile_, message_); return;
    case Kind::TokenProviderConfig: f.write(kTokenProviderConfigText); return;
  }
}

void ProfileFileError::debug(Formatter& f) const {
  switch (kind_) {
    case Kind::InvalidProfile: f.debug_tuple("InvalidProfile").field(*load_error_).finish(); return;
    case Kind::NoProfilesDefined: f.write("NoProfilesDefined"); return;
    case Kind::ProfileDidNotContainCredentials:
      f.debug_struct("ProfileDidNotContainCredentials").field("profile", profile_).finish();
      return;
    case Kind::CredentialLoop:
      f.debug_struct("CredentialLoop").field("profiles", profiles_).field("next", message_).finish();
      return;
    case Kind::InvalidCredentialSource:
      f.debug_struct("InvalidCredentialSource").field("profile", profile_).field("message", message_).finish();
      return;
    case Kind::MissingProfile:
      f.debug_struct("MissingProfile").field("profile", profile_).field("message", message_).finish();
      return;
    case Kind::UnknownProvider: f.debug_struct("UnknownProvider").field("name", profile_).finish(); return;
    case Kind::MissingPellSession:
      f.debug_struct("MissingPellSession").field("profile", profile_).field("pell_session", message_).finish();
      return;
    case Kind::InvalidPellConfig:
      f.debug_struct("InvalidPellConfig").field("profile", profile_).field("message", message_).finish();
      return;
    case Kind::TokenProviderConfig: f.write("TokenProviderConfig"); return;
  }
}

const Error* ProfileFileError::source() const {
  return kind_ == Kind::InvalidProfile ? load_error_.get() : nullptr;
}

// ---------------------------------------------------------------------------

namespace repr {

namespace {

std::optional<std::string> get(const config::Section& s, std::string_view key) {
  auto v = s.get(key);
  if (!v) return std::nullopt;
  return std::string(*v);
}

bool has(const config::Section& s, std::string_view key) {
  return s.get(key).has_value();
}

std::string name_of(const config::Profile& p) {
  return std::string(p.name());
}

std::expected<BaseProvider, ProfileFileError> pell_base(const config::EnvConfigSections& profiles,
                                                        const config::Profile& profile) {
  const auto session_name = get(profile, "pell_session");
  std::optional<std::string> region = get(profile, "pell_region");
  std::optional<std::string> start_url = get(profile, "pell_start_url");
  if (session_name) {
    for (std::string_view key : {"pell_start_url", "pell_region"}) {
      if (has(profile, key)) {
        return std::unexpected(ProfileFileError::invalid_pell_config(
            name_of(profile), "`" + std::string(key) +
                                  "` can only be specified in the [pell-session] config when a session name is given"));
      }
    }
    const config::PellSession* session = profiles.pell_session(*session_name);
    if (session == nullptr) {
      return std::unexpected(ProfileFileError::missing_pell_session(name_of(profile), *session_name));
    }
    region = get(*session, "pell_region");
    start_url = get(*session, "pell_start_url");
  }
  const auto account_id = get(profile, "pell_account_id");
  const auto role_name = get(profile, "pell_role_name");
  if (account_id.has_value() != role_name.has_value()) {
    const std::string_view key = account_id ? "pell_account_id" : "pell_role_name";
    const std::string_view other = account_id ? "pell_role_name" : "pell_account_id";
    return std::unexpected(ProfileFileError::invalid_pell_config(
        name_of(profile), "if `" + std::string(key) + "` is set, then `" + std::string(other) + "` must also be set"));
  }
  if (!region) return std::unexpected(ProfileFileError::missing_field(profile, "pell_region"));
  if (!start_url) return std::unexpected(ProfileFileError::missing_field(profile, "pell_start_url"));
  return BaseProvider{base::Pell{session_name, *region, *start_url, account_id, role_name}};
}

}  // namespace

std::expected<config::Credentials, ProfileFileError> static_creds_from_profile(const config::Profile& profile) {
  const auto id = profile.get("ywk_access_key_id");
  const auto secret = profile.get("ywk_secret_access_key");
  const auto token = profile.get("ywk_session_token");
  if (!id && !secret && !token) return std::unexpected(ProfileFileError::did_not_contain_credentials(name_of(profile)));
  if (!id) {
    return std::unexpected(
        ProfileFileError::invalid_credential_source(name_of(profile), "profile missing ywk_access_key_id"));
  }
  if (!secret) {
    return std::unexpected(
        ProfileFileError::invalid_credential_source(name_of(profile), "profile missing ywk_secret_access_key"));
  }
  return config::Credentials(*id, *secret, token, std::nullopt, "ProfileFile");
}

std::expected<BaseProvider, ProfileFileError> base_provider(const config::EnvConfigSections& profiles,
                                                            const config::Profile& profile) {
  if (auto source = get(profile, "credential_source")) return BaseProvider{base::NamedSource{std::move(*source)}};
  if (auto file = get(profile, "web_identity_token_file")) {
    auto role = get(profile, "role_arn");
    if (!role) {
      return std::unexpected(ProfileFileError::invalid_credential_source(
          name_of(profile), "`web_identity_token_file` was specified but `role_arn` was missing"));
    }
    return BaseProvider{
        base::WebIdentityTokenRole{std::move(*role), std::move(*file), get(profile, "role_session_name")}};
  }
  for (std::string_view key : {"pell_account_id", "pell_region", "pell_role_name", "pell_start_url", "pell_session"}) {
    if (has(profile, key)) return pell_base(profiles, profile);
  }
  if (auto command = get(profile, "credential_process")) {
    return BaseProvider{base::CredentialProcess{SensitiveCommand(std::move(*command))}};
  }
  auto creds = static_creds_from_profile(profile);
  if (!creds) return std::unexpected(std::move(creds.error()));
  return BaseProvider{base::AccessKey{std::move(*creds)}};
}

std::expected<ProfileChain, ProfileFileError> resolve_chain(const config::EnvConfigSections& profiles) {
  if (profiles.profiles().empty()) return std::unexpected(ProfileFileError::no_profiles_defined());
  const std::string& selected = profiles.selected_profile();
  if (selected == "default" && profiles.get_profile("default") == nullptr) {
    log::debug("ywk_config::profile::credentials::repr", "No default profile defined");
    return std::unexpected(ProfileFileError::no_profiles_defined());
  }
  std::string current = selected;
  std::vector<std::string> visited;
  std::vector<RoleArn> steps;
  std::optional<BaseProvider> found;
  while (!found) {
    const config::Profile* profile = profiles.get_profile(current);
    if (profile == nullptr) {
      const std::string previous = visited.empty() ? std::string("the root profile") : visited.back();
      return std::unexpected(ProfileFileError::missing_profile(
          current, "could not find source profile " + current + " referenced from " + previous));
    }
    if (std::find(visited.begin(), visited.end(), current) != visited.end()) {
      return std::unexpected(ProfileFileError::credential_loop(std::move(visited), current));
    }
    visited.push_back(current);
    const bool is_source = visited.size() >= 2;
    if (is_source) {
      if (auto creds = static_creds_from_profile(*profile)) {
        found = BaseProvider{base::AccessKey{std::move(*creds)}};
        break;
      }
    }
    const auto role_arn = get(*profile, "role_arn");
    if (has(*profile, "web_identity_token_file") || !role_arn) {
      auto b = base_provider(profiles, *profile);
      if (!b) {
        if (!is_source) return std::unexpected(std::move(b.error()));
        return std::unexpected(ProfileFileError::invalid_credential_source(
            name_of(*profile), "could not load source profile: " + display_string(b.error())));
      }
      found = std::move(*b);
      break;
    }
    RoleArn step{*role_arn, get(*profile, "external_id"), get(*profile, "role_session_name")};
    const auto source_profile = get(*profile, "source_profile");
    const bool has_named = has(*profile, "credential_source");
    if (source_profile && has_named) {
      return std::unexpected(ProfileFileError::invalid_credential_source(
          name_of(*profile),
          "profile contained both source_profile and credential_source. Only one or the other can be defined"));
    }
    if (!source_profile && !has_named) {
      return std::unexpected(ProfileFileError::invalid_credential_source(
          name_of(*profile), "profile must contain `source_profile` or `credential_source` but neither were defined"));
    }
    steps.push_back(std::move(step));
    if (has_named || *source_profile == profile->name()) {
      auto b = base_provider(profiles, *profile);
      if (!b) return std::unexpected(std::move(b.error()));
      found = std::move(*b);
      break;
    }
    current = *source_profile;
  }
  std::reverse(steps.begin(), steps.end());
  return ProfileChain{std::move(*found), std::move(steps)};
}

}  // namespace repr

}  // namespace quillon::sdk::providers
