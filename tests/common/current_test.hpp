#pragma once
// The running test's full name, for what a test leaves behind for outside
// inspection (the simulator's packet traces).

#include <gtest/gtest.h>

#include <string>

namespace quillon::testing {

// "Suite.Test" ("Prefix/Suite.Test/Param" for parameterised tests); the
// program's name outside a test.
inline std::string current_test_name() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (info == nullptr) return "no-test";
  return std::string(info->test_suite_name()) + "." + info->name();
}

}  // namespace quillon::testing
