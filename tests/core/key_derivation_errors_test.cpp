/*
 * Checks the texts, debug strings and flags of the two key derivation errors, one table row per
 * case. Rows for the common kinds come from shared helpers, and each table adds the cases peculiar
 * to its type.
 */
#include "core/key_derivation_errors.hpp"

#include "tests/core/error_table_check.hpp"
#include "tests/core/vocabulary_rows.hpp"

#include <gtest/gtest.h>

namespace quillon::core {
namespace {

using namespace quillon::testing;

// A template because both derivation errors wrap the same creation error and differ only in the
// outer type.
template <class E>
ErrorRow<E> derived_key_creation_row() {
  // The last two values are error_cause and retryable. Here a failed creation is not retryable,
  // whereas the KeyImportError table expects true for the same inner error.
  return {E(KeyCreationError(KeyCreationError::KeyAvailabilityNotMet{"7", 2})),
          "Key 7 does not meet the availability requirements - The key must be available on at least 2 HSMs during "
          "creation.",
          "KeyCreation(KeyAvailabilityNotMet(\"7\", 2))", true, false};
}

TEST(EcdhDeriveKeyError, Table) {
  using E = ecdh_key_derivation::EcdhDeriveKeyError;
  check_error_table<E>({
      boxed_row<E, E::EcPointDerDecoding>("EcPointDerDecoding"),
      attribute_row<E>(),
      authentication_row<E>(),
      device_row<E>(),
      provider_row<E>(),
      session_row<E>(),
      key_usage_row<E>(),
      derived_key_creation_row<E>(),
  });
}

// InvalidSp800_108Data may carry an inner error. With one, text and flags are taken from it, here
// true and true; without one, a fixed text and two false flags apply.
TEST(Sp800_108DeriveKeyError, Table) {
  using E = sp800_108_key_derivation::Sp800_108DeriveKeyError;
  check_error_table<E>({
      attribute_row<E>(),
      authentication_row<E>(),
      device_row<E>(),
      provider_row<E>(),
      session_row<E>(),
      key_usage_row<E>(),
      derived_key_creation_row<E>(),
      boxed_row<E, E::Internal>("Internal"),
      {E(E::InvalidSp800_108Data{probe("label too long", true, true)}), "label too long",
       "InvalidSp800_108Data(Some(Probe(\"label too long\")))", true, true},
      {E(E::InvalidSp800_108Data{}), "Invalid SP 800-108 key derivation data", "InvalidSp800_108Data(None)", false,
       false},
  });
}

}  // namespace
}  // namespace quillon::core
