/*
 * Builds query strings for request URIs and adds headers to requests under construction.
 * QueryWriter copies a parsed URI, edits its path and query as plain text, and turns that text
 * back into a URI at the end. An optional separator records what must precede the next pair, so
 * insert need not look at the text again. Both build methods consume the writer.
 */
#include "sdk/runtime/query.hpp"

#include "sdk/types/fault.hpp"

namespace quillon::sdk::http {

std::string percent_encode_query(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // A char may be signed; without the cast byte 0xC3 could be negative and the shift would index
    // outside kHex. As unsigned it gives 12 and 3, so the output is "%C3".
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

void query::Writer::push_kv(std::string_view key, std::string_view value) {
  out_.push_back(separator_);
  out_ += key;
  out_.push_back('=');
  out_ += value;
  separator_ = '&';
}

std::expected<QueryWriter, LibraryError> QueryWriter::new_from_string(std::string_view uri) {
  auto parsed = ParsedUri::parse(uri);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return QueryWriter(*parsed);
}

QueryWriter::QueryWriter(const ParsedUri& uri) : base_(uri) {
  if (uri.authority_only()) {
    rewritten_ = "";
  } else {
    rewritten_ = uri.path_and_query.empty() ? "/" : uri.path_and_query;
  }
  // Three cases: "/p" has no query and needs '?', "/p?a=1" needs '&', and "/p?" leaves the
  // separator unset because its '?' is already in the text.
  auto q = uri.query();
  if (!q) {
    separator_ = '?';
  } else if (!q->empty()) {
    separator_ = '&';
  }
}

void QueryWriter::clear_params() {
  const auto at = rewritten_.find('?');
  if (at == std::string::npos) return;
  // Cuts the '?' too, so the next pair has to bring its own.
  rewritten_.resize(at);
  separator_ = '?';
}

void QueryWriter::insert(std::string_view key, std::string_view value) {
  if (separator_) rewritten_.push_back(*separator_);
  separator_ = '&';
  rewritten_ += percent_encode_query(key);
  rewritten_.push_back('=');
  rewritten_ += percent_encode_query(value);
}

ParsedUri QueryWriter::build_uri() && {
  // from_parts refuses an empty authority, so a URI of path and query alone is parsed from its
  // text instead.
  if (base_.authority.empty()) {
    auto pq = ParsedUri::parse(rewritten_);
    if (!pq) internal_fault("adding query should not invalidate URI");
    return std::move(*pq);
  }
  auto uri = ParsedUri::from_parts(base_.scheme, base_.authority, std::move(rewritten_));
  if (!uri) internal_fault("a valid URL in should always produce a valid URL out");
  return std::move(*uri);
}

std::string QueryWriter::build_query() && {
  ParsedUri uri = std::move(*this).build_uri();
  auto q = uri.query();
  return q ? std::string(*q) : std::string();
}

RequestBuilder RequestBuilder::header(std::string_view name, std::string_view value) && {
  if (request_) {
    if (auto ok = request_->headers_mut().try_append(name, value); !ok)
      request_ = std::unexpected(std::move(ok.error()));
  }
  return std::move(*this);
}

RequestBuilder set_request_header_if_absent(RequestBuilder builder, std::string_view name, std::string_view value) {
  // A builder in its error state has no request; it falls through to header, which leaves it as it
  // is.
  if (const Request* r = builder.request(); r != nullptr && r->headers().contains(name)) return builder;
  return std::move(builder).header(name, value);
}

}  // namespace quillon::sdk::http
