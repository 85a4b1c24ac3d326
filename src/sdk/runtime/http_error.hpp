#pragma once
// The error of the client's HTTP message model: invalid header names and
// values, header bytes that are not text, bad status codes, URIs and
// extension maps that cannot cross between the two library generations.

#include "sdk/types/error.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

namespace quillon::sdk::http {

// A header value (and, when known, its name) that is not UTF-8.
struct NonUtf8Header {
  std::size_t valid_up_to = 0;  // index of the first invalid byte
  std::string value;
  std::optional<std::string> name;

  void debug(Formatter& f) const;
};

class HttpError final : public Error {
 public:
  enum class Kind {
    InvalidExtensions,
    InvalidHeaderName,
    InvalidHeaderValue,
    InvalidStatusCode,
    InvalidUri,
    InvalidUriParts,
    MissingAuthority,
    MissingScheme,
    NonUtf8Header,
  };

  explicit HttpError(Kind kind, BoxError source = nullptr) : kind_(kind), source_(std::move(source)) {}
  static HttpError non_utf8(NonUtf8Header header) {
    HttpError e(Kind::NonUtf8Header);
    e.non_utf8_ = std::move(header);
    return e;
  }
  static HttpError invalid_header_name(BoxError source) {
    return HttpError(Kind::InvalidHeaderName, std::move(source));
  }

  Kind kind() const noexcept { return kind_; }
  const std::optional<NonUtf8Header>& non_utf8_header() const noexcept { return non_utf8_; }

  void display(Formatter& f) const override;
  void debug(Formatter& f) const override;
  const Error* source() const override { return source_.get(); }

 private:
  Kind kind_;
  BoxError source_;
  std::optional<NonUtf8Header> non_utf8_;
};

// The library's own parse errors, the sources of the kinds that carry one.
class LibraryError final : public Error {
 public:
  explicit LibraryError(std::string what) : what_(std::move(what)) {}
  void display(Formatter& f) const override { f.write(what_); }
  void debug(Formatter& f) const override { f.debug_tuple("LibraryError").field(what_).finish(); }

 private:
  std::string what_;
};

}  // namespace quillon::sdk::http
