#pragma once
// What an endpoint resolver returns for one operation: the URL to send the
// request to, extra headers for it, and named properties (such as the
// "authSchemes" property that names the signing scheme). Immutable once
// built.

#include "sdk/types/cow_str.hpp"
#include "sdk/types/document.hpp"
#include "sdk/types/store_mode.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::sdk {

class Endpoint;

namespace endpoint {

// Passed by value through each setter and handed back.
class Builder {
 public:
  // Replaces a URL set before.
  Builder url(CowStr url) &&;
  // Adds a value under the header name, after the values already there.
  Builder header(std::string name, std::string value) &&;
  // Replaces a value stored before under the name.
  Builder property(std::string name, Document value) &&;
  // A builder without URL is a programming error (resolvers always set one)
  // and stops the program.
  Endpoint build() &&;

 private:
  std::optional<CowStr> url_;
  std::map<std::string, std::vector<std::string>, std::less<>> headers_;
  std::map<std::string, Document, std::less<>> properties_;
};

}  // namespace endpoint

class Endpoint {
 public:
  using StoredHeaders = std::map<std::string, std::vector<std::string>, std::less<>>;
  using Properties = std::map<std::string, Document, std::less<>>;
  using Storer = StoreReplace<Endpoint>;

  static endpoint::Builder builder() { return {}; }

  std::string_view url() const noexcept { return url_.view(); }
  // (name, values) pairs, each name's values in the order they were added.
  const StoredHeaders& headers() const noexcept { return headers_; }
  const Properties& properties() const noexcept { return properties_; }
  const Document* property(std::string_view name) const;

  friend bool operator==(const Endpoint&, const Endpoint&) = default;
  void debug(Formatter& f) const;

 private:
  friend class endpoint::Builder;
  Endpoint(CowStr url, StoredHeaders headers, Properties properties)
      : url_(std::move(url)), headers_(std::move(headers)), properties_(std::move(properties)) {}
  CowStr url_;
  StoredHeaders headers_;
  Properties properties_;
};

}  // namespace quillon::sdk
