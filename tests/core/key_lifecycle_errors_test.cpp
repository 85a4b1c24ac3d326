/*
 * Checks the errors of making a key persistent and of deleting an object, by table and with one
 * separate check of the flags.
 */
#include "core/key_lifecycle_errors.hpp"

#include "tests/core/error_table_check.hpp"
#include "tests/core/vocabulary_rows.hpp"

#include <gtest/gtest.h>

namespace quillon::core {
namespace {

using namespace quillon::testing;

// HandleHeldByAnotherKey has the same three fields as the case in KeyCreationError, but another
// text and no retry: here the key stays persistent on the first HSM, whereas there it was removed
// again.
TEST(PersistKeyError, Table) {
  using E = PersistKeyError;
  check_error_table<E>({
      authentication_row<E>(),
      device_row<E>(),
      key_usage_row<E>(),
      provider_row<E>(),
      session_row<E>(),
      {E(E::AlreadyPersistent{"0x0000000000000102"}), "Key 0x0000000000000102 is already a persistent key on the HSM",
       "AlreadyPersistent(\"0x0000000000000102\")", false, false},
      {E(E::HandleHeldByAnotherKey{"256(0x00000100)", "10.0.0.1:2223", "10.0.0.2:2223"}),
       "Key 256(0x00000100) is persistent on HSM 10.0.0.1:2223 alone: another key is held under its handle on "
       "10.0.0.2:2223, so it is not copied to the cluster",
       "HandleHeldByAnotherKey(\"256(0x00000100)\", \"10.0.0.1:2223\", \"10.0.0.2:2223\")", true, false},
  });
}

// The two flags are independent: a wrapped usage error may be an error cause and still not be
// retryable.
TEST(PersistKeyError, KeyNotSynchronizedCountsAgainstTheHsmButIsNotRetried) {
  PersistKeyError e(CommonKeyUsageError(CommonKeyUsageError::KeyNotSynchronized{}));
  EXPECT_TRUE(e.error_cause());
  EXPECT_FALSE(e.retryable());
}

// Holds only the common kinds, with no case of its own.
TEST(DeleteObjectError, Table) {
  using E = DeleteObjectError;
  check_error_table<E>({
      authentication_row<E>(),
      device_row<E>(),
      key_usage_row<E>(),
      provider_row<E>(),
      session_row<E>(),
  });
}

}  // namespace
}  // namespace quillon::core
