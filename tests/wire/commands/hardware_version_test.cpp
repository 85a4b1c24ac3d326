#include "wire/commands/hardware_version.hpp"

#include "wire/commands/hsm_text.hpp"

#include <gtest/gtest.h>

namespace quillon::wire::get_hsm_info {
namespace {

using Kind = HardwareVersion::Kind;

TEST(DetermineHardwareVersion, ModelLs2TakesTheVersionBytes) {
  EXPECT_EQ(determine_hardware_version("9.9.9", "LS2", 3, 1), (HardwareVersion{Kind::FromModelBytes, 3, 1}));
  EXPECT_EQ(determine_hardware_version("2.5.1", "LS2 ", 3, 1), (HardwareVersion{Kind::FromRevisionText, 2, 5}));
}

TEST(DetermineHardwareVersion, RevisionTextNeedsTwoNumbersEachFollowedByACharacter) {
  struct Case {
    std::string_view revision;
    std::uint8_t major;
    std::uint8_t minor;
  };
  for (auto c : {Case{"2.5.1", 2, 5}, Case{"10-20x", 10, 20}, Case{"255.255.", 255, 255},
                 Case{"3\xC2\xB7"
                      "4b",
                      3, 4},
                 Case{"2.5", 0, 0}, Case{"x2.5.1", 0, 0}, Case{"2..5", 0, 0}, Case{"256.1.0", 0, 0},
                 Case{"1.256.0", 0, 0}, Case{"", 0, 0}, Case{"7", 0, 0}, Case{"99999999999999999999.1.", 0, 0}}) {
    SCOPED_TRACE(c.revision);
    EXPECT_EQ(determine_hardware_version(c.revision, "XX", 9, 9),
              (HardwareVersion{Kind::FromRevisionText, c.major, c.minor}));
  }
}

TEST(HsmText, TrimsTrailingUnicodeWhiteSpaceOnly) {
  using commands::trim_trailing_unicode_whitespace;
  EXPECT_EQ(trim_trailing_unicode_whitespace("abc  "), "abc");
  EXPECT_EQ(trim_trailing_unicode_whitespace(" abc\t\n\xC2\xA0\xE3\x80\x80"), " abc");
  EXPECT_EQ(trim_trailing_unicode_whitespace("ab\xC3\xA9"), "ab\xC3\xA9");
  EXPECT_EQ(trim_trailing_unicode_whitespace("   "), "");
}

}  // namespace
}  // namespace quillon::wire::get_hsm_info
