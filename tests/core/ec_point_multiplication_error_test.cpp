/*
 * Checks every EcPointMultiplicationError case through the shared table check, taking all rows but
 * one from helpers used across error tests; only InvalidEcPoint has its text, debug form and
 * answers written out here.
 */
#include "core/ec_point_multiplication_error.hpp"

#include "tests/core/error_table_check.hpp"
#include "tests/core/vocabulary_rows.hpp"

#include <gtest/gtest.h>

namespace quillon::core::ec_point_multiplication {
namespace {

using namespace quillon::testing;

TEST(EcPointMultiplicationError, Table) {
  using E = EcPointMultiplicationError;
  check_error_table<E>({
      boxed_row<E, E::InternalError>("InternalError"),
      authentication_row<E>(),
      device_row<E>(),
      key_usage_row<E>(),
      session_row<E>(),
      provider_row<E>(),
      {E(E::InvalidEcPoint{}), "The EC point to multiply is not valid for the key's curve.", "InvalidEcPoint", false,
       false},
  });
}

}  // namespace
}  // namespace quillon::core::ec_point_multiplication
