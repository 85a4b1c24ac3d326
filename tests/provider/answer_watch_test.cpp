// The answer wait of one HSM's signatures: where the reply times put it, and
// the deadlines its one task keeps on a clock the test moves.

#include "provider/answer_watch.hpp"

#include "support/async/notify.hpp"
#include "tests/common/log_capture.hpp"
#include "tests/link/manual_clock.hpp"
#include "tests/link/run_async.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <vector>

namespace quillon::provider::testing {
namespace {

using namespace std::chrono_literals;

TEST(AnswerWait, FollowsTheReplyTimesBetweenTheFloorAndTheCeiling) {
  AnswerWatch watch(link::steady_link_clock());
  // Before any reply: the ceiling.
  EXPECT_EQ(watch.answer_wait(), kAnswerWaitCeiling);
  // A healthy HSM and its jitter: the floor.
  for (int i = 0; i < 40; ++i) watch.record_reply_time(i % 2 == 0 ? 2ms : 9ms);
  EXPECT_EQ(watch.answer_wait(), kAnswerWaitFloor);
  // Replies that settle at 300ms: the wait follows them, a little above.
  for (int i = 0; i < 60; ++i) watch.record_reply_time(300ms);
  EXPECT_GT(watch.answer_wait(), 300ms);
  EXPECT_LT(watch.answer_wait(), 320ms);
  // An answer after a long silence counts as the ceiling, and the wait is
  // back at the floor a few dozen replies later.
  for (int i = 0; i < 60; ++i) watch.record_reply_time(2ms);
  watch.record_reply_time(15s);
  EXPECT_EQ(watch.answer_wait(), kAnswerWaitCeiling);
  for (int i = 0; i < 40; ++i) watch.record_reply_time(2ms);
  EXPECT_EQ(watch.answer_wait(), kAnswerWaitFloor);
}

// One answer after a silence of seconds weighs as an answer at the ceiling
// would, and no more: a few quick answers later the wait is back at what
// they give, where an estimate that took the whole silence in would still
// hold it at the ceiling for dozens of answers.
TEST(AnswerWait, OneAnswerFarPastTheCeilingWeighsAsTheCeiling) {
  AnswerWatch silent(link::steady_link_clock());
  AnswerWatch at_ceiling(link::steady_link_clock());
  for (auto* watch : {&silent, &at_ceiling}) {
    for (int i = 0; i < 60; ++i) watch->record_reply_time(2ms);
  }
  silent.record_reply_time(10s);
  at_ceiling.record_reply_time(kAnswerWaitCeiling);
  EXPECT_EQ(silent.answer_wait(), kAnswerWaitCeiling);
  for (int quick = 1; quick <= 16; ++quick) {
    silent.record_reply_time(2ms);
    at_ceiling.record_reply_time(2ms);
    EXPECT_EQ(silent.answer_wait(), at_ceiling.answer_wait()) << "after " << quick << " quick answers";
  }
  EXPECT_EQ(silent.answer_wait(), kAnswerWaitFloor);
}

// The long answers before the recent ones, with their age: one among the
// recent answers is read there only, and setting the HSM aside forgets them.
TEST(AnswerWatchLongAnswers, AreRememberedPastTheRecentOnesWithTheirAgeUntilSetAside) {
  auto clock = std::make_shared<quillon::testing::ManualClock>();
  AnswerWatch watch(clock);
  const auto earlier = [&] {
    const RecentAnswers recent = watch.recent_answers();
    std::vector<std::pair<std::chrono::nanoseconds, std::chrono::nanoseconds>> read;
    for (std::size_t i = 0; i < recent.long_count; ++i)
      read.emplace_back(recent.earlier_long[i].took, recent.earlier_long[i].age);
    return read;
  };
  using Read = std::vector<std::pair<std::chrono::nanoseconds, std::chrono::nanoseconds>>;
  watch.record_reply_time(300ms);
  watch.record_reply_time(100ms);  // not long: at the mark
  clock->advance(1s);
  watch.record_reply_time(2s);  // as it came: only the answer wait stops at the ceiling
  EXPECT_EQ(earlier(), Read{});
  // Pushed out of the recent answers one by one.
  for (std::size_t i = 0; i + 3 < kRecentAnswers; ++i) watch.record_reply_time(2ms);
  EXPECT_EQ(earlier(), Read{});
  watch.record_reply_time(2ms);
  EXPECT_EQ(earlier(), (Read{{300ms, 1s}}));
  clock->advance(500ms);
  watch.record_reply_time(2ms);
  watch.record_reply_time(2ms);
  EXPECT_EQ(earlier(), (Read{{300ms, 1500ms}, {2s, 500ms}}));
  // Only the latest few are kept.
  for (std::size_t i = 0; i < kLongAnswers; ++i) watch.record_reply_time(101ms);
  for (std::size_t i = 0; i < kRecentAnswers; ++i) watch.record_reply_time(2ms);
  EXPECT_EQ(earlier(), Read(kLongAnswers, {101ms, 0ms}));
  ASSERT_TRUE(watch.mark_slow(true, clock->now()));
  for (std::size_t i = 0; i < kRecentAnswers; ++i) watch.record_reply_time(2ms);
  EXPECT_EQ(earlier(), Read{});
}

// What the set-aside weighs an answer by: when it was asked for, and since
// when its HSM serves (all along, until it is taken back).
TEST(AnswerWatchServing, TellsWhenEachAnswerWasAskedForAndSinceWhenTheHsmServes) {
  auto clock = std::make_shared<quillon::testing::ManualClock>();
  AnswerWatch watch(clock);
  EXPECT_EQ(watch.serving_since(), AnswerWatch::Clock::time_point::min());
  clock->advance(1s);
  watch.record_reply_time(300ms);
  clock->advance(1s);
  watch.record_reply_time(2ms);
  const RecentAnswers recent = watch.recent_answers();
  ASSERT_EQ(recent.count, 2u);
  EXPECT_EQ(recent.sent[0], (clock->now() - 1s - 300ms).time_since_epoch());
  EXPECT_EQ(recent.sent[1], (clock->now() - 2ms).time_since_epoch());
  ASSERT_TRUE(watch.mark_slow(true, clock->now()));
  EXPECT_EQ(watch.serving_since(), AnswerWatch::Clock::time_point::min());
  clock->advance(6s);
  ASSERT_TRUE(watch.mark_slow(false, clock->now()));
  EXPECT_EQ(watch.serving_since(), clock->now());
}

// What the HSM owes: the oldest request not yet settled, whatever order they
// were sent, settled and told in.
TEST(AnswerWatchOwed, IsTheOldestRequestNotYetSettled) {
  auto clock = std::make_shared<quillon::testing::ManualClock>();
  AnswerWatch watch(clock);
  const auto start = clock->now();
  EXPECT_EQ(watch.owed_since(), std::nullopt);
  AnswerWatch::Owed second;
  AnswerWatch::Owed first;
  AnswerWatch::Owed third;
  AnswerWatch::Owed fourth;
  watch.owe(second, start + 20ms);
  // Its time was read before the one told first.
  watch.owe(first, start + 10ms);
  watch.owe(third, start + 30ms);
  watch.owe(fourth, start + 25ms);
  // Told twice, it is owed once.
  watch.owe(third, start + 40ms);
  EXPECT_EQ(watch.owed_since(), start + 10ms);
  watch.settle(fourth);
  watch.settle(first);
  EXPECT_EQ(watch.owed_since(), start + 20ms);
  // Settled twice, or never owed: nothing changes.
  watch.settle(first);
  AnswerWatch::Owed never;
  watch.settle(never);
  EXPECT_EQ(watch.owed_since(), start + 20ms);
  watch.settle(second);
  EXPECT_EQ(watch.owed_since(), start + 30ms);
  watch.settle(third);
  EXPECT_EQ(watch.owed_since(), std::nullopt);
  // Owed again after it settled.
  watch.owe(first, start + 50ms);
  EXPECT_EQ(watch.owed_since(), start + 50ms);
  watch.settle(first);
  EXPECT_EQ(watch.owed_since(), std::nullopt);
  // One dropped owing (a send whose task was dropped before it ended) owes
  // nothing more, and leaves the others owed.
  watch.owe(first, start + 60ms);
  {
    AnswerWatch::Owed dropped;
    watch.owe(dropped, start + 55ms);
    EXPECT_EQ(watch.owed_since(), start + 55ms);
  }
  EXPECT_EQ(watch.owed_since(), start + 60ms);
  watch.settle(first);
  EXPECT_EQ(watch.owed_since(), std::nullopt);
}

struct CountingWatched final : AnswerWatch::Watched {
  void overdue() override {
    ++rung;
    rang.notify_one();
  }
  std::atomic<int> rung{0};
  support::Notify rang;
};

TEST(AnswerWatchDeadlines, RingOnceTheirTimeHasComeUnlessTheSignatureIsGone) {
  quillon::testing::TestRuntime runtime;
  auto clock = std::make_shared<quillon::testing::ManualClock>();
  AnswerWatch watch(clock);
  auto late = std::make_shared<CountingWatched>();
  auto early = std::make_shared<CountingWatched>();
  auto gone = std::make_shared<CountingWatched>();
  const auto start = clock->now();
  watch.watch(runtime.executor(), start + 300ms, late);
  watch.watch(runtime.executor(), start + 200ms, gone);
  // Earlier than what the task sleeps towards: it wakes for it.
  watch.watch(runtime.executor(), start + 100ms, early);
  std::weak_ptr<CountingWatched> dropped = gone;
  gone.reset();

  ASSERT_TRUE(clock->wait_for_alarm_due_by(start + 100ms));
  clock->advance(100ms);
  runtime.run(early->rang.notified());
  EXPECT_EQ(late->rung, 0);
  ASSERT_TRUE(clock->wait_for_alarm_due_by(start + 300ms));
  clock->advance(200ms);
  runtime.run(late->rang.notified());
  EXPECT_EQ(early->rung, 1);
  EXPECT_EQ(late->rung, 1);
  EXPECT_TRUE(dropped.expired());
}

// A host stopped or starved runs the task's alarm seconds late, when the
// answer it waited for may already sit unread in the link: the time was the
// host's, so what came due is put off once, by the floor, for the readers;
// an answer still missing then makes the signature overdue.
TEST(AnswerWatchDeadlines, AWakeTheHostMadeLatePutsOffWhatCameDueOnce) {
  quillon::testing::TestRuntime runtime;
  auto clock = std::make_shared<quillon::testing::ManualClock>();
  AnswerWatch watch(clock);
  auto unanswered = std::make_shared<CountingWatched>();
  auto answered = std::make_shared<CountingWatched>();
  auto after_the_pause = std::make_shared<CountingWatched>();
  const auto start = clock->now();
  watch.watch(runtime.executor(), start + 100ms, unanswered);
  watch.watch(runtime.executor(), start + 150ms, answered);
  const auto resumed = start + 10s;
  watch.watch(runtime.executor(), resumed + kAnswerWaitFloor / 2, after_the_pause);
  std::weak_ptr<CountingWatched> answered_gone = answered;

  ASSERT_TRUE(clock->wait_for_alarm_due_by(start + 100ms));
  clock->advance(resumed - start);
  // The task has woken and slept again: the one after the pause is the next
  // it waits for, and nothing that came due during the pause rang.
  ASSERT_TRUE(clock->wait_for_alarm_due_by(resumed + kAnswerWaitFloor / 2));
  EXPECT_EQ(unanswered->rung, 0);
  EXPECT_EQ(answered->rung, 0);
  // The reader takes the answer that came meanwhile: its signature ends.
  answered.reset();
  EXPECT_TRUE(answered_gone.expired());

  clock->advance(kAnswerWaitFloor / 2);
  runtime.run(after_the_pause->rang.notified());
  EXPECT_EQ(unanswered->rung, 0);
  ASSERT_TRUE(clock->wait_for_alarm_due_by(resumed + kAnswerWaitFloor));
  // Late again by more than the ceiling: put off only once, it rings.
  const auto late_again = resumed + kAnswerWaitFloor + 2 * kAnswerWaitCeiling;
  auto later = std::make_shared<CountingWatched>();
  watch.watch(runtime.executor(), late_again + kAnswerWaitFloor / 2, later);
  clock->advance(late_again - clock->now());
  ASSERT_TRUE(clock->wait_for_alarm_due_by(late_again + kAnswerWaitFloor / 2));
  EXPECT_EQ(unanswered->rung, 1);
  EXPECT_EQ(after_the_pause->rung, 1);
  EXPECT_EQ(later->rung, 0);
}

// A signature put off after a pause is judged when the grace (the floor)
// ends, not later: still unanswered then, it is overdue at once. A host
// paused again puts off anew what came due in the second pause, and each
// put-off is one line, however many signatures it holds. The task runs
// only when the test polls its context.
TEST(AnswerWatchDeadlines, APutOffSignatureIsOverdueOnTimeAndEachPauseIsPutOffAnew) {
  quillon::testing::LogCapture capture;
  boost::asio::io_context task_context;
  auto clock = std::make_shared<quillon::testing::ManualClock>();
  std::optional<AnswerWatch> watched_hsm(std::in_place, clock);
  AnswerWatch& watch = *watched_hsm;
  for (const auto pause : {10s, 2s}) {
    SCOPED_TRACE(pause == 10s ? "paused 10 s" : "paused again, 2 s");
    capture.clear();
    auto first = std::make_shared<CountingWatched>();
    auto second = std::make_shared<CountingWatched>();
    const auto sent = clock->now();
    watch.watch(task_context.get_executor(), sent + 100ms, first);
    watch.watch(task_context.get_executor(), sent + 120ms, second);
    task_context.poll();
    clock->advance(100ms + pause);
    task_context.poll();
    EXPECT_EQ(first->rung + second->rung, 0);
    clock->advance(kAnswerWaitFloor - 1ms);
    task_context.poll();
    EXPECT_EQ(first->rung + second->rung, 0);
    clock->advance(1ms);
    task_context.poll();
    EXPECT_EQ(first->rung, 1);
    EXPECT_EQ(second->rung, 1);
    std::size_t told = 0;
    for (const auto& event : capture.events()) {
      if (event.message.starts_with("Woken " + std::to_string(std::chrono::milliseconds(pause).count()) +
                                    " ms past its alarm, the host was away")) {
        ++told;
      }
    }
    EXPECT_EQ(told, 1u);
  }
  // Dropped, the watch stops its task, which then ends on its context.
  watched_hsm.reset();
  task_context.poll();
}

// An answer that crossed the host's absence took the host's time, not the
// HSM's: it counts towards neither the answer wait nor the set-aside (it
// would set a prompt HSM aside as slow), whether the reader takes it before
// the task has run since the host came back (its alarm then overdue) or
// after (the task woken late). An answer to a request sent once the host
// was back counts. The task runs only when the test polls its context.
TEST(AnswerWatchDeadlines, AnAnswerThatCrossedTheHostsAbsenceIsNoReplyTime) {
  for (const bool task_first : {false, true}) {
    SCOPED_TRACE(task_first ? "the task first" : "the reader first");
    boost::asio::io_context task_context;
    auto clock = std::make_shared<quillon::testing::ManualClock>();
    std::optional<AnswerWatch> watched_hsm(std::in_place, clock);
    AnswerWatch& watch = *watched_hsm;
    auto signature = std::make_shared<CountingWatched>();
    const auto start = clock->now();
    watch.watch(task_context.get_executor(), start + 100ms, signature);
    task_context.poll();
    ASSERT_EQ(clock->pending_alarms(), 1u);
    clock->advance(10s);
    if (task_first) task_context.poll();
    watch.record_reply_time(10s);
    EXPECT_EQ(watch.recent_answers().count, 0u);
    EXPECT_EQ(watch.answer_wait(), kAnswerWaitCeiling);  // as before any reply
    task_context.poll();
    EXPECT_EQ(signature->rung, 0);  // put off, as the late wake does
    clock->advance(20ms);
    watch.record_reply_time(5ms);
    EXPECT_EQ(watch.recent_answers().count, 1u);
    EXPECT_EQ(watch.recent_answers().took[0], 5ms);
    // Dropped, the watch stops its task, which then ends on its context.
    watched_hsm.reset();
    task_context.poll();
  }
}

// A signature overdue before the host stopped still waits on its HSM,
// whose answer the resumed host reads: the watch saw the absence though it
// had nothing more to ring for, and the answer is no reply time; one that
// came after the signature's end leaves nothing armed.
TEST(AnswerWatchDeadlines, AnAnswerOwedByASignatureOverdueBeforeTheHostsAbsenceIsNoReplyTime) {
  for (const bool task_first : {false, true}) {
    SCOPED_TRACE(task_first ? "the task first" : "the reader first");
    boost::asio::io_context task_context;
    auto clock = std::make_shared<quillon::testing::ManualClock>();
    std::optional<AnswerWatch> watched_hsm(std::in_place, clock);
    AnswerWatch& watch = *watched_hsm;
    auto signature = std::make_shared<CountingWatched>();
    const auto start = clock->now();
    watch.watch(task_context.get_executor(), start + 100ms, signature);
    task_context.poll();
    clock->advance(120ms);
    task_context.poll();
    ASSERT_EQ(signature->rung, 1);
    clock->advance(15s);
    if (task_first) task_context.poll();
    watch.record_reply_time(15s + 120ms);
    EXPECT_EQ(watch.recent_answers().count, 0u);
    task_context.poll();
    EXPECT_EQ(signature->rung, 1);  // rung once, however long it waits
    clock->advance(20ms);
    watch.record_reply_time(5ms);
    EXPECT_EQ(watch.recent_answers().count, 1u);
    // Once the signature is over, the watch sleeps with nothing armed.
    signature.reset();
    clock->advance(kAnswerWaitCeiling);
    task_context.poll();
    EXPECT_EQ(clock->pending_alarms(), 0u);
    watched_hsm.reset();
    task_context.poll();
  }
}

}  // namespace
}  // namespace quillon::provider::testing
