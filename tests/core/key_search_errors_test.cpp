/*
 * Checks the errors of searching for keys, objects and certificates and of reading key
 * information. Tables cover the individual cases, and further tests follow an error as it is
 * converted from a narrower type to a broader one. There the common kinds keep their case, while
 * the rest become an internal error that preserves the text.
 */
#include "core/key_search_errors.hpp"

#include "tests/core/error_table_check.hpp"
#include "tests/core/vocabulary_rows.hpp"

#include <gtest/gtest.h>

namespace quillon::core {
namespace {

using namespace quillon::testing;

TEST(FindKeysError, Table) {
  using E = FindKeysError;
  // The found count varies with the value, while the limit in the text is the same for 2 and,
  // further down, for 3. The braces in "HSMs disagree {}" must come out unchanged, which shows
  // that the message is not treated as a format string.
  check_error_table<E>({
      attribute_row<E>(),
      boxed_row<E, E::InternalError>("InternalError"),
      {E(E::TooManyKeysFound{2}), "Expected to find utmost 18446744073709551615 keys. Found 2 keys",
       "TooManyKeysFound(2)", true, false},
      {E(E::KeyReferenceParsing{"expected 8 bytes"}),
       "Unable to parse key reference Attribute. Reason: expected 8 bytes", "KeyReferenceParsing(\"expected 8 bytes\")",
       false, false},
      {E(E::UnexpectedError{"HSMs disagree {}"}), "HSMs disagree {}", "UnexpectedError(\"HSMs disagree {}\")", true,
       false},
      authentication_row<E>(),
      device_row<E>(),
      provider_row<E>(),
      session_row<E>(),
  });
}

// The conversion must hand on the same inner error object, not a new one: the pointers are
// compared, and text and flags follow from it.
TEST(FindKeysBuilderError, MovesItsErrorIntoInternalError) {
  FindKeysBuilderError builder(probe("no builder", true, true));
  EXPECT_EQ(builder.to_string(), "no builder");
  // The inner error is reachable through inner_error, but it is not reported as a source.
  EXPECT_EQ(builder.source(), nullptr);
  FindKeysError e(builder);
  ASSERT_TRUE(e.is<FindKeysError::InternalError>());
  EXPECT_EQ(e.get_if<FindKeysError::InternalError>()->error, builder.inner_error());
  EXPECT_EQ(e.to_string(), "no builder");
  EXPECT_TRUE(e.error_cause());
  EXPECT_TRUE(e.retryable());
}

TEST(FindObjectsError, Table) {
  using E = FindObjectsError;
  check_error_table<E>({
      attribute_row<E>(),
      authentication_row<E>(),
      boxed_row<E, E::Internal>("Internal"),
      device_row<E>(),
      provider_row<E>(),
      session_row<E>(),
  });
}

// Goes through the conversion case by case, as the choice between keeping a kind and wrapping it
// depends on the case.
TEST(FindObjectsError, FromFindKeysErrorKeepsCommonKindsAndWrapsTheRest) {
  FindObjectsError device(FindKeysError(CommonDeviceError(CommonDeviceError::Throttled)));
  EXPECT_EQ(device.debug_string(), "Device(Throttled)");
  EXPECT_TRUE(device.retryable());

  auto inner = probe("inner", false, true);
  FindObjectsError internal(FindKeysError(FindKeysError::InternalError{inner}));
  ASSERT_TRUE(internal.is<FindObjectsError::Internal>());
  // An error that is already internal is passed on as it is, not wrapped a second time, so the
  // pointer stays the same.
  EXPECT_EQ(internal.get_if<FindObjectsError::Internal>()->error, inner);

  // This case has no counterpart in FindObjectsError, so the whole FindKeysError becomes the inner
  // error. Its text and flags still show through, and the debug string gains only the
  // Internal(...) around it.
  FindObjectsError too_many(FindKeysError(FindKeysError::TooManyKeysFound{3}));
  ASSERT_TRUE(too_many.is<FindObjectsError::Internal>());
  EXPECT_EQ(too_many.to_string(), "Expected to find utmost 18446744073709551615 keys. Found 3 keys");
  EXPECT_EQ(too_many.debug_string(), "Internal(TooManyKeysFound(3))");
  EXPECT_TRUE(too_many.error_cause());
  EXPECT_FALSE(too_many.retryable());

  FindObjectsError parsing(FindKeysError(FindKeysError::KeyReferenceParsing{"short"}));
  EXPECT_EQ(parsing.debug_string(), "Internal(KeyReferenceParsing(\"short\"))");
  FindObjectsError unexpected(FindKeysError(FindKeysError::UnexpectedError{"odd"}));
  EXPECT_EQ(unexpected.debug_string(), "Internal(UnexpectedError(\"odd\"))");

  FindObjectsError attribute(FindKeysError(CommonAttributeError(CommonAttributeError::InvalidTemplate{})));
  EXPECT_EQ(attribute.debug_string(), "Attribute(InvalidTemplate)");
}

// The same rule for certificates: a session error keeps its kind, a server error is wrapped. Of
// the two strings in Server, the first appears in the debug string and the second in the text.
TEST(FindObjectsError, FromFindCertificatesError) {
  FindObjectsError session(FindCertificatesError(CommonSessionError(CommonSessionError::SessionClosed)));
  EXPECT_EQ(session.debug_string(), "Session(SessionClosed)");
  FindObjectsError server(FindCertificatesError(FindCertificatesError::Server{{"Busy", "busy"}}));
  ASSERT_TRUE(server.is<FindObjectsError::Internal>());
  EXPECT_EQ(server.to_string(), "Server side certificate error, type: busy");
  EXPECT_EQ(server.debug_string(), "Internal(Server { kind: Busy })");
}

// Login failures leave both flags false, while a missing key or owner counts as an error cause.
// None of the cases listed by hand is retryable.
TEST(GetKeyInfoError, Table) {
  using E = GetKeyInfoError;
  check_error_table<E>({
      {E(E::NotImplemented{}), "Get Key Info is not implemented", "NotImplemented", true, false},
      {E(E::NotLoggedIn{}), "User is not logged in", "NotLoggedIn", false, false},
      {E(E::CryptoUserNotLoggedIn{}), "A Crypto User must be logged in to get key information.",
       "CryptoUserNotLoggedIn", false, false},
      {E(E::NoKeyFound{}), "No matching key found.", "NoKeyFound", true, false},
      {E(E::NoKeyOwnerFound{}), "No key owner found.", "NoKeyOwnerFound", true, false},
      {E(E::SharedUserUnknown{}), "Key shared with unknown user.", "SharedUserUnknown", true, false},
      key_usage_row<E>(),
      device_row<E>(),
      provider_row<E>(),
      session_row<E>(),
  });
}

}  // namespace
}  // namespace quillon::core
