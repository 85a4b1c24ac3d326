#pragma once
// The error interface every operation error implements, and the two building
// blocks the many error types are made of:
//
//  * `TableError<Kind, kTable>`: an error whose cases carry no payload; each
//    case is one row of a constexpr table (debug name, display text, cause,
//    retry).
//  * `VariantError<Derived, Cases...>`: an error whose cases are small structs.
//    Each case struct declares `static constexpr ErrorCase row` and, when it
//    carries values, `auto fields() const` returning a tuple of them, printed
//    into the row's text in order. A case that wraps another error declares
//    `const QuillonInnerError& inner() const`; the error then prints the
//    inner text and forwards `error_cause` and `retryable` to it.
//
// Errors are values: copyable, comparable by case, safe to move across
// threads. An arbitrary inner error travels as `BoxedError`, and every module
// reads a box through `unbox` (or a case derived from `BoxedInner`), never by
// dereferencing it.

#include <fmt/core.h>

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace quillon::core {

class QuillonInnerError {
 public:
  virtual ~QuillonInnerError() = default;

  // The operator-facing text.
  virtual std::string to_string() const = 0;
  // Case name with its payload, for logs and diagnostics.
  virtual std::string debug_string() const = 0;
  // True when the failure lies on the service side (HSM, link, host resources,
  // cluster key state); false when the request itself was at fault.
  virtual bool error_cause() const = 0;
  // True when the identical request may succeed if simply repeated later.
  virtual bool retryable() const = 0;
  // The underlying error, where a type names one.
  virtual const QuillonInnerError* source() const { return nullptr; }

 protected:
  QuillonInnerError() = default;
  QuillonInnerError(const QuillonInnerError&) = default;
  QuillonInnerError& operator=(const QuillonInnerError&) = default;
};

using BoxedError = std::shared_ptr<const QuillonInnerError>;

template <class E>
requires std::derived_from<std::remove_cvref_t<E>, QuillonInnerError> BoxedError box_error(E&& error) {
  return std::make_shared<const std::remove_cvref_t<E>>(std::forward<E>(error));
}

// The error in a box. An empty box, which no producer should build, reads as
// a placeholder whose text begins "UX001:" (not the service's fault, not
// retryable): a loaded library must not crash its host over a missing detail.
const QuillonInnerError& unbox(const BoxedError& error) noexcept;

// The common part of a case that carries an error behind the interface: the
// case adds its `row` (and, where its Part gives one, `text()`, `source()` or
// fixed answers) and reads the carried error as `inner()`.
struct BoxedInner {
  BoxedError error;
  const QuillonInnerError& inner() const noexcept { return unbox(error); }
};

// The concrete error behind an interface reference, when it is an `E`.
template <class E>
const E* error_as(const QuillonInnerError& error) {
  return dynamic_cast<const E*>(&error);
}

// One case of an error table.
struct ErrorCase {
  std::string_view name;
  std::string_view text;
  bool cause = false;
  bool retry = false;
};

// An optional reason embedded in other errors' texts; prints nothing when absent.
class ErrorString {
 public:
  ErrorString() = default;
  ErrorString(std::string text) : text_(std::move(text)) {}
  ErrorString(const char* text) : text_(std::string(text)) {}
  ErrorString(std::optional<std::string> text) : text_(std::move(text)) {}

  const std::optional<std::string>& text() const { return text_; }
  std::string to_string() const { return text_.value_or(std::string()); }
  friend bool operator==(const ErrorString&, const ErrorString&) = default;

 private:
  std::optional<std::string> text_;
};

// ---------------------------------------------------------------------------
// Debug rendering of payload values: strings quoted, errors by their debug
// form, the rest as fmt prints them.

std::string debug_quote(std::string_view text);

namespace detail {

template <class T>
concept HasDebugString = requires(const T& v) {
  { v.debug_string() } -> std::convertible_to<std::string>;
};
template <class T>
concept HasToString = requires(const T& v) {
  { v.to_string() } -> std::convertible_to<std::string>;
};
template <class T>
concept Formattable = fmt::is_formattable<T>::value;

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_shared_ptr : std::false_type {};
template <class T>
struct is_shared_ptr<std::shared_ptr<T>> : std::true_type {};

}  // namespace detail

template <class T>
std::string debug_value(const T& value) {
  using V = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<V, ErrorString>) {
    return value.to_string();
  } else if constexpr (std::is_convertible_v<const V&, std::string_view>) {
    return debug_quote(std::string_view(value));
  } else if constexpr (std::is_same_v<V, bool>) {
    return value ? "true" : "false";
  } else if constexpr (std::is_same_v<V, BoxedError>) {
    return unbox(value).debug_string();
  } else if constexpr (detail::is_shared_ptr<V>::value) {
    return value ? debug_value(*value) : std::string("None");
  } else if constexpr (detail::is_optional<V>::value) {
    return value ? "Some(" + debug_value(*value) + ")" : std::string("None");
  } else if constexpr (detail::is_vector<V>::value) {
    std::string out = "[";
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i) out += ", ";
      out += debug_value(value[i]);
    }
    return out + "]";
  } else if constexpr (detail::HasDebugString<V>) {
    return value.debug_string();
  } else if constexpr (std::is_enum_v<V> && !detail::Formattable<V>) {
    return fmt::format("{}", static_cast<std::underlying_type_t<V>>(value));
  } else {
    return fmt::format("{}", value);
  }
}

// Display rendering of payload values: errors and other types with a display
// form print it, the rest as fmt prints them.
template <class T>
std::string display_value(const T& value) {
  using V = std::remove_cvref_t<T>;
  if constexpr (std::is_convertible_v<const V&, std::string_view>) {
    return std::string(std::string_view(value));
  } else if constexpr (std::is_same_v<V, BoxedError>) {
    return unbox(value).to_string();
  } else if constexpr (detail::is_shared_ptr<V>::value) {
    return value ? display_value(*value) : std::string();
  } else if constexpr (detail::HasToString<V>) {
    return value.to_string();
  } else if constexpr (std::is_enum_v<V> && !detail::Formattable<V>) {
    return fmt::format("{}", static_cast<std::underlying_type_t<V>>(value));
  } else {
    return fmt::format("{}", value);
  }
}

// Formats a row's text with the given values rendered by `display_value`.
template <class... Args>
std::string format_error_text(std::string_view text, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return std::string(text);
  } else {
    return fmt::format(fmt::runtime(text), display_value(args)...);
  }
}

// "Name" or "Name(a, b)".
template <class... Args>
std::string format_error_debug(std::string_view name, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return std::string(name);
  } else {
    std::string out(name);
    out += '(';
    bool first = true;
    ((out += (first ? "" : ", "), out += debug_value(args), first = false), ...);
    out += ')';
    return out;
  }
}

// ---------------------------------------------------------------------------

template <class Kind, const auto& kTable>
class TableError : public QuillonInnerError {
 public:
  using KindType = Kind;

  constexpr TableError(Kind kind) : kind_(kind) {}

  constexpr Kind kind() const { return kind_; }
  constexpr const ErrorCase& row() const { return kTable[static_cast<std::size_t>(kind_)]; }
  static constexpr std::size_t case_count() { return std::size(kTable); }

  std::string to_string() const override { return std::string(row().text); }
  std::string debug_string() const override { return std::string(row().name); }
  bool error_cause() const override { return row().cause; }
  bool retryable() const override { return row().retry; }

  friend constexpr bool operator==(const TableError& a, const TableError& b) { return a.kind_ == b.kind_; }
  friend constexpr bool operator==(const TableError& a, Kind b) { return a.kind_ == b; }

 private:
  Kind kind_;
};

namespace detail {

template <class C>
concept HasFields = requires(const C& c) {
  c.fields();
};
template <class C>
concept HasInner = requires(const C& c) {
  { c.inner() } -> std::convertible_to<const QuillonInnerError&>;
};
template <class C>
concept HasCustomText = requires(const C& c) {
  { c.text() } -> std::convertible_to<std::string>;
};
template <class C>
concept HasCustomAnswers = requires(const C& c) {
  { c.cause() } -> std::convertible_to<bool>;
  { c.retry() } -> std::convertible_to<bool>;
};
template <class C>
concept HasSource = requires(const C& c) {
  { c.source() } -> std::convertible_to<const QuillonInnerError*>;
};

template <class C>
std::string case_text(const C& c) {
  if constexpr (HasCustomText<C>) {
    return c.text();
  } else if constexpr (HasInner<C>) {
    return c.inner().to_string();
  } else if constexpr (HasFields<C>) {
    return std::apply([&](const auto&... f) { return format_error_text(C::row.text, f...); }, c.fields());
  } else {
    return std::string(C::row.text);
  }
}

template <class C>
std::string case_debug(const C& c) {
  if constexpr (HasFields<C>) {
    return std::apply([&](const auto&... f) { return format_error_debug(C::row.name, f...); }, c.fields());
  } else if constexpr (HasInner<C>) {
    return format_error_debug(C::row.name, c.inner());
  } else {
    return std::string(C::row.name);
  }
}

template <class C>
bool case_cause(const C& c) {
  if constexpr (HasCustomAnswers<C>)
    return c.cause();
  else if constexpr (HasInner<C>)
    return c.inner().error_cause();
  else
    return C::row.cause;
}

template <class C>
bool case_retry(const C& c) {
  if constexpr (HasCustomAnswers<C>)
    return c.retry();
  else if constexpr (HasInner<C>)
    return c.inner().retryable();
  else
    return C::row.retry;
}

template <class C>
const QuillonInnerError* case_source(const C& c) {
  if constexpr (HasSource<C>)
    return c.source();
  else
    return nullptr;
}

}  // namespace detail

// What an error's compiled bodies do with one of its cases, handed the case
// object's address (`to` of `copy` and `move` holds nothing yet).
struct ErrorCaseOps {
  void (*copy)(void* to, const void* from);
  void (*move)(void* to, void* from) noexcept;
  void (*destroy)(void* value) noexcept;
  std::string_view name;
  std::string (*to_string)(const void* value);
  std::string (*debug_string)(const void* value);
  bool (*error_cause)(const void* value);
  bool (*retryable)(const void* value);
  const QuillonInnerError* (*source)(const void* value);
};

// The bodies of an error type's copy, move, destruction and rendering: one
// row of operations per case. A type with twenty cases turns each operation
// into twenty functions; compiled in every source that handles the error,
// they made up most of the generated code of the library. So only this
// declaration is seen everywhere: the definitions are in
// error/variant_error_bodies.hpp, and each error type is compiled once, by
// the one source that names it in an explicit instantiation:
//
//   template struct quillon::core::ErrorBodies<quillon::wire::ExtendedHeaderError>;
//
// and the error's header declares that instantiation, at its end:
//
//   extern template struct quillon::core::ErrorBodies<quillon::wire::ExtendedHeaderError>;
//
// Without the declaration, every source that sees the definitions (each one
// that compiles some error's bodies) would compile again the bodies of every
// other error it handles; that once cost the heaviest provider sources half
// their compile time. scripts/check-house-rules.sh checks that each
// instantiation has its declaration. An error type without an instantiation
// fails at link time.
template <class Error>
struct ErrorBodies {
  // The operations of case `index` of `Error`.
  static const ErrorCaseOps& ops(std::size_t index) noexcept;
};

namespace detail {

template <class... Cases>
struct VariantCases {};

template <class C, class... Cases>
constexpr std::size_t case_index() {
  std::size_t index = 0;
  bool found = false;
  ((found = found || std::is_same_v<C, Cases>, index += found ? 0 : 1), ...);
  return index;
}

constexpr std::size_t largest_of(std::initializer_list<std::size_t> values) {
  std::size_t largest = 1;
  for (std::size_t v : values) largest = v > largest ? v : largest;
  return largest;
}

template <class F, class C, class... Rest>
decltype(auto) visit_case(std::size_t index, const std::byte* storage, F& f) {
  if constexpr (sizeof...(Rest) == 0) {
    return f(*std::launder(reinterpret_cast<const C*>(storage)));
  } else {
    if (index == 0) return f(*std::launder(reinterpret_cast<const C*>(storage)));
    return visit_case<F, Rest...>(index - 1, storage, f);
  }
}

}  // namespace detail

template <class Derived, class... Cases>
class VariantError : public QuillonInnerError {
  static_assert(sizeof...(Cases) > 0 && sizeof...(Cases) <= 255);

 public:
  using CaseTypes = detail::VariantCases<Cases...>;

  // Room for the largest case. The error holds its case in raw bytes, with
  // the case's index beside them, rather than in a std::variant: the
  // variant's machinery, instantiated for every error in every source that
  // copied, moved or visited one, was a tenth of the generated code.
  static constexpr std::size_t kStorageAlign = detail::largest_of({alignof(Cases)...});
  static constexpr std::size_t kStorageSize =
      (detail::largest_of({sizeof(Cases)...}) + kStorageAlign - 1) / kStorageAlign * kStorageAlign;

  template <class C>
  requires(std::is_same_v<std::remove_cvref_t<C>, Cases> || ...) VariantError(C&& c)
      : index_(static_cast<std::uint8_t>(detail::case_index<std::remove_cvref_t<C>, Cases...>())) {
    if constexpr (std::is_const_v<std::remove_reference_t<C>> || std::is_lvalue_reference_v<C>)
      ops().copy(storage_, std::addressof(c));
    else
      ops().move(storage_, std::addressof(c));
  }

  VariantError(const VariantError& other) : QuillonInnerError(other), index_(other.index_) {
    ops().copy(storage_, other.storage_);
  }
  // Every case moves without throwing (the bodies check it), so an error is
  // never left without a case.
  VariantError(VariantError&& other) noexcept : QuillonInnerError(other), index_(other.index_) {
    ops().move(storage_, other.storage_);
  }
  VariantError& operator=(const VariantError& other) {
    if (this != &other) *this = VariantError(other);
    return *this;
  }
  VariantError& operator=(VariantError&& other) noexcept {
    if (this != &other) {
      ops().destroy(storage_);
      index_ = other.index_;
      ops().move(storage_, other.storage_);
    }
    return *this;
  }
  ~VariantError() override { ops().destroy(storage_); }

  std::size_t index() const noexcept { return index_; }

  template <class C>
  bool is() const noexcept {
    static_assert((std::is_same_v<C, Cases> || ...), "not a case of this error");
    return index_ == detail::case_index<C, Cases...>();
  }
  template <class C>
  const C* get_if() const noexcept {
    return is<C>() ? std::launder(reinterpret_cast<const C*>(storage_)) : nullptr;
  }

  // Calls `f` with the case the error holds; `f` returns one type for all.
  template <class F>
  decltype(auto) visit(F&& f) const {
    return detail::visit_case<F, Cases...>(index_, storage_, f);
  }

  // The same case with an equal value; needs `==` on every case.
  bool same_value(const VariantError& other) const {
    return index_ == other.index_ &&
           visit([&](const auto& c) { return c == *other.template get_if<std::remove_cvref_t<decltype(c)>>(); });
  }

  std::string_view case_name() const { return ops().name; }
  std::string to_string() const override { return ops().to_string(storage_); }
  std::string debug_string() const override { return ops().debug_string(storage_); }
  bool error_cause() const override { return ops().error_cause(storage_); }
  bool retryable() const override { return ops().retryable(storage_); }
  const QuillonInnerError* source() const override { return ops().source(storage_); }

 private:
  const ErrorCaseOps& ops() const noexcept { return ErrorBodies<Derived>::ops(index_); }

  alignas(kStorageAlign) std::byte storage_[kStorageSize];
  std::uint8_t index_;
};

}  // namespace quillon::core

template <class E>
requires std::derived_from<E, quillon::core::QuillonInnerError>
struct fmt::formatter<E> : fmt::formatter<std::string_view> {
  auto format(const E& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.to_string(), ctx);
  }
};
