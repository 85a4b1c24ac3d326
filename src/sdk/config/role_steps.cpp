#include "sdk/config/role_steps.hpp"

#include "log/log.hpp"
#include "sdk/config/text.hpp"
#include "sdk/types/date_time.hpp"

namespace quillon::sdk::config {

void RoleArn::debug(Formatter& f) const {
  f.debug_struct("RoleArn")
      .field("role_arn", std::string_view(role_arn))
      .field("external_id", external_id)
      .field("session_name", session_name)
      .finish();
}

void AssumeRoleProvider::debug(Formatter& f) const {
  f.debug_struct("AssumeRoleProvider")
      .field("role_arn", std::string_view(role_arn))
      .field("external_id", external_id)
      .field("session_name", session_name)
      .field("time_source", time_source)
      .finish();
}

std::vector<AssumeRoleProvider> role_providers(const std::vector<RoleArn>& steps, const ProviderConfig& context) {
  std::vector<AssumeRoleProvider> out;
  out.reserve(steps.size());
  for (const RoleArn& step : steps) {
    log::debug("ywk_config::profile::credentials::exec", "which will be used to assume a role role_arn={}",
               debug_string(step));
    out.push_back({step.role_arn, step.external_id, step.session_name, context.time_source()});
  }
  return out;
}

void MetadataToken::debug(Formatter& f) const {
  f.debug_struct("Token")
      .field("value", std::string_view("** redacted **"))
      .field("expiry", DateTime::from(expiry))
      .finish();
}

void InvalidFullUriError::display(Formatter& f) const {
  switch (kind_) {
    case Kind::InvalidUri: f.write("URI was invalid"); return;
    case Kind::NoDnsResolver:
      f.write(
          "no DNS resolver was provided: enable the asynchronous runtime's resolver in the build, or give the "
          "builder a resolver through its `dns` setting");
      return;
    case Kind::MissingHost: f.write("URI did not specify a host"); return;
    case Kind::DisallowedIp: f.write("URI did not refer to an allowed IP address"); return;
    case Kind::DnsLookupFailed: f.write("failed to perform DNS lookup while validating URI"); return;
  }
}

void InvalidFullUriError::debug(Formatter& f) const {
  static constexpr std::string_view kNames[] = {"InvalidUri", "NoDnsResolver", "MissingHost", "DisallowedIp",
                                                "DnsLookupFailed"};
  f.write_fmt("InvalidFullUriError {{ kind: {} }}", kNames[static_cast<int>(kind_)]);
}

std::string redacted_command(std::string_view command) {
  // Any Unicode white space ends the program word: a no-break space typed
  // before an argument must not show that argument.
  for (std::size_t at = 0; at < command.size();) {
    const auto [cp, len] = decode_utf8(command.substr(at));
    if (is_unicode_whitespace(cp)) return std::string(command.substr(0, at)) + " ** arguments redacted **";
    at += len;
  }
  return std::string(command);
}

}  // namespace quillon::sdk::config
