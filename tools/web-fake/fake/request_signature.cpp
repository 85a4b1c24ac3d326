/*
 * Recomputes a request's signature from the recorded request and compares it with the one the
 * client sent. verify_request_signature first parses the authorization header and checks the
 * credential scope, giving each mismatch its own reason. It then rebuilds the canonical request
 * from target, headers and body, hashes it into the string to sign and derives the key through
 * chained HMACs. The helpers hold no state between calls; HMAC results travel as raw bytes and
 * become hex for the final comparison.
 */
#include "fake/request_signature.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <vector>

namespace quillon::webfake {

namespace {

std::string hex(const unsigned char* p, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

std::string sha256(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  return hex(md, len);
}

std::string hmac(std::string_view key, std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), md, &len);
  // The digest is raw bytes and may contain zeros, so the string is built with an explicit length;
  // the next round of the key derivation uses it as its key.
  return std::string(reinterpret_cast<char*>(md), len);
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : s) {
    if (c == sep) {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  // The last piece is pushed even when empty: "" gives one empty part and "a//b" gives three.
  // Callers have to expect empty parts.
  parts.push_back(cur);
  return parts;
}

bool unreserved(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

// Escapes use upper-case hex, unlike the digests. A slash survives in the path (keep_slash) but
// becomes %2F in a query name or value.
std::string encode(std::string_view s, bool keep_slash) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (unreserved(c) || (keep_slash && c == '/')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

std::string decode_form(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      // Together with encode this brings spellings of one query value to one form: "a+b" and
      // "a%20b" both decode to "a b" and are written back as "a%20b". An incomplete or non-hex
      // escape is copied as it stands.
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Dot segments and empty segments go; a trailing slash that meant a
// directory stays.
std::string normalise(std::string path) {
  if (path.empty() || path[0] != '/') path.insert(path.begin(), '/');
  // Shortcut for paths with nothing to remove. A dot inside a name, as in "/a.txt", takes the long
  // way and comes out unchanged.
  if (path.find('.') == std::string::npos && path.find("//") == std::string::npos) return path;
  std::vector<std::string> stack;
  for (const auto& seg : split(path, '/')) {
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      // A ".." at the root is dropped instead of failing. "/a/./b/../c/" leaves a and c on the
      // stack and returns "/a/c/".
      if (!stack.empty()) stack.pop_back();
      continue;
    }
    stack.push_back(seg);
  }
  std::string out;
  for (const auto& seg : stack) out += "/" + seg;
  if (out.empty()) out = "/";
  // Read from the original path, because the segments on the stack no longer show whether it ended
  // in a slash or a dot segment.
  const bool dir = path.back() == '/' || path.ends_with("/.") || path.ends_with("/..");
  if (dir && out.back() != '/') out += '/';
  return out;
}

std::string collapse(std::string_view v) {
  std::string out;
  for (char c : v) {
    // Leading spaces and repeats are skipped here and trailing ones are cut below, so "  a   b "
    // becomes "a b". Tabs are left alone.
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out += c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace

std::string verify_request_signature(const RecordedRequest& request, const SignatureCheck& check) {
  const std::string* auth = request.header("authorization");
  if (auth == nullptr) return "no authorization header";
  const std::string prefix = "YWK4-HMAC-SHA256 ";
  if (auth->rfind(prefix, 0) != 0) return "wrong algorithm in " + *auth;
  std::map<std::string, std::string> fields;
  for (const auto& part : split(auth->substr(prefix.size()), ',')) {
    std::string p = part;
    while (!p.empty() && p.front() == ' ') p.erase(p.begin());
    const auto eq = p.find('=');
    if (eq == std::string::npos) return "malformed authorization part " + p;
    fields[p.substr(0, eq)] = p.substr(eq + 1);
  }
  // A missing Credential field reads as an empty string, which splits into one part and so fails
  // the size check. The five parts are key id, date, region, service and the fixed terminator.
  const auto credential = split(fields["Credential"], '/');
  if (credential.size() != 5 || credential[4] != "ywk4_request") return "malformed credential";
  auto secret = check.secrets.find(credential[0]);
  if (secret == check.secrets.end()) return "unknown access key " + credential[0];
  if (credential[2] != check.region) return "signed for region " + credential[2];
  if (credential[3] != check.service) return "signed for service " + credential[3];

  const std::string* stamp = request.header("x-oxq-date");
  // The expected shape is like 20300102T030405Z, 16 characters, whose first eight must equal the
  // date in the credential scope.
  if (stamp == nullptr || stamp->size() != 16) return "no usable x-oxq-date";
  if (stamp->substr(0, 8) != credential[1]) return "scope date differs from x-oxq-date";

  // The canonical request, rebuilt from what arrived.
  const auto q = request.target.find('?');
  const std::string path = request.target.substr(0, q);
  std::vector<std::pair<std::string, std::string>> params;
  if (q != std::string::npos) {
    for (const auto& kv : split(request.target.substr(q + 1), '&')) {
      if (kv.empty()) continue;
      const auto eq = kv.find('=');
      // A parameter without "=" gets an empty value, so "flag" enters the canonical query as
      // "flag=".
      params.emplace_back(decode_form(kv.substr(0, eq)), eq == std::string::npos ? "" : decode_form(kv.substr(eq + 1)));
    }
  }
  // Pairs are ordered by name, then by value, so the order in which the client sent them has no
  // influence.
  std::sort(params.begin(), params.end());
  std::string query;
  for (const auto& [k, v] : params) query += (query.empty() ? "" : "&") + encode(k, false) + "=" + encode(v, false);

  // The path is encoded as it arrived, without decoding first: "%20" in the target appears as
  // "%2520" in the canonical request.
  std::string canonical = request.method + "\n" + encode(normalise(path), true) + "\n" + query + "\n";
  const std::string& signed_list = fields["SignedHeaders"];
  // Headers are taken in the order the client listed them. Repeated headers are joined with commas
  // in arrival order, and the names in the list must be lower case to match.
  for (const auto& name : split(signed_list, ';')) {
    std::string joined;
    bool found = false;
    for (const auto& [n, v] : request.headers) {
      if (lower(n) != name) continue;
      joined += (found ? "," : "") + collapse(v);
      found = true;
    }
    if (!found && name == "host") {
      joined = check.host;
      found = true;
    }
    if (!found) return "signed header " + name + " is missing";
    canonical += name + ":" + joined + "\n";
  }
  const std::string* content = request.header("x-oxq-content-sha256");
  canonical += "\n" + signed_list + "\n" + (content != nullptr ? *content : sha256(request.body));

  const std::string scope = credential[1] + "/" + credential[2] + "/" + credential[3] + "/ywk4_request";
  const std::string to_sign = "YWK4-HMAC-SHA256\n" + *stamp + "\n" + scope + "\n" + sha256(canonical);
  // Each HMAC result is the key of the next, over date, region, service and terminator in that
  // order; changing the order gives another key.
  std::string key = hmac("YWK4" + secret->second, credential[1]);
  key = hmac(key, credential[2]);
  key = hmac(key, credential[3]);
  key = hmac(key, "ywk4_request");
  const std::string mac = hmac(key, to_sign);
  const std::string expected = hex(reinterpret_cast<const unsigned char*>(mac.data()), mac.size());
  // The canonical text is returned with the failure so that it can be compared with what the
  // client built. An absent Signature field reads as empty and ends here too.
  if (fields["Signature"] != expected) return "signature mismatch; canonical request was:\n" + canonical;
  return {};
}

}  // namespace quillon::webfake
