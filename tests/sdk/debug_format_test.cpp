// The debug-form convention every value of the client renders through.

#include "sdk/types/debug.hpp"
#include "sdk/types/duration.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quillon::sdk {
namespace {

// A record to nest in Outer, which shows how a field with its own debug method is rendered.
struct Inner {
  int x = 1;
  void debug(Formatter& f) const { f.debug_struct("Inner").field("x", x).finish(); }
};

// Holds one field of each kind the builder must handle: text that needs an escape, a record, a
// list, and an optional with and without a value.
struct Outer {
  std::string name = "a\"b";
  Inner inner;
  std::vector<int> list{1, 2};
  std::optional<int> some = 3;
  std::optional<int> none;
  void debug(Formatter& f) const {
    f.debug_struct("Outer")
        .field("name", name)
        .field("inner", inner)
        .field("list", list)
        .field("some", some)
        .field("none", none)
        .finish();
  }
};

// Without fields only the name is written, with no braces.
struct Unit {
  void debug(Formatter& f) const { f.debug_struct("Unit").finish(); }
};

TEST(DebugForm, CompactRecordsTuplesListsAndOptionals) {
  EXPECT_EQ(debug_string(Outer{}),
            R"(Outer { name: "a\"b", inner: Inner { x: 1 }, list: [1, 2], some: Some(3), none: None })");
  EXPECT_EQ(debug_string(Unit{}), "Unit");
  EXPECT_EQ(debug_string(std::vector<int>{}), "[]");
}

TEST(DebugForm, PrettyFormIndentsEveryNestedLevelByFourSpaces) {
  // The second argument selects the pretty form. Each entry gets its own line and a comma, the
  // last one too, and Some(...) is opened up like a record.
  EXPECT_EQ(debug_string(Outer{}, true),
            "Outer {\n"
            "    name: \"a\\\"b\",\n"
            "    inner: Inner {\n"
            "        x: 1,\n"
            "    },\n"
            "    list: [\n"
            "        1,\n"
            "        2,\n"
            "    ],\n"
            "    some: Some(\n"
            "        3,\n"
            "    ),\n"
            "    none: None,\n"
            "}");
  EXPECT_EQ(debug_string(std::vector<std::string>{"Standard"}, true), "[\n    \"Standard\",\n]");
}

TEST(DebugForm, MapsAndQuotedTextAndCharacters) {
  std::string out;
  // The formatter appends to out, so out is read only after finish has written the closing brace.
  Formatter f(out);
  f.debug_map().entry(std::string("k"), 1).entry(std::string("l"), 2).finish();
  EXPECT_EQ(out, R"({"k": 1, "l": 2})");
  EXPECT_EQ(debug_string(std::string("t\tn\nq\\\x01\x7f\xC3\xA9")), R"("t\tn\nq\\\u{1}\u{7f}é")");
  // In a character the single quote is the delimiter, so it is escaped.
  EXPECT_EQ(debug_string(U'\''), R"('\'')");
  EXPECT_EQ(debug_string(char32_t{0xE9}), "'é'");
}

TEST(DebugForm, DurationsUseTheLargestUnitWithAWholePart) {
  struct Case {
    Duration d;
    const char* text;
  };
  // 1'500 ns is at least one microsecond, so it prints as 1.5µs, while 500 ms stays below a second
  // and keeps its unit. Zero has no whole part in any unit and falls to ns. Nanos of a second or
  // more carry over: 2'500'000'000 gives 2.5s.
  const Case cases[] = {
      {Duration::from_millis(1500), "1.5s"},
      {Duration::from_millis(500), "500ms"},
      {Duration::from_secs(1), "1s"},
      {Duration(1, 1000), "1.000001s"},
      {Duration::from_micros(250), "250\xC2\xB5s"},
      {Duration::from_nanos(1'500), "1.5\xC2\xB5s"},
      {Duration::from_nanos(7), "7ns"},
      {Duration(), "0ns"},
      {Duration(0, 2'500'000'000), "2.5s"},
      {Duration::from_nanos(1'000'001), "1.000001ms"},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_string(c.d), c.text);
}

}  // namespace
}  // namespace quillon::sdk
