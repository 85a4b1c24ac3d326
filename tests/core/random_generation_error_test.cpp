/*
 * Checks the texts and flags of RandomGenerationError, joining shared rows with the type's own
 * cases.
 */
#include "core/random_generation_error.hpp"

#include "tests/core/error_table_check.hpp"
#include "tests/core/vocabulary_rows.hpp"

#include <gtest/gtest.h>

namespace quillon::core::generate_random {
namespace {

using namespace quillon::testing;

TEST(RandomGenerationError, Table) {
  using E = RandomGenerationError;
  // Both length cases put the requested count first: 8857 is one above the limit of 8856, and 31
  // returned bytes are one short of 32. Of the rows written out here, the mismatch alone sets a
  // flag.
  check_error_table<E>({
      device_row<E>(),
      provider_row<E>(),
      arguments_bad_row<E>(),
      {E(E::UserNotLoggedIn{}), "A user must be logged in to generate random data.", "UserNotLoggedIn", false, false},
      {E(E::RequestedLengthTooLarge{8857, 8856}),
       "Requested 8857 random bytes; at most 8856 bytes can be generated at once.",
       "RequestedLengthTooLarge(8857, 8856)", false, false},
      {E(E::ReceivedLengthMismatch{32, 31}), "Requested 32 random bytes but the HSM returned 31.",
       "ReceivedLengthMismatch(32, 31)", true, false},
      boxed_row<E, E::Internal>("Internal"),
  });
}

}  // namespace
}  // namespace quillon::core::generate_random
