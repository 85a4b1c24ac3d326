/*
 * Turns HTTP model errors into text: display gives the message for people and debug the structured
 * form. Both take the kind's fixed text or name from a switch, except for a non-UTF-8 header that
 * has its record attached, where the record's name, value and index are written instead. Display
 * leaves the source out, so a caller that wants the cause follows source().
 */
#include "sdk/runtime/http_error.hpp"

#include "sdk/types/utf8.hpp"

#include <string_view>

namespace quillon::sdk::http {

namespace {

// The switch has no default, so a compiler can warn when a new kind lacks a case; the "?" is left
// for a value outside the enumeration.
std::string_view kind_name(HttpError::Kind kind) {
  switch (kind) {
    case HttpError::Kind::InvalidExtensions: return "InvalidExtensions";
    case HttpError::Kind::InvalidHeaderName: return "InvalidHeaderName";
    case HttpError::Kind::InvalidHeaderValue: return "InvalidHeaderValue";
    case HttpError::Kind::InvalidStatusCode: return "InvalidStatusCode";
    case HttpError::Kind::InvalidUri: return "InvalidUri";
    case HttpError::Kind::InvalidUriParts: return "InvalidUriParts";
    case HttpError::Kind::MissingAuthority: return "MissingAuthority";
    case HttpError::Kind::MissingScheme: return "MissingScheme";
    case HttpError::Kind::NonUtf8Header: return "NonUtf8Header";
  }
  return "?";
}

std::string_view kind_text(HttpError::Kind kind) {
  switch (kind) {
    case HttpError::Kind::InvalidExtensions:
      return "Extensions were provided during initialization. This prevents the request format from being converted.";
    case HttpError::Kind::InvalidHeaderName: return "invalid header name";
    case HttpError::Kind::InvalidHeaderValue: return "invalid header value";
    case HttpError::Kind::InvalidStatusCode: return "invalid HTTP status code";
    case HttpError::Kind::InvalidUri: return "endpoint is not a valid URI";
    case HttpError::Kind::InvalidUriParts: return "endpoint parts are not valid";
    case HttpError::Kind::MissingAuthority: return "endpoint must contain authority";
    case HttpError::Kind::MissingScheme: return "endpoint must contain scheme";
    // Display builds this kind's message from the record and gets here only when none is attached.
    case HttpError::Kind::NonUtf8Header: return "";
  }
  return "";
}

}  // namespace

void NonUtf8Header::debug(Formatter& f) const {
  f.debug_struct("NonUtf8Header")
      .field("error", Utf8Error(valid_up_to))
      .field("value", value)
      .field("name", name)
      .finish();
}

void HttpError::display(Formatter& f) const {
  if (kind_ != Kind::NonUtf8Header || !non_utf8_) {
    f.write(kind_text(kind_));
    return;
  }
  f.write("header `");
  f.write(non_utf8_->name ? std::string_view(*non_utf8_->name) : std::string_view("<unknown>"));
  f.write("=");
  f.write(utf8_lossy(non_utf8_->value));
  // The index counts raw bytes of the value, not characters of the lossy text before it: for the
  // bytes a, b, 0xFF it is 2.
  f.write_fmt("` contains non-UTF8 octet at index {}", non_utf8_->valid_up_to);
}

void HttpError::debug(Formatter& f) const {
  auto s = f.debug_struct("HttpError");
  if (kind_ == Kind::NonUtf8Header && non_utf8_) {
    struct KindForm {
      const NonUtf8Header& h;
      void debug(Formatter& g) const { g.debug_tuple("NonUtf8Header").field(h).finish(); }
    };
    s.field("kind", KindForm{*non_utf8_});
  } else {
    struct KindForm {
      std::string_view name;
      void debug(Formatter& g) const { g.write(name); }
    };
    s.field("kind", KindForm{kind_name(kind_)});
  }
  if (source_) {
    s.field("source", std::optional<BoxError>(source_));
  } else {
    // A null source is passed as an empty optional; int only gives the optional a type.
    s.field("source", std::optional<int>());
  }
  s.finish();
}

}  // namespace quillon::sdk::http
