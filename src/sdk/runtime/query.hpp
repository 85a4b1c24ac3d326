#pragma once
// Query strings of request URIs: a writer that appends already encoded
// pairs, a rewriter of an existing URI's query that encodes what it
// inserts, and a header step for request builders.

#include "sdk/runtime/message.hpp"
#include "sdk/runtime/uri.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quillon::sdk::http {

// Every byte but A-Z a-z 0-9 - . _ ~ as "%XX".
std::string percent_encode_query(std::string_view text);

namespace query {

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}
  // Key and value are written as given (the caller encoded them).
  void push_kv(std::string_view key, std::string_view value);

 private:
  std::string& out_;
  char separator_ = '?';
};

}  // namespace query

class QueryWriter {
 public:
  static std::expected<QueryWriter, LibraryError> new_from_string(std::string_view uri);
  explicit QueryWriter(const ParsedUri& uri);

  void clear_params();
  // Encodes both and appends them as one pair.
  void insert(std::string_view key, std::string_view value);
  ParsedUri build_uri() &&;
  // The query without "?", empty when there is none.
  std::string build_query() &&;

  const std::string& rewritten() const noexcept { return rewritten_; }
  std::optional<char> separator() const noexcept { return separator_; }

 private:
  ParsedUri base_;
  std::string rewritten_;
  std::optional<char> separator_;
};

// A request under construction: its headers, or the error that spoiled it.
class RequestBuilder {
 public:
  explicit RequestBuilder(Request request) : request_(std::move(request)) {}
  // Appends; an invalid name or value puts the builder into its error
  // state, and a builder in that state stays there.
  RequestBuilder header(std::string_view name, std::string_view value) &&;
  bool has_error() const noexcept { return !request_.has_value(); }
  std::expected<Request, HttpError> build() && { return std::move(request_); }
  const Request* request() const noexcept { return request_ ? &*request_ : nullptr; }

 private:
  std::expected<Request, HttpError> request_;
};

// Adds the header unless the request already has one of that name.
RequestBuilder set_request_header_if_absent(RequestBuilder builder, std::string_view name, std::string_view value);

}  // namespace quillon::sdk::http
