// Choosing a connection by weight among live connections to simulated HSMs:
// pending requests and recent failures lower a weight, stale results stop
// counting once the machine has been up longer than the window, and
// connections without metrics are never chosen.

#include "provider/load_balancer.hpp"

#include "provider/answer_watch.hpp"
#include "tests/provider/pool_fixture.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

namespace quillon::provider::testing {
namespace {

class LoadBalancerTest : public PoolTest {
 protected:
  void SetUp() override {
    PoolTest::SetUp();
    insert({info(0), info(1)});
    first = connection_of(0);
    second = connection_of(1);
    ASSERT_TRUE(first && second);
  }

  std::shared_ptr<HsmConnectionMetrics> metrics(const std::shared_ptr<HsmConnection>& connection) {
    return runtime.run(connection->metrics()).value();
  }

  std::shared_ptr<HsmConnection> choose(const DefaultLoadBalancer& balancer,
                                        std::vector<std::shared_ptr<HsmConnection>> candidates) {
    return runtime.run(balancer.get_connection(std::move(candidates)));
  }

  // `times` answers that each took `took`.
  static void answers(const std::shared_ptr<HsmConnection>& connection, std::chrono::nanoseconds took,
                      std::size_t times = kRecentAnswers) {
    for (std::size_t i = 0; i < times; ++i) connection->answer_watch()->record_reply_time(took);
  }
  static bool set_aside(const std::shared_ptr<HsmConnection>& connection) {
    return connection->answer_watch()->set_aside_as_slow();
  }
  std::size_t lines(std::string_view text) {
    const auto events = capture.events();
    return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), [&](const auto& event) {
      return event.level == log::Level::Info && event.message.find(text) != std::string::npos;
    }));
  }

  std::shared_ptr<HsmConnection> first;
  std::shared_ptr<HsmConnection> second;
};

TEST_F(LoadBalancerTest, TheLighterConnectionIsChosen) {
  DefaultLoadBalancer balancer(LoadBalancerSettings{.uptime_seconds = [] { return std::uint64_t{0}; }});
  EXPECT_EQ(balancer.debug_string(),
            "DefaultLoadBalancer { data_freshness_window: 120s, weight_provider: DefaultWeightProvider { "
            "max_weight_factor: 100, min_weight_factor: 0 } }");

  // The only holder of every pending request weighs 0 + 100.
  metrics(first)->increment_pending_requests();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(choose(balancer, {first, second}), second);
  metrics(first)->decrement_pending_requests();

  // Connecting and keep-alives record a few successes; against this many
  // failures the ratio factor falls to 0.
  for (int i = 0; i < 10000; ++i) metrics(second)->add_error();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(choose(balancer, {second, first}), first);
  EXPECT_EQ(runtime.run(DefaultWeightProvider().get_connection_weight(second, 0, 0)), 100u);
  EXPECT_EQ(runtime.run(DefaultWeightProvider().get_connection_weight(first, 4, 3)), 125u);

  // A single candidate is chosen whatever it weighs.
  EXPECT_EQ(choose(balancer, {second}), second);
}

TEST_F(LoadBalancerTest, AnHsmThatLeftASignatureUnansweredGetsNoWorkWhileAnotherCanTakeIt) {
  DefaultLoadBalancer balancer(LoadBalancerSettings{.uptime_seconds = [] { return std::uint64_t{0}; }});
  // The suspected one would be the lighter.
  metrics(second)->increment_pending_requests();
  first->answer_watch()->begin_overdue();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(choose(balancer, {first, second}), second);
  // When every candidate is suspected one is still chosen.
  second->answer_watch()->begin_overdue();
  EXPECT_EQ(choose(balancer, {first, second}), first);
  second->answer_watch()->end_overdue();
  // Answered: used again at once.
  first->answer_watch()->end_overdue();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(choose(balancer, {second, first}), first);
  metrics(second)->decrement_pending_requests();
}

// The second HSM's last answers against the first's: set aside only when
// each took more than the factor (4) times the first's quickest and more
// than the floor (50 ms); at either limit it is not, and it is chosen.
TEST_F(LoadBalancerTest, AnHsmWithinTheFactorOfTheFastestOrUnderTheFloorIsNeverSetAside) {
  using std::chrono::milliseconds;
  DefaultLoadBalancer balancer(LoadBalancerSettings{.uptime_seconds = [] { return std::uint64_t{0}; }});
  struct Row {
    const char* name;
    milliseconds fastest;
    milliseconds other;
    bool slow;
  };
  const Row rows[] = {
      {"at the factor", milliseconds(20), milliseconds(80), false},
      {"past the factor", milliseconds(20), milliseconds(81), true},
      {"within the factor and past the floor", milliseconds(100), milliseconds(390), false},
      {"at the floor, far past the factor", milliseconds(1), milliseconds(50), false},
      {"past the floor", milliseconds(1), milliseconds(51), true},
      {"under the floor, the fastest at 0", milliseconds(0), milliseconds(49), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The last row's long answers are past the memory.
    answer_clock->advance(LoadBalancerSettings{}.slow.memory + milliseconds(1));
    second->answer_watch()->mark_slow(false, second->answer_watch()->clock().now());
    answers(first, row.fastest);
    answers(second, row.other);
    bool chosen = false;
    // Equal weights: a fair coin each pick, 64 alike once in 2^63 runs.
    for (int i = 0; i < 64; ++i) chosen = choose(balancer, {first, second}) == second || chosen;
    EXPECT_EQ(set_aside(second), row.slow);
    // Set aside, it is not chosen (its trickle's clock stands still here).
    EXPECT_EQ(chosen, !row.slow);
    EXPECT_FALSE(set_aside(first));
  }
}

// An HSM set aside comes back once it has been set aside for the hold (6 s
// on its answer clock) and its last 4 answers, all given since, came within
// the limit: not before the hold, not while a late one is among its last 4,
// not on a choice where it is the only candidate that answers, nor on a limit
// that rose above the answers that set it aside.
TEST_F(LoadBalancerTest, AnHsmSetAsideIsTakenBackOnlyAfterItsHoldAndFourQuickAnswersInARow) {
  using std::chrono::milliseconds;
  // No request of its trickle falls due: the test gives it its answers.
  DefaultLoadBalancer balancer(LoadBalancerSettings{.uptime_seconds = [] { return std::uint64_t{0}; },
                                                    .slow_trickle_every = std::chrono::hours(1)});
  answers(first, milliseconds(1));
  answers(second, milliseconds(500));
  EXPECT_EQ(choose(balancer, {first, second}), first);
  ASSERT_TRUE(set_aside(second));
  const std::string name = second->to_string();
  const std::string taken_back = "HSM " + name + " answered in ";

  // Alone, it is chosen, and stays set aside.
  EXPECT_EQ(choose(balancer, {second}), second);
  EXPECT_TRUE(set_aside(second));
  // So while the fast one is suspected.
  first->answer_watch()->begin_overdue();
  EXPECT_EQ(choose(balancer, {first, second}), second);
  EXPECT_TRUE(set_aside(second));
  first->answer_watch()->end_overdue();
  // The fast one slows to 130 ms: the limit (520 ms) is above the answers
  // that set it aside, but none came since.
  answers(first, milliseconds(130));
  answer_clock->advance(LoadBalancerSettings{}.slow.hold);
  choose(balancer, {first, second});
  EXPECT_TRUE(set_aside(second));
  answers(first, milliseconds(1));

  // Quick answers within the hold keep it set aside; past the hold, a
  // late one among its last four does too, until four quick ones follow it.
  auto fresh = [&] {
    second->answer_watch()->mark_slow(false, answer_clock->now());
    answers(second, milliseconds(500));
    choose(balancer, {first, second});
    ASSERT_TRUE(set_aside(second));
  };
  fresh();
  answers(second, milliseconds(3));
  answer_clock->advance(LoadBalancerSettings{}.slow.hold - milliseconds(1));
  choose(balancer, {first, second});
  EXPECT_TRUE(set_aside(second));
  fresh();
  answer_clock->advance(LoadBalancerSettings{}.slow.hold);
  answers(second, milliseconds(3), 3);
  answers(second, milliseconds(51), 1);
  answers(second, milliseconds(3), 3);
  EXPECT_EQ(choose(balancer, {first, second}), first);
  EXPECT_TRUE(set_aside(second));
  EXPECT_EQ(lines(taken_back), 0u);
  answers(second, milliseconds(3), 1);
  choose(balancer, {first, second});
  EXPECT_FALSE(set_aside(second));
  EXPECT_EQ(lines(taken_back + "3ms: it is no longer set aside as slow"), 1u);
  EXPECT_EQ(lines("HSM " + name +
                  " is set aside as slow: 8 of its last 8 answers took more than 50ms (the fastest "
                  "HSM's 1ms), 8 and 0 earlier in the last 2000ms more than 100ms, 8 and 0 more than 200ms; it gets "
                  "one request every 3600000ms, raced with another HSM, until 4 in a row come within that"),
            3u);
}

// One taken back a moment ago has no answer since to judge the one set aside
// against: that one stays out all the same (with none to judge it against
// it would be chosen as often as the other), until the first answer comes.
TEST_F(LoadBalancerTest, AnHsmSetAsideStaysOutWhileTheOneTakenBackHasNoAnswerYet) {
  using std::chrono::milliseconds;
  DefaultLoadBalancer balancer(LoadBalancerSettings{.uptime_seconds = [] { return std::uint64_t{0}; },
                                                    .slow_trickle_every = std::chrono::hours(1)});
  answers(first, milliseconds(1));
  answers(second, milliseconds(1));
  ASSERT_TRUE(second->answer_watch()->mark_slow(true, answer_clock->now()));
  ASSERT_TRUE(first->answer_watch()->mark_slow(true, answer_clock->now()));
  ASSERT_TRUE(first->answer_watch()->mark_slow(false, answer_clock->now()));
  int chose_the_one_taken_back = 0;
  for (int i = 0; i < 16; ++i) chose_the_one_taken_back += choose(balancer, {first, second}) == first ? 1 : 0;
  EXPECT_EQ(chose_the_one_taken_back, 16);
  EXPECT_TRUE(set_aside(second));
}

// Taken back, an HSM is judged on the answers it gives after: the late ones
// it gave while set aside, still among its last 8, do not set it aside again
// at the next choice.
TEST_F(LoadBalancerTest, AnHsmTakenBackIsNotSetAsideAgainByTheAnswersItGaveWhileSetAside) {
  using std::chrono::milliseconds;
  DefaultLoadBalancer balancer(LoadBalancerSettings{.uptime_seconds = [] { return std::uint64_t{0}; },
                                                    .slow_trickle_every = std::chrono::hours(1)});
  answers(first, milliseconds(1));
  answers(second, milliseconds(300));
  choose(balancer, {first, second});
  ASSERT_TRUE(set_aside(second));
  answer_clock->advance(LoadBalancerSettings{}.slow.hold);
  answers(second, milliseconds(300), 4);
  answers(second, milliseconds(2), 4);
  choose(balancer, {first, second});
  ASSERT_FALSE(set_aside(second));
  for (int i = 0; i < 8; ++i) choose(balancer, {first, second});
  EXPECT_FALSE(set_aside(second));
  EXPECT_EQ(lines("is set aside as slow"), 1u);
  EXPECT_EQ(lines("it is no longer set aside as slow"), 1u);
}

// Taken back, an HSM is on trial until 8 answers came since: its first late
// answer, or a request it has owed past the limit, sets it aside again at the
// next choice. A take-back waits while a request is owed past the limit, and
// starts the answer wait anew from the quick answers that brought it back.
TEST_F(LoadBalancerTest, AnHsmTakenBackIsSetAsideAgainAtItsFirstLateAnswerOrOwedRequest) {
  using std::chrono::milliseconds;
  DefaultLoadBalancer balancer(LoadBalancerSettings{.uptime_seconds = [] { return std::uint64_t{0}; },
                                                    .slow_trickle_every = std::chrono::hours(1)});
  AnswerWatch& watch = *second->answer_watch();
  const std::string name = second->to_string();
  answers(first, milliseconds(1));
  // Set aside, held, and quick again.
  auto quick_again = [&] {
    answers(second, milliseconds(500));
    choose(balancer, {first, second});
    ASSERT_TRUE(set_aside(second));
    answer_clock->advance(LoadBalancerSettings{}.slow.hold);
    answers(second, milliseconds(3), 4);
  };

  ASSERT_NO_FATAL_FAILURE(quick_again());
  {
    // A request of its trickle it still owes, past the limit (50 ms).
    AnswerWatch::Owed owed;
    watch.owe(owed, answer_clock->now());
    answer_clock->advance(milliseconds(51));
    EXPECT_EQ(choose(balancer, {first, second}), first);
    EXPECT_TRUE(set_aside(second));
    watch.settle(owed);
  }
  EXPECT_GT(watch.answer_wait(), milliseconds(300));
  choose(balancer, {first, second});
  ASSERT_FALSE(set_aside(second));
  EXPECT_EQ(watch.answer_wait(), kAnswerWaitFloor);

  // One late answer, the first since: set aside at once.
  answers(second, milliseconds(51), 1);
  choose(balancer, {first, second});
  EXPECT_TRUE(set_aside(second));
  EXPECT_EQ(lines("HSM " + name +
                  " is set aside as slow: taken back, it answered in 51ms, more than 50ms (the fastest HSM's "
                  "1ms); it gets one request every 3600000ms, raced with another HSM, until 4 in a row come within "
                  "that"),
            1u);

  // Owed past the limit before any answer came: so too.
  ASSERT_NO_FATAL_FAILURE(quick_again());
  choose(balancer, {first, second});
  ASSERT_FALSE(set_aside(second));
  {
    AnswerWatch::Owed owed;
    watch.owe(owed, answer_clock->now());
    answer_clock->advance(milliseconds(50));
    choose(balancer, {first, second});
    EXPECT_FALSE(set_aside(second));
    answer_clock->advance(milliseconds(1));
    choose(balancer, {first, second});
    EXPECT_TRUE(set_aside(second));
    watch.settle(owed);
  }
  EXPECT_EQ(lines("HSM " + name +
                  " is set aside as slow: taken back, it has left a request unanswered for 51ms, "
                  "more than 50ms"),
            1u);

  // Its trial ends with 8 answers since: then one late answer is judged as
  // any other HSM's.
  ASSERT_NO_FATAL_FAILURE(quick_again());
  choose(balancer, {first, second});
  ASSERT_FALSE(set_aside(second));
  answers(second, milliseconds(3), kRecentAnswers);
  answers(second, milliseconds(51), 1);
  choose(balancer, {first, second});
  EXPECT_FALSE(set_aside(second));
  EXPECT_EQ(lines("is set aside as slow: taken back"), 2u);
}

// How long the trial lasts: while fewer than 8 answers have come since the
// take-back, one late answer sets the HSM aside again at once; once 8 have,
// one late answer among them is judged as any other HSM's, and 51 ms (past
// the 50 ms limit, under twice it) once in 8 is too little. A choice follows
// every answer, as a caller's next signature would.
TEST_F(LoadBalancerTest, AnHsmTakenBackIsOnTrialUntilEightAnswersHaveCome) {
  using std::chrono::milliseconds;
  DefaultLoadBalancer balancer(LoadBalancerSettings{.uptime_seconds = [] { return std::uint64_t{0}; },
                                                    .slow_trickle_every = std::chrono::hours(1)});
  AnswerWatch& watch = *second->answer_watch();
  answers(first, milliseconds(1));
  struct Row {
    const char* name;
    std::size_t quick_before;  // answers within the limit since the take-back, before the late one
    bool set_aside_again;
  };
  const Row rows[] = {
      {"the 1st answer late", 0, true},
      {"the 7th late", 6, true},
      {"the 8th late", 7, false},
      {"the 9th late", 8, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    capture.clear();
    // Set aside (anew, or still), held, quick since, and taken back.
    watch.mark_slow(true, answer_clock->now());
    answer_clock->advance(LoadBalancerSettings{}.slow.hold);
    answers(second, milliseconds(3), LoadBalancerSettings{}.slow.quick_answers);
    choose(balancer, {first, second});
    ASSERT_FALSE(set_aside(second));
    for (std::size_t i = 0; i < row.quick_before; ++i) {
      answers(second, milliseconds(3), 1);
      choose(balancer, {first, second});
      ASSERT_FALSE(set_aside(second)) << "after quick answer " << i + 1;
    }
    answers(second, milliseconds(51), 1);
    choose(balancer, {first, second});
    EXPECT_EQ(set_aside(second), row.set_aside_again);
    EXPECT_EQ(lines("is set aside as slow: taken back, it answered in 51ms, more than 50ms"),
              row.set_aside_again ? 1u : 0u);
  }
}

// Long answers in spells, each past twice the limit, then 8 quick answers of
// each HSM, so that only the slow rule's memory holds them. Across a spell of
// a host stopped or starved now and then, the other HSM's answer to what it
// was asked meanwhile came with the long one: every reply waited for the
// host. In an HSM's own spell the other answered at once, early in it, a
// request sent after the long one.
class LongAnswersInSpells : public LoadBalancerTest {
 protected:
  // The other's answer comes `others_came` into the spell and takes
  // `others_answer`.
  void spells(std::chrono::nanoseconds others_came, std::chrono::nanoseconds others_answer) {
    using std::chrono::milliseconds;
    answers(first, milliseconds(1));
    answers(second, milliseconds(1));
    for (std::size_t spell = 0; spell < kLongAnswers; ++spell) {
      answer_clock->advance(others_came);
      answers(first, others_answer, 1);
      answer_clock->advance(milliseconds(150) - others_came);
      answers(second, milliseconds(150), 1);
    }
    answers(first, milliseconds(1));
    answers(second, milliseconds(2));
  }
  DefaultLoadBalancer balancer{LoadBalancerSettings{.uptime_seconds = [] { return std::uint64_t{0}; },
                                                    .slow_trickle_every = std::chrono::hours(1)}};
};

// The 90 ms answers are under the long mark, so only the second HSM's spell
// answers are long: the lateness the memory kept would set it aside once the
// host runs again, for answers every HSM gave late. So too when the other's
// quick answer came just before the long one, as the host read both.
TEST_F(LongAnswersInSpells, NoOtherHsmOutranThemTheyAreTheHostsAndSetNoHsmAside) {
  using std::chrono::milliseconds;
  for (const auto& [came, took] :
       {std::pair{milliseconds(150), milliseconds(90)}, std::pair{milliseconds(148), milliseconds(2)}}) {
    SCOPED_TRACE(::testing::Message() << "the other's answer came " << came.count() << " ms into the spell, in "
                                      << took.count() << " ms");
    spells(came, took);
    for (int i = 0; i < 8; ++i) choose(balancer, {first, second});
    EXPECT_FALSE(set_aside(second));
    EXPECT_EQ(lines("is set aside as slow"), 0u);
  }
}

TEST_F(LongAnswersInSpells, AnotherHsmOutranThemTheySetTheirHsmAsideAfterItsRecentAnswers) {
  spells(std::chrono::milliseconds(50), std::chrono::milliseconds(2));
  choose(balancer, {first, second});
  EXPECT_TRUE(set_aside(second));
  EXPECT_EQ(lines("is set aside as slow: 0 of its last 8 answers took more than 50ms (the fastest HSM's 1ms), 0 and "
                  "4 earlier in the last 2000ms more than 100ms"),
            1u);
}

// The set-aside's decisions from readings alone (factor 4, floor 50 ms, a
// lateness 4 more than the least of the others' where each answer past the
// limit counts once, past twice the limit twice and past 4 times 4 times,
// among the last 8 and, from twice the limit, the long ones before them of the
// last 2 s; a hold of 6 s, 4 quick answers in a row to come back), the
// answers oldest first.
TEST(JudgeSlow, DecidesFromTheReadingsAlone) {
  using std::chrono::milliseconds;
  // Answers of these many milliseconds.
  const auto recent = [](std::vector<int> took) {
    RecentAnswers answers;
    for (int ms : took) answers.took[answers.count++] = milliseconds(ms);
    return answers;
  };
  // Answers of these many milliseconds, and long ones before them of
  // {milliseconds, age in milliseconds}.
  const auto answered = [&](std::vector<int> took, std::vector<std::pair<int, int>> earlier = {}) {
    SlowReading reading{.answering = true, .recent = recent(std::move(took))};
    for (auto [ms, age] : earlier) {
      reading.recent.earlier_long[reading.recent.long_count++] = LongAnswer{milliseconds(ms), milliseconds(age)};
    }
    return reading;
  };
  const auto set_aside = [&](std::vector<int> since, milliseconds held = milliseconds(6000),
                             std::optional<milliseconds> owed = std::nullopt) {
    return SlowReading{.answering = true,
                       .set_aside = true,
                       .recent = recent(std::move(since)),
                       .set_aside_for = held,
                       .owed_for = owed};
  };
  // Taken back, with these answers since and the oldest request owed so long.
  const auto on_trial = [&](std::vector<int> since, std::optional<milliseconds> owed = std::nullopt) {
    return SlowReading{.answering = true, .recent = recent(std::move(since)), .on_trial = true, .owed_for = owed};
  };
  // One that answered so and owes a request sent that long ago.
  const auto owing = [](SlowReading reading, milliseconds owed) {
    reading.owed_for = owed;
    return reading;
  };
  const auto fast = answered({10, 10, 10, 10, 10, 10, 10, 10});
  SlowReading silent = answered({1, 1, 1, 1, 1, 1, 1, 1});
  silent.answering = false;
  const SlowVerdict kept{};
  const SlowVerdict slow{.slow = true};
  const SlowVerdict set_now{.slow = true, .change = SlowChange::SetAside};
  const SlowVerdict taken_back{.change = SlowChange::TakeBack};
  // Swapped: taken back before the hold, or set aside in the place of one so.
  const SlowVerdict swapped_back{.change = SlowChange::TakeBack, .swapped = true};
  const SlowVerdict swapped_out{.slow = true, .change = SlowChange::SetAside, .swapped = true};
  const SlowVerdict probed{.slow = true, .probe = true};
  // Answers since it was set aside that fill its recent ones, all quick.
  const std::vector<int> quick_since(kRecentAnswers, 2);
  // Its latest answer came that long ago (0 when not said).
  const auto came_ago = [](SlowReading reading, milliseconds ago) {
    reading.recent.latest_age = ago;
    return reading;
  };
  // Taken back at `since`, on the watches' clock.
  const auto back_at = [](SlowReading reading, milliseconds since) {
    reading.serving_since = since;
    return reading;
  };
  // Its recent answers asked for at these times, on the watches' clock.
  const auto asked_at = [](SlowReading reading, std::vector<int> sent) {
    for (std::size_t i = 0; i < sent.size(); ++i) reading.recent.sent[i] = milliseconds(sent[i]);
    return reading;
  };
  // The one whose latest answer was late is the least late, so that a
  // lateness is not the host's, and only one taken back at 100 ms answers
  // promptly now.
  const auto late_last = answered({1, 1, 1, 1, 1, 1, 1, 60});
  const auto back_prompt = back_at(on_trial({2}), milliseconds(100));
  struct Row {
    const char* name;
    std::vector<SlowReading> readings;
    std::optional<milliseconds> fastest;
    std::vector<SlowVerdict> verdicts;
  };
  const Row rows[] = {
      {"late, asked for before the one prompt now served again (the work of one set aside queued on it)",
       {answered({80, 80, 80, 80, 80, 80, 80, 80}), back_prompt, late_last},
       milliseconds(1),
       {kept, kept, kept}},
      {"late for what it was asked since",
       {asked_at(answered({80, 80, 80, 80, 80, 120, 120, 120}), {0, 10, 20, 30, 40, 150, 160, 170}), back_prompt,
        late_last},
       milliseconds(1),
       {set_now, kept, kept}},
      {"no answers yet: nobody is judged",
       {SlowReading{.answering = true}, SlowReading{.answering = true}},
       std::nullopt,
       {kept, kept}},
      {"late on every recent answer",
       {fast, answered({51, 51, 51, 51, 51, 51, 51, 51})},
       milliseconds(10),
       {kept, set_now}},
      {"late on every second answer", {fast, answered({51, 2, 51, 2, 51, 2, 51, 2})}, milliseconds(2), {kept, set_now}},
      {"late on three of eight", {fast, answered({2, 2, 90, 2, 90, 2, 90, 2})}, milliseconds(2), {kept, kept}},
      {"late on two, one of them very late",
       {fast, answered({2, 2, 2, 2, 2, 2, 60, 101})},
       milliseconds(2),
       {kept, kept}},
      {"very late on two of eight", {fast, answered({2, 2, 101, 2, 2, 200, 2, 2})}, milliseconds(2), {kept, set_now}},
      {"far late on one of eight", {fast, answered({2, 2, 2, 2, 2, 201, 2, 2})}, milliseconds(2), {kept, set_now}},
      {"very late on one of eight and once before them, within the memory",
       {fast, answered({2, 2, 2, 2, 2, 150, 2, 2}, {{150, 2000}})},
       milliseconds(2),
       {kept, set_now}},
      {"very late twice before its last eight, in spells, within the memory",
       {fast, answered({2, 2, 2, 2, 2, 2, 2, 2}, {{200, 1500}, {101, 900}})},
       milliseconds(2),
       {kept, set_now}},
      {"very late twice before its last eight, one past the memory",
       {fast, answered({2, 2, 2, 2, 2, 2, 2, 2}, {{500, 2001}, {150, 900}})},
       milliseconds(2),
       {kept, kept}},
      {"far late once before its last eight, within the memory",
       {fast, answered({2, 2, 2, 2, 2, 2, 2, 2}, {{201, 1999}})},
       milliseconds(2),
       {kept, set_now}},
      {"long before its last eight, but not very late against a slower fastest",
       {answered({30, 30, 30, 30, 30, 30, 30, 30}), answered({30, 30, 30, 30, 30, 30, 30, 30}, {{240, 10}, {240, 10}})},
       milliseconds(30),
       {kept, kept}},
      {"late on its first four answers", {fast, answered({51, 51, 51, 51})}, milliseconds(10), {kept, set_now}},
      {"too few answers to judge", {fast, answered({500, 500, 500})}, milliseconds(10), {kept, kept}},
      {"late on four of eight, at the limit on the others",
       {answered({30, 30, 30, 30, 30, 30, 30, 30}), answered({121, 120, 500, 120, 121, 120, 500, 120})},
       milliseconds(30),
       {kept, set_now}},
      {"a loaded host makes every HSM late now and then: none is set aside",
       {answered({10, 60, 60, 10, 60, 10, 10, 60}), answered({60, 10, 60, 10, 10, 60, 60, 10}),
        answered({60, 60, 10, 10, 60, 60, 10, 10})},
       milliseconds(10),
       {kept, kept, kept}},
      {"a loaded host makes every HSM very late now and then: none is set aside",
       {answered({10, 10, 150, 10, 10, 10, 10, 10}, {{150, 100}}),
        answered({10, 10, 10, 10, 10, 10, 10, 10}, {{150, 1000}}),
        answered({10, 10, 10, 10, 10, 150, 10, 10}, {{150, 200}})},
       milliseconds(10),
       {kept, kept, kept}},
      {"a loaded host makes every HSM far late once: none is set aside",
       {answered({10, 10, 500, 10, 10, 10, 10, 10}), answered({10, 10, 10, 10, 10, 10, 10, 10}, {{300, 1000}}),
        answered({10, 10, 10, 10, 10, 250, 10, 10}, {{150, 200}})},
       milliseconds(10),
       {kept, kept, kept}},
      {"late on seven while the others are late on three",
       {answered({10, 60, 60, 10, 60, 10, 10, 10}), answered({60, 10, 60, 10, 10, 60, 10, 10}),
        answered({60, 60, 60, 10, 60, 60, 60, 60})},
       milliseconds(10),
       {kept, kept, set_now}},
      {"one that does not answer is neither judged nor the fastest",
       {silent, answered({100, 100, 100, 100}), answered({400, 400, 400, 400})},
       milliseconds(100),
       {kept, kept, kept}},
      {"the fastest is never one set aside",
       {set_aside({1, 1, 1}), answered({40, 40, 40, 40})},
       milliseconds(40),
       {slow, kept}},
      {"set aside and alone: nobody to judge it against", {set_aside({1, 1, 1, 1})}, std::nullopt, {kept}},
      {"its last four answers within the limit since it was set aside, held long enough",
       {fast, set_aside({500, 50, 2, 2, 2})},
       milliseconds(10),
       {kept, taken_back}},
      {"four within the limit, but not held long enough",
       {fast, set_aside({2, 2, 2, 2}, milliseconds(5999))},
       milliseconds(10),
       {kept, slow}},
      {"three within the limit", {fast, set_aside({2, 2, 2})}, milliseconds(10), {kept, slow}},
      {"one of its last four past the limit",
       {fast, set_aside({2, 2, 2, 51, 2, 2, 2})},
       milliseconds(10),
       {kept, slow}},
      {"taken back with an answer owed past the limit",
       {fast, set_aside({2, 2, 2, 2}, milliseconds(6000), milliseconds(51))},
       milliseconds(10),
       {kept, slow}},
      {"taken back with an answer owed, at the limit",
       {fast, set_aside({2, 2, 2, 2}, milliseconds(6000), milliseconds(50))},
       milliseconds(10),
       {kept, taken_back}},
      {"taken back, then late at once", {fast, on_trial({51})}, milliseconds(10), {kept, set_now}},
      {"taken back, then late after quick ones",
       {fast, on_trial({2, 2, 2, 2, 2, 2, 51})},
       milliseconds(2),
       {kept, set_now}},
      {"taken back, then an answer owed past the limit before any came",
       {fast, on_trial({}, milliseconds(51))},
       milliseconds(10),
       {kept, set_now}},
      {"taken back, quick since and an answer owed at the limit",
       {fast, on_trial({2, 2, 2}, milliseconds(50))},
       milliseconds(2),
       {kept, kept}},
      {"not taken back: one late answer of three is too few to judge",
       {fast, answered({2, 2, 51}, {})},
       milliseconds(2),
       {kept, kept}},
      // A lateness every HSM shows at once is the host's.
      {"a loaded host delays every HSM's answers about the floor: the fastest's typical answer sets the limit",
       {answered({45, 19, 32, 13, 56, 36, 51, 40}), answered({37, 34, 35, 41, 39, 42, 47, 27}),
        answered({40, 12, 55, 19, 68, 26, 60, 51})},
       milliseconds(36),
       {kept, kept, kept}},
      {"every HSM late at once, the least late by 4: none is set aside, however late the latest",
       {answered({10, 60, 60, 60, 60, 10, 10, 10}), answered({60, 60, 60, 60, 60, 60, 10, 10}),
        answered({300, 300, 300, 300, 300, 300, 300, 300})},
       milliseconds(10),
       {kept, kept, kept}},
      {"long answers every HSM gave at about the same time, the others' just past the memory: none is set aside",
       {answered({1, 1, 1, 1, 1, 1, 1, 1}, {{209, 1999}, {153, 1999}, {278, 1998}}),
        answered({1, 1, 1, 1, 1, 1, 1, 1}, {{413, 2003}, {315, 2002}, {260, 2001}})},
       milliseconds(1),
       {kept, kept}},
      {"the others owe requests past the limit (the host holds their replies): none is set aside",
       {owing(fast, milliseconds(51)), owing(fast, milliseconds(60)),
        answered({300, 300, 300, 300, 300, 300, 300, 300})},
       milliseconds(10),
       {kept, kept, kept}},
      {"the others' latest answers late: none is set aside",
       {answered({10, 10, 10, 10, 10, 10, 10, 51}), answered({300, 300, 300, 300, 300, 300, 300, 300})},
       milliseconds(10),
       {kept, kept}},
      {"one other answers promptly now: the late one is set aside",
       {owing(fast, milliseconds(51)), owing(fast, milliseconds(50)),
        answered({300, 300, 300, 300, 300, 300, 300, 300})},
       milliseconds(10),
       {kept, kept, set_now}},
      {"every HSM late at once, one just taken back and quick since, too short a span to show the host's share",
       {answered({10, 60, 60, 60, 60, 10, 10, 10}), answered({60, 60, 60, 60, 60, 60, 10, 10}), on_trial({2, 2, 2, 2})},
       milliseconds(2),
       {kept, kept, kept}},
      {"taken back and late again while every HSM is late: still on trial",
       {answered({10, 60, 60, 60, 60, 10, 10, 10}), answered({60, 60, 60, 60, 60, 60, 10, 10}), on_trial({51})},
       milliseconds(10),
       {kept, kept, kept}},
      {"two taken back, each late once and prompt since, the third set aside: one choice keeps them both",
       {set_aside({300, 300, 300}), on_trial({51, 2}), on_trial({51, 2})},
       milliseconds(2),
       {slow, kept, kept}},
      // Every HSM that answers set aside: judged against the quickest of them,
      // none left out.
      {"every HSM set aside, prompt again and held: all are taken back",
       {set_aside({2, 2, 2, 2}), set_aside({3, 3, 3, 3}), set_aside({500, 2, 2, 2, 2})},
       milliseconds(2),
       {taken_back, taken_back, taken_back}},
      {"every HSM set aside, one still late: the prompt one comes back",
       {set_aside({2, 2, 2, 2}), set_aside({300, 300, 300, 300}), set_aside({2, 2, 2})},
       milliseconds(2),
       {taken_back, kept, kept}},
      {"every HSM set aside, none held long enough, one quick 8 times since and one slow: the quick one comes back "
       "at once, and the slow one is left out",
       {set_aside(quick_since, milliseconds(1000)), set_aside({300, 300, 300, 300}, milliseconds(1000))},
       milliseconds(2),
       {swapped_back, slow}},
      {"every HSM set aside, prompt but not held long enough",
       {set_aside({2, 2, 2, 2}, milliseconds(5999)), set_aside({2, 2, 2, 2}, milliseconds(5999))},
       milliseconds(2),
       {kept, kept}},
      {"every HSM set aside, one owing past the limit: it stays",
       {set_aside({2, 2, 2, 2}), set_aside({2, 2, 2, 2}, milliseconds(6000), milliseconds(51))},
       milliseconds(2),
       {taken_back, kept}},
      {"set aside, the other suspected: nobody to judge it against",
       {set_aside({2, 2, 2, 2}), silent},
       std::nullopt,
       {kept, kept}},
      // An HSM set aside and prompt again serves in the place of those that
      // would serve instead once they are slow against it.
      {"set aside and quick 8 times again while the one serving turns slow: the two are swapped at once",
       {silent, set_aside(quick_since, milliseconds(2000)), answered({2, 2, 2, 2, 2, 2, 300, 300})},
       milliseconds(2),
       {kept, swapped_back, swapped_out}},
      {"set aside, prompt at its latest answer only, the one serving turning slow: its trickle is due now",
       {silent, set_aside({2}, milliseconds(2000)), answered({2, 2, 2, 2, 2, 2, 300, 300})},
       milliseconds(2),
       {kept, probed, kept}},
      {"set aside, late since, then quick 4 times, while the one serving is late on every answer: its trickle is "
       "due now",
       {silent, set_aside({100, 100, 100, 2, 2, 2, 2}, milliseconds(3000)),
        answered({300, 300, 300, 300, 300, 300, 300, 300})},
       milliseconds(300),
       {kept, probed, kept}},
      {"set aside, late since and quick once: its trickle is due now",
       {silent, set_aside({100, 100, 100, 2}, milliseconds(3000)), answered({300, 300, 300, 300, 300, 300, 300, 300})},
       milliseconds(300),
       {kept, probed, kept}},
      {"set aside and prompt again, the one serving taken back and late once: swapped",
       {set_aside(quick_since, milliseconds(2000)), on_trial({2, 2, 60})},
       milliseconds(2),
       {swapped_back, swapped_out}},
      {"set aside and prompt again, the one serving prompt too: it waits out its hold",
       {set_aside({2}, milliseconds(2000)), fast},
       milliseconds(10),
       {slow, kept}},
      {"set aside and prompt again, one serving slow, another prompt: the rule sets the slow one aside, no swap",
       {set_aside({2}, milliseconds(2000)), fast, answered({300, 300, 300, 300, 300, 300, 300, 300})},
       milliseconds(10),
       {slow, kept, set_now}},
      {"set aside and prompt again, seen so while another's answer was late, one serving prompt against it and "
       "one late against it but not by the rule (the fastest is slower): no swap",
       {came_ago(set_aside(quick_since, milliseconds(2000)), milliseconds(6)),
        answered({40, 40, 40, 40, 40, 40, 40, 40}),
        came_ago(answered({150, 150, 150, 150, 150, 150, 150, 150}), milliseconds(5))},
       milliseconds(40),
       {slow, kept, kept}},
      {"set aside, its latest answer prompt but a request owed past the limit: no swap",
       {set_aside({2}, milliseconds(2000), milliseconds(51)), answered({300, 300, 300, 300, 300, 300, 300, 300})},
       milliseconds(300),
       {slow, kept}},
      {"set aside and prompt again, the one serving late on too few answers to judge: no swap",
       {set_aside({2}, milliseconds(2000)), answered({300, 300, 300})},
       milliseconds(300),
       {slow, kept}},
      {"two set aside, one prompt again, the one serving slow: the prompt one comes back, the other stays out",
       {set_aside(quick_since, milliseconds(1000)), set_aside({300, 300}, milliseconds(1000)),
        answered({300, 300, 300, 300, 300, 300, 300, 300})},
       milliseconds(300),
       {swapped_back, slow, swapped_out}},
      // Only once it was seen to answer at once while the other's answer
      // was late (a host stalled for both delays both): till then its trickle
      // is due now, while it owes nothing.
      {"set aside, prompt at its latest, which came before the one serving was late: its trickle is due now",
       {silent, came_ago(set_aside(quick_since, milliseconds(2000)), milliseconds(1000)),
        answered({300, 300, 300, 300, 300, 300, 300, 300})},
       milliseconds(300),
       {kept, probed, kept}},
      {"the same, its latest answer asked for after the one serving's late answer came: its trickle is due now",
       {came_ago(set_aside(quick_since, milliseconds(2000)), milliseconds(1)),
        came_ago(answered({300, 300, 300, 300, 300, 300, 300, 300}), milliseconds(5))},
       milliseconds(300),
       {probed, kept}},
      {"the same, while it owes a request within the limit: nothing is due",
       {came_ago(set_aside(quick_since, milliseconds(2000), milliseconds(10)), milliseconds(1000)),
        answered({300, 300, 300, 300, 300, 300, 300, 300})},
       milliseconds(300),
       {slow, kept}},
      {"its latest answer asked for while the one serving's far late answer was awaited, come just after: swapped",
       {came_ago(set_aside(quick_since, milliseconds(2000)), milliseconds(4)),
        came_ago(answered({300, 300, 300, 300, 300, 300, 300, 300}), milliseconds(5))},
       milliseconds(300),
       {swapped_back, swapped_out}},
      {"the same against an answer late but within 4 times the limit: its trickle is due now",
       {came_ago(set_aside(quick_since, milliseconds(2000)), milliseconds(4)),
        came_ago(answered({150, 150, 150, 150, 150, 150, 150, 150}), milliseconds(5))},
       milliseconds(150),
       {probed, kept}},
      {"its latest answer asked for and given while that answer was awaited: swapped",
       {came_ago(set_aside(quick_since, milliseconds(2000)), milliseconds(6)),
        came_ago(answered({150, 150, 150, 150, 150, 150, 150, 150}), milliseconds(5))},
       milliseconds(150),
       {swapped_back, swapped_out}},
      {"its latest answer asked for while the one serving owed a request past 4 times the limit: swapped",
       {came_ago(set_aside(quick_since, milliseconds(2000)), milliseconds(100)),
        owing(came_ago(answered({2, 2, 2, 2, 300, 300, 300, 300}), milliseconds(5000)), milliseconds(400))},
       milliseconds(2),
       {swapped_back, swapped_out}},
      {"the same, the request owed past the limit but within 4 times it (a host's stop holds so much): its "
       "trickle is due now",
       {came_ago(set_aside(quick_since, milliseconds(2000)), milliseconds(100)),
        owing(came_ago(answered({2, 2, 2, 2, 300, 300, 300, 300}), milliseconds(5000)), milliseconds(150))},
       milliseconds(2),
       {probed, kept}},
      {"the one not set aside has no answer yet (taken back a moment ago): the one set aside stays out",
       {on_trial({}), set_aside({2, 2, 2, 2})},
       std::nullopt,
       {kept, slow}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const SlowJudgement judgement = judge_slow(row.readings, LoadBalancerSettings{}.slow);
    EXPECT_EQ(judgement.fastest, row.fastest);
    ASSERT_EQ(judgement.verdicts.size(), row.verdicts.size());
    for (std::size_t i = 0; i < row.verdicts.size(); ++i) {
      EXPECT_EQ(judgement.verdicts[i].slow, row.verdicts[i].slow) << i;
      EXPECT_EQ(judgement.verdicts[i].change, row.verdicts[i].change) << i;
      EXPECT_EQ(judgement.verdicts[i].swapped, row.verdicts[i].swapped) << i;
      EXPECT_EQ(judgement.verdicts[i].probe, row.verdicts[i].probe) << i;
    }
  }
}

TEST_F(LoadBalancerTest, EqualWeightsAreChosenAtRandom) {
  DefaultLoadBalancer balancer;
  bool seen_first = false;
  bool seen_second = false;
  // Each draw is a fair coin: 64 draws all alike happen once in 2^63 runs.
  for (int i = 0; i < 64 && !(seen_first && seen_second); ++i) {
    auto chosen = choose(balancer, {first, second});
    seen_first = seen_first || chosen == first;
    seen_second = seen_second || chosen == second;
  }
  EXPECT_TRUE(seen_first && seen_second);
}

TEST_F(LoadBalancerTest, StaleResultsExpireOnlyAfterTheMachineHasBeenUpLongerThanTheWindow) {
  metrics(first)->add_error();
  metrics(first)->add_success();
  const auto later = [] { return std::chrono::steady_clock::now() + std::chrono::hours(1); };

  // The machine's uptime is asked at every pick until it passes the window,
  // and never after.
  int young_asked = 0;
  DefaultLoadBalancer young(LoadBalancerSettings{.uptime_seconds =
                                                     [&young_asked] {
                                                       ++young_asked;
                                                       return std::uint64_t{120};
                                                     },
                                                 .now = later});
  choose(young, {first});
  choose(young, {first});
  EXPECT_EQ(young_asked, 2);
  EXPECT_EQ(metrics(first)->error_count(), 1u);
  EXPECT_GE(metrics(first)->success_count(), 1u);

  int old_asked = 0;
  DefaultLoadBalancer old(LoadBalancerSettings{.uptime_seconds =
                                                   [&old_asked] {
                                                     ++old_asked;
                                                     return std::uint64_t{121};
                                                   },
                                               .now = later});
  choose(old, {first});
  // Only the test records failures, so none can have come in since.
  EXPECT_EQ(metrics(first)->error_count(), 0u);
  metrics(first)->add_error();
  choose(old, {first});
  EXPECT_EQ(metrics(first)->error_count(), 0u) << "later picks expire stale results too";
  EXPECT_EQ(old_asked, 1);
}

TEST_F(LoadBalancerTest, NothingToChooseFrom) {
  DefaultLoadBalancer balancer;
  EXPECT_EQ(choose(balancer, {}), nullptr);
  EXPECT_TRUE(capture.contains(log::Level::Debug, "No connections to choose from during balancing"));

  // A connection that went away since it was listed has no metrics.
  runtime.run(second->to_disconnected({}));
  EXPECT_EQ(choose(balancer, {second}), nullptr);
  EXPECT_TRUE(capture.contains(log::Level::Debug, "Best connection: none selected"));
  EXPECT_EQ(choose(balancer, {second, first}), first);
}

}  // namespace
}  // namespace quillon::provider::testing
