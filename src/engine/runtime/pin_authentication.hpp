#pragma once
// Login credentials from the host's environment: a variable holding the user
// name, a separator and the password, read once and kept in secret memory.

#include "core/role.hpp"
#include "core/session/authentication_strategy.hpp"
#include "support/secret_vec.hpp"

#include <expected>
#include <optional>
#include <string>

namespace quillon::engine {

inline constexpr std::string_view kPinVariable = "QUILLON_PIN";
inline constexpr std::string_view kFallbackPinVariable = "zelkfips_password";

class PinBasedAuthentication : public core::AuthenticationStrategy {
 public:
  PinBasedAuthentication(core::Role role, std::string separator, std::optional<support::SecretString> pin)
      : role_(std::move(role)), separator_(std::move(separator)), pin_(std::move(pin)) {}

  core::AsyncResult<core::UserPin, core::AuthenticationMechanismConversionError> to_user_pin() const override;
  core::AsyncResult<core::UserCredential, core::AuthenticationMechanismConversionError> to_user_credential()
      const override;

  // The synchronous forms behind the two operations.
  std::optional<support::SecretString> user_pin() const { return pin_; }
  core::UserCredential user_credential() const;
  // True when the PIN is a user name, the separator and a password, neither
  // empty. Read in place: the PIN is copied nowhere.
  bool has_user_and_password() const;
  const core::Role& role() const { return role_; }

 private:
  core::Role role_;
  std::string separator_;
  std::optional<support::SecretString> pin_;
};

struct EnvVariablePinBasedAuthenticationCreationError {
  enum class Reason { NotPresent, NotUnicode };
  std::string variable_name;
  Reason reason;
};

class EnvVariablePinBasedAuthentication final : public PinBasedAuthentication {
 public:
  static std::expected<EnvVariablePinBasedAuthentication, EnvVariablePinBasedAuthenticationCreationError> create(
      core::Role role, std::string_view variable_name);
  static std::expected<EnvVariablePinBasedAuthentication, EnvVariablePinBasedAuthenticationCreationError>
  create_with_field_separator_override(core::Role role, std::string_view variable_name, std::string separator);

 private:
  using PinBasedAuthentication::PinBasedAuthentication;
};

}  // namespace quillon::engine
