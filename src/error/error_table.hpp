#pragma once
// The rows an error table is written in. An error table is a `.def` file
// beside the header that declares its errors, one row per line:
//
//   QUILLON_CASES(quillon::wire::user::create, RequestErrorCases)
//     QUILLON_USE(InternalError, commands::BoxedTextCase<"InternalError", "Failed to ...: {}">)
//     QUILLON_CASE(InvalidPasswordLength, "Invalid password length: {}", false, false, std::uint64_t, length)
//   QUILLON_END_CASES
//   QUILLON_ERROR_OF(quillon::wire::user::create, RequestError, commands::RequestErrorOf, RequestErrorCases)
//
//  * `QUILLON_CASES(Namespace, Cases)` opens the cases struct
//    `Namespace::Cases`; its cases are the rows that follow, in order, up to
//    `QUILLON_END_CASES`, and its `List` names them in that order.
//  * `QUILLON_CASE(Name, text, cause, retry, FieldType, field, ...)` is a case
//    of the error's own: the struct `Name` with up to four fields, printed
//    into `text` in order, answering `cause` and `retry`.
//    `QUILLON_CASE_INIT` is the same with each field starting value-initialised
//    (`{}`: zero), for a case built field by field or with fewer values.
//  * `QUILLON_USE(Name, CaseType)` is a case declared elsewhere: a shared case
//    of core/error_vocabulary.hpp, a case shape such as `WrapCase`, a case of
//    another cases struct, or a case written by hand (its own text()).
//  * `QUILLON_CASE_SET(Namespace, Cases, Set)` declares `Namespace::Cases` as a
//    set of core/error_case_sets.hpp holds them.
//  * `QUILLON_ERROR(Namespace, Type, Cases)` declares the error
//    `Namespace::Type`, a `CaseError` over `Cases` (a struct of a row above or
//    one written by hand before the table, or a cases template with its
//    texts: `detail::ProbeRequestCases<"Failed to ...">`), and compiles its
//    bodies once; `QUILLON_ERROR_OF(Namespace, Type, Base, Cases)` does the
//    same over another base taking `<Type, Cases>` (a command's
//    `commands::RequestErrorOf`).
//  * `QUILLON_ERROR_BODIES(Namespace, Type)` only compiles the bodies of an
//    error declared by hand before the table is included.
//
// The modules below `core` (no `CaseError` there) and the errors whose cases
// several errors share one by one write their cases at namespace scope and
// list them per error:
//
//   QUILLON_CASE_TYPES(quillon::support::ec_point_cases)
//     QUILLON_CASE_TYPE(EmptyEcPointValue, "Ec Point value is empty. ...", false, false)
//   QUILLON_END_CASE_TYPES
//   QUILLON_VARIANT_ERROR(quillon::support, EcPointInitError, ec_point_cases::EmptyEcPointValue, ...)
//
//  * `QUILLON_CASE_TYPES(Namespace)` ... `QUILLON_END_CASE_TYPES` holds
//    `QUILLON_CASE_TYPE` (and `QUILLON_CASE_TYPE_INIT`) rows: each the struct
//    a `QUILLON_CASE` row makes, declared in `Namespace` itself, with a
//    defaulted `==` (deleted where a field has none).
//  * `QUILLON_VARIANT_ERROR(Namespace, Type, Case, ...)` declares
//    `Namespace::Type`, a `VariantError` over the cases listed in order (named
//    from within `Namespace`), and compiles its bodies once.
//  * `QUILLON_VARIANT_ERROR_OF_CASES(Namespace, Type, CaseNamespace, Case, ...)`
//    is the same over `CaseNamespace::Case...`, each case also named as a
//    member of the error (`Type::Case`).
//
// The header includes its table once, at global scope, where every type the
// rows name by hand is declared:
//
//   #define QUILLON_ERROR_TABLE "core/mac_errors.def"
//   #include "error/error_table_declare.inc"
//
// which declares the cases and the errors in row order, each error followed by
// the `extern template` declaration of its bodies; the source beside the header
// compiles the bodies, after error/variant_error_bodies.hpp:
//
//   #define QUILLON_ERROR_TABLE "core/mac_errors.def"
//   #include "error/error_table_bodies.inc"
//
// Every error of the table is declared (incomplete) before the first row, so
// a row may name an error of a later row where an incomplete type will do.
// A case list is gathered by the rows' line numbers: one row per line.

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

namespace quillon::core::detail {

// The line of a table row: each case row of a cases struct declares
// `quillon_table_row(TableLine<its line>)` returning its case.
template <int Line>
struct TableLine {};
struct NotARow {};

// `List<Cs...>` from the rows' cases, the lines without a row dropped.
template <template <class...> class List, class Done, class... Rest>
struct RowsToList;
template <template <class...> class List, class... Done>
struct RowsToList<List, List<Done...>> {
  using type = List<Done...>;
};
template <template <class...> class List, class... Done, class Next, class... Rest>
struct RowsToList<List, List<Done...>, Next, Rest...>
    : RowsToList<List, std::conditional_t<std::is_same_v<Next, NotARow>, List<Done...>, List<Done..., Next>>, Rest...> {
};

}  // namespace quillon::core::detail

#define QUILLON_DETAIL_CAT(a, b) QUILLON_DETAIL_CAT_(a, b)
#define QUILLON_DETAIL_CAT_(a, b) a##b

// The number of arguments, 0 to 8.
#define QUILLON_DETAIL_COUNT(...) QUILLON_DETAIL_COUNT_(__VA_OPT__(__VA_ARGS__, ) 8, 7, 6, 5, 4, 3, 2, 1, 0)
#define QUILLON_DETAIL_COUNT_(a1, a2, a3, a4, a5, a6, a7, a8, n, ...) n

#define QUILLON_DETAIL_MEMBERS_0(init)
#define QUILLON_DETAIL_MEMBERS_2(init, T1, f1) T1 f1 init;
#define QUILLON_DETAIL_MEMBERS_4(init, T1, f1, T2, f2) \
  T1 f1 init;                                          \
  T2 f2 init;
#define QUILLON_DETAIL_MEMBERS_6(init, T1, f1, T2, f2, T3, f3) \
  T1 f1 init;                                                  \
  T2 f2 init;                                                  \
  T3 f3 init;
#define QUILLON_DETAIL_MEMBERS_8(init, T1, f1, T2, f2, T3, f3, T4, f4) \
  T1 f1 init;                                                          \
  T2 f2 init;                                                          \
  T3 f3 init;                                                          \
  T4 f4 init;

#define QUILLON_DETAIL_FIELDS_0()
#define QUILLON_DETAIL_FIELDS_2(T1, f1) \
  auto fields() const {                 \
    return std::tie(f1);                \
  }
#define QUILLON_DETAIL_FIELDS_4(T1, f1, T2, f2) \
  auto fields() const {                         \
    return std::tie(f1, f2);                    \
  }
#define QUILLON_DETAIL_FIELDS_6(T1, f1, T2, f2, T3, f3) \
  auto fields() const {                                 \
    return std::tie(f1, f2, f3);                        \
  }
#define QUILLON_DETAIL_FIELDS_8(T1, f1, T2, f2, T3, f3, T4, f4) \
  auto fields() const {                                         \
    return std::tie(f1, f2, f3, f4);                            \
  }

// A row of a cases struct: the case's own line.
#define QUILLON_DETAIL_ROW(Name) static Name quillon_table_row(::quillon::core::detail::TableLine<__LINE__>);

// The struct of a case row; `init` follows each field (nothing, or `{}` for a
// `QUILLON_CASE_INIT` row), `more` is added to its members.
#define QUILLON_DETAIL_CASE_TYPE(init, more, Name, text, cause, retry, ...)                                       \
  struct Name {                                                                                                   \
    QUILLON_DETAIL_CAT(QUILLON_DETAIL_MEMBERS_, QUILLON_DETAIL_COUNT(__VA_ARGS__))                                \
    (init __VA_OPT__(, ) __VA_ARGS__) static constexpr ::quillon::core::ErrorCase row{#Name, text, cause, retry}; \
    QUILLON_DETAIL_CAT(QUILLON_DETAIL_FIELDS_, QUILLON_DETAIL_COUNT(__VA_ARGS__))(__VA_ARGS__) more(Name)         \
  };
#define QUILLON_DETAIL_NOTHING(Name)
// A case at namespace scope compares by value where its fields do (deleted
// where one does not), so that an error over such cases may `same_value`.
// clang warns of every such deletion; the deletion is the point here.
#if defined(__clang__)
#define QUILLON_DETAIL_EQUALITY(Name)                                                                               \
  _Pragma("clang diagnostic push") _Pragma("clang diagnostic ignored \"-Wdefaulted-function-deleted\"") friend bool \
  operator==(const Name&, const Name&) = default;                                                                   \
  _Pragma("clang diagnostic pop")
#else
#define QUILLON_DETAIL_EQUALITY(Name) friend bool operator==(const Name&, const Name&) = default;
#endif

// A `QUILLON_CASE` row: the struct, and its line in the cases struct.
#define QUILLON_DETAIL_CASE_STRUCT(init, Name, ...)                         \
  QUILLON_DETAIL_CASE_TYPE(init, QUILLON_DETAIL_NOTHING, Name, __VA_ARGS__) \
  QUILLON_DETAIL_ROW(Name)

// Opens a cases struct; `QUILLON_DETAIL_CASES_END` gathers its rows.
#define QUILLON_DETAIL_CASES_BEGIN(Namespace, Cases)                          \
  namespace Namespace {                                                       \
  struct Cases {                                                              \
    using quillon_table_self = Cases;                                         \
    static constexpr int quillon_table_first = __LINE__;                      \
    static ::quillon::core::detail::NotARow quillon_table_row(...);           \
    template <class Self, int... Offsets>                                     \
    static auto quillon_table_rows(std::integer_sequence<int, Offsets...>) -> \
        typename ::quillon::core::detail::RowsToList<                         \
            ::quillon::core::CaseList, ::quillon::core::CaseList<>,           \
            decltype(Self::quillon_table_row(                                 \
                ::quillon::core::detail::TableLine<quillon_table_first + 1 + Offsets>{}))...>::type;
#define QUILLON_DETAIL_CASES_END                                               \
  using List = decltype(quillon_table_rows<quillon_table_self>(                \
      std::make_integer_sequence<int, __LINE__ - quillon_table_first - 1>{})); \
  }                                                                            \
  ;                                                                            \
  }

// The error type of an error row, and the declaration of its bodies.
#define QUILLON_DETAIL_ERROR_CLASS(Namespace, Type, Base, ...) \
  namespace Namespace {                                        \
  class Type : public Base<Type, __VA_ARGS__> {                \
    using ErrorBase = Base<Type, __VA_ARGS__>;                 \
                                                               \
   public:                                                     \
    using ErrorBase::ErrorBase;                                \
  };                                                           \
  }                                                            \
  extern template struct ::quillon::core::ErrorBodies<::Namespace::Type>;

// `m(x, a)` for each `a` of the arguments after `x`.
#define QUILLON_DETAIL_PARENS ()
#define QUILLON_DETAIL_EXPAND(...) QUILLON_DETAIL_EXPAND3(QUILLON_DETAIL_EXPAND3(QUILLON_DETAIL_EXPAND3(__VA_ARGS__)))
#define QUILLON_DETAIL_EXPAND3(...) QUILLON_DETAIL_EXPAND2(QUILLON_DETAIL_EXPAND2(QUILLON_DETAIL_EXPAND2(__VA_ARGS__)))
#define QUILLON_DETAIL_EXPAND2(...) QUILLON_DETAIL_EXPAND1(QUILLON_DETAIL_EXPAND1(QUILLON_DETAIL_EXPAND1(__VA_ARGS__)))
#define QUILLON_DETAIL_EXPAND1(...) __VA_ARGS__
#define QUILLON_DETAIL_FOR_EACH(m, x, ...) \
  __VA_OPT__(QUILLON_DETAIL_EXPAND(QUILLON_DETAIL_FOR_EACH_STEP(m, x, __VA_ARGS__)))
#define QUILLON_DETAIL_FOR_EACH_STEP(m, x, a, ...) \
  m(x, a) __VA_OPT__(QUILLON_DETAIL_FOR_EACH_AGAIN QUILLON_DETAIL_PARENS(m, x, __VA_ARGS__))
#define QUILLON_DETAIL_FOR_EACH_AGAIN() QUILLON_DETAIL_FOR_EACH_STEP
#define QUILLON_DETAIL_QUALIFIED(CaseNamespace, Case) , CaseNamespace::Case
#define QUILLON_DETAIL_CASE_NAME(CaseNamespace, Case) using Case = CaseNamespace::Case;

// The error type of a `QUILLON_VARIANT_ERROR_OF_CASES` row: as a
// `QUILLON_VARIANT_ERROR` over `CaseNamespace::Case...`, naming each case as
// a member (`PathError::TooLarge`).
#define QUILLON_DETAIL_NAMED_VARIANT_ERROR_CLASS(Namespace, Type, CaseNamespace, ...)                           \
  namespace Namespace {                                                                                         \
  class Type : public ::quillon::core::VariantError<Type QUILLON_DETAIL_FOR_EACH(QUILLON_DETAIL_QUALIFIED,      \
                                                                                 CaseNamespace, __VA_ARGS__)> { \
   public:                                                                                                      \
    using VariantError::VariantError;                                                                           \
    QUILLON_DETAIL_FOR_EACH(QUILLON_DETAIL_CASE_NAME, CaseNamespace, __VA_ARGS__)                               \
  };                                                                                                            \
  }                                                                                                             \
  extern template struct ::quillon::core::ErrorBodies<::Namespace::Type>;

// The error type of a `QUILLON_VARIANT_ERROR` row: a `VariantError` over the
// cases the row lists, named from within `Namespace`.
#define QUILLON_DETAIL_VARIANT_ERROR_CLASS(Namespace, Type, ...)          \
  namespace Namespace {                                                   \
  class Type : public ::quillon::core::VariantError<Type, __VA_ARGS__> {  \
   public:                                                                \
    using ::quillon::core::VariantError<Type, __VA_ARGS__>::VariantError; \
  };                                                                      \
  }                                                                       \
  extern template struct ::quillon::core::ErrorBodies<::Namespace::Type>;
