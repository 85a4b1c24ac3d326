#pragma once
// One setting looked up across a service-specific environment variable, the
// shared environment variable, a service's entry in a services section and
// the selected profile's key, with the place the value came from, so that an
// error can say which variable or key holds a bad value.

#include "sdk/config/env.hpp"
#include "sdk/config/profile_sections.hpp"
#include "sdk/config/types.hpp"
#include "sdk/types/error.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quillon::sdk::config {

struct EnvConfigSource {
  enum class LocationKind { Environment, ProfileFile };
  std::string key;
  LocationKind location = LocationKind::Environment;
  std::string profile_name;               // for Profile
  std::optional<std::string> service_id;  // scope Service when set

  std::string to_string() const;
  void debug(Formatter& f) const;
};

// A parser's error with the place of the rejected text. Its text is the
// parser's text, ". source: " and the place; its cause is the parser
// error's cause.
class EnvConfigError final : public Error {
 public:
  EnvConfigError(std::string property_source, BoxError err)
      : property_source_(std::move(property_source)), err_(std::move(err)) {}
  const std::string& property_source() const noexcept { return property_source_; }
  const Error& err() const noexcept { return *err_; }
  void display(Formatter& f) const override;
  void debug(Formatter& f) const override;
  const Error* source() const override { return err_->source(); }

 private:
  std::string property_source_;
  BoxError err_;
};

struct FoundValue {
  std::string value;
  EnvConfigSource source;
};

class EnvConfigValue {
 public:
  EnvConfigValue& env(std::string_view name) {
    env_ = std::string(name);
    return *this;
  }
  EnvConfigValue& profile(std::string_view key) {
    profile_ = std::string(key);
    return *this;
  }
  EnvConfigValue& service_id(std::string_view id) {
    service_id_ = std::string(id);
    return *this;
  }

  std::optional<FoundValue> load(const Env& env, const EnvConfigSections* sections) const;

  // Nothing when nothing is set; the parsed value; or the parser's error
  // with the source.
  template <class T, class E>
  std::expected<std::optional<T>, EnvConfigError> validate(
      const Env& env, const EnvConfigSections* sections,
      const std::function<std::expected<T, E>(std::string_view)>& parser) const {
    auto r = validate_and_return_origin<T, E>(env, sections, parser);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::move(r->first);
  }

  template <class T, class E>
  std::expected<std::pair<std::optional<T>, Origin>, EnvConfigError> validate_and_return_origin(
      const Env& env, const EnvConfigSections* sections,
      const std::function<std::expected<T, E>(std::string_view)>& parser) const {
    auto found = load(env, sections);
    if (!found) return std::pair<std::optional<T>, Origin>{std::nullopt, Origin::unknown()};
    auto parsed = parser(found->value);
    if (!parsed)
      return std::unexpected(EnvConfigError(found->source.to_string(), box_error(std::move(parsed.error()))));
    return std::pair<std::optional<T>, Origin>{std::move(*parsed), origin_of(found->source)};
  }

  static Origin origin_of(const EnvConfigSource& source);

 private:
  std::optional<std::string> env_;
  std::optional<std::string> profile_;
  std::optional<std::string> service_id_;
};

}  // namespace quillon::sdk::config
