#pragma once
// The error interface of the web-service client: every error value has a
// display text (a fixed text per case that does not repeat its source's
// text), a debug form, and optionally a source error. Errors are immutable
// values, safe to share between threads; an error of a type the holder does
// not name travels as `BoxError`.

#include "sdk/types/cow_str.hpp"
#include "sdk/types/debug.hpp"

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace quillon::sdk {

class Error {
 public:
  virtual ~Error() = default;
  virtual void display(Formatter& f) const = 0;
  virtual void debug(Formatter& f) const = 0;
  virtual const Error* source() const { return nullptr; }

 protected:
  Error() = default;
  Error(const Error&) = default;
  Error& operator=(const Error&) = default;
};

using BoxError = std::shared_ptr<const Error>;

template <class E>
requires std::is_base_of_v<Error, std::remove_cvref_t<E>> BoxError box_error(E&& error) {
  return std::make_shared<const std::remove_cvref_t<E>>(std::forward<E>(error));
}

// An error that is only a text: its display text is the text, its debug
// form the quoted text.
class TextError final : public Error {
 public:
  explicit TextError(CowStr text) : text_(std::move(text)) {}
  std::string_view text() const noexcept { return text_.view(); }
  void display(Formatter& f) const override { f.write(text_.view()); }
  void debug(Formatter& f) const override { write_quoted(f, text_.view()); }

 private:
  CowStr text_;
};

// A boxed error renders as the error it holds.
inline void debug_fmt(Formatter& f, const BoxError& error) {
  error->debug(f);
}

// The display text of an error (its own text only, no sources).
std::string display_string(const Error& error);

// Writes the error's display text, then ": " and the display text of each
// source down the chain.
void write_err(Formatter& f, const Error& error);

// The first error of type T on the chain that starts at `error` (the error
// itself included), or null when there is none.
template <class T>
requires std::is_base_of_v<Error, T>
const T* find_in_chain(const Error* error) {
  for (; error != nullptr; error = error->source()) {
    if (const auto* hit = dynamic_cast<const T*>(error)) return hit;
  }
  return nullptr;
}

// Display wrapper for logs: the chain as `write_err` writes it, then " (",
// the debug form of the outer error, and ")".
class DisplayErrorContext {
 public:
  explicit DisplayErrorContext(const Error& error) : error_(error) {}
  void display(Formatter& f) const;
  std::string to_string() const;

 private:
  const Error& error_;
};

}  // namespace quillon::sdk
