/*
 * Turns one secret string into login credentials by splitting it at the first separator. The
 * environment factories read and check the variable, then hand its text to the constructor; the
 * conversions work from that stored copy, so later changes to the environment do not reach them. A
 * missing PIN is no error to the conversions, which then give a credential with the role alone or
 * an empty PIN.
 */
#include "engine/runtime/pin_authentication.hpp"

#include "log/log.hpp"
#include "support/conversion.hpp"

#include <cstdlib>

namespace quillon::engine {
namespace {
constexpr std::string_view kPinTarget = "quillon_sdk_common::authentication::pin_based_authentication";
}

// With ":" as separator, "ann:x:y" gives "ann" and the password "x:y", as later separators stay in
// the password. Without a separator in it, the whole PIN goes into the user name's place.
core::UserCredential PinBasedAuthentication::user_credential() const {
  if (!pin_) {
    log::trace(kPinTarget, "Pin is not set.");
    return core::UserCredential(role_, std::nullopt, std::nullopt);
  }
  std::string_view pin = pin_->inner_secret();
  // Searching for an empty separator would match at 0 and make the whole PIN the password.
  std::size_t split = separator_.empty() ? std::string_view::npos : pin.find(separator_);
  if (split == std::string_view::npos) return core::UserCredential(role_, std::string(pin), std::nullopt);
  // Built straight into secret memory; the temporary's storage is wiped by
  // the secret string that takes it over.
  support::SecretString password(std::string(pin.substr(split + separator_.size())));
  return core::UserCredential(role_, std::string(pin.substr(0, split)), std::move(password));
}

bool PinBasedAuthentication::has_user_and_password() const {
  if (!pin_ || separator_.empty()) return false;
  std::string_view pin = pin_->inner_secret();
  std::size_t split = pin.find(separator_);
  // For "ann:" the split is 3, and 3 + 1 < 4 is false, so an empty password is refused here,
  // though user_credential() still splits it.
  return split != std::string_view::npos && split != 0 && split + separator_.size() < pin.size();
}

core::AsyncResult<core::UserPin, core::AuthenticationMechanismConversionError> PinBasedAuthentication::to_user_pin()
    const {
  co_return core::UserPin{pin_.value_or(support::SecretString())};
}

core::AsyncResult<core::UserCredential, core::AuthenticationMechanismConversionError>
PinBasedAuthentication::to_user_credential() const {
  co_return user_credential();
}

std::expected<EnvVariablePinBasedAuthentication, EnvVariablePinBasedAuthenticationCreationError>
EnvVariablePinBasedAuthentication::create(core::Role role, std::string_view variable_name) {
  return create_with_field_separator_override(std::move(role), variable_name, ":");
}

std::expected<EnvVariablePinBasedAuthentication, EnvVariablePinBasedAuthenticationCreationError>
EnvVariablePinBasedAuthentication::create_with_field_separator_override(core::Role role, std::string_view variable_name,
                                                                        std::string separator) {
  using Error = EnvVariablePinBasedAuthenticationCreationError;
  // getenv needs a terminated string, which a string_view does not promise, hence the copy.
  const char* value = std::getenv(std::string(variable_name).c_str());
  if (value == nullptr) return std::unexpected(Error{std::string(variable_name), Error::Reason::NotPresent});
  std::string_view text(value);
  if (!support::is_valid_utf8(text)) {
    return std::unexpected(Error{std::string(variable_name), Error::Reason::NotUnicode});
  }
  std::optional<support::SecretString> pin;
  // A variable set to nothing succeeds without a PIN, while an absent one is NotPresent.
  if (!text.empty()) pin.emplace(std::string(text));
  return EnvVariablePinBasedAuthentication(std::move(role), std::move(separator), std::move(pin));
}

}  // namespace quillon::engine
