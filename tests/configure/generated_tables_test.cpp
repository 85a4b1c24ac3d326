// The configure tool errors generated from their tables: each row of a table is
// the case its error holds at that place, with the row's name, text and answers.

#include "tests/core/generated_tables.hpp"

#include "configure/errors.hpp"

#include <gtest/gtest.h>

// Every table's errors with their rows (scripts/gen_error_tables.py), after the headers they name.
#include "tests/configure/error_tables.gen.inc"

namespace quillon::testing {
namespace {

TEST(GeneratedErrorTables, EachRowIsTheCaseItsErrorHoldsThere) {
  EXPECT_EQ(registered_tables().size(), 2u);
  EXPECT_GT(check_registered_tables(), 0u);
}

}  // namespace
}  // namespace quillon::testing
