// Which HSM a process makes its keys on, case by case (the model over many
// schedules is creation_rule_model_test.cpp): the order, the choice and its
// line, what a clash moves, and the pace creation reads.
#include "provider/keys/creating_hsm.hpp"

#include "provider/answer_watch.hpp"
#include "provider/hsm_connection.hpp"
#include "provider/keys/creation_pace.hpp"
#include "provider/keys/key_host.hpp"
#include "tests/common/log_capture.hpp"
#include "tests/provider/unconnected_hsm.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace quillon::provider {
namespace {

using namespace std::chrono_literals;

link::HsmInfo hsm(const std::string& address, std::uint16_t port = 2223) {
  return link::HsmInfo(address, port, std::nullopt, std::nullopt, true);
}

CreationCandidate prompt(const std::string& address) {
  return CreationCandidate{hsm(address), true, false};
}
CreationCandidate late(const std::string& address) {
  return CreationCandidate{hsm(address), false, false};
}
CreationCandidate owed(const std::string& address) {
  return CreationCandidate{hsm(address), true, true};
}

// The address of the chosen candidate, or "none".
std::string chosen(CreatingHsm& creating, const std::vector<CreationCandidate>& candidates) {
  const auto index = creating.choose(candidates);
  return index ? candidates[*index].hsm.address() : "none";
}

TEST(CreationOrder, AddressesByTheirNumbersThenPorts) {
  struct Case {
    link::HsmInfo first;
    link::HsmInfo second;
  };
  const Case cases[] = {
      {hsm("127.0.0.9"), hsm("127.0.0.10")},
      {hsm("10.0.0.2"), hsm("127.0.0.1")},
      {hsm("127.0.0.2", 1000), hsm("127.0.0.2", 2223)},
      {hsm("127.0.0.2", 2223), hsm("127.0.0.3", 1000)},
      {hsm("192.168.1.1"), hsm("::1")},
      {hsm("::1"), hsm("::2")},
      {hsm("fe80::1"), hsm("hsm-a.example")},
      {hsm("hsm-a.example"), hsm("hsm-b.example")},
  };
  for (const auto& [first, second] : cases) {
    SCOPED_TRACE(first.address() + ":" + std::to_string(first.port()) + " before " + second.address());
    EXPECT_TRUE(before_in_creation_order(first, second));
    EXPECT_FALSE(before_in_creation_order(second, first));
    EXPECT_FALSE(before_in_creation_order(first, first));
  }
}

TEST(CreatingHsmChoice, KeysStayOnTheirHsmWhileItIsPromptAndOwedNothingAndEachMoveIsSaid) {
  quillon::testing::LogCapture log(log::Level::Info);
  CreatingHsm creating;
  // Listed out of order: the choice orders them itself.
  EXPECT_EQ(chosen(creating, {prompt("127.0.0.10"), prompt("127.0.0.9"), prompt("127.0.0.11")}), "127.0.0.9");
  EXPECT_EQ(chosen(creating, {}), "none");
  EXPECT_TRUE(log.contains(log::Level::Info, "Keys are made on HSM 127.0.0.9:2223"));

  // Away, then back: the keys stay where they went meanwhile.
  EXPECT_EQ(chosen(creating, {prompt("127.0.0.10"), prompt("127.0.0.11")}), "127.0.0.10");
  EXPECT_TRUE(log.contains(log::Level::Info,
                           "Keys are made on HSM 127.0.0.10:2223 from now on: HSM 127.0.0.9:2223, which made them, it "
                           "is not usable"));
  EXPECT_EQ(chosen(creating, {prompt("127.0.0.9"), prompt("127.0.0.10")}), "127.0.0.10");

  // Late, or owed copies, it makes none while another can.
  EXPECT_EQ(chosen(creating, {prompt("127.0.0.9"), late("127.0.0.10")}), "127.0.0.9");
  EXPECT_TRUE(log.contains(log::Level::Info,
                           "Keys are made on HSM 127.0.0.9:2223 from now on: HSM 127.0.0.10:2223, which made them, it "
                           "answers late"));
  EXPECT_EQ(chosen(creating, {owed("127.0.0.9"), prompt("127.0.0.10")}), "127.0.0.10");
  EXPECT_TRUE(log.contains(log::Level::Info,
                           "Keys are made on HSM 127.0.0.10:2223 from now on: HSM 127.0.0.9:2223, which made them, it "
                           "lacks keys made while it was away, which are copied to it first"));
  // A late one is better than one owed copies; of those owed, a prompt one.
  EXPECT_EQ(chosen(creating, {owed("127.0.0.9"), late("127.0.0.10")}), "127.0.0.10");
  EXPECT_EQ(chosen(creating, {CreationCandidate{hsm("127.0.0.8"), false, true}, owed("127.0.0.9")}), "127.0.0.9");
  EXPECT_TRUE(log.contains(log::Level::Info,
                           "Keys are made on HSM 127.0.0.9:2223 from now on: HSM 127.0.0.10:2223, which made them, it "
                           "is not usable"));
  // One line for each move, none for staying.
  const std::size_t lines = log.events().size();
  EXPECT_EQ(chosen(creating, {CreationCandidate{hsm("127.0.0.8"), false, true}, owed("127.0.0.9")}), "127.0.0.9");
  EXPECT_EQ(log.events().size(), lines);
}

TEST(CreatingHsmClash, TwoProcessesThatNumberedAtOnceEndOnTheFirstPromptHsmTheClashShows) {
  struct Case {
    const char* name;
    CreationCandidate origin;
    std::vector<CreationCandidate> others;
    const char* after;  // where keys are made after the clash
  };
  const Case cases[] = {
      {"the one after the first moves to it", prompt("127.0.0.3"), {prompt("127.0.0.2")}, "127.0.0.2"},
      {"the first stays", prompt("127.0.0.2"), {prompt("127.0.0.3"), prompt("127.0.0.4")}, "127.0.0.2"},
      // However the copies raced: the first of those shown.
      {"the first of all shown", prompt("127.0.0.4"), {prompt("127.0.0.3"), prompt("127.0.0.2")}, "127.0.0.2"},
      // Pace first: a late HSM is passed over, the origin too.
      {"a late one passed over", prompt("127.0.0.4"), {late("127.0.0.2"), prompt("127.0.0.3")}, "127.0.0.3"},
      {"a prompt origin stays over a late one", prompt("127.0.0.3"), {late("127.0.0.2")}, "127.0.0.3"},
      {"a late origin moves to a prompt one", late("127.0.0.2"), {prompt("127.0.0.3")}, "127.0.0.3"},
      {"all late: the first", late("127.0.0.3"), {late("127.0.0.2")}, "127.0.0.2"},
      // Owed copies, it numbers into them.
      {"one owed copies passed over", prompt("127.0.0.3"), {owed("127.0.0.2")}, "127.0.0.3"},
  };
  for (const auto& [name, origin, others, after] : cases) {
    SCOPED_TRACE(name);
    CreatingHsm creating;
    std::vector<CreationCandidate> all{origin};
    all.insert(all.end(), others.begin(), others.end());
    ASSERT_EQ(chosen(creating, {origin}), origin.hsm.address());
    creating.clash(origin.hsm, origin.prompt, 0x200, others);
    ASSERT_TRUE(creating.current());
    EXPECT_EQ(creating.current()->address(), after);
    // The next choice keeps it.
    EXPECT_EQ(chosen(creating, all), after);
  }
}

TEST(CreatingHsmClash, AnHsmGivingANumberBelowTheKeysKeptLacksKeysAndIsPassedOverUntilTheClusterChanges) {
  const auto a = prompt("127.0.0.2");
  const auto b = late("127.0.0.3");
  const auto c = prompt("127.0.0.4");
  const std::vector<CreationCandidate> all{a, b, c};
  CreatingHsm creating;
  ASSERT_EQ(chosen(creating, all), "127.0.0.2");
  // Three keys kept: the last two may be passed by another process's key
  // still on its way, the one before not.
  for (std::uint64_t handle : {0x300, 0x302, 0x304}) creating.made(a.hsm, handle);
  // A clash at the head of the numbering is a race: the first prompt one
  // stays.
  creating.clash(a.hsm, true, 0x306, std::vector{c});
  EXPECT_EQ(creating.current()->address(), "127.0.0.2");
  creating.clash(a.hsm, true, 0x301, std::vector{c});
  EXPECT_EQ(creating.current()->address(), "127.0.0.2");
  // Below it, the HSM lacks keys: the keys go to those that hold them, a late
  // one too when it is the only one (numbering comes before pace).
  quillon::testing::LogCapture log(log::Level::Info);
  creating.clash(a.hsm, true, 0x2F0, std::vector{b});
  EXPECT_EQ(creating.current()->address(), "127.0.0.3");
  EXPECT_TRUE(log.contains(log::Level::Info,
                           "Keys are made on HSM 127.0.0.3:2223 from now on: HSM 127.0.0.2:2223 lacks keys the others "
                           "hold (key 752 made there met another under its handle)"));
  // Pace does not take the keys back to it while the cluster stays as it was.
  EXPECT_EQ(chosen(creating, all), "127.0.0.4");
  EXPECT_EQ(chosen(creating, all), "127.0.0.4");
  creating.clash(c.hsm, true, 0x2F2, std::vector{b});
  EXPECT_EQ(creating.current()->address(), "127.0.0.3");
  EXPECT_EQ(chosen(creating, all), "127.0.0.3");
  // The cluster changes (the HSM the keys are made on goes): the others are
  // judged anew.
  EXPECT_EQ(chosen(creating, {a, c}), "127.0.0.2");
}

TEST(CreatingHsmClash, AProcessThatKeptNoKeyTakesTwoClashesInARowForAnHsmThatLacksKeys) {
  const auto a = prompt("127.0.0.2");
  const auto b = prompt("127.0.0.3");
  CreatingHsm creating;
  ASSERT_EQ(chosen(creating, {a, b}), "127.0.0.2");
  // Once: the race.
  creating.clash(a.hsm, true, 0x200, std::vector{b});
  EXPECT_EQ(creating.current()->address(), "127.0.0.2");
  creating.clash(a.hsm, true, 0x202, std::vector{b});
  EXPECT_EQ(creating.current()->address(), "127.0.0.3");

  // A key kept between starts the count over.
  CreatingHsm again;
  ASSERT_EQ(chosen(again, {a, b}), "127.0.0.2");
  again.clash(a.hsm, true, 0x200, std::vector{b});
  again.made(a.hsm, 0x204);
  again.clash(a.hsm, true, 0x206, std::vector{b});
  EXPECT_EQ(again.current()->address(), "127.0.0.2");
}

// What the choice is told of the pool's connections: the balancer's
// set-aside, which one late answer of eight makes, and a suspicion of
// moments, move no creation (a process whose balancer judged so would make
// its keys beside the others'); creation's own pace, a silence of over a
// second and copies owed do.
TEST(CreationCandidates, CreationReadsItsOwnPaceNotTheBalancersSetAside) {
  using provider::testing::unconnected_hsm;
  KeyRegistry registry;
  const auto a = unconnected_hsm("127.0.0.2");
  const auto b = unconnected_hsm("127.0.0.3");
  const std::vector<std::shared_ptr<HsmConnection>> both{a, b};
  const auto& watch = a->answer_watch();
  watch->mark_slow(true, watch->clock().now());
  watch->begin_overdue();
  auto seen = creation_candidates(registry, both);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[0].prompt);
  EXPECT_FALSE(seen[0].owed);
  {
    // Silent for over a second.
    AnswerWatch::Owed owed;
    watch->owe(owed, watch->clock().now() - 2s);
    EXPECT_FALSE(creation_candidates(registry, both)[0].prompt);
    watch->settle(owed);
  }
  EXPECT_TRUE(creation_candidates(registry, both)[0].prompt);
  for (int i = 0; i < static_cast<int>(kPaceAnswers); ++i) {
    registry.creation_pace.note(a->hsm_info(), 300ms);
    registry.creation_pace.note(b->hsm_info(), 5ms);
  }
  EXPECT_FALSE(creation_candidates(registry, both)[0].prompt);
  EXPECT_TRUE(creation_candidates(registry, both)[1].prompt);
  registry.owed_copies.owe(owed_name(*b), OwedCopy{0x100, {1}, {1}, 0, {}});
  EXPECT_TRUE(creation_candidates(registry, both)[1].owed);
}

TEST(CreationPace, AnHsmIsLateOnlyWhenEveryOneOfItsLastAnswersWas) {
  const auto a = hsm("127.0.0.2");
  const auto b = hsm("127.0.0.3");
  CreationPace pace;
  const auto answers = [&](const link::HsmInfo& one, std::chrono::nanoseconds took, std::size_t times) {
    for (std::size_t i = 0; i < times; ++i) pace.note(one, took);
  };
  // Nothing to weigh against: a loaded host's lateness is nobody's.
  answers(a, 400ms, kPaceAnswers);
  EXPECT_FALSE(pace.late(a));
  answers(b, 5ms, kPaceWitnessAnswers - 1);
  EXPECT_FALSE(pace.late(a));
  answers(b, 5ms, 1);
  EXPECT_TRUE(pace.late(a));
  EXPECT_FALSE(pace.late(b));
  // One prompt answer takes it back; then every one of the last must be late
  // again.
  pace.note(a, 5ms);
  EXPECT_FALSE(pace.late(a));
  answers(a, 400ms, kPaceAnswers - 1);
  EXPECT_FALSE(pace.late(a));
  answers(a, 400ms, 1);
  EXPECT_TRUE(pace.late(a));
  // Past four times the other's typical answer, and past the floor.
  answers(b, 20ms, kPaceAnswers);
  answers(a, 79ms, kPaceAnswers);
  EXPECT_FALSE(pace.late(a));
  answers(a, 81ms, kPaceAnswers);
  EXPECT_TRUE(pace.late(a));
  answers(b, 1ms, kPaceAnswers);
  answers(a, kPaceFloor - 1ms, kPaceAnswers);
  EXPECT_FALSE(pace.late(a));
}

}  // namespace
}  // namespace quillon::provider
