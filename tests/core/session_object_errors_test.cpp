/*
 * Checks the errors for getting a reference file and for closing a session against full tables,
 * taking the carrying cases from shared row helpers and writing out just the cases with a text of
 * their own.
 */
#include "core/session_object_errors.hpp"

#include "tests/core/error_table_check.hpp"
#include "tests/core/vocabulary_rows.hpp"

#include <gtest/gtest.h>

namespace quillon::core {
namespace {

using namespace quillon::testing;

TEST(GetReferenceFileError, Table) {
  using E = GetReferenceFileError;
  // The boxed probe answers true, false and the provider probe false, true, so hard-coded answers
  // cannot satisfy both rows.
  check_error_table<E>({
      boxed_row<E, E::Internal>("Internal"),
      provider_row<E>(),
      attribute_row<E>(),
      key_usage_row<E>(),
      {E(E::UnexpectedError{}), "Unexpected Error", "UnexpectedError", true, false},
  });
}

TEST(CloseSessionError, Table) {
  using E = CloseSessionError;
  check_error_table<E>({
      device_row<E>(),
      boxed_row<E, E::InternalError>("InternalError"),
      {E(E::InvalidSession{}), "Invalid session", "InvalidSession", false, false},
  });
}

}  // namespace
}  // namespace quillon::core
