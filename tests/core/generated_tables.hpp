#pragma once
// Checks of the errors generated from their tables (error/error_table.hpp):
// each row of a table against what the error built from it answers. A test
// source reads every table once through tests/core/generated_table_rows.inc,
// which registers its rows and its errors here.

#include "error/inner_error.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace quillon::testing {

// One row of a cases struct, as the table writes it.
struct TableRow {
  std::string_view name;
  std::string_view text;  // for the error's own cases (`own`)
  bool cause = false;
  bool retry = false;
  bool own = false;
};

struct TableCases {
  std::string_view cases;  // "Namespace::Cases"
  std::vector<TableRow> rows;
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
  std::string_view type;   // "Namespace::Type"
  std::string_view cases;  // "Namespace::Cases" as the error row names them
  std::vector<CaseAnswer> (*answers)();
};

struct RegisteredTable {
  std::string_view path;
  std::vector<TableCases> cases;
  std::vector<TableError> errors;
};

inline std::vector<RegisteredTable>& registered_tables() {
  static std::vector<RegisteredTable> tables;
  return tables;
}

inline bool register_table(RegisteredTable table) {
  registered_tables().push_back(std::move(table));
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

// Checks every error of the registered tables whose cases a table writes:
// case by case, in order, the row's name, and for the error's own cases the
// row's text and answers, against the case the error holds at that place;
// and that every cases struct of the tables is held by an error of theirs.
// Returns the number of rows checked.
inline std::size_t check_registered_tables() {
  std::map<std::string_view, const TableCases*> cases;
  for (const auto& table : registered_tables()) {
    for (const auto& c : table.cases) cases.emplace(c.cases, &c);
  }
  std::size_t checked = 0;
  std::set<std::string_view> checked_cases;
  for (const auto& table : registered_tables()) {
    SCOPED_TRACE(table.path);
    for (const auto& error : table.errors) {
      SCOPED_TRACE(error.type);
      const auto found = cases.find(error.cases);
      if (found == cases.end()) continue;  // over a set, or cases written by hand
      const auto& rows = found->second->rows;
      const auto answers = error.answers();
      EXPECT_EQ(answers.size(), rows.size()) << "the error holds another number of cases than its rows";
      for (std::size_t i = 0; i < std::min(answers.size(), rows.size()); ++i) {
        const TableRow& row = rows[i];
        const CaseAnswer& answer = answers[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(answer.name, row.name) << "row " << i;
        if (answer.built) {
          EXPECT_EQ(answer.index, i);
          EXPECT_EQ(answer.case_name, row.name);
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
      checked_cases.insert(error.cases);
    }
  }
  for (const auto& [name, table_cases] : cases) {
    EXPECT_TRUE(checked_cases.contains(name)) << name << ": no error of the tables holds these cases";
  }
  return checked;
}

}  // namespace quillon::testing
