/*
 * Checks what each DigestError case shows: its display text, its debug form and its cause and
 * retry answers, all against literals through the shared table check.
 */
#include "core/digest_error.hpp"

#include "tests/core/error_table_check.hpp"

#include <gtest/gtest.h>

namespace quillon::core::digest {
namespace {

using namespace quillon::testing;

TEST(DigestError, Table) {
  using E = DigestError;
  // The rows must cover every case, so a case added to DigestError fails here until it has a row.
  // Message strings come out quoted and escaped even in the display text: the real newline between
  // line1 and line2 is expected as a backslash followed by n.
  check_error_table<E>({
      {E(E::GenericError{"say \"hi\"\\"}), "Generic Digest Failure: '\"say \\\"hi\\\"\\\\\"'",
       "GenericError(\"say \\\"hi\\\"\\\\\")", false, false},
      {E(E::InvalidMechanismError{}), "The specified mechanism is not a valid Digest mechanism",
       "InvalidMechanismError", false, false},
      {E(E::InvalidSessionError{}), "Digest Failure: Invalid Session", "InvalidSessionError", false, false},
      {E(E::ProviderError{"line1\nline2"}), "Provider-Specific Digest Failure: '\"line1\\nline2\"'",
       "ProviderError(\"line1\\nline2\")", false, false},
      {E(E::UnsupportedMechanismError{DigestMechanism::DigestSha256}), "Unsupported Digest Mechanism: 'DigestSha256'",
       "UnsupportedMechanismError(DigestSha256)", false, false},
      {E(E::UserNotLoggedIn{}),
       "The desired action cannot be performed because the appropriate user (or an appropriate user) is not logged "
       "in.",
       "UserNotLoggedIn", false, false},
  });
}

}  // namespace
}  // namespace quillon::core::digest
