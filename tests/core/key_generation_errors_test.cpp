/*
 * Pins the texts, debug strings and flags of the errors raised while creating, importing and
 * generating keys. Several of these types wrap a KeyCreationError, so one sample error and its
 * text serve all their tables. A separate test singles out which import errors may be retried.
 */
#include "core/key_generation_errors.hpp"

#include "tests/core/error_table_check.hpp"
#include "tests/core/vocabulary_rows.hpp"

#include <gtest/gtest.h>

namespace quillon::core {
namespace {

using namespace quillon::testing;

// Wrapping does not alter the display text, so the same string is expected for the bare error and
// for each type that wraps it. It spells out the 0x10 and 3 used in availability_not_met, so the
// two must change together.
const char* const kCreationText =
    "Key 0x10 does not meet the availability requirements - The key must be available on at least 3 HSMs during "
    "creation.";

// Builds a new sample on each call. Tables pass it directly or wrap it in their own error type,
// which adds only the KeyCreation(...) around the debug string.
KeyCreationError availability_not_met() {
  return KeyCreationError(KeyCreationError::KeyAvailabilityNotMet{"0x10", 3});
}

// In the second row the order of the three strings matters: the handle, the HSM where the key was
// made, then the HSM where another key holds that handle. Swapping the addresses would reverse the
// meaning of the message.
TEST(KeyCreationError, Table) {
  check_error_table<KeyCreationError>({
      {availability_not_met(), kCreationText, "KeyAvailabilityNotMet(\"0x10\", 3)", true, true},
      {KeyCreationError(KeyCreationError::HandleHeldByAnotherKey{"256(0x00000100)", "10.0.0.1:2223", "10.0.0.2:2223"}),
       "Key 256(0x00000100) made on HSM 10.0.0.1:2223 was removed again: another key is held under its handle on "
       "10.0.0.2:2223",
       "HandleHeldByAnotherKey(\"256(0x00000100)\", \"10.0.0.1:2223\", \"10.0.0.2:2223\")", true, true},
  });
}

// Besides the common kinds, an import can fail on a read-only connection, which neither counts as
// an error cause nor is worth retrying.
TEST(KeyImportError, Table) {
  using E = KeyImportError;
  check_error_table<E>({
      attribute_row<E>(),
      authentication_row<E>(),
      device_row<E>(),
      provider_row<E>(),
      session_row<E>(),
      {E(availability_not_met()), kCreationText, "KeyCreation(KeyAvailabilityNotMet(\"0x10\", 3))", true, true},
      boxed_row<E, E::Internal>("Internal"),
      {E(E::ReadOnlyConnection{}), "The requested action could not be performed because connection is in ReadOnly mode",
       "ReadOnlyConnection", false, false},
  });
}

TEST(KeyImportError, OnlyKeyCreationIsRetryableWithoutAnInnerError) {
  using E = KeyImportError;
  // Every case built from payloads that are not retryable themselves.
  std::vector<E> errors{
      E(CommonAttributeError(CommonAttributeError::InvalidTemplate{})),
      E(CommonAuthenticationError(CommonAuthenticationError::UserNotLoggedIn{})),
      E(CommonDeviceError(CommonDeviceError::DeviceError)),
      E(CommonProviderError(CommonProviderError::FunctionFailed{})),
      E(CommonSessionError(CommonSessionError::SessionClosed)),
      E(availability_not_met()),
      E(E::ReadOnlyConnection{}),
  };
  // One comparison checks both directions: the KeyCreation entry must be retryable and the other
  // six must not. The debug string names the entry that breaks the rule.
  for (const auto& e : errors) EXPECT_EQ(e.retryable(), e.is<E::KeyCreation>()) << e.debug_string();
}

// The first row is built straight from a probe and must land in InternalError, with the probe's
// text and its flags false and true. The other rows have fixed flags; for example HostMemory gives
// true and false.
TEST(KeyImportBuilderError, HasTheProviderCasesAndTexts) {
  using E = KeyImportBuilderError;
  check_error_table<E>({
      {E(probe("inner", false, true)), "inner", "InternalError(Probe(\"inner\"))", false, true},
      {E(E::HostMemory{}), "The host does not have sufficient memory to perform the requested function.", "HostMemory",
       true, false},
      {E(E::FunctionFailed{}), "The requested function could not be performed.", "FunctionFailed", true, false},
      {E(E::OperationNotImplemented{"import"}), "The following operation is not implemented: import.",
       "OperationNotImplemented(\"import\")", false, false},
  });
}

// KeyTypeMismatch prints its two types in the order given, so Rsa then Ec reads "Found Rsa and Ec"
// in the text and (Rsa, Ec) in the debug string.
TEST(GenerateKeyPairError, Table) {
  using E = GenerateKeyPairError;
  check_error_table<E>({
      attribute_row<E>(),
      authentication_row<E>(),
      device_row<E>(),
      provider_row<E>(),
      session_row<E>(),
      boxed_row<E, E::Internal>("Internal"),
      {E(E::ReadOnlyConnection{}), "The requested action could not be performed because connection is in ReadOnly mode",
       "ReadOnlyConnection", false, false},
      {E(E::KeyTypeMismatch{KeyType::Rsa, KeyType::Ec}),
       "There is a mismatch between the key types provided. Found Rsa and Ec", "KeyTypeMismatch(Rsa, Ec)", false,
       false},
      {E(availability_not_met()), kCreationText, "KeyCreation(KeyAvailabilityNotMet(\"0x10\", 3))", true, true},
  });
}

// TemplateNotSupported takes the key type before the object class, and both strings keep that
// order. Neither template case counts as an error cause or is retryable.
TEST(AddAttributeTemplateError, Table) {
  using E = AddAttributeTemplateError;
  check_error_table<E>({
      boxed_row<E, E::Internal>("Internal"),
      {E(E::TemplateAlreadyExists{"WrapTemplate"}), "WrapTemplate Attribute Template already exists",
       "TemplateAlreadyExists(\"WrapTemplate\")", false, false},
      {E(E::TemplateNotSupported{KeyType::Ec, ObjectClass::PublicKey}), "Template for Ec PublicKey not supported",
       "TemplateNotSupported(Ec, PublicKey)", false, false},
  });
}

// The wrapped creation failure keeps both flags true here, as it does for import and key pair
// generation.
TEST(GenerateKeyError, Table) {
  using E = GenerateKeyError;
  check_error_table<E>({
      attribute_row<E>(),
      authentication_row<E>(),
      device_row<E>(),
      provider_row<E>(),
      session_row<E>(),
      {E(availability_not_met()), kCreationText, "KeyCreation(KeyAvailabilityNotMet(\"0x10\", 3))", true, true},
  });
}

}  // namespace
}  // namespace quillon::core
