/*
 * Checks how a user name and password are read from an environment variable: where the value is
 * split, what an empty, missing or non-UTF-8 value gives, and when the read takes place. The
 * fixture sets a variable of its own, builds the strategy from it and hands back the credential.
 * Its teardown unsets the variable, so no test starts with the value an earlier one left.
 */
#include "engine/runtime/pin_authentication.hpp"
#include "tests/common/log_capture.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace quillon::engine {
namespace {

constexpr const char* kVariable = "QUILLON_TEST_PIN";

class EnvironmentPin : public ::testing::Test {
 protected:
  void TearDown() override { ::unsetenv(kVariable); }

  static core::UserCredential credential_from(const char* value, std::string separator = ":") {
    ::setenv(kVariable, value, 1);
    auto strategy = EnvVariablePinBasedAuthentication::create_with_field_separator_override(core::Role::CryptoUser(),
                                                                                            kVariable, separator);
    EXPECT_TRUE(strategy);
    // EXPECT_TRUE does not stop the test, so after a failed creation value() throws here instead
    // of reading an absent strategy.
    return strategy.value().user_credential();
  }
};

TEST_F(EnvironmentPin, SplitsAtTheFirstSeparatorOnly) {
  struct Case {
    const char* value;
    const char* separator;
    std::optional<std::string> username;
    std::optional<std::string> password;
  };
  // A value without the separator gives no password at all, while "alice:" gives one that is
  // present but empty. In "alice:sec:ret" the split is at index 5 and the second colon stays in
  // the password.
  const Case cases[] = {
      {"alice:secret", ":", "alice", "secret"}, {"alice:sec:ret", ":", "alice", "sec:ret"},
      {"alice", ":", "alice", std::nullopt},    {":", ":", "", ""},
      {":secret", ":", "", "secret"},           {"alice:", ":", "alice", ""},
      {"al:ice|pa:ss", "|", "al:ice", "pa:ss"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    core::UserCredential credential = credential_from(c.value, c.separator);
    EXPECT_EQ(credential.role, core::Role::CryptoUser());
    EXPECT_EQ(credential.username, c.username);
    // Presence is asserted, not expected, because the comparison below dereferences the password.
    ASSERT_EQ(credential.password.has_value(), c.password.has_value());
    if (c.password) {
      EXPECT_EQ(credential.password->inner_secret(), *c.password);
    }
  }
}

TEST_F(EnvironmentPin, AnEmptyValueIsNoPinAndAMissingOneIsAnError) {
  testing::LogCapture capture;
  // Unlike ":", which gives two empty strings, an empty value leaves both fields absent; creation
  // itself still succeeds.
  core::UserCredential credential = credential_from("");
  EXPECT_FALSE(credential.username);
  EXPECT_FALSE(credential.password);
  EXPECT_TRUE(capture.contains(log::Level::Trace, "Pin is not set."));

  ::unsetenv(kVariable);
  auto missing = EnvVariablePinBasedAuthentication::create(core::Role::CryptoUser(), kVariable);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().variable_name, kVariable);
  EXPECT_EQ(missing.error().reason, EnvVariablePinBasedAuthenticationCreationError::Reason::NotPresent);

  ::setenv(kVariable, "caf\xC3", 1);
  // The byte 0xC3 starts a two-byte UTF-8 sequence, and the string ends before its second byte.
  auto not_text = EnvVariablePinBasedAuthentication::create(core::Role::CryptoUser(), kVariable);
  ASSERT_FALSE(not_text);
  EXPECT_EQ(not_text.error().reason, EnvVariablePinBasedAuthenticationCreationError::Reason::NotUnicode);
}

TEST_F(EnvironmentPin, IsReadOnceAtCreation) {
  ::setenv(kVariable, "alice:first", 1);
  auto strategy = EnvVariablePinBasedAuthentication::create(core::Role::CryptoUser(), kVariable);
  ASSERT_TRUE(strategy);
  ::setenv(kVariable, "bob:second", 1);
  core::UserCredential credential = strategy->user_credential();
  EXPECT_EQ(credential.username, "alice");
  EXPECT_EQ(credential.password->inner_secret(), "first");
  ASSERT_TRUE(strategy->user_pin());
  // The PIN is the whole value, not split at the separator.
  EXPECT_EQ(strategy->user_pin()->inner_secret(), "alice:first");
}

}  // namespace
}  // namespace quillon::engine
