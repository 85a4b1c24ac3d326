/*
 * Finds one setting in the environment and in the parsed profile sections, and records the place
 * it came from. The lookup collects at most one candidate from each side, trying the
 * service-specific name before the global one, and lets the environment win. The source attached
 * to the result is later turned into the place named in error texts, or reduced to an origin. Two
 * helpers spell a service id the way each side writes it, so one id serves both lookups.
 */
#include "sdk/config/lookup.hpp"

#include "log/log.hpp"
#include "sdk/config/text.hpp"

namespace quillon::sdk::config {

namespace {
constexpr std::string_view kLookupTarget = "ywk_runtime::env_config";

// A debug form written beforehand.
struct RawDebug {
  std::string_view text;
  void debug(Formatter& f) const { f.write(text); }
};

// Only ASCII lower-case letters and spaces change: "My Service" becomes "MY_SERVICE", so a setting
// whose variable is FOO is read from FOO_MY_SERVICE. Other characters, '-' included, stay as they
// are.
std::string service_env_suffix(std::string_view id) {
  std::string out;
  for (char c : id) {
    if (c == ' ') {
      out.push_back('_');
    } else if (c >= 'a' && c <= 'z') {
      out.push_back(static_cast<char>(c - 'a' + 'A'));
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The profile spelling of the same id: "My Service" becomes "my-service". The file parser
// lower-cases property names, so an id left in mixed case would never match.
std::string service_profile_name(std::string_view id) {
  std::string out(id);
  ascii_lowercase(out);
  for (char& c : out) {
    if (c == ' ') c = '-';
  }
  return out;
}
}  // namespace

std::string EnvConfigSource::to_string() const {
  std::string scope = service_id ? "service-specific (`" + *service_id + "`)" : std::string("global");
  std::string loc =
      location == LocationKind::Environment ? std::string("environment variable") : "profile (`" + profile_name + "`)";
  return scope + " " + loc + " key: `" + key + "`";
}

void EnvConfigSource::debug(Formatter& f) const {
  auto s = f.debug_struct("EnvConfigSource");
  s.field("key", std::string_view(key));
  if (location == LocationKind::Environment) {
    s.field("location", RawDebug{"Environment"});
  } else {
    // The nested struct is rendered into its own string first, and RawDebug then writes that text
    // unchanged as the field's value.
    std::string loc;
    Formatter lf(loc);
    lf.debug_struct("Profile").field("name", std::string_view(profile_name)).finish();
    s.field("location", RawDebug{loc});
  }
  if (service_id) {
    std::string sc;
    Formatter sf(sc);
    sf.debug_struct("Service").field("service_id", std::string_view(*service_id)).finish();
    s.field("scope", RawDebug{sc});
  } else {
    s.field("scope", RawDebug{"Global"});
  }
  s.finish();
}

void EnvConfigError::display(Formatter& f) const {
  err_->display(f);
  f.write(". source: ");
  f.write(property_source_);
}

void EnvConfigError::debug(Formatter& f) const {
  f.debug_struct("EnvConfigError")
      .field("property_source", std::string_view(property_source_))
      .field("err", err_)
      .finish();
}

Origin EnvConfigValue::origin_of(const EnvConfigSource& source) {
  const OriginKind kind = source.service_id ? OriginKind::Service : OriginKind::Shared;
  return source.location == EnvConfigSource::LocationKind::Environment ? Origin::environment_variable(kind)
                                                                       : Origin::profile_file(kind);
}

// Precedence is service variable, global variable, service entry, profile key; a global variable
// therefore beats a service-specific profile entry. Null `sections` leaves the environment as the
// sole place searched.
std::optional<FoundValue> EnvConfigValue::load(const Env& env, const EnvConfigSections* sections) const {
  std::optional<FoundValue> from_env;
  if (env_) {
    if (service_id_) {
      const std::string name = *env_ + "_" + service_env_suffix(*service_id_);
      if (auto v = env.get(name)) {
        from_env = FoundValue{std::move(*v), {name, EnvConfigSource::LocationKind::Environment, {}, *service_id_}};
        log::trace(kLookupTarget, "(service env) {} = {}", name, debug_string(from_env->value));
      }
    }
    if (!from_env) {
      if (auto v = env.get(*env_)) {
        from_env = FoundValue{std::move(*v), {*env_, EnvConfigSource::LocationKind::Environment, {}, std::nullopt}};
        log::trace(kLookupTarget, "(global env) {} = {}", *env_, debug_string(from_env->value));
      } else {
        log::trace(kLookupTarget, "(env) no value set for {}", *env_);
      }
    }
  }
  std::optional<FoundValue> from_profile;
  // The profile side is searched even when the environment has already answered; its result then
  // serves the trace lines alone.
  if (sections != nullptr && profile_) {
    const std::string& selected = sections->selected_profile();
    if (service_id_) {
      // The selected profile's `services` key names the section to read. With `services = dev`, id
      // "My Service" and key `retries`, the entry sought is property my-service, sub-property
      // retries, in [services dev]. A miss at either step falls back to the profile's plain key.
      if (auto services = sections->get("services")) {
        PropertiesKey key{"services", std::string(*services), service_profile_name(*service_id_), *profile_};
        if (auto v = sections->other_sections().get(key)) {
          from_profile = FoundValue{std::string(*v),
                                    {*profile_, EnvConfigSource::LocationKind::ProfileFile, selected, *service_id_}};
          log::trace(kLookupTarget, "(service profile) {} = {}", *profile_, debug_string(from_profile->value));
        }
      }
    }
    if (!from_profile) {
      if (auto v = sections->get(*profile_)) {
        from_profile = FoundValue{std::string(*v),
                                  {*profile_, EnvConfigSource::LocationKind::ProfileFile, selected, std::nullopt}};
        log::trace(kLookupTarget, "(global profile) {} = {}", *profile_, debug_string(from_profile->value));
      } else {
        log::trace(kLookupTarget, "(service profile) no value set for {}", *profile_);
      }
    }
  }
  if (from_env) return from_env;
  return from_profile;
}

}  // namespace quillon::sdk::config
