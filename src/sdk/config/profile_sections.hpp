#pragma once
// The meaning of the parsed profile files: section headers split into a
// prefix and a name, the headers each file kind may hold, profiles, sign-on
// session sections and other prefixed sections (services), and the merge of
// the configuration file and the credentials file into one record. Bad
// names are dropped with a warning; only syntax errors fail.

#include "sdk/config/profile_parser.hpp"

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::sdk::config {

struct Property {
  std::string key;
  WipedString value;
};

class Section {
 public:
  explicit Section(std::string name) : name_(std::move(name)) {}
  std::string_view name() const noexcept { return name_; }
  const WipedMap<Property>& properties() const noexcept { return properties_; }
  // ASCII case is ignored.
  std::optional<std::string_view> get(std::string_view name) const;
  bool is_empty() const noexcept { return properties_.empty(); }
  void insert(std::string_view name, Property property);
  void debug(Formatter& f) const;

 private:
  std::string name_;
  WipedMap<Property> properties_;
};

using Profile = Section;
using PellSession = Section;

struct PropertiesKey {
  std::string section_key;
  std::string section_name;
  std::string property_name;
  std::optional<std::string> sub_property_name;

  std::string to_string() const;
  friend auto operator<=>(const PropertiesKey&, const PropertiesKey&) = default;
};

class PropertiesKeyBuilder {
 public:
  PropertiesKeyBuilder& section_key(std::string v) {
    section_key_ = std::move(v);
    return *this;
  }
  PropertiesKeyBuilder& section_name(std::string v) {
    section_name_ = std::move(v);
    return *this;
  }
  PropertiesKeyBuilder& property_name(std::string v) {
    property_name_ = std::move(v);
    return *this;
  }
  PropertiesKeyBuilder& sub_property_name(std::string v) {
    sub_property_name_ = std::move(v);
    return *this;
  }
  // "A section_key is required", then section_name, then property_name.
  std::expected<PropertiesKey, std::string> build() const;

 private:
  std::optional<std::string> section_key_, section_name_, property_name_, sub_property_name_;
};

class Properties {
 public:
  void insert(PropertiesKey key, WipedString value);
  std::optional<std::string_view> get(const PropertiesKey& key) const;
  std::size_t size() const noexcept { return inner_.size(); }

 private:
  std::map<PropertiesKey, WipedString, std::less<>,
           crypto::WipingAllocator<std::pair<const PropertiesKey, WipedString>>>
      inner_;
};

struct SectionPair {
  std::optional<std::string> prefix;
  std::string suffix;

  static SectionPair parse(std::string_view header);
  // The pair, or the warning text that rejects it.
  std::expected<SectionPair, std::string> valid_for(EnvConfigFileKind kind) &&;
};

// Letters, digits and _ - / . % @ : + (the empty text included).
bool is_valid_identifier(std::string_view text) noexcept;

struct ProfileFileSources {
  std::vector<File> files;
  std::string profile;
};

class EnvConfigSections {
 public:
  EnvConfigSections() = default;
  static std::expected<EnvConfigSections, EnvConfigParseError> parse(const ProfileFileSources& sources);

  // The property of the selected profile (ASCII case ignored).
  std::optional<std::string_view> get(std::string_view name) const;
  const Profile* get_profile(std::string_view name) const;
  const PellSession* pell_session(std::string_view name) const;

  const std::string& selected_profile() const noexcept { return selected_profile_; }
  void set_selected_profile(std::string name) { selected_profile_ = std::move(name); }
  const std::map<std::string, Profile, std::less<>>& profiles() const noexcept { return profiles_; }
  const Properties& other_sections() const noexcept { return other_sections_; }
  void debug(Formatter& f) const;

  // Merges one file's raw sections (exposed for the merge tests).
  void merge_in(const RawProfileSet& raw, EnvConfigFileKind kind);

 private:
  std::string selected_profile_ = "default";
  std::map<std::string, Profile, std::less<>> profiles_;
  std::map<std::string, PellSession, std::less<>> pell_sessions_;
  Properties other_sections_;
};

}  // namespace quillon::sdk::config
