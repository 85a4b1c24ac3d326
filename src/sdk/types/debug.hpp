#pragma once
// The one text writer behind every debug form and display text of the
// web-service client. Debug forms follow one convention:
//
//   record       Name { a: 1, b: "x" }      (no fields: Name)
//   tuple case   Set(1)                     (no data: the bare name)
//   list         [1, 2]
//   map          {"k": 1}
//   optional     None / Some(1)
//   text         "quoted, with \"escapes\""
//
// The alternate (pretty) form puts each field or element on its own line,
// indented by four spaces and followed by a comma. Values take part by
// declaring a member `void debug(Formatter&) const` or an ADL-found
// `debug_fmt(Formatter&, const T&)`; numbers, texts, optionals and vectors
// are known here.

#include <fmt/format.h>

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace quillon::sdk {

class Formatter;

namespace detail {
template <class T>
concept HasDebugMember = requires(const T& v, Formatter& f) {
  v.debug(f);
};
template <class T>
concept HasDebugFree = requires(const T& v, Formatter& f) {
  debug_fmt(f, v);
};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
}  // namespace detail

template <class T>
void write_debug(Formatter& f, const T& value);

class DebugStruct;
class DebugTuple;
class DebugList;
class DebugMap;

class Formatter {
 public:
  explicit Formatter(std::string& out, bool alternate = false) : out_(&out), alternate_(alternate) {}

  bool alternate() const noexcept { return alternate_; }

  // Appends text; inside a pretty block every new line is indented.
  void write(std::string_view text);
  template <class... Args>
  void write_fmt(fmt::format_string<Args...> format, Args&&... args) {
    write(fmt::format(format, std::forward<Args>(args)...));
  }

  DebugStruct debug_struct(std::string_view name);
  DebugTuple debug_tuple(std::string_view name);
  DebugList debug_list();
  DebugMap debug_map();

  // Pretty blocks: content written between `indent` and `dedent` starts each
  // line four spaces further in.
  void indent() noexcept { ++depth_; }
  void dedent() noexcept { --depth_; }

 private:
  std::string* out_;
  bool alternate_;
  int depth_ = 0;
  bool on_newline_ = false;
};

class DebugStruct {
 public:
  DebugStruct(Formatter& f, std::string_view name) : f_(f) { f_.write(name); }
  template <class T>
  DebugStruct& field(std::string_view name, const T& value) {
    begin(name);
    write_debug(f_, value);
    end();
    return *this;
  }
  void finish();

 private:
  void begin(std::string_view name);
  void end();
  Formatter& f_;
  bool has_fields_ = false;
};

class DebugTuple {
 public:
  DebugTuple(Formatter& f, std::string_view name) : f_(f) { f_.write(name); }
  template <class T>
  DebugTuple& field(const T& value) {
    begin();
    write_debug(f_, value);
    end();
    return *this;
  }
  void finish();

 private:
  void begin();
  void end();
  Formatter& f_;
  bool has_fields_ = false;
};

// Shared by lists and maps: the entries between two brackets.
class DebugInner {
 public:
  DebugInner(Formatter& f, char open) : f_(f) { f_.write(std::string_view(&open, 1)); }
  void begin_entry();
  void end_entry();
  void finish(char close);
  Formatter& formatter() { return f_; }

 private:
  Formatter& f_;
  bool has_entries_ = false;
};

class DebugList {
 public:
  explicit DebugList(Formatter& f) : inner_(f, '[') {}
  template <class T>
  DebugList& entry(const T& value) {
    inner_.begin_entry();
    write_debug(inner_.formatter(), value);
    inner_.end_entry();
    return *this;
  }
  template <class Range>
  DebugList& entries(const Range& range) {
    for (const auto& v : range) entry(v);
    return *this;
  }
  void finish() { inner_.finish(']'); }

 private:
  DebugInner inner_;
};

class DebugMap {
 public:
  explicit DebugMap(Formatter& f) : inner_(f, '{') {}
  template <class K, class V>
  DebugMap& entry(const K& key, const V& value) {
    inner_.begin_entry();
    write_debug(inner_.formatter(), key);
    inner_.formatter().write(": ");
    write_debug(inner_.formatter(), value);
    inner_.end_entry();
    return *this;
  }
  void finish() { inner_.finish('}'); }

 private:
  DebugInner inner_;
};

// Quoted text with the debug escapes: \" \\ \n \r \t \0, other control
// characters as \u{hex}; everything else (UTF-8 included) unchanged.
void write_quoted(Formatter& f, std::string_view text);
// A single character in single quotes, with the same escapes plus \'.
void write_quoted_char(Formatter& f, char32_t c);
// Appends the UTF-8 encoding of a code point (U+FFFD for an invalid one).
void append_utf8(std::string& out, char32_t c);
void write_float_debug(Formatter& f, double value);

template <class T>
void write_debug(Formatter& f, const T& value) {
  if constexpr (detail::HasDebugMember<T>) {
    value.debug(f);
  } else if constexpr (detail::HasDebugFree<T>) {
    debug_fmt(f, value);
  } else if constexpr (std::same_as<T, bool>) {
    f.write(value ? "true" : "false");
  } else if constexpr (std::same_as<T, char32_t>) {
    write_quoted_char(f, value);
  } else if constexpr (std::integral<T>) {
    f.write_fmt("{}", value);
  } else if constexpr (std::floating_point<T>) {
    write_float_debug(f, static_cast<double>(value));
  } else if constexpr (std::convertible_to<const T&, std::string_view>) {
    write_quoted(f, std::string_view(value));
  } else if constexpr (detail::IsOptional<T>::value) {
    if (value) {
      f.debug_tuple("Some").field(*value).finish();
    } else {
      f.write("None");
    }
  } else if constexpr (detail::IsVector<T>::value) {
    f.debug_list().entries(value).finish();
  } else {
    static_assert(sizeof(T) == 0, "no debug form for this type");
  }
}

// The debug form of a value as text; `pretty` selects the alternate form.
template <class T>
std::string debug_string(const T& value, bool pretty = false) {
  std::string out;
  Formatter f(out, pretty);
  write_debug(f, value);
  return out;
}

}  // namespace quillon::sdk
