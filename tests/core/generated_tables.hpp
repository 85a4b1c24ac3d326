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

// The `cases` of an error row that lists its case types (`listed`, as the
// row writes them, named from within `ns`).
inline constexpr std::string_view kListedCases = "(listed)";

struct TableError {
  std::string_view type;   // "Namespace::Type"
  std::string_view cases;  // "Namespace::Cases" as the error row names them
  std::vector<CaseAnswer> (*answers)();
  std::string_view ns = {};
  std::string_view listed = {};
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

namespace detail {

inline std::string_view trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// The rows of an error that lists its cases: for each listed type, the
// table's `QUILLON_CASE_TYPE` row of that name (the one whose namespace ends
// the way the list names it, when several have the name), else a case
// written by hand, whose name is not known here (left empty).
inline std::vector<TableRow> listed_rows(const RegisteredTable& table, const TableError& error) {
  std::vector<TableRow> rows;
  std::string_view rest = error.listed;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string_view listed = trimmed(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    const std::size_t last = listed.rfind("::");
    const std::string_view name = last == std::string_view::npos ? listed : listed.substr(last + 2);
    const std::string_view scope = last == std::string_view::npos ? error.ns : listed.substr(0, last);
    std::vector<const TableRow*> named;
    const TableRow* scoped = nullptr;
    for (const auto& c : table.cases) {
      if (!c.cases.starts_with("types:")) continue;
      for (const auto& row : c.rows) {
        if (row.name != name) continue;
        named.push_back(&row);
        if (c.cases.ends_with(scope)) scoped = &row;
      }
    }
    const TableRow* found = named.size() == 1 ? named.front() : scoped;
    rows.push_back(found != nullptr ? *found : TableRow{});
  }
  return rows;
}

}  // namespace detail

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
      std::vector<TableRow> listed;
      if (error.cases == kListedCases) listed = detail::listed_rows(table, error);
      const auto found = cases.find(error.cases);
      if (error.cases != kListedCases && found == cases.end()) continue;  // over a set, or cases written by hand
      const auto& rows = error.cases == kListedCases ? listed : found->second->rows;
      const auto answers = error.answers();
      EXPECT_EQ(answers.size(), rows.size()) << "the error holds another number of cases than its rows";
      for (std::size_t i = 0; i < std::min(answers.size(), rows.size()); ++i) {
        const TableRow& row = rows[i];
        const CaseAnswer& answer = answers[i];
        SCOPED_TRACE(row.name);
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
      checked_cases.insert(error.cases);
    }
  }
  for (const auto& [name, table_cases] : cases) {
    if (name.starts_with("types:")) continue;  // cases listed by their errors
    EXPECT_TRUE(checked_cases.contains(name)) << name << ": no error of the tables holds these cases";
  }
  return checked;
}

}  // namespace quillon::testing
