// The JSON pull tokenizer, string unescaping and the deserializers' token
// checks; nlohmann-json serves as an independent reader.

#include "sdk/codec/json/token.hpp"
#include "sdk/codec/json/token_checks.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace quillon::sdk::json {
namespace {

// Every step of the tokenizer over `input` in a compact form: tokens as
// their debug form, an error as "error@offset: display text", and the end
// of the stream as "end". Stops after the first end.
std::vector<std::string> steps(std::string_view input) {
  JsonTokenIterator it = json_token_iter(input);
  std::vector<std::string> out;
  // The bound keeps a tokenizer that never reports its end from hanging the test; the missing
  // "end" entry then fails the comparison.
  for (int guard = 0; guard < 100; ++guard) {
    Step step = it.next();
    // A Step has three states: an error, a success without a token at the end of the stream, and a
    // success holding a token.
    if (!step) {
      out.push_back("error: " + display_string(step.error()));
      // Reading goes on after an error to pin down what follows it: the rows with an error expect
      // "end" next, so a failed tokenizer yields nothing more.
      continue;
    }
    if (!*step) {
      out.push_back("end");
      break;
    }
    out.push_back(debug_string(**step));
  }
  return out;
}

using Steps = std::vector<std::string>;

// Offsets count bytes from zero and point at a token's first byte. When the error is raised
// matters too: "truex" fails before its token is delivered, while in "\"abc\"x" the string arrives
// first and the next step fails at offset 5. Outside strings a stray byte is reported as the code
// point of the same value, so byte C3 is printed as U+00C3, itself two bytes in UTF-8.
TEST(JsonTokenizer, TokenStreamsAndTheirOffsets) {
  const struct {
    const char* input;
    // Strings and keys appear in their raw escaped form, since the tokenizer does not decode them;
    // even the unknown escape \q passes here and fails later, on unescaping.
    Steps expected;
  } cases[] = {
      {"", {"end"}},
      {" \t\r\n", {"end"}},
      {"[1,2]",
       {"StartArray { offset: Offset(0) }", "ValueNumber { offset: Offset(1), value: PosInt(1) }",
        "ValueNumber { offset: Offset(3), value: PosInt(2) }", "EndArray { offset: Offset(4) }", "end"}},
      {R"( {"a" : [true, null, -1.5e1, "x\"y"], "b":{}} )",
       {"StartObject { offset: Offset(1) }", R"(ObjectKey { offset: Offset(2), key: EscapedStr("a") })",
        "StartArray { offset: Offset(8) }", "ValueBool { offset: Offset(9), value: true }",
        "ValueNull { offset: Offset(15) }", "ValueNumber { offset: Offset(21), value: Float(-15.0) }",
        R"(ValueString { offset: Offset(29), value: EscapedStr("x\\\"y") })", "EndArray { offset: Offset(35) }",
        R"(ObjectKey { offset: Offset(38), key: EscapedStr("b") })", "StartObject { offset: Offset(42) }",
        "EndObject { offset: Offset(43) }", "EndObject { offset: Offset(44) }", "end"}},
      {R"({"a":1,})",
       {"StartObject { offset: Offset(0) }", R"(ObjectKey { offset: Offset(1), key: EscapedStr("a") })",
        "ValueNumber { offset: Offset(5), value: PosInt(1) }",
        R"(error: Error at offset 7: unexpected token '}'. Expected one of '"')", "end"}},
      {"[1,]",
       {"StartArray { offset: Offset(0) }", "ValueNumber { offset: Offset(1), value: PosInt(1) }",
        R"(error: Error at offset 3: unexpected token ']'. Expected one of '{', '[', '"', 'null', 'true', 'false', <number>)",
        "end"}},
      {"{} {}",
       {"StartObject { offset: Offset(0) }", "EndObject { offset: Offset(1) }", "StartObject { offset: Offset(3) }",
        "EndObject { offset: Offset(4) }", "end"}},
      {R"("abc"x)",
       {R"(ValueString { offset: Offset(0), value: EscapedStr("abc") })",
        R"(error: Error at offset 5: unexpected token 'x'. Expected one of '{', '[', '"', 'null', 'true', 'false', <number>)",
        "end"}},
      {"truex", {"error: Error at offset 4: unexpected token 'x'. Expected one of <whitespace>, '}', ']', ','", "end"}},
      {"nullx", {"error: Error at offset 4: unexpected token 'x'. Expected one of <whitespace>, '}', ']', ','", "end"}},
      {"tru", {"error: Error at offset 3: unexpected end of stream", "end"}},
      {"trux", {"error: Error at offset 0: expected literal: true", "end"}},
      {"1.5.5", {"error: Error at offset 3: unexpected token '.'. Expected one of <whitespace>, '}', ']', ','", "end"}},
      {"1e5.5", {"error: Error at offset 0: invalid number", "end"}},
      {"[1 2]",
       {"StartArray { offset: Offset(0) }", "ValueNumber { offset: Offset(1), value: PosInt(1) }",
        "error: Error at offset 3: unexpected token '2'. Expected one of ']', ','", "end"}},
      {R"({"a" 1})",
       {"StartObject { offset: Offset(0) }", R"(ObjectKey { offset: Offset(1), key: EscapedStr("a") })",
        "error: Error at offset 5: unexpected token '1'. Expected one of ':'", "end"}},
      {R"({"a":1 "b":2})",
       {"StartObject { offset: Offset(0) }", R"(ObjectKey { offset: Offset(1), key: EscapedStr("a") })",
        "ValueNumber { offset: Offset(5), value: PosInt(1) }",
        "error: Error at offset 7: unexpected token '\"'. Expected one of '}', ','", "end"}},
      // The end of the input ends the stream before anything else is looked
      // at; only whitespace left over reaches the unexpected-end check.
      {"[", {"StartArray { offset: Offset(0) }", "end"}},
      {"[ ", {"StartArray { offset: Offset(0) }", "error: Error at offset 2: unexpected end of stream", "end"}},
      {"{\"a\":",
       {"StartObject { offset: Offset(0) }", R"(ObjectKey { offset: Offset(1), key: EscapedStr("a") })",
        "error: Error at offset 5: unexpected end of stream", "end"}},
      {"\"a\tb\"", {"error: Error at offset 2: encountered unescaped control character in string: 0x9", "end"}},
      {"\"a\\", {"error: Error at offset 3: unexpected end of stream", "end"}},
      {"\"abc", {"error: Error at offset 4: unexpected end of stream", "end"}},
      {"\"a\xFF\"", {"error: Error at offset 3: invalid UTF-8 codepoint in JSON stream", "end"}},
      {"\xC3\xA9",
       {"error: Error at offset 0: unexpected token '\xC3\x83'. Expected one of '{', '[', '\"', 'null', "
        "'true', 'false', <number>",
        "end"}},
      {R"("a\qb")", {R"(ValueString { offset: Offset(0), value: EscapedStr("a\\qb") })", "end"}},
  };
  for (const auto& c : cases) EXPECT_EQ(steps(c.input), c.expected) << c.input;
}

// Integer text becomes PosInt up to 18446744073709551615 and NegInt down to -9223372036854775808.
// A lower negative turns into a Float as long as its digits fit 64 unsigned bits; one step
// further, either sign is invalid. A dot or exponent gives a Float, where underflow yields 0.0 and
// overflow is an error. "-0" stays an integer, while "-0.0" keeps its sign.
TEST(JsonTokenizer, NumbersFollowTheIntegerAndFloatRules) {
  const struct {
    const char* input;
    const char* value;  // debug form, or "invalid"
  } cases[] = {
      {"-.5", "Float(-0.5)"},
      {"1.", "Float(1.0)"},
      {"007", "PosInt(7)"},
      {"-0", "NegInt(0)"},
      {"-0.0", "Float(-0.0)"},
      {"18446744073709551615", "PosInt(18446744073709551615)"},
      {"-9223372036854775808", "NegInt(-9223372036854775808)"},
      {"-9223372036854775809", "Float(-9.223372036854776e18)"},
      {"-18446744073709551615", "Float(-1.8446744073709552e19)"},
      {"1e-400", "Float(0.0)"},
      {"2.5E+3", "Float(2500.0)"},
      {"0.1", "Float(0.1)"},
      {"-", "invalid"},
      {"-.", "invalid"},
      {"1e", "invalid"},
      {"1e+", "invalid"},
      {"1e400", "invalid"},
      {"-1e400", "invalid"},
      {"18446744073709551616", "invalid"},
      {"-18446744073709551616", "invalid"},
  };
  for (const auto& c : cases) {
    Step step = json_token_iter(c.input).next();
    if (std::string_view(c.value) == "invalid") {
      ASSERT_FALSE(step.has_value()) << c.input;
      EXPECT_EQ(step.error().kind(), DeserializeError::Kind::InvalidNumber) << c.input;
      // An invalid number is reported at its first byte, not at the character that spoils it, so
      // "1e+" gives 0 rather than 3.
      EXPECT_EQ(step.error().offset(), 0u);
    } else {
      ASSERT_TRUE(step.has_value() && *step) << c.input;
      EXPECT_EQ(debug_string((*step)->number()), c.value) << c.input;
    }
  }
}

TEST(JsonUnescape, DecodesEscapesAndReportsEachFault) {
  const struct {
    const char* escaped;
    const char* result;  // decoded text, or "!" followed by the error's display text
  } cases[] = {
      {"plain", "plain"},
      {R"(\"\\\/\b\f\n\r\t)", "\"\\/\b\f\n\r\t"},
      {R"(\u0041\u00e9\u20AC)", "A\xC3\xA9\xE2\x82\xAC"},
      {R"(\ud83d\ude00)", "\xF0\x9F\x98\x80"},
      {R"(\u0000)", std::string_view("\0", 1).data()},
      {R"(a\qb)", "!invalid JSON escape: \\q"},
      {R"(\ud83d)", "!unexpected end of string"},
      {R"(\ud83dabcdef)", "!expected a UTF-16 surrogate pair, but got abcdef as the low word"},
      {R"(\ud83d\u0041)", "!invalid surrogate pair: \\uD83D\\u0041"},
      {R"(\ude00)", "!invalid JSON Unicode escape: \\ude00"},
      {R"(\u12G4)", "!invalid JSON Unicode escape: \\u12G4"},
      {R"(\u12)", "!unexpected end of string"},
      {"a\\", "!unexpected end of string"},
  };
  for (const auto& c : cases) {
    auto decoded = EscapedStr(c.escaped).to_unescaped();
    std::string_view expected = c.result;
    if (expected.starts_with('!')) {
      ASSERT_FALSE(decoded.has_value()) << c.escaped;
      EXPECT_EQ(display_string(decoded.error()), expected.substr(1)) << c.escaped;
    } else {
      // gtest evaluates the streamed text when the assertion fails, so error() is not called on a
      // successful result.
      ASSERT_TRUE(decoded.has_value()) << c.escaped << ": " << display_string(decoded.error());
      EXPECT_EQ(decoded->view(),
                std::string_view(c.result, std::string_view(c.escaped) == R"(\u0000)" ? 1 : expected.size()));
    }
  }
  auto plain = EscapedStr("no escapes").to_unescaped();
  ASSERT_TRUE(plain.has_value());
  // Text without a backslash is handed back as a view of the input instead of a copy, so such a
  // result must not outlive the input.
  EXPECT_TRUE(plain->is_borrowed());
  auto surrogate_pair = EscapedStr(R"(\ud83d\u0041)").to_unescaped();
  ASSERT_FALSE(surrogate_pair.has_value());
  // The debug form prints both code units in decimal: 55357 is 0xD83D and 65 is 0x41, the values
  // that the display text shows in hexadecimal.
  EXPECT_EQ(debug_string(surrogate_pair.error()), "EscapeError { kind: InvalidSurrogatePair(55357, 65) }");
  auto expected_pair = EscapedStr(R"(\ud83dabcdef)").to_unescaped();
  ASSERT_FALSE(expected_pair.has_value());
  EXPECT_EQ(debug_string(expected_pair.error()), R"(EscapeError { kind: ExpectedSurrogatePair("abcdef") })");
}

// Factories create errors without an offset and with_offset adds one afterwards, which is why most
// debug forms here end in None.
TEST(JsonErrors, DisplayDebugAndSources) {
  auto eos = DeserializeError::unexpected_eos().with_offset(3);
  EXPECT_EQ(debug_string(eos), "DeserializeError { kind: UnexpectedEos, offset: Some(3) }");
  auto token = DeserializeError::unexpected_token(U'}', "':'");
  EXPECT_EQ(debug_string(token), R"(DeserializeError { kind: UnexpectedToken('}', "':'"), offset: None })");
  EXPECT_EQ(display_string(DeserializeError::invalid_escape(U'q')), "invalid JSON escape: \\q");
  EXPECT_EQ(display_string(DeserializeError::unexpected_control_character(0x1F)),
            "encountered unescaped control character in string: 0x1F");
  auto unescape = DeserializeError::unescape_failed(EscapeError::invalid_utf8());
  // The display text leaves the cause out; a caller reaches it through source() or prints the
  // whole chain.
  EXPECT_EQ(display_string(unescape), "failed to unescape JSON string");
  ASSERT_NE(unescape.source(), nullptr);
  EXPECT_EQ(display_string(*unescape.source()), "invalid UTF-8 codepoint in JSON string");
  EXPECT_EQ(debug_string(unescape),
            "DeserializeError { kind: UnescapeFailed(EscapeError { kind: InvalidUtf8 }), offset: None }");

  auto custom = DeserializeError::custom("expected value");
  EXPECT_EQ(custom.source(), nullptr);
  EXPECT_EQ(debug_string(custom),
            R"(DeserializeError { kind: Custom { message: "expected value", source: None }, offset: None })");
  auto with_cause = DeserializeError::custom_source("outer", box_error(TextError("inner")));
  // The context form joins the display texts of the error and its causes with colons, then adds
  // the debug form of the outermost error in parentheses.
  EXPECT_EQ(
      DisplayErrorContext(with_cause).to_string(),
      R"(failed to parse JSON: outer: inner (DeserializeError { kind: Custom { message: "outer", source: Some("inner") }, offset: None }))");
  EXPECT_EQ(DeserializeError::expected_literal("true").source(), nullptr);
}

// Supplies the Step that the token checks take as their argument, so tokenizer errors and the end
// of the stream can be fed to them as well as tokens.
Step first_step(std::string_view input) {
  return json_token_iter(input).next();
}

// The value of a successful check; a failed one fails the test.
template <class T>
T ok(std::expected<T, DeserializeError> result) {
  EXPECT_TRUE(result.has_value()) << display_string(result.error());
  // The expectation above does not leave the function, so a failure still needs a return value; T
  // must be default constructible for it.
  return result ? result.value() : T{};
}

bool is_end(const Step& step) {
  // The outer value rules out an error and the inner one rules out a token, so a failed step does
  // not pass for the end.
  return step.has_value() && !step->has_value();
}

TEST(JsonTokenChecks, NumbersOrNullWithTheSpecialFloatStrings) {
  // A null is a success holding an empty optional, distinct from a failed check.
  EXPECT_EQ(ok(token::expect_number_or_null(first_step("null"))), std::optional<Number>());
  EXPECT_EQ(ok(token::expect_number_or_null(first_step("-3"))), Number::neg_int(-3));
  auto nan = token::expect_number_or_null(first_step(R"("NaN")"));
  ASSERT_TRUE(nan.has_value() && *nan);
  // NaN compares unequal to itself, so an equality check like those on the other values could not
  // succeed here.
  EXPECT_TRUE(std::isnan((*nan)->as_float()));
  EXPECT_EQ(ok(token::expect_number_or_null(first_step(R"("inf")"))),
            Number::float_(std::numeric_limits<double>::infinity()));
  EXPECT_EQ(ok(token::expect_number_or_null(first_step(R"("-Infinity")"))),
            Number::float_(-std::numeric_limits<double>::infinity()));

  // The leading space moves the token to offset 1, which shows that the check's error takes over
  // the token's own position.
  auto finite = token::expect_number_or_null(first_step(R"( "1.5")"));
  ASSERT_FALSE(finite.has_value());
  EXPECT_EQ(display_string(finite.error()),
            "Error at offset 1: failed to parse JSON: only `Infinity`, `-Infinity`, `NaN` can represent a float as a "
            "string but found `1.5`");
  auto junk = token::expect_number_or_null(first_step(R"("x\u0041")"));
  ASSERT_FALSE(junk.has_value());
  EXPECT_TRUE(display_string(junk.error()).ends_with("but found `xA`"));
  // The tokenizer accepts \q, so this fault first surfaces when the check decodes the string, and
  // it is reported as a cause of the check's error.
  auto bad_escape = token::expect_number_or_null(first_step(R"("\q")"));
  ASSERT_FALSE(bad_escape.has_value());
  EXPECT_TRUE(DisplayErrorContext(bad_escape.error())
                  .to_string()
                  .starts_with("Error at offset 0: failed to parse JSON: expected a valid string, escape was invalid: "
                               "invalid JSON escape: \\q (DeserializeError { kind: Custom {"));
  // The empty input belongs here too: the end of the stream is a wrong token for this check, not a
  // null.
  for (const char* other : {"true", "[", "{", ""}) {
    auto wrong = token::expect_number_or_null(first_step(other));
    ASSERT_FALSE(wrong.has_value()) << other;
    EXPECT_EQ(display_string(wrong.error()), "failed to parse JSON: expected ValueString, ValueNumber, or ValueNull");
  }
  // A tokenizer error comes back with its own kind instead of being replaced by the check's
  // complaint about the expected token.
  auto passed_through = token::expect_number_or_null(first_step("tru"));
  ASSERT_FALSE(passed_through.has_value());
  EXPECT_EQ(passed_through.error().kind(), DeserializeError::Kind::UnexpectedEos);
}

TEST(JsonTokenChecks, TimestampsByFormat) {
  auto epoch = token::expect_timestamp_or_null(first_step("1.5"), TimestampFormat::EpochSeconds);
  ASSERT_TRUE(epoch.has_value() && *epoch);
  // The fraction turns into nanoseconds: 1.5 gives 1 s and 500,000,000 ns.
  EXPECT_EQ(**epoch, DateTime::from_secs_and_nanos(1, 500'000'000));
  EXPECT_EQ(ok(token::expect_timestamp_or_null(first_step("-2"), TimestampFormat::EpochSeconds)),
            DateTime::from_secs(-2));
  EXPECT_EQ(ok(token::expect_timestamp_or_null(first_step("null"), TimestampFormat::EpochSeconds)),
            std::optional<DateTime>());
  // EpochSeconds builds on the number check, so a quoted 1.5 gets that check's message, while a
  // quoted NaN or infinity passes it and is then refused as an epoch. The text formats take a
  // string or null, so a bare 5 and the end of the stream fail alike.
  const struct {
    const char* input;
    TimestampFormat format;
    const char* error;
  } failures[] = {
      {R"("1.5")", TimestampFormat::EpochSeconds,
       "Error at offset 0: failed to parse JSON: only `Infinity`, `-Infinity`, `NaN` can represent a float as a "
       "string but found `1.5`"},
      {R"("NaN")", TimestampFormat::EpochSeconds, "failed to parse JSON: NaN is not a valid epoch"},
      {R"("-Infinity")", TimestampFormat::EpochSeconds, "failed to parse JSON: infinity is not a valid epoch"},
      {R"("2019-12-16T23:48:18+01:00")", TimestampFormat::Rfc3339,
       "failed to parse JSON: failed to parse timestamp: invalid date-time: Forgel does not support timezone offsets "
       "in RFC-3339 date times"},
      {"5", TimestampFormat::Rfc3339, "failed to parse JSON: expected ValueString or ValueNull"},
      {"", TimestampFormat::HttpDate, "failed to parse JSON: expected ValueString or ValueNull"},
  };
  for (const auto& c : failures) {
    auto r = token::expect_timestamp_or_null(first_step(c.input), c.format);
    ASSERT_FALSE(r.has_value()) << c.input;
    std::string text;
    Formatter f(text);
    write_err(f, r.error());
    EXPECT_EQ(text, c.error) << c.input;
  }
  // This text and the HTTP date below name the same instant, so both formats must arrive at the
  // same second count.
  EXPECT_EQ(ok(token::expect_timestamp_or_null(first_step(R"("2019-12-16T23:48:18Z")"), TimestampFormat::Rfc3339)),
            DateTime::from_secs(1576540098));
  EXPECT_EQ(
      ok(token::expect_timestamp_or_null(first_step(R"("Mon, 16 Dec 2019 23:48:18 GMT")"), TimestampFormat::HttpDate)),
      DateTime::from_secs(1576540098));
  EXPECT_EQ(ok(token::expect_timestamp_or_null(first_step("null"), TimestampFormat::HttpDate)),
            std::optional<DateTime>());
}

TEST(JsonTokenChecks, StartObjectAndSkippingValues) {
  EXPECT_TRUE(token::expect_start_object(first_step(" {")).has_value());
  auto start_array = token::expect_start_object(first_step(" ["));
  ASSERT_FALSE(start_array.has_value());
  EXPECT_EQ(display_string(start_array.error()), "Error at offset 1: failed to parse JSON: expected StartObject");
  auto start_empty = token::expect_start_object(first_step(""));
  ASSERT_FALSE(start_empty.has_value());
  EXPECT_EQ(display_string(start_empty.error()), "failed to parse JSON: expected StartObject");

  PeekableTokens tokens(R"({"a":[1,{"b":null}],"c":2} 7)");
  // One call removes one complete value, nested containers included, and stops behind the closing
  // brace, so the 7 is the next token.
  ASSERT_TRUE(token::skip_inner(0, tokens).has_value());
  auto after = tokens.next();
  ASSERT_TRUE(after.has_value() && *after);
  EXPECT_EQ((*after)->number(), Number::pos_int(7));
  auto at_end = token::skip_inner(0, tokens);
  ASSERT_FALSE(at_end.has_value());
  EXPECT_EQ(display_string(at_end.error()), "failed to parse JSON: expected value");

  // Inside an object: the key and its value go; the look-ahead token is used.
  PeekableTokens member(R"({"skip":{"x":[[]]},"keep":1})");
  // Takes the opening brace, so that the skip starts inside the object.
  ASSERT_TRUE(member.next().has_value());
  // Peeking loads the look-ahead token. The skip must consume that token first; reading past it
  // would lose the key and misplace everything after.
  ASSERT_EQ((member.peek().value())->kind(), Token::Kind::ObjectKey);
  // A key does not count as a value: the skip carries on through {"x":[[]]} and stops before the
  // next key.
  ASSERT_TRUE(token::skip_inner(0, member).has_value());
  EXPECT_EQ((member.next().value())->text().as_escaped_str(), "keep");

  // The inner ] stands at offset 8, where the value of "a" should begin; the tokenizer's error
  // ends the skip and reaches the caller.
  PeekableTokens broken(R"([1,{"a":]])");
  auto broken_skip = token::skip_inner(0, broken);
  ASSERT_FALSE(broken_skip.has_value());
  EXPECT_EQ(broken_skip.error().kind(), DeserializeError::Kind::UnexpectedToken);
}

TEST(JsonTokenChecks, DeepNestingIsSkippedWithoutRecursion) {
  // A skip that called itself for each level would need 200,000 nested frames and could exhaust
  // the stack. Counting open containers needs constant space.
  const std::size_t depth = 200'000;
  std::string deep(depth, '[');
  deep.append(depth, ']');
  PeekableTokens tokens(deep);
  ASSERT_TRUE(token::skip_inner(0, tokens).has_value());
  // Brackets are balanced, so reaching the end shows that the skip closed every level and left
  // none behind.
  EXPECT_TRUE(is_end(tokens.next()));
}

// Rebuilds a document from the token stream, as a deserializer would.
nlohmann::json rebuild(PeekableTokens& tokens) {
  Step step = tokens.next();
  EXPECT_TRUE(step.has_value() && *step);
  // The expectation above does not stop the function, so the missing token must be caught before
  // it is dereferenced.
  if (!step || !*step) return nullptr;
  // This refers into step, which stays untouched for the rest of the call; nested calls read into
  // their own.
  const Token& t = **step;
  switch (t.kind()) {
    case Token::Kind::ValueNull: return nullptr;
    case Token::Kind::ValueBool: return t.bool_value();
    // The decoded text is a temporary, and view() points into it, so the copy into a std::string
    // has to happen within the same expression.
    case Token::Kind::ValueString: return std::string(t.text().to_unescaped().value().view());
    case Token::Kind::ValueNumber:
      // Each kind keeps its own C++ type, so large unsigned values and the lowest negative ones
      // are not forced through a double.
      switch (t.number().kind()) {
        case Number::Kind::PosInt: return t.number().as_pos_int();
        case Number::Kind::NegInt: return t.number().as_neg_int();
        case Number::Kind::Float: return t.number().as_float();
      }
      break;
    case Token::Kind::StartArray: {
      nlohmann::json array = nlohmann::json::array();
      while ((tokens.peek().value())->kind() != Token::Kind::EndArray) array.push_back(rebuild(tokens));
      // The loop stops on a peeked EndArray, which is still in the stream and has to be taken
      // here, or the enclosing container would read it as its own.
      tokens.next();
      return array;
    }
    case Token::Kind::StartObject: {
      nlohmann::json object = nlohmann::json::object();
      // No look-ahead is needed for objects: next() yields either a key or the closing token, so
      // the loop ends with the brace already consumed.
      for (Step key = tokens.next(); (key.value())->kind() == Token::Kind::ObjectKey; key = tokens.next()) {
        object[std::string((key.value())->text().to_unescaped().value().view())] = rebuild(tokens);
      }
      return object;
    }
    default: break;
  }
  ADD_FAILURE() << "unexpected " << debug_string(t);
  return nullptr;
}

nlohmann::json random_value(std::mt19937_64& rng, int depth) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto random_text = [&] {
    // Each piece is a complete UTF-8 sequence, so any concatenation stays valid; the JSON writer
    // throws on malformed text by default. The number of entries must match the pick(18) below.
    static const char* pieces[] = {
        "a", "Z", "\"", "\\", "/", "\n", "\t", "\x01", "\x1f", "\x7f", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
        " ", "{", "]",  ":",  ","};
    std::string s;
    // Takes zero to seven pieces, so empty strings and empty keys occur too.
    for (int i = pick(8); i > 0; --i) s += pieces[pick(18)];
    return s;
  };
  // Beyond depth 3 the choice shrinks to the five scalar cases, which ends the recursion:
  // containers occur at depths 0 to 3 and values at depth 4 are plain.
  switch (depth > 3 ? pick(5) : pick(7)) {
    case 0: return nullptr;
    case 1: return pick(2) == 0;
    // The shift keeps the sign and spreads the magnitudes: by 0 it leaves the full 64-bit range,
    // by 63 it leaves 0 or -1.
    case 2: return static_cast<std::int64_t>(rng()) >> pick(64);
    // Covers the unsigned range, including values above the signed maximum.
    case 3: return rng();
    case 4: {
      // An integer from -500000 to 499999 is scaled by a power of two between -100 and 99. This
      // stays well inside a double's range and is exact, so the printed text can be read back to
      // an equal value.
      double d = std::ldexp(static_cast<double>(rng() % 1000000) - 500000, pick(200) - 100);
      return d;
    }
    case 5: {
      nlohmann::json array = nlohmann::json::array();
      for (int i = pick(5); i > 0; --i) array.push_back(random_value(rng, depth + 1));
      return array;
    }
    default: {
      nlohmann::json object = nlohmann::json::object();
      // A repeated key overwrites the earlier member, so an object may end up with fewer members
      // than the count drawn.
      for (int i = pick(5); i > 0; --i) object[random_text()] = random_value(rng, depth + 1);
      return object;
    }
  }
}

TEST(JsonTokenizerOracle, ReadsWhatAnIndependentWriterWrites) {
  // The fixed seed makes a failing document appear again on the next run of the same build.
  std::mt19937_64 rng(42);
  for (int i = 0; i < 400; ++i) {
    nlohmann::json doc = random_value(rng, 0);
    // The value -1 writes compact text; 2 adds line breaks and indentation, which puts whitespace
    // between the tokens.
    for (int indent : {-1, 2}) {
      for (bool ascii : {false, true}) {
        const std::string text = doc.dump(indent, ' ', ascii);
        PeekableTokens tokens(text);
        // nlohmann-json compares numbers by value across its integer types, so a small
        // non-negative integer matches whether it was stored signed or unsigned.
        EXPECT_EQ(rebuild(tokens), doc) << text;
        // Checks that the rebuilt value used up the whole text, which equality of the documents
        // alone would not show.
        EXPECT_TRUE(is_end(tokens.next())) << text;
      }
    }
  }
}

}  // namespace
}  // namespace quillon::sdk::json
