/*
 * Runs two size checks from valid_u64, one for data lengths and one for signature lengths, over
 * one shared table of length and limit pairs. Each row gets a fresh log capture, so the outcome is
 * tied to what that row alone logged. An accepted length has to leave the log empty; a refused one
 * has to return the check's own error and log both numbers at Error level.
 */
#include "link/size_limits.hpp"

#include "tests/common/log_capture.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace quillon::link {
namespace {

// `ok` is written out by hand, not computed from the other two fields, so a wrong comparison in
// the checks is not mirrored here.
struct SizeLimitRow {
  std::uint64_t length;
  std::uint64_t limit;
  bool ok;
};
constexpr auto kMaxU64 = std::numeric_limits<std::uint64_t>::max();
// The limit itself is allowed: 256 against 256 passes, 257 fails. With a limit of kMaxU64, a check
// written as length >= limit + 1 would wrap to 0 and refuse, and a signed comparison would see the
// limit as -1 and refuse length 0.
const std::vector<SizeLimitRow> kSizeLimitRows = {SizeLimitRow{0, 0, true},
                                                  SizeLimitRow{1, 0, false},
                                                  SizeLimitRow{256, 256, true},
                                                  SizeLimitRow{257, 256, false},
                                                  SizeLimitRow{kMaxU64, kMaxU64, true},
                                                  SizeLimitRow{0, kMaxU64, true},
                                                  SizeLimitRow{kMaxU64, kMaxU64 - 1, false}};

TEST(DataSizeLimit, AcceptsUpToTheLimitAndLogsBothNumbersAbove) {
  for (const SizeLimitRow& row : kSizeLimitRows) {
    testing::LogCapture capture;
    auto result = valid_u64::ensure_data_size_u64_doesnt_exceed_limit(row.length, row.limit);
    // Has to be an ASSERT: error() below may be read only when the check really refused.
    ASSERT_EQ(result.has_value(), row.ok) << row.length << " vs " << row.limit;
    if (row.ok) {
      EXPECT_TRUE(capture.events().empty());
    } else {
      EXPECT_EQ(result.error(), core::CommonDataError::DataLenRange);
      EXPECT_EQ(result.error().to_string(), "The input data to a cryptographic operation has a bad length.");
      // For the row 257 over 256 the text ends in "larger than expected 256", so swapped arguments
      // would fail.
      EXPECT_TRUE(capture.contains(log::Level::Error, fmt::format("Data length {} for this operation is larger "
                                                                  "than expected {}",
                                                                  row.length, row.limit)));
    }
  }
}

TEST(SignatureSizeLimit, AcceptsUpToTheLimitAndLogsBothNumbersAbove) {
  for (const SizeLimitRow& row : kSizeLimitRows) {
    testing::LogCapture capture;
    auto result = valid_u64::ensure_signature_size_doesnt_exceed_limit(row.length, row.limit);
    ASSERT_EQ(result.has_value(), row.ok) << row.length << " vs " << row.limit;
    if (row.ok) {
      EXPECT_TRUE(capture.events().empty());
    } else {
      EXPECT_EQ(result.error(), core::SignatureError::SignatureLenRange);
      EXPECT_EQ(result.error().to_string(), "Length of signature provided is invalid.");
      EXPECT_TRUE(capture.contains(log::Level::Error, fmt::format("Signature length {} for this operation is larger "
                                                                  "than expected {}",
                                                                  row.length, row.limit)));
    }
  }
}

}  // namespace
}  // namespace quillon::link
