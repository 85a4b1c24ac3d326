/*
 * Builds the profiles, sessions and other sections that setting lookups read, from one or more
 * parsed files. Each file is parsed in the order given and merged into the same maps, so a key in
 * a later file replaces the same key from an earlier one while the remaining keys survive. Headers
 * are split and checked against the rules of their file kind before anything is stored. A refused
 * header, key or sub-property is logged and skipped, whereas a syntax error in any file ends the
 * whole load. Lookups return views or pointers into these maps, valid only while the sections
 * object lives unchanged.
 */
#include "sdk/config/profile_sections.hpp"

#include "log/log.hpp"
#include "sdk/config/text.hpp"

namespace quillon::sdk::config {

namespace {
constexpr std::string_view kNormalizeTarget = "ywk_runtime::env_config::normalize";
constexpr std::string_view kPropertyTarget = "ywk_runtime::env_config::property";

std::string lower(std::string_view text) {
  std::string out(text);
  ascii_lowercase(out);
  return out;
}
}  // namespace

// The name is lowered to match the way insert stores it, so "Region" and "region" find the same
// property.
std::optional<std::string_view> Section::get(std::string_view name) const {
  auto it = properties_.find(lower(name));
  if (it == properties_.end()) return std::nullopt;
  return std::string_view(it->second.value);
}

void Section::insert(std::string_view name, Property property) {
  properties_.insert_or_assign(lower(name), std::move(property));
}

void Section::debug(Formatter& f) const {
  // Its values include secret keys and session tokens: only the names are shown.
  std::vector<std::string_view> names;
  for (const auto& [name, property] : properties_) names.push_back(property.key);
  f.debug_struct("Section").field("name", std::string_view(name_)).field("properties", names).finish();
}

// For example "[services dev].my-service.retries"; the last part is left out when there is no
// sub-property.
std::string PropertiesKey::to_string() const {
  std::string out = "[" + section_key + " " + section_name + "]." + property_name;
  if (sub_property_name) out += "." + *sub_property_name;
  return out;
}

// The three required parts are checked in order, so an empty builder reports section_key. The
// parts are copied, which leaves the builder usable for another key.
std::expected<PropertiesKey, std::string> PropertiesKeyBuilder::build() const {
  if (!section_key_) return std::unexpected("A section_key is required");
  if (!section_name_) return std::unexpected("A section_name is required");
  if (!property_name_) return std::unexpected("A property_name is required");
  return PropertiesKey{*section_key_, *section_name_, *property_name_, sub_property_name_};
}

void Properties::insert(PropertiesKey key, WipedString value) {
  auto it = inner_.find(key);
  if (it != inner_.end()) {
    log::trace(kPropertyTarget, "overwriting {}: was {}, now {}", key.to_string(), std::string_view(it->second),
               std::string_view(value));
    it->second = std::move(value);
    return;
  }
  inner_.emplace(std::move(key), std::move(value));
}

std::optional<std::string_view> Properties::get(const PropertiesKey& key) const {
  auto it = inner_.find(key);
  if (it == inner_.end()) return std::nullopt;
  return std::string_view(it->second);
}

bool is_valid_identifier(std::string_view text) noexcept {
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '-' || c == '/' || c == '.' || c == '%' || c == '@' || c == ':' || c == '+';
    if (!ok) return false;
  }
  return true;
}

// Splits at the first space or tab: "profile   dev" gives prefix "profile" and suffix "dev", and
// "dev" alone gives no prefix. Later blanks stay in the suffix, so "profile my dev" yields "my
// dev", which the identifier check then refuses.
SectionPair SectionPair::parse(std::string_view header) {
  header = trim_spaces_tabs(header);
  const auto split = header.find_first_of(" \t");
  if (split == std::string_view::npos) return SectionPair{std::nullopt, std::string(trim_unicode(header))};
  return SectionPair{std::string(trim_unicode(header.substr(0, split))),
                     std::string(trim_unicode(header.substr(split + 1)))};
}

// The two file kinds use opposite rules. A config file takes [default], [profile dev] and
// [services dev] but refuses a bare [dev]; a credentials file takes [dev] and [default] and
// refuses every prefixed header. The pair is moved into the result on success, so it must not be
// read after the call.
std::expected<SectionPair, std::string> SectionPair::valid_for(EnvConfigFileKind kind) && {
  // Refers to this object's own suffix, so the messages have to be built from it before any move.
  const std::string& n = suffix;
  if (kind == EnvConfigFileKind::Config) {
    if (!prefix) {
      if (n == "default") return std::move(*this);
      return std::unexpected("profile [" + n +
                             "] ignored; sections in the YWK config file (other than [default]) must have a prefix "
                             "i.e. [profile my-profile]");
    }
    if (is_valid_identifier(n)) return std::move(*this);
    return std::unexpected("section [" + *prefix + " " + n + "] ignored; `" + n + "` is not a valid identifier");
  }
  if (!prefix) {
    if (is_valid_identifier(n)) return std::move(*this);
    return std::unexpected("profile [" + n + "] ignored because `" + n + "` is not a valid identifier");
  }
  if (*prefix == "profile") {
    return std::unexpected("profile `" + n + "` ignored because credential profiles must NOT begin with `profile`");
  }
  return std::unexpected("section [" + *prefix + " " + n +
                         "] ignored; config must be in the YWK config file rather than the credentials file");
}

namespace {

// Merges key by key: [profile dev] in the config file and [dev] in the credentials file end up as
// one profile holding the keys of both. One bad key costs only itself, not its section.
void merge_properties(Section& section, const RawProperties& raw) {
  for (const auto& [key, value] : raw) {
    if (!is_valid_identifier(key)) {
      log::warn(kNormalizeTarget, "key ignored because `{}` was not a valid identifier profile={} key={}", key,
                section.name(), key);
      continue;
    }
    section.insert(key, Property{key, value});
  }
}

// The returned reference stays valid while further sections are added, as map nodes do not move.
Section& entry(std::map<std::string, Section, std::less<>>& map, const std::string& name) {
  auto it = map.find(name);
  if (it == map.end()) it = map.emplace(name, Section(name)).first;
  return it->second;
}

}  // namespace

void EnvConfigSections::merge_in(const RawProfileSet& raw, EnvConfigFileKind kind) {
  // Holds pointers into `raw`, which outlives this call's use of them; the property texts are
  // copied when merged.
  std::vector<std::pair<SectionPair, const RawProperties*>> accepted;
  for (const auto& [header, props] : raw) {
    auto pair = SectionPair::parse(header).valid_for(kind);
    if (!pair) {
      log::warn(kNormalizeTarget, "{}", pair.error());
      continue;
    }
    accepted.emplace_back(std::move(*pair), &props);
  }
  // This must be known before merging starts: `raw` is ordered by header text, so "default" comes
  // ahead of "profile default". The flag covers one file only, so a [default] in the credentials
  // file still merges with the config file's [profile default].
  bool has_profile_default = false;
  for (const auto& [pair, props] : accepted) {
    if (pair.prefix == "profile" && pair.suffix == "default") has_profile_default = true;
  }
  for (const auto& [pair, props] : accepted) {
    // The missing prefix is handled first because the branches after it dereference the optional.
    if (!pair.prefix) {
      if (has_profile_default && pair.suffix == "default") {
        log::warn(kNormalizeTarget,
                  "profile `[default]` ignored because `[profile default]` was found which takes priority");
        continue;
      }
      merge_properties(entry(profiles_, pair.suffix), *props);
    } else if (*pair.prefix == "profile") {
      merge_properties(entry(profiles_, pair.suffix), *props);
    } else if (*pair.prefix == "pell-session") {
      merge_properties(entry(pell_sessions_, pair.suffix), *props);
    } else {
      // Any other prefix, such as `services`, stores sub-properties only. A plain `a = b` here has
      // the value "b", which holds no '=' and is logged and skipped.
      for (const auto& [key, value] : *props) {
        if (!is_valid_identifier(key)) {
          log::warn(kNormalizeTarget, "`[{} {}].{}` ignored because `{}` was not a valid identifier", *pair.prefix,
                    pair.suffix, key, key);
          continue;
        }
        std::string_view rest = value;
        // Walks the lines that the parser joined. In [services dev], `my-service =` with an
        // indented `retries = 3` arrives as an empty piece, which is passed over, and then
        // "retries = 3", stored under services, dev, my-service, retries with the value "3".
        for (;;) {
          const auto nl = rest.find('\n');
          const std::string_view piece = rest.substr(0, nl);
          if (!piece.empty()) {
            const auto eq = piece.find('=');
            if (eq == std::string_view::npos) {
              log::warn(kNormalizeTarget, "`{}` ignored because it is not a valid sub-property", piece);
            } else {
              other_sections_.insert(
                  PropertiesKey{*pair.prefix, pair.suffix, key, std::string(trim_spaces_tabs(piece.substr(0, eq)))},
                  wiped_copy(trim_spaces_tabs(piece.substr(eq + 1))));
            }
          }
          // Leaving here is what ends the loop: npos + 1 wraps to 0, so removing that many
          // characters would leave `rest` unchanged and repeat the last piece forever.
          if (nl == std::string_view::npos) break;
          rest.remove_prefix(nl + 1);
        }
      }
    }
  }
}

std::expected<EnvConfigSections, EnvConfigParseError> EnvConfigSections::parse(const ProfileFileSources& sources) {
  EnvConfigSections out;
  // The name is stored without checking that such a profile exists; if none does, get finds
  // nothing for any key.
  out.selected_profile_ = sources.profile;
  for (const File& file : sources.files) {
    auto raw = parse_profile_file(file);
    if (!raw) return std::unexpected(std::move(raw.error()));
    out.merge_in(*raw, file.kind);
  }
  return out;
}

std::optional<std::string_view> EnvConfigSections::get(std::string_view name) const {
  const Profile* p = get_profile(selected_profile_);
  return p != nullptr ? p->get(name) : std::nullopt;
}

// Null when no accepted section has this name. The name is matched with its letter case, unlike
// property names.
const Profile* EnvConfigSections::get_profile(std::string_view name) const {
  auto it = profiles_.find(name);
  return it == profiles_.end() ? nullptr : &it->second;
}

const PellSession* EnvConfigSections::pell_session(std::string_view name) const {
  auto it = pell_sessions_.find(name);
  return it == pell_sessions_.end() ? nullptr : &it->second;
}

void EnvConfigSections::debug(Formatter& f) const {
  // Profile values include secret keys: only the section names are shown.
  auto s = f.debug_struct("EnvConfigSections");
  s.field("selected_profile", std::string_view(selected_profile_));
  std::vector<std::string_view> names;
  for (const auto& [n, p] : profiles_) names.push_back(n);
  s.field("profiles", names);
  std::vector<std::string_view> sessions;
  for (const auto& [n, p] : pell_sessions_) sessions.push_back(n);
  s.field("pell_sessions", sessions);
  // Sections outside profiles and sessions are shown as a count of stored entries, not by name.
  s.field("other_sections", other_sections_.size());
  s.finish();
}

}  // namespace quillon::sdk::config
