// The compact JSON writer; nlohmann-json reads back what it writes.

#include "sdk/codec/json/escape.hpp"
#include "sdk/codec/json/writer.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <random>
#include <string>

namespace quillon::sdk::json {
namespace {

// The writers share one string and add to it, so `out` is cleared before each case; text left from
// the last one would spoil the comparison.
TEST(JsonWriter, ObjectsArraysAndValues) {
  std::string out;
  JsonObjectWriter(out).finish();
  EXPECT_EQ(out, "{}");

  out.clear();
  JsonValueWriter(out).start_array().finish();
  EXPECT_EQ(out, "[]");

  out.clear();
  JsonObjectWriter object(out);
  object.key("a").string("x");
  object.key("b").number(Number::pos_int(2));
  // The list and the inner object write into the same string as the outer object. Each must be
  // finished before the outer object takes its next key or closes, or the closing brackets would
  // land in the wrong place.
  auto list = object.key("k").start_array();
  list.value().string("p");
  list.value().string("q");
  list.finish();
  auto inner = object.key("o").start_object();
  inner.key("n").number(Number::neg_int(-5));
  inner.finish();
  object.finish();
  EXPECT_EQ(out, R"({"a":"x","b":2,"k":["p","q"],"o":{"n":-5}})");
}

TEST(JsonWriter, EscapesControlBytesQuotesAndBackslashesOnly) {
  const struct {
    const char* text;
    const char* escaped;
  } cases[] = {
      {"q\"t\t", R"(q\"t\t)"},         {"\x01", R"(\u0001)"},  {"\x1f", R"(\u001f)"},
      {"\b\f\n\r\\", R"(\b\f\n\r\\)"}, {"a/b\x7f", "a/b\x7f"}, {"\xC3\xA9\xF0\x9F\x98\x80", "\xC3\xA9\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escape_string(c.text).view(), c.escaped);
    std::string out;
    JsonObjectWriter object(out);
    object.key(c.text).string(c.text);
    object.finish();
    // Doubled braces are literal braces to fmt, and `{0}` is used twice, so the escaped form must
    // be the same on both sides of the colon.
    EXPECT_EQ(out, fmt::format("{{\"{0}\":\"{0}\"}}", c.escaped));
  }
  EXPECT_TRUE(escape_string("nothing to do").is_borrowed());
  std::string nul;
  // The length is given because a view made from a plain C string would stop at the NUL and be
  // empty. That also keeps this case out of the table above.
  JsonValueWriter(nul).string(std::string_view("\0", 1));
  EXPECT_EQ(nul, R"("\u0000")");
}

// Integers reach the top of the unsigned 64-bit range, and a whole float keeps its `.0` so that it
// still reads as a float. JSON has no token for NaN or infinity, hence the quotes in the last
// three expected texts.
TEST(JsonWriter, NumbersTakeThePrimitiveTextsAndNonFiniteFloatsAreStrings) {
  const struct {
    Number n;
    const char* text;
  } cases[] = {
      {Number::neg_int(-5), "-5"},
      {Number::neg_int(0), "0"},
      {Number::pos_int(18446744073709551615u), "18446744073709551615"},
      {Number::float_(2.5), "2.5"},
      {Number::float_(100.0), "100.0"},
      {Number::float_(1e21), "1e21"},
      {Number::float_(1.5e-7), "1.5e-7"},
      {Number::float_(std::nan("")), R"("NaN")"},
      {Number::float_(std::numeric_limits<double>::infinity()), R"("Infinity")"},
      {Number::float_(-std::numeric_limits<double>::infinity()), R"("-Infinity")"},
  };
  for (const auto& c : cases) {
    std::string out;
    JsonValueWriter(out).number(c.n);
    EXPECT_EQ(out, c.text);
  }
}

// Recursion follows the document: a container is started, its children are written in order, then
// it is finished. Null, boolean and binary values end in `FAIL()`, which returns from the function
// and so needs it to be void.
void write(JsonValueWriter w, const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::string: w.string(v.get_ref<const std::string&>()); return;
    case nlohmann::json::value_t::number_unsigned: w.number(Number::pos_int(v.get<std::uint64_t>())); return;
    case nlohmann::json::value_t::number_integer: w.number(Number::neg_int(v.get<std::int64_t>())); return;
    case nlohmann::json::value_t::number_float: w.number(Number::float_(v.get<double>())); return;
    case nlohmann::json::value_t::array: {
      auto array = w.start_array();
      for (const auto& e : v) write(array.value(), e);
      array.finish();
      return;
    }
    case nlohmann::json::value_t::object: {
      auto object = w.start_object();
      for (const auto& [k, e] : v.items()) write(object.key(k), e);
      object.finish();
      return;
    }
    default: FAIL() << "no writer for " << v.type_name();
  }
}

TEST(JsonWriterOracle, AnIndependentReaderReadsBackWhatIsWritten) {
  // The fixed seed gives the same random sequence on every run, so a failure can be repeated.
  std::mt19937_64 rng(7);
  // Gives 0 to n - 1. `n` must be positive, since the remainder by zero is undefined.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto text = [&] {
    std::string s;
    for (int i = pick(10); i > 0; --i) {
      int kind = pick(4);
      if (kind == 0) s += static_cast<char>(pick(0x20));
      // The literal holds four characters before its terminator, which is the range of `pick(4)`;
      // the two must change together.
      if (kind == 1) s += "\"\\/\x7f"[pick(4)];
      if (kind == 2) s += static_cast<char>('a' + pick(26));
      // The three bytes are one character and are added whole, because the reader rejects invalid
      // UTF-8.
      if (kind == 3) s += "\xE2\x82\xAC";
    }
    return s;
  };
  std::function<nlohmann::json(int)> value = [&](int depth) -> nlohmann::json {
    // Containers are cases 4 and 5, so from depth 3 on only scalars are drawn. This is what ends
    // the recursion.
    switch (depth > 2 ? pick(4) : pick(6)) {
      case 0: return text();
      case 1: return rng();
      // The shift clears the top bit, so the cast gives no negative number and the negation cannot
      // overflow.
      case 2: return -static_cast<std::int64_t>(rng() >> 1);
      // The half keeps the value from being zero and the exponent stays within -150 to 149, so the
      // double is finite and never takes the string form used for NaN and infinity.
      case 3: return std::ldexp(static_cast<double>(pick(1 << 20)) + 0.5, pick(300) - 150);
      case 4: {
        nlohmann::json a = nlohmann::json::array();
        for (int i = pick(4); i > 0; --i) a.push_back(value(depth + 1));
        return a;
      }
      default: {
        nlohmann::json o = nlohmann::json::object();
        // A repeated key overwrites the earlier member, so the object may end up smaller than the
        // number drawn.
        for (int i = pick(4); i > 0; --i) o[text()] = value(depth + 1);
        return o;
      }
    }
  };
  for (int i = 0; i < 500; ++i) {
    nlohmann::json doc = value(0);
    std::string out;
    write(JsonValueWriter(out), doc);
    // Doubles are compared exactly here, so the written text must read back as the very same
    // value, not a near one.
    EXPECT_EQ(nlohmann::json::parse(out), doc) << out;
  }
}

}  // namespace
}  // namespace quillon::sdk::json
