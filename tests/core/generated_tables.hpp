#pragma once
// Checks of the errors generated from their tables (scripts/gen_error_tables.py):
// each row of a table against what the error built from it answers. A
// module's test includes the headers of its tables, then the module's
// tests/<module>/error_tables.gen.inc, which registers every table's errors
// here with the rows they were written from.

#include "error/inner_error.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace quillon::testing {

// One case row of a table, as it is written.
struct TableRow {
  std::string_view where;  // "core/mac_errors.def:23"
  std::string_view name;   // empty for a listed case written by hand
  std::string_view text;   // for the error's own cases (`own`)
  bool cause = false;
  bool retry = false;
  bool own = false;
};

// What an error answers for each of its cases, in the order it holds them.
struct CaseAnswer {
  std::string_view name;
  std::string_view row_text;
  bool row_cause = false;
  bool row_retry = false;
  // Set when the case can be built empty: the answers of an error holding it.
  bool built = false;
  std::string case_name;
  std::size_t index = 0;
  bool cause = false;
  bool retry = false;
  // The display text, for a case without fields.
  bool plain = false;
  std::string text;
};

struct TableError {
  std::string_view type;  // "Namespace::Type"
  std::vector<CaseAnswer> (*answers)();
  // False for an error over cases the table does not write (a set, cases
  // written by hand): only its answers are registered.
  bool rows_known = false;
  std::vector<TableRow> rows;
};

// A kind of one of the engine's signing errors, as its row writes it, and as
// the generated switches answer.
struct SignRow {
  std::string_view where;
  std::string_view name;
  std::string_view text;
  int reason = 0;
};
struct SignAnswer {
  std::string_view text;
  int reason = 0;
};
struct TableSignErrors {
  std::string_view kind;
  std::vector<SignAnswer> (*answers)();
  std::vector<SignRow> rows;
};

struct RegisteredTable {
  std::string_view path;
  std::vector<TableError> errors;
  std::vector<TableSignErrors> sign_errors;
};

inline std::vector<RegisteredTable>& registered_tables() {
  static std::vector<RegisteredTable> tables;
  return tables;
}

inline bool register_tables(std::vector<RegisteredTable> tables) {
  for (auto& table : tables) registered_tables().push_back(std::move(table));
  return true;
}

namespace detail {

template <class E, class C>
CaseAnswer answer_of() {
  CaseAnswer answer;
  answer.name = C::row.name;
  answer.row_text = C::row.text;
  answer.row_cause = C::row.cause;
  answer.row_retry = C::row.retry;
  if constexpr (std::is_default_constructible_v<C>) {
    const E error{C{}};
    answer.built = true;
    answer.case_name = std::string(error.case_name());
    answer.index = error.index();
    answer.cause = error.error_cause();
    answer.retry = error.retryable();
    if constexpr (!core::detail::HasFields<C> && !core::detail::HasInner<C> && !core::detail::HasCustomText<C>) {
      answer.plain = true;
      answer.text = error.to_string();
    }
  }
  return answer;
}

template <class E, class List>
struct Answers;
template <class E, class... Cs>
struct Answers<E, core::detail::VariantCases<Cs...>> {
  static std::vector<CaseAnswer> get() { return {answer_of<E, Cs>()...}; }
};

}  // namespace detail

template <class E>
std::vector<CaseAnswer> answers_of() {
  return detail::Answers<E, typename E::CaseTypes>::get();
}

// The text and reason of each of the `N` kinds of `Kind`, by their order.
template <class Kind, std::size_t N>
std::vector<SignAnswer> sign_answers() {
  std::vector<SignAnswer> answers;
  for (std::size_t i = 0; i < N; ++i) {
    const auto kind = static_cast<Kind>(i);
    SignAnswer answer{sign_error_text(kind)};
    if constexpr (requires { sign_error_reason(kind); }) answer.reason = sign_error_reason(kind);
    answers.push_back(answer);
  }
  return answers;
}

// Checks every registered error whose rows are known: case by case, in
// order, the row's name, and for the error's own cases the row's text and
// answers, against the case the error holds at that place; and every kind of
// a signing error against its row. Returns the number of rows checked.
inline std::size_t check_registered_tables() {
  std::size_t checked = 0;
  for (const auto& table : registered_tables()) {
    SCOPED_TRACE(table.path);
    for (const auto& error : table.errors) {
      if (!error.rows_known) continue;
      SCOPED_TRACE(error.type);
      const auto answers = error.answers();
      EXPECT_EQ(answers.size(), error.rows.size()) << "the error holds another number of cases than its rows";
      for (std::size_t i = 0; i < std::min(answers.size(), error.rows.size()); ++i) {
        const TableRow& row = error.rows[i];
        const CaseAnswer& answer = answers[i];
        SCOPED_TRACE(row.where);
        if (answer.built) {
          EXPECT_EQ(answer.index, i);
        }
        if (!row.name.empty()) {
          EXPECT_EQ(answer.name, row.name) << "row " << i;
          if (answer.built) {
            EXPECT_EQ(answer.case_name, row.name);
          }
        }
        if (row.own) {
          EXPECT_EQ(answer.row_text, row.text);
          EXPECT_EQ(answer.row_cause, row.cause);
          EXPECT_EQ(answer.row_retry, row.retry);
          if (answer.built) {
            EXPECT_EQ(answer.cause, row.cause);
            EXPECT_EQ(answer.retry, row.retry);
          }
          if (answer.plain) {
            EXPECT_EQ(answer.text, row.text);
          }
        }
        ++checked;
      }
    }
    for (const auto& sign : table.sign_errors) {
      SCOPED_TRACE(sign.kind);
      const auto answers = sign.answers();
      EXPECT_EQ(answers.size(), sign.rows.size());
      for (std::size_t i = 0; i < std::min(answers.size(), sign.rows.size()); ++i) {
        SCOPED_TRACE(sign.rows[i].where);
        EXPECT_EQ(answers[i].text, sign.rows[i].text);
        EXPECT_EQ(answers[i].reason, sign.rows[i].reason);
        ++checked;
      }
    }
  }
  return checked;
}

// ---------------------------------------------------------------------------
// The texts a module's errors show, written out by hand in its
// error_texts_test.cpp. The tables' own check above reads rows and code that
// both come from one `.def`, so it cannot see a row whose text changed; this
// one can.

// A case's name, row text and answers, as operators and their scripts know them.
struct PinnedText {
  std::string_view name;
  std::string_view text;
  bool cause = false;
  bool retry = false;
  friend auto operator<=>(const PinnedText&, const PinnedText&) = default;
};

// A kind of a signing error: its name, its text and the reason it is filed with.
struct PinnedSignText {
  std::string_view kind;  // "Namespace::Kind::Name"
  std::string_view text;
  int reason = 0;
};

// Every case with a text of its row, among the registered errors of the
// tables under `module` (a case several errors share counts once).
inline std::set<PinnedText> registered_texts(std::string_view module) {
  std::set<PinnedText> texts;
  for (const auto& table : registered_tables()) {
    if (!table.path.starts_with(module) || table.path.substr(module.size(), 1) != "/") continue;
    for (const auto& error : table.errors) {
      for (const auto& answer : error.answers()) {
        if (!answer.row_text.empty()) texts.insert({answer.name, answer.row_text, answer.row_cause, answer.row_retry});
      }
    }
  }
  return texts;
}

inline std::string pinned_line(const PinnedText& text) {
  return "{\"" + std::string(text.name) + "\", \"" + std::string(text.text) + "\", " + (text.cause ? "true" : "false") +
         ", " + (text.retry ? "true" : "false") + "},";
}

// Fails for each pinned text no case of the module's errors shows, and for
// each text of a case that is not pinned (printed as the line to add).
inline void check_pinned_texts(std::string_view module, const std::vector<PinnedText>& pinned) {
  const auto shown = registered_texts(module);
  ASSERT_FALSE(shown.empty()) << "no error of " << module << " is registered";
  const std::set<PinnedText> expected(pinned.begin(), pinned.end());
  EXPECT_EQ(expected.size(), pinned.size()) << "a text is pinned twice";
  for (const auto& text : expected) {
    EXPECT_TRUE(shown.contains(text)) << "no case shows the pinned " << pinned_line(text);
  }
  for (const auto& text : shown) {
    EXPECT_TRUE(expected.contains(text)) << "a case shows a text that is not pinned: " << pinned_line(text);
  }
}

// The same for the kinds of the engine's signing errors: each pinned kind is
// registered with its text and reason, and each registered kind is pinned.
inline void check_pinned_sign_texts(const std::vector<PinnedSignText>& pinned) {
  std::map<std::string, SignAnswer> shown;
  for (const auto& table : registered_tables()) {
    for (const auto& sign : table.sign_errors) {
      const auto answers = sign.answers();
      for (std::size_t i = 0; i < std::min(answers.size(), sign.rows.size()); ++i) {
        shown.emplace(std::string(sign.kind) + "::" + std::string(sign.rows[i].name), answers[i]);
      }
    }
  }
  ASSERT_FALSE(shown.empty()) << "no signing error is registered";
  std::set<std::string_view> seen;
  for (const auto& pin : pinned) {
    SCOPED_TRACE(pin.kind);
    EXPECT_TRUE(seen.insert(pin.kind).second) << "pinned twice";
    const auto found = shown.find(std::string(pin.kind));
    if (found == shown.end()) {
      ADD_FAILURE() << "no such kind is registered";
      continue;
    }
    EXPECT_EQ(found->second.text, pin.text);
    EXPECT_EQ(found->second.reason, pin.reason);
  }
  for (const auto& [kind, answer] : shown) {
    EXPECT_TRUE(seen.contains(kind)) << "a kind that is not pinned: {\"" << kind << "\", \"" << answer.text << "\", "
                                     << answer.reason << "},";
  }
}

}  // namespace quillon::testing
