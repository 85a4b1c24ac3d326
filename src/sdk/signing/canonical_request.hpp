#pragma once
// The canonical form of one HTTP request on which its version-4 signature
// is computed, and the normalisation of URI paths it uses.

#include "crypto/api/wipe.hpp"
#include "sdk/signing/settings.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quillon::sdk::signing {

// Text that may hold a session token (the canonical request, its query):
// every block it frees, growth included, is wiped first.
using WipedString = std::basic_string<char, std::char_traits<char>, crypto::WipingAllocator<char>>;

// Dot segments and empty segments removed; a leading "/" always, a
// meaningful trailing "/" kept. Works on the encoded text.
CowStr normalize_uri_path(std::string_view path);

// A sensitive value (the session token) is wiped when it goes.
struct CanonicalHeaderValue {
  std::string text;
  bool sensitive = false;

  CanonicalHeaderValue(std::string t, bool s) : text(std::move(t)), sensitive(s) {}
  CanonicalHeaderValue(const CanonicalHeaderValue&) = default;
  CanonicalHeaderValue(CanonicalHeaderValue&&) noexcept = default;
  CanonicalHeaderValue& operator=(const CanonicalHeaderValue&) = default;
  CanonicalHeaderValue& operator=(CanonicalHeaderValue&&) noexcept = default;
  ~CanonicalHeaderValue();
};

// Names in order of first insertion, each once; values in arrival order.
class CanonicalHeaders {
 public:
  void append(std::string name, CanonicalHeaderValue value);
  void insert(std::string name, CanonicalHeaderValue value);
  const std::vector<CanonicalHeaderValue>* get(std::string_view name) const;
  const std::vector<std::pair<std::string, std::vector<CanonicalHeaderValue>>>& entries() const noexcept {
    return entries_;
  }

 private:
  std::vector<std::pair<std::string, std::vector<CanonicalHeaderValue>>> entries_;
};

struct SignedHeaders {
  std::vector<std::string> headers;
  std::string formatted;
};

struct HeaderValues {
  std::string content_sha256;
  std::string date_time;
  std::optional<std::string_view> security_token;
  SignedHeaders signed_headers;
};

struct QueryParamValues {
  std::string algorithm;
  std::string content_sha256;
  std::string credential;
  std::string date_time;
  std::string expires;
  std::optional<std::string_view> security_token;
  SignedHeaders signed_headers;
};

using SignatureValues = std::variant<HeaderValues, QueryParamValues>;

class CanonicalRequest {
 public:
  static std::expected<CanonicalRequest, CanonicalRequestError> from(const SignableRequest& request,
                                                                     const SigningParams& params);

  std::string_view method() const noexcept { return method_; }
  const std::string& path() const noexcept { return path_; }
  const std::optional<WipedString>& params() const noexcept { return params_; }
  const CanonicalHeaders& headers() const noexcept { return headers_; }
  const SignatureValues& values() const noexcept { return values_; }
  const std::string& payload_hash() const;
  const std::string& date_time() const;
  const SignedHeaders& signed_headers() const;

  // The text that is hashed into the string to sign.
  WipedString to_string() const;

 private:
  std::string_view method_;
  std::string path_;
  std::optional<WipedString> params_;
  CanonicalHeaders headers_;
  SignatureValues values_;
};

// The value bytes a header may hold: no byte below 0x20 but the tab, no DEL.
bool is_valid_header_value(std::string_view value) noexcept;

}  // namespace quillon::sdk::signing
