// Which HSM a process makes its keys on, case by case (the model over many
// schedules is creation_rule_model_test.cpp): the order, the choice and its
// line, what a clash moves, and the pace creation reads.
#include "provider/placement/creating_hsm.hpp"

#include "provider/answer_watch.hpp"
#include "provider/hsm_connection.hpp"
#include "provider/keys/key_host.hpp"
#include "provider/placement/creation_pace.hpp"
#include "tests/common/log_capture.hpp"
#include "tests/provider/unconnected_hsm.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace quillon::provider {
namespace {

using namespace std::chrono_literals;

link::HsmInfo hsm(const std::string& address, std::uint16_t port = 2223) {
  return link::HsmInfo(address, port, std::nullopt, std::nullopt, true);
}

CreationCandidate prompt(const std::string& address) {
  return CreationCandidate{hsm(address), true, false, false};
}
CreationCandidate late(const std::string& address) {
  return CreationCandidate{hsm(address), false, false, false};
}
CreationCandidate owed(const std::string& address) {
  return CreationCandidate{hsm(address), true, true, false};
}
CreationCandidate lacking(const std::string& address) {
  return CreationCandidate{hsm(address), true, false, true};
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

// The choice is what every process finds alike from what it sees now: the
// first in the order of those that can make keys, with no memory of where
// keys went before.
TEST(CreatingHsmChoice, TheFirstHsmInTheOrderThatCanMakeKeysMakesThem) {
  struct Case {
    const char* name;
    std::vector<CreationCandidate> candidates;
    const char* chosen;
  };
  const Case cases[] = {
      {"listed out of order", {prompt("127.0.0.10"), prompt("127.0.0.9"), prompt("127.0.0.11")}, "127.0.0.9"},
      {"a late one passed over", {late("127.0.0.9"), prompt("127.0.0.10")}, "127.0.0.10"},
      {"one owed copies passed over", {owed("127.0.0.9"), prompt("127.0.0.10")}, "127.0.0.10"},
      {"one lacking keys passed over", {lacking("127.0.0.9"), prompt("127.0.0.10")}, "127.0.0.10"},
      // Numbering before pace: a late one that holds the keys over one that
      // lacks them or is owed them.
      {"late over lacking", {lacking("127.0.0.9"), late("127.0.0.10")}, "127.0.0.10"},
      {"late over owed", {owed("127.0.0.9"), late("127.0.0.10")}, "127.0.0.10"},
      // Every one lacking or owed: the first prompt one not owed, then
      // prompt, then the first.
      {"all lacking or owed: not owed first", {owed("127.0.0.8"), lacking("127.0.0.9")}, "127.0.0.9"},
      {"all owed: a prompt one",
       {CreationCandidate{hsm("127.0.0.8"), false, true, false}, owed("127.0.0.9")},
       "127.0.0.9"},
      {"all owed and late: the first",
       {CreationCandidate{hsm("127.0.0.9"), false, true, false},
        CreationCandidate{hsm("127.0.0.8"), false, true, true}},
       "127.0.0.8"},
      {"none", {}, "none"},
  };
  for (const auto& [name, candidates, expected] : cases) {
    SCOPED_TRACE(name);
    CreatingHsm creating;
    EXPECT_EQ(chosen(creating, candidates), expected);
  }
}

TEST(CreatingHsmChoice, KeysGoBackToAnHsmThatCanMakeThemAgainAndEachMoveIsSaidWithItsReason) {
  quillon::testing::LogCapture log(log::Level::Info);
  CreatingHsm creating;
  const auto a = prompt("127.0.0.9");
  const auto b = prompt("127.0.0.10");
  EXPECT_EQ(chosen(creating, {a, b}), "127.0.0.9");
  EXPECT_TRUE(log.contains(log::Level::Info, "Keys are made on HSM 127.0.0.9:2223"));
  struct Step {
    std::vector<CreationCandidate> candidates;
    const char* chosen;
    const char* line;  // the move's line; none when nothing moved
  };
  const std::string moved = "Keys are made on HSM ";
  const Step steps[] = {
      {{b}, "127.0.0.10", "127.0.0.10:2223 from now on: HSM 127.0.0.9:2223, which made them, it is not usable"},
      // Back and able: the keys go back to it.
      {{a, b},
       "127.0.0.9",
       "127.0.0.9:2223 from now on: HSM 127.0.0.10:2223, which made them, comes after HSM 127.0.0.9:2223 in the "
       "creation order, which can make keys again"},
      {{owed("127.0.0.9"), b},
       "127.0.0.10",
       "127.0.0.10:2223 from now on: HSM 127.0.0.9:2223, which made them, it lacks keys made while it was away, which "
       "are copied to it first"},
      {{a, b}, "127.0.0.9", nullptr},
      {{lacking("127.0.0.9"), b},
       "127.0.0.10",
       "127.0.0.10:2223 from now on: HSM 127.0.0.9:2223, which made them, it lacks keys the other HSMs hold, which are "
       "copied to it first"},
      {{a, b}, "127.0.0.9", nullptr},
      {{late("127.0.0.9"), b},
       "127.0.0.10",
       "127.0.0.10:2223 from now on: HSM 127.0.0.9:2223, which made them, it answers late"},
      {{late("127.0.0.9"), late("127.0.0.10")},
       "127.0.0.9",
       "127.0.0.9:2223 from now on (it answers late, but no HSM that answers promptly can make them): HSM "
       "127.0.0.10:2223, which made them, it answers late"},
  };
  for (const auto& [candidates, expected, line] : steps) {
    SCOPED_TRACE(expected);
    const std::size_t lines = log.events().size();
    EXPECT_EQ(chosen(creating, candidates), expected);
    if (line != nullptr) {
      EXPECT_TRUE(log.contains(log::Level::Info, moved + line));
      EXPECT_EQ(log.events().size(), lines + 1);
    }
  }
  // No line for staying.
  const std::size_t lines = log.events().size();
  EXPECT_EQ(chosen(creating, {late("127.0.0.9"), late("127.0.0.10")}), "127.0.0.9");
  EXPECT_EQ(log.events().size(), lines);
}

// A call whose creating request was cut off on the HSM keys are made on
// makes its key elsewhere (that HSM left out of its candidates): the choice
// says so, and the process's next calls are still made there, with no move
// and no line; a behind mark survives it. Without a choice yet, a call's
// choice is the process's.
TEST(CreatingHsmChoice, ACallCutOffOnTheCreatingHsmMakesItsKeyElsewhereAndMovesNothing) {
  quillon::testing::LogCapture log(log::Level::Info);
  CreatingHsm first;
  const auto a = prompt("127.0.0.9");
  const auto b = prompt("127.0.0.10");
  const auto c = prompt("127.0.0.11");
  const auto at = first.choose(std::vector{b, c}, ChoiceFor::ThisCallAlone);
  ASSERT_TRUE(at);
  EXPECT_EQ(*at, 0u);
  EXPECT_EQ(first.current(), b.hsm) << "a first choice made for one call is the process's";

  CreatingHsm creating;
  ASSERT_EQ(chosen(creating, {a, b, c}), "127.0.0.9");
  // Keys the others hold are missing on 127.0.0.10: a clash marks it behind.
  creating.clash(b.hsm, 5, std::vector{a}, false, false);
  creating.clash(b.hsm, 6, std::vector{a}, false, false);
  const std::size_t lines = log.events().size();
  const std::vector<CreationCandidate> without_a{b, c};
  const auto index = creating.choose(without_a, ChoiceFor::ThisCallAlone);
  ASSERT_TRUE(index);
  EXPECT_EQ(without_a[*index].hsm.address(), "127.0.0.11") << "the behind mark was forgotten";
  EXPECT_TRUE(log.contains(log::Level::Info,
                           "The key of a call whose creating request was cut off on HSM 127.0.0.9:2223 is made on HSM "
                           "127.0.0.11:2223; keys are still made on HSM 127.0.0.9:2223"));
  EXPECT_EQ(log.events().size(), lines + 1);
  EXPECT_EQ(creating.current(), a.hsm);
  EXPECT_EQ(chosen(creating, {a, b, c}), "127.0.0.9");
  EXPECT_EQ(log.events().size(), lines + 1) << "the next call moved";
}

// A clash of two processes numbering at once: each finds the other keys are
// made on the first in the order of the HSMs the clash shows. One that finds
// that HSM late may have judged it alone, or only first: it makes its next
// key where it is, and forgets its pace there at a second such clash in a
// row. One on that first HSM whose own answers from it were late lately
// follows the other off it; one whose short answers alone were, at a second
// such clash.
TEST(CreatingHsmClash, TwoProcessesThatNumberedAtOnceEndOnTheFirstHsmTheClashShows) {
  struct Case {
    const char* name;
    CreationCandidate origin;
    std::vector<CreationCandidate> others;
    bool origin_shows_lateness;
    const char* rejoin;  // the HSM whose pace is forgotten at the second clash, if any
    int follow_at;       // the clash (1, 2) from which the process follows the others, or 0
    bool origin_answers_late = false;
  };
  const Case cases[] = {
      {"the first shown prompt: nothing to forget", prompt("127.0.0.3"), {prompt("127.0.0.2")}, false, nullptr, 0},
      {"the origin first", prompt("127.0.0.2"), {late("127.0.0.3")}, false, nullptr, 0},
      {"the origin first, late lately to this process: followed off",
       prompt("127.0.0.2"),
       {prompt("127.0.0.3")},
       true,
       nullptr,
       1},
      {"the origin first, its short answers late, its keep-alives prompt: followed at the second clash",
       prompt("127.0.0.2"),
       {prompt("127.0.0.3")},
       false,
       nullptr,
       2,
       true},
      {"the first shown late: rejoined", prompt("127.0.0.3"), {late("127.0.0.2")}, false, "127.0.0.2", 0},
      {"the first of all shown, however the copies raced",
       prompt("127.0.0.4"),
       {prompt("127.0.0.3"), late("127.0.0.2")},
       false,
       "127.0.0.2",
       0},
      // Owed copies or lacking keys, it numbers behind: never the one, nor
      // a sign that the others left the origin.
      {"one owed passed over",
       prompt("127.0.0.3"),
       {CreationCandidate{hsm("127.0.0.2"), false, true, false}},
       false,
       nullptr,
       0},
      {"one lacking passed over",
       prompt("127.0.0.3"),
       {CreationCandidate{hsm("127.0.0.2"), false, false, true}},
       false,
       nullptr,
       0},
      {"only one lacking shown after the origin: nobody to follow",
       prompt("127.0.0.2"),
       {CreationCandidate{hsm("127.0.0.3"), true, false, true}},
       true,
       nullptr,
       0},
  };
  for (const auto& [name, origin, others, shows_lateness, rejoin, follow_at, answers_late] : cases) {
    SCOPED_TRACE(name);
    CreatingHsm creating;
    ASSERT_EQ(chosen(creating, {origin}), origin.hsm.address());
    // Keys kept before, so that the clash's number is no sign of a lack.
    for (std::uint64_t kept = 0x100; kept < 0x104; ++kept) creating.made(origin.hsm, kept);
    const auto first = creating.clash(origin.hsm, 0x200, others, shows_lateness, answers_late);
    EXPECT_FALSE(first.lacks);
    EXPECT_FALSE(first.rejoin);
    EXPECT_EQ(first.follow, follow_at == 1);
    const auto second = creating.clash(origin.hsm, 0x201, others, shows_lateness, answers_late);
    EXPECT_FALSE(second.lacks);
    EXPECT_EQ(second.follow, follow_at == 1 || follow_at == 2);
    if (rejoin == nullptr) {
      EXPECT_FALSE(second.rejoin);
    } else {
      ASSERT_TRUE(second.rejoin);
      EXPECT_EQ(second.rejoin->address(), rejoin);
    }
  }
}

// The follow on short answers alone needs its two clashes close together
// and showing the others on one HSM: many keys kept between, another HSM
// shown, or a move between, and the first clash is forgotten.
TEST(CreatingHsmClash, AFollowOnShortAnswersNeedsTwoClashesShowingOneHsmFewKeysApart) {
  const auto others_on = [](const char* address) { return std::vector<CreationCandidate>{prompt(address)}; };
  struct Case {
    const char* name;
    std::function<void(CreatingHsm&)> between;
    const char* second_shows;
    bool follows;
  };
  const Case cases[] = {
      {"a few keys kept between", [](CreatingHsm& c) { c.made(hsm("127.0.0.2"), 0x150); }, "127.0.0.3", true},
      {"more keys kept between than the window",
       [](CreatingHsm& c) {
         for (std::uint64_t kept = 0x150; kept <= 0x150 + kKeptBetweenClashes; ++kept) {
           c.made(hsm("127.0.0.2"), kept);
         }
       },
       "127.0.0.3", false},
      {"another HSM shown the second time", [](CreatingHsm&) {}, "127.0.0.4", false},
      {"a move between",
       [](CreatingHsm& c) {
         ASSERT_EQ(chosen(c, {late("127.0.0.2"), prompt("127.0.0.3")}), "127.0.0.3");
         ASSERT_EQ(chosen(c, {prompt("127.0.0.2"), prompt("127.0.0.3")}), "127.0.0.2");
       },
       "127.0.0.3", false},
  };
  for (const auto& [name, between, second_shows, follows] : cases) {
    SCOPED_TRACE(name);
    CreatingHsm creating;
    ASSERT_EQ(chosen(creating, {prompt("127.0.0.2")}), "127.0.0.2");
    for (std::uint64_t kept = 0x100; kept < 0x104; ++kept) creating.made(hsm("127.0.0.2"), kept);
    EXPECT_FALSE(creating.clash(hsm("127.0.0.2"), 0x200, others_on("127.0.0.3"), false, true).follow);
    between(creating);
    EXPECT_EQ(creating.clash(hsm("127.0.0.2"), 0x201, others_on(second_shows), false, true).follow, follows);
  }
}

// The process that left first makes its keys where it went while a key it
// makes there goes through between its clashes: the others are leaving too.
TEST(CreatingHsmClash, AKeyKeptBetweenTwoClashesBringsNoProcessBack) {
  CreatingHsm creating;
  ASSERT_EQ(chosen(creating, {late("127.0.0.2"), prompt("127.0.0.3")}), "127.0.0.3");
  for (std::uint64_t kept = 0x100; kept < 0x104; ++kept) creating.made(hsm("127.0.0.3"), kept);
  EXPECT_FALSE(creating.clash(hsm("127.0.0.3"), 0x200, std::vector{late("127.0.0.2")}).rejoin);
  creating.made(hsm("127.0.0.3"), 0x201);
  EXPECT_FALSE(creating.clash(hsm("127.0.0.3"), 0x202, std::vector{late("127.0.0.2")}).rejoin);
  // A clash with keys made where it is prompt between them starts it over.
  EXPECT_FALSE(creating.clash(hsm("127.0.0.3"), 0x203, std::vector{prompt("127.0.0.2")}).rejoin);
  EXPECT_FALSE(creating.clash(hsm("127.0.0.3"), 0x204, std::vector{late("127.0.0.2")}).rejoin);
  EXPECT_TRUE(creating.clash(hsm("127.0.0.3"), 0x205, std::vector{late("127.0.0.2")}).rejoin);
}

// A process a clash sent back makes a key there before its lateness there
// has it follow anyone off it again: the others were there, and the same
// call would go back and forth.
TEST(CreatingHsmClash, AProcessSentBackKeepsAKeyThereBeforeItFollowsAnyoneOff) {
  CreatingHsm creating;
  ASSERT_EQ(chosen(creating, {late("127.0.0.2"), prompt("127.0.0.3")}), "127.0.0.3");
  for (std::uint64_t kept = 0x100; kept < 0x104; ++kept) creating.made(hsm("127.0.0.3"), kept);
  EXPECT_FALSE(creating.clash(hsm("127.0.0.3"), 0x200, std::vector{late("127.0.0.2")}).rejoin);
  ASSERT_TRUE(creating.clash(hsm("127.0.0.3"), 0x201, std::vector{late("127.0.0.2")}).rejoin);
  ASSERT_EQ(chosen(creating, {prompt("127.0.0.2"), prompt("127.0.0.3")}), "127.0.0.2");
  EXPECT_FALSE(creating.clash(hsm("127.0.0.2"), 0x202, std::vector{prompt("127.0.0.3")}, true).follow);
  creating.made(hsm("127.0.0.2"), 0x203);
  EXPECT_TRUE(creating.clash(hsm("127.0.0.2"), 0x204, std::vector{prompt("127.0.0.3")}, true).follow);
}

TEST(CreatingHsmClash, AProcessBackWithTheOthersSaysWhyItMoved) {
  quillon::testing::LogCapture log(log::Level::Info);
  CreatingHsm creating;
  ASSERT_EQ(chosen(creating, {late("127.0.0.2"), prompt("127.0.0.3")}), "127.0.0.3");
  for (std::uint64_t kept = 0x100; kept < 0x104; ++kept) creating.made(hsm("127.0.0.3"), kept);
  EXPECT_FALSE(creating.clash(hsm("127.0.0.3"), 0x1ff, std::vector{late("127.0.0.2")}).rejoin);
  const auto judged = creating.clash(hsm("127.0.0.3"), 0x200, std::vector{late("127.0.0.2")});
  ASSERT_TRUE(judged.rejoin);
  // Its pace forgotten, the HSM is prompt to it again.
  EXPECT_EQ(chosen(creating, {prompt("127.0.0.2"), prompt("127.0.0.3")}), "127.0.0.2");
  EXPECT_TRUE(log.contains(log::Level::Info,
                           "Keys are made on HSM 127.0.0.2:2223 from now on: HSM 127.0.0.3:2223, which made them, met "
                           "the keys other processes make on HSM 127.0.0.2:2223 (key 512 made on it met another under "
                           "its handle)"));
  // And one that follows the others off the HSM says so.
  CreatingHsm following;
  ASSERT_EQ(chosen(following, {prompt("127.0.0.2"), prompt("127.0.0.3")}), "127.0.0.2");
  ASSERT_TRUE(following.clash(hsm("127.0.0.2"), 0x300, std::vector{prompt("127.0.0.3")}, true).follow);
  EXPECT_EQ(chosen(following, {late("127.0.0.2"), prompt("127.0.0.3")}), "127.0.0.3");
  EXPECT_TRUE(log.contains(log::Level::Info,
                           "Keys are made on HSM 127.0.0.3:2223 from now on: HSM 127.0.0.2:2223, which made them, it "
                           "answers late, as other processes found (key 768 made on it met another under its handle)"));
}

TEST(CreatingHsmClash, AnHsmGivingANumberBelowTheKeysKeptLacksKeysAndIsPassedOverUntilItCanBeTrusted) {
  const auto a = prompt("127.0.0.2");
  const auto b = late("127.0.0.3");
  const auto c = prompt("127.0.0.4");
  const std::vector<CreationCandidate> all{a, b, c};
  // Three keys kept: the last two may be passed by another process's key
  // still on its way, the one before not.
  const auto three_kept = [&](CreatingHsm& creating) {
    EXPECT_EQ(chosen(creating, all), "127.0.0.2");
    for (std::uint64_t handle : {0x300, 0x302, 0x304}) creating.made(a.hsm, handle);
  };
  {
    CreatingHsm creating;
    three_kept(creating);
    // At the head of the numbering, or above the settled keys, a race.
    EXPECT_FALSE(creating.clash(a.hsm, 0x306, std::vector{c}).lacks);
    EXPECT_FALSE(creating.clash(a.hsm, 0x301, std::vector{c}).lacks);
    EXPECT_EQ(chosen(creating, all), "127.0.0.2");
    // Below it, the HSM lacks keys: the keys go to the first of the others
    // that can make them, a late one when it is the only one.
    quillon::testing::LogCapture log(log::Level::Info);
    EXPECT_TRUE(creating.clash(a.hsm, 0x2F0, std::vector{b}).lacks);
    EXPECT_EQ(chosen(creating, all), "127.0.0.4");
    EXPECT_TRUE(log.contains(log::Level::Info,
                             "Keys are made on HSM 127.0.0.4:2223 from now on: HSM 127.0.0.2:2223, which made them, it "
                             "lacks keys the others hold (key 752 made there met another under its handle)"));
  }
  // What clears the mark, and only the mark of the HSM it is about: a key
  // made there with no clash, the listing finding it whole, a change of what
  // the process sees.
  struct Clear {
    const char* name;
    std::function<void(CreatingHsm&)> clear;
    const char* after;
  };
  const Clear clears[] = {
      {"nothing", [](CreatingHsm&) {}, "127.0.0.4"},
      {"a key made there", [&](CreatingHsm& creating) { creating.made(a.hsm, 0x310); }, "127.0.0.2"},
      {"a key made elsewhere", [&](CreatingHsm& creating) { creating.made(c.hsm, 0x310); }, "127.0.0.4"},
      {"found whole", [&](CreatingHsm& creating) { creating.whole(a.hsm); }, "127.0.0.2"},
      {"another found whole", [&](CreatingHsm& creating) { creating.whole(c.hsm); }, "127.0.0.4"},
      {"an HSM gone",
       [&](CreatingHsm& creating) {
         EXPECT_EQ(chosen(creating, {a, c}), "127.0.0.2");
       },
       "127.0.0.2"},
      {"a change of pace",
       [&](CreatingHsm& creating) {
         EXPECT_EQ(chosen(creating, {a, prompt("127.0.0.3"), c}), "127.0.0.2");
       },
       "127.0.0.2"},
      {"another marked too: each its own",
       [&](CreatingHsm& creating) {
         EXPECT_TRUE(creating.clash(c.hsm, 0x2F2, std::vector{b}).lacks);
         creating.made(c.hsm, 0x312);
       },
       "127.0.0.4"},
      // A race whose clash shows the other processes make their keys there:
      // it numbers at the head of the cluster, and is behind no more (passed
      // over, this process would make its keys apart from theirs).
      {"a race that sends the keys there",
       [&](CreatingHsm& creating) { EXPECT_FALSE(creating.clash(c.hsm, 0x306, std::vector{a}).lacks); }, "127.0.0.2"},
      {"a race that sends them to another",
       [&](CreatingHsm& creating) { EXPECT_FALSE(creating.clash(c.hsm, 0x306, std::vector{b}).lacks); }, "127.0.0.4"},
  };
  for (const auto& [name, clear, after] : clears) {
    SCOPED_TRACE(name);
    CreatingHsm creating;
    three_kept(creating);
    ASSERT_TRUE(creating.clash(a.hsm, 0x2F0, std::vector{c}).lacks);
    ASSERT_EQ(chosen(creating, all), "127.0.0.4");
    clear(creating);
    EXPECT_EQ(chosen(creating, all), after);
  }
}

TEST(CreatingHsmClash, AProcessThatKeptNoKeyTakesTwoClashesInARowForAnHsmThatLacksKeys) {
  const auto a = prompt("127.0.0.2");
  const auto b = prompt("127.0.0.3");
  CreatingHsm creating;
  ASSERT_EQ(chosen(creating, {a, b}), "127.0.0.2");
  // Once: the race.
  EXPECT_FALSE(creating.clash(a.hsm, 0x200, std::vector{b}).lacks);
  EXPECT_EQ(chosen(creating, {a, b}), "127.0.0.2");
  EXPECT_TRUE(creating.clash(a.hsm, 0x202, std::vector{b}).lacks);
  EXPECT_EQ(chosen(creating, {a, b}), "127.0.0.3");

  // A key kept between starts the count over.
  CreatingHsm again;
  ASSERT_EQ(chosen(again, {a, b}), "127.0.0.2");
  EXPECT_FALSE(again.clash(a.hsm, 0x200, std::vector{b}).lacks);
  again.made(a.hsm, 0x204);
  EXPECT_FALSE(again.clash(a.hsm, 0x206, std::vector{b}).lacks);
  EXPECT_EQ(chosen(again, {a, b}), "127.0.0.2");
}

// What the choice is told of the pool's connections: the balancer's
// set-aside, which one late answer of eight makes, a suspicion of moments,
// and late short answers while the HSM's own keep-alives are prompt (a busy
// HSM) move no creation (a process whose balancer judged so would make its
// keys beside the others'); creation's own pace with the keep-alives late
// too, a silence of over a second, copies owed and keys the listing shows
// lacking do.
TEST(CreationCandidates, CreationReadsItsOwnPaceNotTheBalancersSetAside) {
  using provider::testing::unconnected_hsm;
  KeyRegistry registry;
  const auto a = unconnected_hsm("127.0.0.2");
  const auto b = unconnected_hsm("127.0.0.3");
  const auto c = unconnected_hsm("127.0.0.4");
  const std::vector<std::shared_ptr<HsmConnection>> all{a, b, c};
  const auto& watch = a->answer_watch();
  watch->mark_slow(true, watch->clock().now());
  watch->begin_overdue();
  auto seen = creation_candidates(registry, all);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_TRUE(seen[0].prompt);
  EXPECT_FALSE(seen[0].owed);
  EXPECT_FALSE(seen[0].lacking);
  {
    // Silent for over a second.
    AnswerWatch::Owed owed;
    watch->owe(owed, watch->clock().now() - 2s);
    EXPECT_FALSE(creation_candidates(registry, all)[0].prompt);
    watch->settle(owed);
  }
  EXPECT_TRUE(creation_candidates(registry, all)[0].prompt);
  for (int i = 0; i < static_cast<int>(kPaceAnswers); ++i) {
    registry.creation_pace.note(b->hsm_info(), 5ms);
    registry.creation_pace.note(a->hsm_info(), 300ms);
  }
  // Late short answers while its own keep-alives are prompt: an HSM busy
  // making the keys, whose short requests queue behind its generations, as
  // any HSM that made them would: no move.
  for (const auto& one : all) one->keep_alive_times().note(2ms);
  EXPECT_TRUE(creation_candidates(registry, all)[0].prompt);
  // One late keep-alive is a moment the host waited (a starved host): no move.
  a->keep_alive_times().note(300ms);
  EXPECT_TRUE(creation_candidates(registry, all)[0].prompt);
  // Its keep-alives late again: the HSM itself answers late.
  a->keep_alive_times().note(300ms);
  EXPECT_FALSE(creation_candidates(registry, all)[0].prompt);
  EXPECT_TRUE(creation_candidates(registry, all)[1].prompt);
  // It stays late while its short answers do, its keep-alives prompt again
  // (one late answer in three is still late).
  for (std::size_t i = 0; i < KeepAliveTimes::kKept; ++i) a->keep_alive_times().note(2ms);
  EXPECT_FALSE(creation_candidates(registry, all)[0].prompt);
  registry.cluster_repair.owe(repair_name(*b), OwedCopy{0x100, {1}, {1}, 0, {}});
  EXPECT_TRUE(creation_candidates(registry, all)[1].owed);
  // The keys listed: C lacks one A and B hold, as a second look confirmed.
  const KeyListing listing{
      {"127.0.0.2:2223", {0x100, 0x101}}, {"127.0.0.3:2223", {0x100, 0x101}}, {"127.0.0.4:2223", {0x100}}};
  registry.cluster_repair.end_listing({}, listing, gaps_in(listing));
  seen = creation_candidates(registry, all);
  EXPECT_FALSE(seen[0].lacking);
  EXPECT_FALSE(seen[1].lacking);
  EXPECT_TRUE(seen[2].lacking);
}

TEST(CreationPace, AnHsmTurnsLateOnAFewLateAnswersOfItsLastEightAndBackOnNearlyNone) {
  const auto a = hsm("127.0.0.2");
  const auto b = hsm("127.0.0.3");
  const auto c = hsm("127.0.0.4");
  CreationPace pace;
  const auto answers = [&](const link::HsmInfo& one, std::chrono::nanoseconds took, std::size_t times) {
    for (std::size_t i = 0; i < times; ++i) pace.note(one, took);
  };
  // Nothing to weigh against: a loaded host's lateness is nobody's.
  answers(a, 400ms, kPaceAnswers);
  EXPECT_FALSE(pace.late(a));
  answers(b, 5ms, kPaceWitnessAnswers);
  // Two late answers of the last eight move nothing; a third does.
  answers(a, 400ms, kPaceLateToLeave - 1);
  EXPECT_FALSE(pace.late(a));
  answers(a, 400ms, 1);
  EXPECT_TRUE(pace.late(a));
  EXPECT_FALSE(pace.late(b));
  // Late one time in three, it stays late answer after answer.
  for (int round = 0; round < 6; ++round) {
    answers(a, 5ms, 2);
    EXPECT_TRUE(pace.late(a)) << round;
    answers(a, 400ms, 1);
    EXPECT_TRUE(pace.late(a)) << round;
  }
  // Prompt once at most one of its last eight was late: the late answers
  // four and seven back still count after four prompt ones, the window being
  // eight answers long.
  answers(a, 5ms, 4);
  EXPECT_TRUE(pace.late(a));
  answers(a, 5ms, 1);
  EXPECT_FALSE(pace.late(a));
  // Late is past the floor and past four times the quickest other's
  // typical answer: C, slower than B, is not what A is weighed against.
  answers(c, 200ms, kPaceAnswers);
  answers(b, 30ms, kPaceAnswers);
  answers(a, 119ms, kPaceAnswers);
  EXPECT_FALSE(pace.late(a));
  answers(a, 121ms, kPaceLateToLeave);
  EXPECT_TRUE(pace.late(a));
  answers(a, 5ms, kPaceAnswers);
  answers(b, 1ms, kPaceAnswers);
  answers(a, kPaceFloor - 1ms, kPaceAnswers);
  EXPECT_FALSE(pace.late(a));
  answers(a, kPaceFloor + 1ms, kPaceLateToLeave);
  EXPECT_TRUE(pace.late(a));
  // Two late answers of its last eight show a process its own sign of
  // lateness (for following others off it); one does not.
  answers(a, 5ms, kPaceAnswers);
  answers(a, 400ms, 1);
  EXPECT_FALSE(pace.shows_lateness(a, KeepAlivesShow::Nothing));
  answers(a, 400ms, 1);
  EXPECT_TRUE(pace.shows_lateness(a, KeepAlivesShow::Nothing));
  // Unless a full window of its keep-alives was prompt: a busy HSM's short
  // answers are late, its keep-alives not.
  EXPECT_FALSE(pace.shows_lateness(a, KeepAlivesShow::Prompt));
  // And a late keep-alive shows it with no short answer noted.
  EXPECT_TRUE(pace.shows_lateness(hsm("127.0.0.5"), KeepAlivesShow::Late));
  EXPECT_FALSE(pace.shows_lateness(hsm("127.0.0.5"), KeepAlivesShow::Nothing));
  EXPECT_FALSE(pace.late(a));
  // Late for creation (confirmed by its keep-alives, or by a clash with the
  // processes that left it), it stays late while any of its last eight was,
  // or while its keep-alives are not all prompt: late one time in three, it
  // is not taken back now and then.
  const KeepAliveReading prompt_keep_alives{true, KeepAliveTimes::kKept, 0};
  const KeepAliveReading no_keep_alives{true, 1, 0};
  const KeepAliveReading late_keep_alives{true, KeepAliveTimes::kKept, kKeepAliveLateToConfirm};
  pace.confirm(a);
  EXPECT_TRUE(pace.late_for_creation(a, prompt_keep_alives));
  answers(a, 5ms, kPaceAnswers - 1);
  EXPECT_TRUE(pace.late_for_creation(a, prompt_keep_alives));
  answers(a, 5ms, 1);
  EXPECT_TRUE(pace.late_for_creation(a, no_keep_alives));
  EXPECT_FALSE(pace.late_for_creation(a, prompt_keep_alives));
  answers(a, 400ms, kPaceLateToLeave);
  EXPECT_TRUE(pace.late_for_creation(a, late_keep_alives));
  for (int round = 0; round < 8; ++round) {
    answers(a, 5ms, 2);
    answers(a, 400ms, 1);
    EXPECT_TRUE(pace.late_for_creation(a, prompt_keep_alives)) << round;
  }
  answers(a, 5ms, kPaceAnswers);
  EXPECT_FALSE(pace.late_for_creation(a, prompt_keep_alives));
  // Late by its short answers alone, it is prompt again at one of eight.
  answers(a, 400ms, kPaceLateToLeave);
  EXPECT_FALSE(pace.late_for_creation(a, no_keep_alives));
  answers(a, 5ms, kPaceAnswers - 1);
  EXPECT_FALSE(pace.late(a));
  // Forgotten, it is judged afresh.
  pace.forget(a);
  EXPECT_FALSE(pace.late(a));
  answers(a, 400ms, kPaceLateToLeave - 1);
  EXPECT_FALSE(pace.late(a));
}

}  // namespace
}  // namespace quillon::provider
