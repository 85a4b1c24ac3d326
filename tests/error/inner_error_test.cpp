/*
 * Checks the error types with two toy errors: one backed by a table of constant rows indexed by an
 * enum, the other a variant whose cases each carry their own row plus optional fields or a wrapped
 * error. A wrapping case takes its text and its answers from the boxed error inside it, so many
 * checks box a table error, put it in the variant and read it back from outside. Ownership is
 * followed through the box's use_count, which counts the living payloads that share it. The
 * remaining tests cover the text helpers and the placeholder that is read from an empty box.
 */
#include "error/inner_error.hpp"

#include "error/variant_error_bodies.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace quillon::core {
namespace {

enum class ToyKind : std::uint8_t { Quiet, Busy };
// The rows stand in the order of the enumerators: Quiet (0) answers from the first row and Busy
// (1) from the second. After name and text come the error_cause flag and the retryable flag.
inline constexpr std::array<ErrorCase, 2> kToyTable{{
    {"Quiet", "It is quiet.", false, false},
    {"Busy", "It is busy", true, true},
}};
using ToyError = TableError<ToyKind, kToyTable>;

namespace wrapped_cases {
// Its two flags differ (true, false), so a mix-up of error_cause and retryable shows up in the
// tests, which the toy table's equal pairs would let pass.
struct Plain {
  static constexpr ErrorCase row{"Plain", "Plain failure.", true, false};
};
struct WithFields {
  std::size_t expected;
  std::string name;
  static constexpr ErrorCase row{"WithFields", "Expect {} for {}.", false, false};
  // The tie holds references to the members in the order of the row's placeholders: expected fills
  // the first {}, name the second. It must not outlive the case.
  auto fields() const { return std::tie(expected, name); }
};
// The row has an empty text and two false flags because the answers come from inner(). That call
// dereferences the box, so the box must be filled here.
struct Internal {
  BoxedError error;
  static constexpr ErrorCase row{"Internal", "", false, false};
  const QuillonInnerError& inner() const { return *error; }
};
}  // namespace wrapped_cases

// The order of the cases fixes index(): Plain is 0, WithFields 1 and Internal 2, and the tests
// compare with these numbers.
class WrappedError
    : public VariantError<WrappedError, wrapped_cases::Plain, wrapped_cases::WithFields, wrapped_cases::Internal> {
 public:
  using VariantError::VariantError;
};

TEST(TableError, AnswersFromItsRow) {
  ToyError quiet(ToyKind::Quiet), busy(ToyKind::Busy);
  EXPECT_EQ(quiet.to_string(), "It is quiet.");
  EXPECT_EQ(busy.debug_string(), "Busy");
  EXPECT_FALSE(quiet.error_cause());
  EXPECT_TRUE(busy.retryable());
  EXPECT_EQ(busy, ToyKind::Busy);
  EXPECT_EQ(fmt::format("<{}>", busy), "<It is busy>");
}

TEST(VariantError, FormatsFieldsAndDebugForm) {
  WrappedError e{wrapped_cases::WithFields{20, "x\"y"}};
  EXPECT_EQ(e.to_string(), "Expect 20 for x\"y.");
  // The display text takes the string as it is, while the debug form quotes it and escapes the
  // inner quote.
  EXPECT_EQ(e.debug_string(), "WithFields(20, \"x\\\"y\")");
  EXPECT_TRUE(e.is<wrapped_cases::WithFields>());
  EXPECT_EQ(e.case_name(), "WithFields");
}

TEST(VariantError, WrappingCaseForwardsTextAndAnswers) {
  WrappedError inner{wrapped_cases::Plain{}};
  WrappedError outer{wrapped_cases::Internal{box_error(ToyError(ToyKind::Busy))}};
  EXPECT_EQ(outer.to_string(), "It is busy");
  // Internal's own row says false for both flags, so a true answer can only come from the boxed
  // Busy error.
  EXPECT_TRUE(outer.error_cause());
  EXPECT_TRUE(outer.retryable());
  EXPECT_EQ(outer.debug_string(), "Internal(Busy)");
  EXPECT_TRUE(inner.error_cause());
  EXPECT_FALSE(inner.retryable());
}

// The value lives in raw storage with hand-written copy, move and
// destruction: each must leave exactly one owner per payload.
TEST(VariantError, CopiesMovesAndAssignmentsKeepOneOwnerPerPayload) {
  const BoxedError box = box_error(ToyError(ToyKind::Busy));
  const WrappedError original{wrapped_cases::Internal{box}};
  // One owner is the local box, the other the copy inside original.
  ASSERT_EQ(box.use_count(), 2);
  {
    WrappedError copy = original;
    EXPECT_EQ(box.use_count(), 3);
    WrappedError moved = std::move(copy);
    // The move hands over copy's share instead of adding one: box, original and moved make three.
    EXPECT_EQ(box.use_count(), 3);
    EXPECT_EQ(moved.debug_string(), "Internal(Busy)");

    // Assigning another case must destroy the held box first: the count falls from 3 to 2, and the
    // index changes from 2 to 1.
    moved = WrappedError{wrapped_cases::WithFields{3, "k"}};
    EXPECT_EQ(box.use_count(), 2);
    EXPECT_EQ(moved.to_string(), "Expect 3 for k.");
    EXPECT_EQ(moved.index(), 1U);

    moved = original;
    EXPECT_EQ(box.use_count(), 3);
    WrappedError& same = moved;
    // A self-assignment that destroyed its payload before copying would lose the box; the count
    // and the text show that it survives.
    moved = same;
    EXPECT_EQ(box.use_count(), 3);
    EXPECT_EQ(moved.to_string(), "It is busy");
  }
  EXPECT_EQ(box.use_count(), 2);
}

// A case is handed to the bodies by index and address: an lvalue must be
// copied, an rvalue moved, each into the right case, and read back in place.
TEST(VariantError, BuildsACaseByCopyOrMoveAndReadsItBack) {
  const BoxedError box = box_error(ToyError(ToyKind::Quiet));
  wrapped_cases::Internal internal{box};
  const WrappedError copied{internal};
  // box, internal and copied each hold a share. The move below passes internal's share to moved,
  // so the count stays at 3.
  EXPECT_EQ(box.use_count(), 3);
  const WrappedError moved{std::move(internal)};
  EXPECT_EQ(box.use_count(), 3);
  EXPECT_EQ(moved.index(), 2U);
  ASSERT_NE(moved.get_if<wrapped_cases::Internal>(), nullptr);
  EXPECT_EQ(moved.get_if<wrapped_cases::Internal>()->error, box);
  EXPECT_EQ(moved.get_if<wrapped_cases::WithFields>(), nullptr);
  EXPECT_FALSE(moved.is<wrapped_cases::Plain>());

  const wrapped_cases::WithFields fields{7, "name"};
  const WrappedError from_const{fields};
  ASSERT_TRUE(from_const.is<wrapped_cases::WithFields>());
  EXPECT_EQ(from_const.get_if<wrapped_cases::WithFields>()->name, "name");
  EXPECT_EQ(fields.name, "name");
  EXPECT_EQ(WrappedError{wrapped_cases::Plain{}}.index(), 0U);
}

namespace counted_cases {
struct Count {
  int n;
  static constexpr ErrorCase row{"Count", "Count {}.", false, false};
  auto fields() const { return std::tie(n); }
  friend bool operator==(const Count&, const Count&) = default;
};
struct Other {
  int n;
  static constexpr ErrorCase row{"Other", "Other {}.", false, false};
  auto fields() const { return std::tie(n); }
  friend bool operator==(const Other&, const Other&) = default;
};
}  // namespace counted_cases

// Both cases hold a lone int, so Count{1} and Other{1} differ in nothing but the case.
class CountedError : public VariantError<CountedError, counted_cases::Count, counted_cases::Other> {
 public:
  using VariantError::VariantError;
};

// Visiting dispatches on the held case, and equality needs both the same
// case and the same value: two cases with equal payloads must differ.
TEST(VariantError, VisitsTheHeldCaseAndComparesByCaseAndValue) {
  const auto name_of = [](const auto& c) { return std::string(std::remove_cvref_t<decltype(c)>::row.name); };
  EXPECT_EQ(WrappedError{wrapped_cases::Plain{}}.visit(name_of), "Plain");
  EXPECT_EQ((WrappedError{wrapped_cases::WithFields{1, "a"}}.visit(name_of)), "WithFields");
  EXPECT_EQ(WrappedError{wrapped_cases::Internal{box_error(ToyError(ToyKind::Quiet))}}.visit(name_of), "Internal");

  const CountedError count_one{counted_cases::Count{1}};
  EXPECT_TRUE(count_one.same_value(CountedError{counted_cases::Count{1}}));
  EXPECT_FALSE(count_one.same_value(CountedError{counted_cases::Count{2}}));
  EXPECT_FALSE(count_one.same_value(CountedError{counted_cases::Other{1}}));
}

TEST(ErrorString, PrintsNothingWhenAbsent) {
  EXPECT_EQ(ErrorString().to_string(), "");
  EXPECT_EQ(ErrorString("why").to_string(), "why");
  EXPECT_EQ(debug_value(ErrorString("why")), "why");
}

TEST(DebugValue, RendersCommonPayloads) {
  EXPECT_EQ(debug_value(std::optional<int>()), "None");
  EXPECT_EQ(debug_value(std::optional<int>(3)), "Some(3)");
  EXPECT_EQ(debug_value(std::vector<std::string>{"a", "b"}), "[\"a\", \"b\"]");
  EXPECT_EQ(debug_quote("a\nb"), "\"a\\nb\"");
}

TEST(BoxedError, AnEmptyBoxReadsAsThePlaceholder) {
  const BoxedError empty;
  const QuillonInnerError& read = unbox(empty);
  // Reading an empty box must give a usable error with both flags false instead of dereferencing
  // null.
  EXPECT_EQ(read.to_string(), "UX001: an error case was built without its inner error");
  EXPECT_EQ(read.debug_string(), "MissingInnerError");
  EXPECT_FALSE(read.error_cause());
  EXPECT_FALSE(read.retryable());
  EXPECT_EQ(display_value(empty), read.to_string());
  EXPECT_EQ(debug_value(empty), "MissingInnerError");

  const BoxedError full = box_error(ToyError(ToyKind::Busy));
  // A filled box is read in place: unbox returns the very object, not a copy.
  EXPECT_EQ(&unbox(full), full.get());
  EXPECT_EQ(display_value(full), "It is busy");
}

}  // namespace
}  // namespace quillon::core
