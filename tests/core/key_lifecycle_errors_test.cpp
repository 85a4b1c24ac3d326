#include "core/key_lifecycle_errors.hpp"

#include "tests/core/error_table_check.hpp"
#include "tests/core/vocabulary_rows.hpp"

#include <gtest/gtest.h>

namespace quillon::core {
namespace {

using namespace quillon::testing;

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
  });
}

TEST(PersistKeyError, KeyNotSynchronizedCountsAgainstTheHsmButIsNotRetried) {
  PersistKeyError e(CommonKeyUsageError(CommonKeyUsageError::KeyNotSynchronized{}));
  EXPECT_TRUE(e.error_cause());
  EXPECT_FALSE(e.retryable());
}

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
