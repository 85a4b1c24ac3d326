/*
 * Builds the exact text over which a request's signature is computed, together with the values
 * that accompany the signature. CanonicalRequest::from works in a fixed order: path, payload hash,
 * headers, signed header list, then query, because the presigned query contains the header list
 * and the credential scope. The headers gathered on the way decide the signed list, and to_string
 * later prints only the headers on that list. Bad input from the request comes back as an error,
 * while a broken precondition, such as a missing authority, ends in internal_fault. Copies of the
 * session token are kept in storage that is wiped on release.
 */
#include "sdk/signing/canonical_request.hpp"

#include "crypto/api/wipe.hpp"
#include "sdk/signing/core.hpp"
#include "sdk/types/fault.hpp"
#include "sdk/types/utf8.hpp"

#include <algorithm>

namespace quillon::sdk::signing {

// Splits at "/" and keeps a stack of segments, which ".." pops. "/a/./b/../c/" keeps a, then b,
// drops b, keeps c, and is rejoined as "/a/c/". An empty path gives "/".
CowStr normalize_uri_path(std::string_view path) {
  if (path.empty()) return CowStr("/");
  std::string prefixed;
  std::string_view p = path;
  if (p.front() != '/') {
    // The view p points into this string from here on, so it must stay unchanged until p is no
    // longer used.
    prefixed = "/" + std::string(path);
    p = prefixed;
  }
  // A shortcut for paths that cannot change. A dot inside a name, as in "/a.txt", only costs the
  // longer route, which gives the same text.
  if (p.find('.') == std::string_view::npos && p.find("//") == std::string_view::npos) {
    if (prefixed.empty()) return CowStr(path);
    return CowStr(std::move(prefixed));
  }
  std::vector<std::string_view> kept;
  kept.reserve(static_cast<std::size_t>(std::count(p.begin(), p.end(), '/')) + 1);
  std::size_t start = 0;
  // The bound includes p.size() so that the empty piece after a final slash is also visited; the
  // loop ends at the break once no slash is left.
  while (start <= p.size()) {
    const auto slash = p.find('/', start);
    const std::string_view seg =
        p.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (seg.empty() || seg == ".") {
      // dropped
    } else if (seg == "..") {
      // With nothing left to pop, ".." is ignored, so "/../a" becomes "/a" and cannot climb above
      // the root.
      if (!kept.empty()) kept.pop_back();
    } else {
      kept.push_back(seg);
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  std::string out;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out.push_back('/');
    out.append(kept[i]);
  }
  if (out.empty() || out.front() != '/') out.insert(out.begin(), '/');
  // Judged on the input, since the dropped segments no longer show in the output: "/a/b/.." names
  // a directory and becomes "/a/". The check on the last character below keeps a bare "/" from
  // being doubled.
  const bool trailing =
      p.ends_with("/") || p.ends_with("/.") || p.ends_with("/./") || p.ends_with("/..") || p.ends_with("/../");
  if (trailing && out.back() != '/') out.push_back('/');
  return CowStr(std::move(out));
}

CanonicalHeaderValue::~CanonicalHeaderValue() {
  // The whole capacity is wiped, not just the current length, as older bytes may lie past the end.
  // A move leaves the flag set in the source, so a short string's inline bytes are wiped there
  // too.
  if (sensitive) crypto::wipe(text.data(), text.capacity());
}

// Names are compared byte for byte, so callers must use one spelling for each header. A repeated
// name gains a further value in its existing entry.
void CanonicalHeaders::append(std::string name, CanonicalHeaderValue value) {
  for (auto& [n, values] : entries_) {
    if (n == name) {
      values.push_back(std::move(value));
      return;
    }
  }
  entries_.emplace_back(std::move(name), std::vector<CanonicalHeaderValue>{std::move(value)});
}

// Replaces all the values of a name but keeps its position. The signer's own headers go in this
// way, so a date header already on the request is overwritten and not joined to the new one.
void CanonicalHeaders::insert(std::string name, CanonicalHeaderValue value) {
  for (auto& [n, values] : entries_) {
    if (n == name) {
      values.clear();
      values.push_back(std::move(value));
      return;
    }
  }
  entries_.emplace_back(std::move(name), std::vector<CanonicalHeaderValue>{std::move(value)});
}

// The pointer refers into the entry list, and a later append or insert can invalidate it. It is
// null when the name is absent.
const std::vector<CanonicalHeaderValue>* CanonicalHeaders::get(std::string_view name) const {
  for (const auto& [n, values] : entries_) {
    if (n == name) return &values;
  }
  return nullptr;
}

bool is_valid_header_value(std::string_view value) noexcept {
  for (char ch : value) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
    // refused as control characters.
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

namespace {

// Keeps a view, not a copy, so the text must outlive the error. The one use here passes a string
// literal.
class TextCause final : public Error {
 public:
  explicit TextCause(std::string_view text) : text_(text) {}
  void display(Formatter& f) const override { f.write(text_); }
  void debug(Formatter& f) const override { write_quoted(f, text_); }

 private:
  std::string_view text_;
};

CanonicalRequestError header_value_error() {
  return CanonicalRequestError(CanonicalRequestError::Kind::InvalidHeaderValue,
                               box_error(TextCause("failed to parse header value")));
}

// Trims spaces at both ends and shrinks inner runs to one, so "  a   b " becomes "a b". Tabs are
// left as they are.
std::string normalize_header_value(std::string_view v) {
  while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
  while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
  std::string out;
  out.reserve(v.size());
  for (char c : v) {
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out.push_back(c);
  }
  return out;
}

// Every byte but the unreserved ones (and "/" when asked) as "%XX",
// straight into the output: for the query that is the wiped text, so no
// plain temporary holds the token.
template <class Out>
void append_encoded(Out& out, std::string_view text, bool keep_slash) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // "%" is not in the kept set, so text that is already encoded gets encoded again: "%20" turns
    // into "%2520". The double encoding mode of the path relies on this.
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~' || (keep_slash && c == '/');
    if (keep) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// application/x-www-form-urlencoded decoding of one name or value.
std::string form_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // A malformed escape is not an error: in "%G1", or in "%4" at the end of the text, the percent
  // sign is copied as it stands. The bounds test comes before the two digits are read.
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      // For "%2F" this is 2 * 16 + 15 = 47, the slash. The loop's own step then passes the percent
      // sign, and the line below passes the two digits.
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return utf8_lossy(out);
}

// Cuts at "&" and then at the first "=" only: "a=b=c" gives a with "b=c", and "a=1&&b" gives a
// with "1" and b with an empty value. Since the result is encoded afresh later, "+" and "%20" end
// up in the same form.
std::vector<std::pair<std::string, std::string>> parse_form(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t start = 0;
  while (start <= query.size()) {
    const auto amp = query.find('&', start);
    const std::string_view pair =
        query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    if (!pair.empty()) {
      const auto eq = pair.find('=');
      if (eq == std::string_view::npos) {
        out.emplace_back(form_decode(pair), std::string());
      } else {
        out.emplace_back(form_decode(pair.substr(0, eq)), form_decode(pair.substr(eq + 1)));
      }
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return out;
}

// The authority's port text, if any (an IPv6 literal's colons do not count).
std::optional<std::string_view> port_text(std::string_view authority) {
  // In "[::1]:443" the last colon follows the bracket, so the port is "443". In "[::1]" the last
  // colon lies inside the brackets and there is no port.
  const auto bracket = authority.rfind(']');
  const auto colon = authority.rfind(':');
  if (colon == std::string_view::npos || (bracket != std::string_view::npos && colon < bracket)) return std::nullopt;
  return authority.substr(colon + 1);
}

std::string_view host_part(std::string_view authority) {
  if (auto port = port_text(authority)) return authority.substr(0, authority.size() - port->size() - 1);
  return authority;
}

}  // namespace

const std::string& CanonicalRequest::payload_hash() const {
  // These accessors need the same member names in both alternatives of the variant, so a new
  // alternative must have them as well.
  return std::visit([](const auto& v) -> const std::string& { return v.content_sha256; }, values_);
}
const std::string& CanonicalRequest::date_time() const {
  return std::visit([](const auto& v) -> const std::string& { return v.date_time; }, values_);
}
const SignedHeaders& CanonicalRequest::signed_headers() const {
  return std::visit([](const auto& v) -> const SignedHeaders& { return v.signed_headers; }, values_);
}

// The method and the security token are stored as views, so the result must not outlive the
// request and the credentials it was built from.
std::expected<CanonicalRequest, CanonicalRequestError> CanonicalRequest::from(const SignableRequest& request,
                                                                              const SigningParams& params) {
  const config::Credentials* creds = params.credentials();
  if (creds == nullptr) return std::unexpected(CanonicalRequestError::unsupported_identity_type());
  const SigningSettings settings = params.settings ? *params.settings : SigningSettings::defaults();

  CanonicalRequest out;
  out.method_ = request.method();

  // Path.
  // The URI is absolute: one with only a query after its authority has the
  // path "/", with or without normalisation.
  const std::string_view raw_path = request.uri().path().empty() ? std::string_view("/") : request.uri().path();
  CowStr normalized = settings.uri_path_normalization_mode == UriPathNormalizationMode::Enabled
                          ? normalize_uri_path(raw_path)
                          : CowStr(raw_path);
  // The normalised path is encoded once more with its slashes kept; in the other mode it is copied
  // unchanged.
  if (settings.percent_encoding_mode == PercentEncodingMode::Double) {
    append_encoded(out.path_, normalized.view(), true);
  } else {
    out.path_ = std::string(normalized.view());
  }

  // Payload hash.
  std::string payload_hash;
  const SignableBody& body = request.body();
  // Only a body given as bytes is hashed here. The other kinds put a fixed marker or the caller's
  // own hash in its place, and that text also becomes the last line of the canonical request.
  switch (body.kind()) {
    case SignableBody::Kind::Bytes: payload_hash = sha256_hex(body.data()); break;
    case SignableBody::Kind::UnsignedPayload: payload_hash = "UNSIGNED-PAYLOAD"; break;
    case SignableBody::Kind::Precomputed: payload_hash = body.precomputed_hash(); break;
    case SignableBody::Kind::StreamingUnsignedPayloadTrailer:
      payload_hash = "STREAMING-UNSIGNED-PAYLOAD-TRAILER";
      break;
  }
  const std::string date_time = format_date_time(params.time);

  // Headers of the request.
  for (const auto& [name, value] : request.headers()) {
    auto lname = http::to_header_name(name);
    if (!lname) {
      return std::unexpected(
          CanonicalRequestError(CanonicalRequestError::Kind::InvalidHeaderName, box_error(std::move(lname.error()))));
    }
    std::string v = normalize_header_value(value);
    if (!is_valid_header_value(v)) return std::unexpected(header_value_error());
    // Appending keeps repeated headers as separate values, which to_string joins with commas in
    // order of arrival.
    out.headers_.append(std::move(*lname), {std::move(v), false});
  }

  // Host.
  if (out.headers_.get("host") == nullptr) {
    const http::ParsedUri& uri = request.uri();
    if (uri.authority.empty()) internal_fault("request uri authority must be set for signing");
    std::string_view host = uri.authority;
    if (auto port = port_text(uri.authority)) {
      // Drops the port only when it is the scheme's default: with https, "h:443" is signed as "h",
      // while with http it stays "h:443". The signed host has to match the Host header sent, which
      // customarily omits a default port.
      if ((uri.scheme == "http" && *port == "80") || (uri.scheme == "https" && *port == "443")) {
        host = host_part(uri.authority);
      }
    }
    if (!is_valid_header_value(host)) internal_fault("endpoint must contain valid header characters");
    out.headers_.insert("host", {std::string(host), false});
  }

  const std::string token_name =
      settings.session_token_name_override ? *settings.session_token_name_override : "x-oxq-security-token";
  const auto token = creds->session_token();
  const bool query_form = settings.signature_location == SignatureLocation::QueryParams;

  if (!query_form) {
    out.headers_.insert("x-oxq-date", {date_time, false});
    if (token) {
      if (!is_valid_header_value(*token)) return std::unexpected(header_value_error());
      out.headers_.insert(token_name, {std::string(*token), true});
    }
    if (settings.payload_checksum_kind == PayloadChecksumKind::XOxqSha256) {
      // A precomputed hash is text supplied by the caller, so it gets the same check as other
      // header values.
      if (!is_valid_header_value(payload_hash)) return std::unexpected(header_value_error());
      out.headers_.insert("x-oxq-content-sha256", {payload_hash, false});
    }
  }

  // Signed headers.
  SignedHeaders signed_headers;
  // Leaving a name out here only keeps it out of the signature; its entry stays in headers_. Names
  // in the entry list are unique, so the signed list has no duplicates.
  for (const auto& [name, values] : out.headers_.entries()) {
    if (settings.excluded_headers) {
      const auto& ex = *settings.excluded_headers;
      if (std::any_of(ex.begin(), ex.end(), [&](const CowStr& e) { return e.view() == name; })) continue;
    }
    // In Exclude mode the token header is still present for reading through headers(), but the
    // signature does not cover it.
    if (settings.session_token_mode == SessionTokenMode::Exclude && name == token_name) continue;
    if (query_form && (name == "x-oxq-user-agent" || name == "x-oxq-checksum-mode")) continue;
    signed_headers.headers.push_back(name);
  }
  // Entries are in insertion order, while the signed text needs names sorted. The list and its
  // joined form, such as "host;x-oxq-date", must agree, so the joining comes after the sort.
  std::stable_sort(signed_headers.headers.begin(), signed_headers.headers.end());
  for (std::size_t i = 0; i < signed_headers.headers.size(); ++i) {
    if (i > 0) signed_headers.formatted.push_back(';');
    signed_headers.formatted += signed_headers.headers[i];
  }

  std::optional<std::string_view> security_token;
  if (settings.session_token_mode == SessionTokenMode::Include) security_token = token;

  std::vector<std::pair<std::string, std::string>> pairs = parse_form(request.uri().query().value_or(""));
  // Leaves room for the five fixed pairs and the token, so adding them does not move the strings
  // to a new block and leave bytes in the old one.
  pairs.reserve(pairs.size() + 6);
  if (query_form) {
    if (!settings.expires_in) internal_fault("presigning requires expires_in");
    QueryParamValues q;
    q.algorithm = std::string(kAlgorithm);
    q.content_sha256 = payload_hash;
    q.credential = std::string(creds->access_key_id()) + "/" + signing_scope(params.time, params.region, params.name);
    q.date_time = date_time;
    // The cast truncates, so 1500 ms is written as "1" and anything under a second as "0".
    q.expires = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(*settings.expires_in).count());
    q.security_token = security_token;
    q.signed_headers = signed_headers;
    pairs.emplace_back("X-Oxq-Date", q.date_time);
    pairs.emplace_back("X-Oxq-Expires", q.expires);
    pairs.emplace_back("X-Oxq-Algorithm", q.algorithm);
    pairs.emplace_back("X-Oxq-Credential", q.credential);
    // The signature itself is not among these pairs, because it is computed from the text that
    // contains them.
    pairs.emplace_back("X-Oxq-SignedHeaders", q.signed_headers.formatted);
    if (security_token) {
      pairs.emplace_back(settings.session_token_name_override ? *settings.session_token_name_override
                                                              : std::string("X-Oxq-Security-Token"),
                         std::string(*security_token));
    }
    out.values_ = std::move(q);
  } else {
    out.values_ = HeaderValues{payload_hash, date_time, security_token, std::move(signed_headers)};
  }

  // Whole pairs compare, so equal pairs are identical and an in-place sort
  // is as good as a stable one (and leaves no buffer with the token behind).
  std::sort(pairs.begin(), pairs.end());
  // The token's copies in the pair list are wiped before the list goes.
  struct WipePairs {
    std::vector<std::pair<std::string, std::string>>& pairs;
    // The guard is declared after the list and so is destroyed before it, while the strings still
    // exist. This also covers leaving by an exception.
    ~WipePairs() {
      for (auto& [k, v] : pairs) crypto::wipe(v.data(), v.capacity());
    }
  } wipe_pairs{pairs};
  WipedString query;
  for (const auto& [k, v] : pairs) {
    if (!query.empty()) query.push_back('&');
    append_encoded(query, k, false);
    // The equals sign is written even for an empty value, so a bare "b" in the query becomes "b=".
    // It also leaves the text non-empty after the first pair, which the separator test above
    // depends on.
    query.push_back('=');
    append_encoded(query, v, false);
  }
  if (!query.empty()) out.params_ = std::move(query);
  return out;
}

// With no query and two signed headers, the lines are: method, path, an empty line, "host:h",
// "x-oxq-date:...", an empty line, "host;x-oxq-date", payload hash. No newline follows the hash,
// and adding one would change the signature.
WipedString CanonicalRequest::to_string() const {
  WipedString out;
  out.append(method_).push_back('\n');
  out.append(path_).push_back('\n');
  if (params_) out.append(*params_);
  out.push_back('\n');
  const SignedHeaders& sh = signed_headers();
  for (const auto& name : sh.headers) {
    out.append(name).push_back(':');
    if (const auto* values = headers_.get(name)) {
      for (std::size_t i = 0; i < values->size(); ++i) {
        if (i > 0) out.push_back(',');
        out.append((*values)[i].text);
      }
    }
    out.push_back('\n');
  }
  // Each header line has already ended itself, so this newline makes the empty line that closes
  // the header block.
  out.push_back('\n');
  out.append(sh.formatted).push_back('\n');
  out.append(payload_hash());
  return out;
}

}  // namespace quillon::sdk::signing
