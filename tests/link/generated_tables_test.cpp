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

// clang-format off
#define QUILLON_ERROR_TABLE "link/connection_error.def"
#include "tests/core/generated_table_rows.inc"
#define QUILLON_ERROR_TABLE "link/creation_error.def"
#include "tests/core/generated_table_rows.inc"
#define QUILLON_ERROR_TABLE "link/dispatcher_error.def"
#include "tests/core/generated_table_rows.inc"
#define QUILLON_ERROR_TABLE "link/e2e/e2e_encryption_error.def"
#include "tests/core/generated_table_rows.inc"
#define QUILLON_ERROR_TABLE "link/e2e/e2e_error.def"
#include "tests/core/generated_table_rows.inc"
#define QUILLON_ERROR_TABLE "link/e2e/e2e_exchange.def"
#include "tests/core/generated_table_rows.inc"
#define QUILLON_ERROR_TABLE "link/request_error.def"
#include "tests/core/generated_table_rows.inc"
#define QUILLON_ERROR_TABLE "link/tls_connector.def"
#include "tests/core/generated_table_rows.inc"
// clang-format on

namespace quillon::testing {
namespace {

TEST(GeneratedErrorTables, EachRowIsTheCaseItsErrorHoldsThere) {
  EXPECT_EQ(registered_tables().size(), 8u);
  EXPECT_GT(check_registered_tables(), 0u);
}

}  // namespace
}  // namespace quillon::testing
