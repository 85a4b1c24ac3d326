// The link errors generated from their tables: each row of a table is
// the case its error holds at that place, with the row's name, text and answers.

#include "tests/core/generated_tables.hpp"

#include "link/connection_error.hpp"
#include "link/dispatcher_error.hpp"
#include "link/e2e/e2e_error.hpp"
#include "link/e2e/e2e_exchange.hpp"
#include "link/request_error.hpp"
#include "link/tls_connector.hpp"

#include <gtest/gtest.h>

// Every table's errors with their rows (scripts/gen_error_tables.py), after the headers they name.
#include "tests/link/error_tables.gen.inc"

namespace quillon::testing {
namespace {

TEST(GeneratedErrorTables, EachRowIsTheCaseItsErrorHoldsThere) {
  EXPECT_EQ(registered_tables().size(), 8u);
  EXPECT_GT(check_registered_tables(), 0u);
}

}  // namespace
}  // namespace quillon::testing
