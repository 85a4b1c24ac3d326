/*
 * Checks the shared error categories that the operation-specific errors are built from. Tables
 * give each value's display text, debug text, error_cause and retryable answer, and separate tests
 * cover boxed errors. An internal provider error takes its text and both answers from the error in
 * its box. The last test recovers a concrete error type from behind a box. Because other errors
 * embed these texts, a change here shows up in their tables too.
 */
#include "core/common_errors.hpp"

#include "tests/core/error_table_check.hpp"

#include <gtest/gtest.h>

namespace quillon::core {
namespace {

using testing::check_error_table;
using testing::ErrorRow;
using testing::probe;

TEST(CommonProviderError, Table) {
  using E = CommonProviderError;
  // The internal row uses a probe with error_cause false and retryable true, the opposite of the
  // two fixed failures below it. The answers must therefore come from the box and not from a
  // default. The display text is the inner text alone; the debug form shows the wrapping.
  check_error_table<E>({
      {E(E::InternalError{probe("inner text", false, true)}), "inner text", "InternalError(Probe(\"inner text\"))",
       false, true},
      {E(E::HostMemory{}), "The host does not have sufficient memory to perform the requested function.", "HostMemory",
       true, false},
      {E(E::FunctionFailed{}), "The requested function could not be performed.", "FunctionFailed", true, false},
      {E(E::OperationNotImplemented{"List Policy"}), "The following operation is not implemented: List Policy.",
       "OperationNotImplemented(\"List Policy\")", false, false},
  });
}

TEST(CommonProviderError, InternalErrorForwardsBothAnswers) {
  // Built directly from a boxed error, which must select InternalError. The flags are swapped
  // compared with the table row, so the pair of tests rules out a constant answer for either flag.
  CommonProviderError caused(probe("x", true, false));
  EXPECT_TRUE(caused.error_cause());
  EXPECT_FALSE(caused.retryable());
  EXPECT_TRUE(caused.is<CommonProviderError::InternalError>());
}

TEST(CommonProviderError, EmptyBoxDoesNotCrash) {
  // A null box is a permitted value: the error must still produce text and answers without
  // following the pointer.
  CommonProviderError e(CommonProviderError::InternalError{nullptr});
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix
  // and leaves the rest of the message open.
  EXPECT_EQ(e.to_string().rfind("UX001:", 0), 0u);
  EXPECT_FALSE(e.error_cause());
}

TEST(CommonDeviceError, Table) {
  using E = CommonDeviceError;
  // These device errors count as error causes, but throttling is the one that may be retried, as
  // the others do not just ask the caller to slow down.
  check_error_table<E>({
      {E::Disconnected, "Communication with the device was lost during the execution of the function.", "Disconnected",
       true, false},
      {E::DeviceMemory, "The device does not have sufficient memory to perform the requested function.", "DeviceMemory",
       true, false},
      {E::DeviceError, "A problem has occurred with the device.", "DeviceError", true, false},
      {E::Throttled, "The device has throttled the request.", "Throttled", true, true},
  });
}

TEST(CommonSessionError, Table) {
  using E = CommonSessionError;
  // Session errors stem from how the session is used, so none of them counts as an error cause or
  // is worth repeating unchanged.
  check_error_table<E>({
      {E::SessionHandleInvalid, "The specified session handle was invalid at the time that the function was invoked.",
       "SessionHandleInvalid", false, false},
      {E::SessionClosed, "The session was closed during the execution of the function.", "SessionClosed", false, false},
      {E::SessionReadOnly, "A write operation was attempted on a read-only session", "SessionReadOnly", false, false},
  });
}

TEST(CommonAuthenticationError, Table) {
  using E = CommonAuthenticationError;
  // The role error mixes two styles: the current role appears as plain text, the allowed roles as
  // a debug list. Role::Internal makes this visible, since its name is quoted in the list.
  check_error_table<E>({
      {E(E::PinExpired{}), "The specified PIN has expired.", "PinExpired", false, false},
      {E(E::UserNotLoggedIn{}), "The desired action cannot be performed because an appropriate user is not logged in.",
       "UserNotLoggedIn", false, false},
      {E(E::IncorrectUserRole{Role::CryptoUser(), "create a user", {Role::Admin(), Role::Internal("X")}}),
       "The CryptoUser role cannot perform the following action: create a user. Allowed user roles: [Admin, "
       "Internal(\"X\")]",
       "IncorrectUserRole(CryptoUser, \"create a user\", [Admin, Internal(\"X\")])", false, false},
  });
}

TEST(CommonAuthenticationError, IncorrectUserRoleShowsTheCurrentRoleByItsText) {
  // With an internal role in first place the plain form shows: Internal(X) without quotes. An
  // empty list of allowed roles prints as [] and does not drop the sentence.
  CommonAuthenticationError e(CommonAuthenticationError::IncorrectUserRole{Role::Internal("X"), "sign", {}});
  EXPECT_EQ(e.to_string(), "The Internal(X) role cannot perform the following action: sign. Allowed user roles: []");
}

TEST(CommonKeyUsageError, Table) {
  using E = CommonKeyUsageError;
  // Two rows stand out from the caller mistakes. A failed availability check is both an error
  // cause and retryable, since the key may reach enough HSMs later; an unsynchronized key is an
  // error cause but not retryable. The availability row also shows its payload: the key text, then
  // the minimum number of HSMs, 2.
  check_error_table<E>({
      {E(E::KeyAvailabilityCheckFailed{"0x2a", 2}),
       "Key 0x2a does not meet the availability requirements - The key must be available on at least 2 HSMs before "
       "being used.",
       "KeyAvailabilityCheckFailed(\"0x2a\", 2)", true, true},
      {E(E::KeyFunctionNotPermitted{}),
       "An attempt has been made to use a key for a cryptographic purpose that the key's attributes are not set to "
       "allow it to do.",
       "KeyFunctionNotPermitted", false, false},
      {E(E::KeyHandleInvalid{}), "The specified key handle is not valid.", "KeyHandleInvalid", false, false},
      {E(E::KeySizeRange{}), "The supplied key's size is outside the range of key sizes that it can handle.",
       "KeySizeRange", false, false},
      {E(E::KeyTypeInconsistent{}),
       "The specified key is not the correct type of key to use with the specified mechanism.", "KeyTypeInconsistent",
       false, false},
      {E(E::UnsupportedKeyType{}), "Key type is not supported by this provider", "UnsupportedKeyType", false, false},
      {E(E::InadequateKeyPermissions{}),
       "The current user does not have adequate key permissions to perform the key operation",
       "InadequateKeyPermissions", false, false},
      {E(E::KeyNotFound{}), "Key with matching criteria not found", "KeyNotFound", false, false},
      {E(E::KeyNotSynchronized{}), "The selected key is not synchronized throughout the cluster", "KeyNotSynchronized",
       true, false},
  });
}

TEST(CommonDataError, Table) {
  using E = CommonDataError;
  // Plain enumerators need no wrapping here, because these errors carry no payload. The texts
  // speak of the operation in general, so that any cipher's error can embed them.
  check_error_table<E>({
      {E::DataInvalid, "The input data to the cryptographic operation was invalid.", "DataInvalid", false, false},
      {E::DataLenRange, "The input data to a cryptographic operation has a bad length.", "DataLenRange", false, false},
      {E::KeyExhausted, "Too many operations requested for the current key.", "KeyExhausted", false, false},
  });
}

TEST(CommonMechanismError, Table) {
  using E = CommonMechanismError;
  // An unknown mechanism and bad parameters for a mechanism are kept apart, so that a caller can
  // tell which of the two to correct.
  check_error_table<E>({
      {E::MechanismInvalid, "An invalid mechanism was specified to the cryptographic operation.", "MechanismInvalid",
       false, false},
      {E::MechanismParamInvalid,
       "Invalid parameters were supplied to the mechanism specified to the cryptographic operation.",
       "MechanismParamInvalid", false, false},
  });
}

TEST(ErrorAs, RecoversTheConcreteErrorBehindABox) {
  // Boxing hides the static type behind the common error interface.
  BoxedError boxed = box_error(CommonDeviceError(CommonDeviceError::Throttled));
  const auto* device = error_as<CommonDeviceError>(*boxed);
  // The cast yields null on a mismatch, so it is checked before the value is compared.
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(*device, CommonDeviceError::Throttled);
  // Asking for a sibling type must fail cleanly with null, even though both types are simple error
  // enumerations.
  EXPECT_EQ(error_as<CommonSessionError>(*boxed), nullptr);
}

}  // namespace
}  // namespace quillon::core
