// What the set-aside of slow HSMs counts: the answers an HSM's watch reads
// back are the ones that came (before its ring of recent answers is full, and
// after a set-aside or a take-back forgot the ones before), and an HSM too new
// to be judged does not lower the least lateness the others are judged
// against.

#include "provider/answer_watch.hpp"
#include "provider/load_balancer.hpp"
#include "tests/link/manual_clock.hpp"

#include <gtest/gtest.h>

#include <span>
#include <vector>

namespace quillon::provider::testing {
namespace {

using std::chrono::milliseconds;

// A step of an answer watch's life: an answer of that many milliseconds, or
// one of these.
constexpr int kSetAsideNow = -1;
constexpr int kTakeBackNow = -2;

std::vector<int> in_ms(std::span<const std::chrono::nanoseconds> answers) {
  std::vector<int> took;
  for (const auto answer : answers) {
    took.push_back(static_cast<int>(std::chrono::duration_cast<milliseconds>(answer).count()));
  }
  return took;
}

std::vector<int> ring_read(const RecentAnswers& recent) {
  return in_ms(std::span(recent.took).first(recent.count));
}

std::vector<int> long_read(const RecentAnswers& recent) {
  std::vector<int> took;
  for (std::size_t i = 0; i < recent.long_count; ++i) {
    took.push_back(static_cast<int>(std::chrono::duration_cast<milliseconds>(recent.earlier_long[i].took).count()));
  }
  return took;
}

std::vector<int> times(std::size_t n, int ms) {
  return std::vector<int>(n, ms);
}

std::vector<int> in_turn(std::initializer_list<std::vector<int>> parts) {
  std::vector<int> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The ring holds 8; an answer over 100 ms is also remembered as a long one
// (the 4 latest) once the recent ones pushed it out; an answer is read as it
// came, past the answer wait's ceiling too.
TEST(RecentAnswersRead, AreOnlyTheAnswersThatCameOldestFirst) {
  struct Row {
    const char* name;
    std::vector<int> steps;
    std::vector<int> recent;
    std::vector<int> earlier_long;
  };
  const Row rows[] = {
      {"none yet", {}, {}, {}},
      {"fewer than the ring holds", {5, 6, 7}, {5, 6, 7}, {}},
      {"the ring full", {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}, {}},
      {"answers past the answer wait's ceiling", {1000, 2, 3, 4, 5, 6, 7, 8, 9}, {2, 3, 4, 5, 6, 7, 8, 9}, {1000}},
      {"an answer past the ceiling among the recent ones", {2, 1005, 3}, {2, 1005, 3}, {}},
      {"the ring wrapped", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {3, 4, 5, 6, 7, 8, 9, 10}, {}},
      {"set aside with the ring full, then fewer than it holds",
       in_turn({times(8, 500), {kSetAsideNow, 2, 3, 4}}),
       {2, 3, 4},
       {}},
      {"set aside with the ring partly written, then fewer than it held",
       in_turn({times(5, 500), {kSetAsideNow, 2, 3}}),
       {2, 3},
       {}},
      {"set aside with the ring wrapped, then fewer than it holds",
       in_turn({times(11, 400), {kSetAsideNow, 9}}),
       {9},
       {}},
      {"taken back with the ring full, then fewer than it holds",
       in_turn({times(3, 500), {kSetAsideNow}, times(8, 3), {kTakeBackNow, 7, 8}}),
       {7, 8},
       {}},
      {"nothing since it was set aside", in_turn({times(6, 300), {kSetAsideNow}}), {}, {}},
      // The long ones before were numbered far below the answers since.
      {"long answers before a set-aside, many quick ones since",
       in_turn({times(8, 300), {kSetAsideNow}, times(16, 2)}),
       times(8, 2),
       {}},
      {"long answers before a take-back, many quick ones since",
       in_turn({times(8, 300), {kSetAsideNow, 3, kTakeBackNow}, times(20, 2)}),
       times(8, 2),
       {}},
      {"a long answer since the set-aside, pushed out of the ring",
       in_turn({times(4, 300), {kSetAsideNow, 200}, times(8, 2)}),
       times(8, 2),
       {200}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto clock = std::make_shared<quillon::testing::ManualClock>();
    AnswerWatch watch(clock);
    for (const int step : row.steps) {
      if (step == kSetAsideNow || step == kTakeBackNow) {
        ASSERT_TRUE(watch.mark_slow(step == kSetAsideNow, clock->now()));
      } else {
        watch.record_reply_time(milliseconds(step));
      }
    }
    const RecentAnswers recent = watch.recent_answers();
    EXPECT_EQ(ring_read(recent), row.recent);
    EXPECT_EQ(long_read(recent), row.earlier_long);
    // What a take-back reads of them: the latest few of those that came.
    const std::size_t from = row.recent.size() - std::min<std::size_t>(4, row.recent.size());
    EXPECT_EQ(in_ms(recent.latest(4)),
              std::vector<int>(row.recent.begin() + static_cast<std::ptrdiff_t>(from), row.recent.end()));
  }
}

// The least lateness the others are judged against is taken among the HSMs
// that have answered 4 times or more: a new link with fewer answers, on time
// so far, would lower it, and an HSM about as late as the fastest one (a
// loaded host) would be set aside against it. Factor 4, floor 50 ms: the
// limit here is 50 ms.
TEST(JudgeSlowLeastLate, CountsOnlyHsmsWithEnoughAnswers) {
  const auto answered = [](std::vector<int> took) {
    SlowReading reading{.answering = true};
    for (int ms : took) reading.recent.took[reading.recent.count++] = milliseconds(ms);
    return reading;
  };
  // Late on 3 of its 8, and the fastest.
  const SlowReading loaded = answered({10, 60, 60, 10, 60, 10, 10, 10});
  // Late on 5 of its 8: 2 more than the least, not 4.
  const SlowReading later = answered({60, 60, 10, 60, 10, 60, 60, 10});
  struct Row {
    const char* name;
    SlowReading newcomer;
    unsigned fewest_late;
    bool later_set_aside;
  };
  const Row rows[] = {
      {"a new link with no answer", answered({}), 3, false},
      {"a new link with three answers, none late", answered({10, 10, 10}), 3, false},
      {"an HSM with four answers, none late, counts", answered({10, 10, 10, 10}), 0, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::vector<SlowReading> readings{loaded, later, row.newcomer};
    const SlowJudgement judgement = judge_slow(readings, LoadBalancerSettings{}.slow);
    ASSERT_EQ(judgement.fastest, std::optional(milliseconds(10)));
    EXPECT_EQ(judgement.limit, milliseconds(50));
    EXPECT_EQ(judgement.fewest_late, row.fewest_late);
    ASSERT_EQ(judgement.verdicts.size(), 3u);
    EXPECT_EQ(judgement.verdicts[1].lateness(), 5u);
    EXPECT_EQ(judgement.verdicts[1].slow, row.later_set_aside);
    EXPECT_EQ(judgement.verdicts[1].change, row.later_set_aside ? SlowChange::SetAside : SlowChange::None);
    EXPECT_FALSE(judgement.verdicts[0].slow);
    EXPECT_FALSE(judgement.verdicts[2].slow);
  }
}

}  // namespace
}  // namespace quillon::provider::testing
