// The rule the code table's `health` column is held to at compile time,
// shown on tables that break it.

#include "wire/code_tables.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>

namespace quillon::wire::detail {
namespace {

// Value-initialisation makes every kind not busy before Throttled is set. The enum value serves as
// the index, so it must stay below kFirmwareErrorKindCount.
constexpr std::array<bool, kFirmwareErrorKindCount> busy_kinds_with_throttled() {
  std::array<bool, kFirmwareErrorKindCount> busy{};
  busy[static_cast<std::size_t>(FirmwareErrorKind::Throttled)] = true;
  return busy;
}

// Counted is allowed when the row's family is ReturnValue and its category is not busy. The two
// rows for 187 differ in health alone, which pins the busy half of the rule; the last three rows
// pin the family half.
TEST(CodeHealthRule, OnlyReturnValuesOfKindsThatAreNotBusyMayCount) {
  constexpr auto busy = busy_kinds_with_throttled();
  struct Case {
    const char* what;
    CodeRow row;
    bool kept;
  };
  const Case cases[] = {
      {"a counted return value",
       {130, CodeFamily::ReturnValue, "X", CodeCategory::BadArguments, CodeHealth::Counted, nullptr},
       true},
      {"a counted success",
       {149, CodeFamily::ReturnValue, "X", CodeCategory::Success, CodeHealth::Counted, nullptr},
       true},
      {"an uncounted busy code",
       {187, CodeFamily::ReturnValue, "X", CodeCategory::Throttled, CodeHealth::NotCounted, nullptr},
       true},
      {"a counted busy code",
       {187, CodeFamily::ReturnValue, "X", CodeCategory::Throttled, CodeHealth::Counted, nullptr},
       false},
      {"a counted general code",
       {15, CodeFamily::General, "X", CodeCategory::InvalidLength, CodeHealth::Counted, nullptr},
       false},
      {"a counted cluster code",
       {0x30000080, CodeFamily::Cluster, "X", CodeCategory::FunctionFailed, CodeHealth::Counted, nullptr},
       false},
      {"a counted library code",
       {0x44400084, CodeFamily::Library, "X", CodeCategory::None, CodeHealth::Counted, nullptr},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The first row keeps the rule by itself, so the verdict on the pair is the verdict on the
    // case's row. Placing that row second also shows that the check looks past the first entry.
    const CodeRow rows[] = {
        {0, CodeFamily::ReturnValue, "RET_OK", CodeCategory::Success, CodeHealth::NotCounted, nullptr}, c.row};
    EXPECT_EQ(health_follows_family_and_busy(rows, busy), c.kept);
  }
}

}  // namespace
}  // namespace quillon::wire::detail
