// The descriptor check: a link's use of a descriptor it closed, or of one it
// does not own (another link's, one another link closed, one no link opened),
// is reported with the use and the number; its own open descriptors pass.

#include "link/descriptor_check.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace quillon::link::detail {
namespace {

// One report as the handler got it. The defaulted equality compares all three fields, so comparing
// two vectors of these checks the number of reports and their order as well as their content.
struct Misuse {
  int descriptor;
  DescriptorUse use;
  DescriptorMisuse misuse;
  bool operator==(const Misuse&) const = default;
};

// GoogleTest prints a failed comparison through this operator; without it a mismatch would show as
// raw bytes.
std::ostream& operator<<(std::ostream& out, const Misuse& found) {
  return out << descriptor_use_name(found.use) << " on " << found.descriptor
             << (found.misuse == DescriptorMisuse::ClosedByItsLink ? " (closed by its link)" : " (not its link's)");
}

// The handler is a plain function with no context argument, so its reports need a place of static
// reach. The list belongs to one thread: a misuse noted on another thread would not show up in the
// test's list.
std::vector<Misuse>& misuses() {
  thread_local std::vector<Misuse> seen;
  return seen;
}

// Returns to its caller, so a case runs on after a misuse and every report it causes is gathered.
void record_misuse(int descriptor, DescriptorUse use, DescriptorMisuse misuse) {
  misuses().push_back({descriptor, use, misuse});
}

// Swaps the recording handler in for one test and puts back the one it replaced. The death test
// below depends on that, since it expects the default handler whatever ran before it.
class DescriptorCheck : public ::testing::Test {
 protected:
  DescriptorCheck() {
    misuses().clear();
    previous_ = set_descriptor_misuse_handler(&record_misuse);
  }
  ~DescriptorCheck() override { set_descriptor_misuse_handler(previous_); }

 private:
  DescriptorMisuseHandler previous_ = nullptr;
};

// Only a debug build checks; the suite runs on one, so a check compiled away
// there is a failure, not a skip.
TEST_F(DescriptorCheck, ReportsEveryUseButALinksOwnOfADescriptorItHoldsOpen) {
  ASSERT_TRUE(kDescriptorsChecked);
  // Numbers far above any this process opens, one per case: the ledger is
  // the process's.
  int number = 65000;
  // A case acts on a number with two link owners, then returns the reports it should have caused.
  struct Case {
    const char* name;
    std::function<std::vector<Misuse>(int, std::uint64_t, std::uint64_t)> run;
  };
  const std::vector<Case> cases = {
      {"its own, open",
       [](int n, std::uint64_t a, std::uint64_t) {
         note_descriptor_opened(a, n);
         note_descriptor_use(a, n, DescriptorUse::Receive);
         note_descriptor_use(a, n, DescriptorUse::Send);
         note_descriptor_closing(a, n);
         return std::vector<Misuse>{};
       }},
      {"closed by its link",
       [](int n, std::uint64_t a, std::uint64_t) {
         note_descriptor_opened(a, n);
         note_descriptor_closing(a, n);
         note_descriptor_use(a, n, DescriptorUse::Receive);
         return std::vector<Misuse>{{n, DescriptorUse::Receive, DescriptorMisuse::ClosedByItsLink}};
       }},
      {"closed twice",
       [](int n, std::uint64_t a, std::uint64_t) {
         // The first close is the link's right. The second alone is reported, as a use of kind
         // Close.
         note_descriptor_opened(a, n);
         note_descriptor_closing(a, n);
         note_descriptor_closing(a, n);
         return std::vector<Misuse>{{n, DescriptorUse::Close, DescriptorMisuse::ClosedByItsLink}};
       }},
      {"its number given to another link since",
       [](int n, std::uint64_t a, std::uint64_t b) {
         // The number is judged by who holds it now: the first link did close it once, but after
         // the second link opened it the verdict is NotItsLinks, not ClosedByItsLink. The holder's
         // own send before that adds no report.
         note_descriptor_opened(a, n);
         note_descriptor_closing(a, n);
         note_descriptor_opened(b, n);
         note_descriptor_use(b, n, DescriptorUse::Send);
         note_descriptor_use(a, n, DescriptorUse::Send);
         return std::vector<Misuse>{{n, DescriptorUse::Send, DescriptorMisuse::NotItsLinks}};
       }},
      {"another link's, open",
       [](int n, std::uint64_t a, std::uint64_t b) {
         note_descriptor_opened(b, n);
         note_descriptor_use(a, n, DescriptorUse::SetChange);
         return std::vector<Misuse>{{n, DescriptorUse::SetChange, DescriptorMisuse::NotItsLinks}};
       }},
      {"one another link closed",
       [](int n, std::uint64_t a, std::uint64_t b) {
         // ClosedByItsLink is kept for the link that did the closing; to any other link the closed
         // number is simply not its own.
         note_descriptor_opened(b, n);
         note_descriptor_closing(b, n);
         note_descriptor_use(a, n, DescriptorUse::Wait);
         return std::vector<Misuse>{{n, DescriptorUse::Wait, DescriptorMisuse::NotItsLinks}};
       }},
      {"one no link opened",
       [](int n, std::uint64_t a, std::uint64_t) {
         note_descriptor_use(a, n, DescriptorUse::Hold);
         return std::vector<Misuse>{{n, DescriptorUse::Hold, DescriptorMisuse::NotItsLinks}};
       }},
      {"its socket already gone (no number left)",
       [](int, std::uint64_t a, std::uint64_t) {
         // A negative number has no opening to look up, yet counts as closed by its link. The
         // case's own number goes unused.
         note_descriptor_use(a, -1, DescriptorUse::Receive);
         return std::vector<Misuse>{{-1, DescriptorUse::Receive, DescriptorMisuse::ClosedByItsLink}};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    misuses().clear();
    // The eight cases get 65000 to 65007 and two new owners each, so what one case leaves in the
    // ledger cannot change the verdict of the next.
    const std::vector<Misuse> expected = c.run(number++, new_descriptor_owner(), new_descriptor_owner());
    EXPECT_EQ(misuses(), expected);
  }
}

TEST(DescriptorCheckDeath, StopsTheProgramByDefaultNamingTheUseAndTheNumber) {
  ASSERT_TRUE(kDescriptorsChecked);
  // This style starts the test binary anew for the child instead of only forking, which matters if
  // other threads are running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The number lies one below the first of the table's cases, so the two tests share no ledger
  // entry.
  EXPECT_DEATH(
      {
        const std::uint64_t link = new_descriptor_owner();
        note_descriptor_opened(link, 64999);
        note_descriptor_closing(link, 64999);
        note_descriptor_use(link, 64999, DescriptorUse::Receive);
      },
      "descriptor misused: a receive on descriptor 64999, which its link closed");
}

}  // namespace
}  // namespace quillon::link::detail
