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

// clang-format off
#define QUILLON_ERROR_TABLE "support/conversion_error.def"
#include "tests/core/generated_table_rows.inc"
#define QUILLON_ERROR_TABLE "support/openssl/asn1_errors.def"
#include "tests/core/generated_table_rows.inc"
#define QUILLON_ERROR_TABLE "support/openssl/digest_data_to_der_encoding_error.def"
#include "tests/core/generated_table_rows.inc"
#define QUILLON_ERROR_TABLE "support/openssl/ec_curve.def"
#include "tests/core/generated_table_rows.inc"
#define QUILLON_ERROR_TABLE "support/openssl/ec_point_errors.def"
#include "tests/core/generated_table_rows.inc"
#define QUILLON_ERROR_TABLE "support/openssl/ec_private_key_encoding_error.def"
#include "tests/core/generated_table_rows.inc"
#define QUILLON_ERROR_TABLE "support/openssl/ecdsa_signature.def"
#include "tests/core/generated_table_rows.inc"
#define QUILLON_ERROR_TABLE "support/openssl/private_key_info.def"
#include "tests/core/generated_table_rows.inc"
#define QUILLON_ERROR_TABLE "support/openssl/x509_chain.def"
#include "tests/core/generated_table_rows.inc"
#define QUILLON_ERROR_TABLE "support/openssl/x509_extended_key_usage_error.def"
#include "tests/core/generated_table_rows.inc"
#define QUILLON_ERROR_TABLE "support/owned_path.def"
#include "tests/core/generated_table_rows.inc"
// clang-format on

namespace quillon::testing {
namespace {

TEST(GeneratedErrorTables, EachRowIsTheCaseItsErrorHoldsThere) {
  EXPECT_EQ(registered_tables().size(), 11u);
  EXPECT_GT(check_registered_tables(), 0u);
}

}  // namespace
}  // namespace quillon::testing
