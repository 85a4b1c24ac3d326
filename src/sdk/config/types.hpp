#pragma once
// Small values the configuration and signing layers share: the application
// name, regions and signing names, where a setting came from, the key of a
// service-specific setting, and copying a service's request id into error
// metadata.

#include "sdk/runtime/headers.hpp"
#include "sdk/types/cow_str.hpp"
#include "sdk/types/error.hpp"
#include "sdk/types/error_metadata.hpp"
#include "sdk/types/store_mode.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quillon::sdk::config {

class InvalidAppName final : public Error {
 public:
  void display(Formatter& f) const override;
  void debug(Formatter& f) const override { f.write("InvalidAppName"); }
};

// An application name for the user agent: never empty, only the characters
// a user-agent token allows.
class AppName {
 public:
  using Storer = StoreReplace<AppName>;
  static constexpr std::string_view type_name = "AppName";
  static std::expected<AppName, InvalidAppName> create(CowStr text);
  std::string_view as_str() const noexcept { return name_.view(); }
  friend bool operator==(const AppName& a, const AppName& b) noexcept { return a.name_ == b.name_; }
  void debug(Formatter& f) const { f.debug_tuple("AppName").field(name_.view()).finish(); }

 private:
  explicit AppName(CowStr name) : name_(std::move(name)) {}
  CowStr name_;
};

// True for ASCII letters and digits and ! # $ % & ' * + - . ^ _ ` | ~.
bool is_token_char(char c) noexcept;

class Region {
 public:
  using Storer = StoreReplace<Region>;
  static constexpr std::string_view type_name = "Region";
  Region() = default;
  explicit Region(std::string name) : name_(std::move(name)) {}
  std::string_view as_str() const noexcept { return name_; }
  friend bool operator==(const Region&, const Region&) = default;
  void debug(Formatter& f) const { f.debug_tuple("Region").field(std::string_view(name_)).finish(); }

 private:
  std::string name_;
};

// Whether a region may become part of a host name: one or more of a-z, 0-9
// and "-". A region from the environment or a profile file is outside
// input; a value such as "x.evil.test/" must never steer where requests go.
bool is_valid_host_label_region(std::string_view region) noexcept;

struct SigningRegion {
  using Storer = StoreReplace<SigningRegion>;
  static constexpr std::string_view type_name = "SigningRegion";
  std::string value;
  friend bool operator==(const SigningRegion&, const SigningRegion&) = default;
  void debug(Formatter& f) const { f.debug_tuple("SigningRegion").field(std::string_view(value)).finish(); }
};

struct SigningName {
  using Storer = StoreReplace<SigningName>;
  static constexpr std::string_view type_name = "SigningName";
  std::string value;
  friend bool operator==(const SigningName&, const SigningName&) = default;
  void debug(Formatter& f) const { f.debug_tuple("SigningName").field(std::string_view(value)).finish(); }
};

enum class OriginKind { Shared, Service };

class Origin {
 public:
  enum class Source { Ravp, ProfileFile, EnvironmentVariable, Programmatic, Unknown };
  static Origin unknown() { return Origin(Source::Unknown, OriginKind::Shared); }
  static Origin ravp() { return Origin(Source::Ravp, OriginKind::Shared); }
  static Origin profile_file(OriginKind k) { return Origin(Source::ProfileFile, k); }
  static Origin environment_variable(OriginKind k) { return Origin(Source::EnvironmentVariable, k); }
  static Origin programmatic(OriginKind k) { return Origin(Source::Programmatic, k); }
  static Origin shared_programmatic() { return programmatic(OriginKind::Shared); }
  Source source() const noexcept { return source_; }
  OriginKind kind() const noexcept { return kind_; }
  friend bool operator==(const Origin&, const Origin&) = default;
  void debug(Formatter& f) const;

 private:
  Origin(Source s, OriginKind k) : source_(s), kind_(k) {}
  Source source_;
  OriginKind kind_;
};

struct ServiceSettingKey {
  std::string_view service_id;
  std::string_view profile_key;
  std::string_view env;
};

namespace service_config {

class BuildError final : public Error {
 public:
  enum class Kind { MissingServiceId, MissingProfile, MissingEnv };
  explicit BuildError(Kind kind) : kind_(kind) {}
  Kind kind() const noexcept { return kind_; }
  void display(Formatter& f) const override;
  void debug(Formatter& f) const override;

 private:
  Kind kind_;
};

// The key refers to the texts it was given.
class Builder {
 public:
  Builder& service_id(std::string_view v) {
    service_id_ = v;
    return *this;
  }
  Builder& profile_key(std::string_view v) {
    profile_key_ = v;
    return *this;
  }
  Builder& env(std::string_view v) {
    env_ = v;
    return *this;
  }
  std::expected<ServiceSettingKey, BuildError> build() const;

 private:
  std::optional<std::string_view> service_id_;
  std::optional<std::string_view> profile_key_;
  std::optional<std::string_view> env_;
};

}  // namespace service_config

// Adds "ywk_request_id" from "x-oxqn-requestid", else "x-oxq-request-id".
metadata::Builder& apply_request_id(metadata::Builder& builder, const http::Headers& headers);

}  // namespace quillon::sdk::config
