#pragma once
// The header map of the client's requests and responses. Every stored name
// is a valid lowercase header name and every stored value a valid header
// value that is also UTF-8 text, so readers take values as text without a
// failure path. A value marked sensitive (credentials, tokens) keeps its
// mark through every append and conversion and is shown as "Sensitive" in
// every debug form, so no log line carries it.

#include "sdk/http/header_map.hpp"
#include "sdk/runtime/http_error.hpp"
#include "sdk/types/cow_str.hpp"

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillon::sdk::http {

// A header value as a library generation holds it: bytes and a sensitive
// mark.
template <Generation G>
struct LibHeaderValue {
  std::string bytes;
  bool sensitive = false;

  // Bytes must be valid header-value bytes (tab, 32-126, 128-255).
  static std::expected<LibHeaderValue, HttpError> from_bytes(std::string bytes);
  friend bool operator==(const LibHeaderValue&, const LibHeaderValue&) = default;
};

// A header map as a library generation holds it: (name, value) pairs, names
// in order of first appearance and each name's values in order.
template <Generation G>
struct LibHeaderMap {
  std::vector<std::pair<std::string, LibHeaderValue<G>>> fields;
  void reserve(std::size_t n) { fields.reserve(n); }
};

class HeaderValue {
 public:
  // A sensitive value's text is wiped when the value goes (or is replaced).
  HeaderValue(const HeaderValue&) = default;
  HeaderValue(HeaderValue&& other) noexcept = default;
  HeaderValue& operator=(const HeaderValue& other);
  HeaderValue& operator=(HeaderValue&& other) noexcept;
  ~HeaderValue();
  static std::expected<HeaderValue, HttpError> from_h0(LibHeaderValue<Generation::Legacy> value);
  static std::expected<HeaderValue, HttpError> from_h1(LibHeaderValue<Generation::Current> value);
  // Marks the value as a secret: it stays marked and is never shown.
  HeaderValue sensitive() && {
    sensitive_ = true;
    return std::move(*this);
  }

  LibHeaderValue<Generation::Legacy> into_h0() &&;
  LibHeaderValue<Generation::Current> into_h1() &&;

  std::string_view as_str() const noexcept { return text_; }
  std::string into_string() && { return std::move(text_); }
  bool is_sensitive() const noexcept { return sensitive_; }
  Generation generation() const noexcept { return generation_; }

  friend bool operator==(const HeaderValue& a, const HeaderValue& b) noexcept {
    return a.text_ == b.text_ && a.sensitive_ == b.sensitive_;
  }
  void debug(Formatter& f) const;

 private:
  HeaderValue(std::string text, bool sensitive, Generation g)
      : text_(std::move(text)), sensitive_(sensitive), generation_(g) {}
  std::string text_;
  bool sensitive_ = false;
  Generation generation_ = Generation::Legacy;
};

// Makes a value from owned text: `InvalidHeaderValue` for control bytes.
std::expected<HeaderValue, HttpError> header_value(std::string text);
// A lowercase valid header name, or `InvalidHeaderName`.
std::expected<std::string, HttpError> to_header_name(std::string_view text);

class Headers {
 public:
  static constexpr std::size_t kMaxNames = 1 << 15;

  Headers() = default;
  static std::expected<Headers, HttpError> try_from(LibHeaderMap<Generation::Legacy> map);
  static std::expected<Headers, HttpError> try_from(LibHeaderMap<Generation::Current> map);

  LibHeaderMap<Generation::Legacy> h0_headermap() &&;
  LibHeaderMap<Generation::Current> h1_headermap() &&;

  // The first value under the name (any letter case), as text.
  std::optional<std::string_view> get(std::string_view name) const;
  std::vector<std::string_view> get_all(std::string_view name) const;
  bool contains(std::string_view name) const { return get(name).has_value(); }
  const HeaderValue* get_value(std::string_view name) const;
  std::size_t len() const noexcept;
  bool empty() const noexcept { return names_.empty(); }

  // Adds the value after the name's earlier values; true when the name was
  // present before. A name or value the map cannot hold is refused with the
  // error and nothing changes.
  std::expected<bool, HttpError> try_append(std::string_view name, std::string_view value);
  // The same with a ready value, whose sensitive mark is kept.
  std::expected<bool, HttpError> try_append(std::string_view name, HeaderValue value);
  // Replaces every value under the name; the first replaced value's text.
  std::expected<std::optional<std::string>, HttpError> try_insert(std::string_view name, std::string_view value);
  std::expected<std::optional<std::string>, HttpError> try_insert(std::string_view name, HeaderValue value);

  // The callers' constant names and values are valid; a refusal is a
  // programming error and stops the program.
  bool append(std::string_view name, std::string_view value);
  bool append(std::string_view name, HeaderValue value);
  std::optional<std::string> insert(std::string_view name, std::string_view value);
  std::optional<std::string> insert(std::string_view name, HeaderValue value);

  // Removes the name and its values; the first value's text.
  std::optional<std::string> remove(std::string_view name);

  // "x-oxqn-requestid", else "x-oxq-request-id".
  std::optional<std::string_view> request_id() const;

  // (name, value text) for every value.
  template <class F>
  void for_each(F&& f) const {
    for (const auto& [name, values] : names_) {
      for (const auto& v : values) f(std::string_view(name), v);
    }
  }

  friend bool operator==(const Headers&, const Headers&) = default;
  void debug(Formatter& f) const;

 private:
  template <Generation G>
  static std::expected<Headers, HttpError> from_map(LibHeaderMap<G> map);
  std::vector<std::pair<std::string, std::vector<HeaderValue>>> names_;
};

}  // namespace quillon::sdk::http
