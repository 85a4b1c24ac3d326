// The support errors generated from their tables: each row of a table is
// the case its error holds at that place, with the row's name, text and answers.

#include "tests/core/generated_tables.hpp"

#include "support/conversion_error.hpp"
#include "support/openssl/asn1_errors.hpp"
#include "support/openssl/ec_curve.hpp"
#include "support/openssl/ec_point_errors.hpp"
#include "support/openssl/ecdsa_signature.hpp"
#include "support/openssl/private_key_info.hpp"
#include "support/openssl/x509_chain.hpp"
#include "support/owned_path.hpp"

#include <gtest/gtest.h>

// Every table's errors with their rows (scripts/gen_error_tables.py), after the headers they name.
#include "tests/support/error_tables.gen.inc"

namespace quillon::testing {
namespace {

TEST(GeneratedErrorTables, EachRowIsTheCaseItsErrorHoldsThere) {
  EXPECT_EQ(registered_tables().size(), 11u);
  EXPECT_GT(check_registered_tables(), 0u);
}

}  // namespace
}  // namespace quillon::testing
