/*
 * Collects the URL, headers and properties of an endpoint in a builder and moves them into the
 * finished value. Each setter moves the builder out again, so a caller has to go on with the
 * returned one.
 */
#include "sdk/types/endpoint.hpp"

#include "sdk/types/fault.hpp"

namespace quillon::sdk {

namespace endpoint {

Builder Builder::url(CowStr url) && {
  url_ = std::move(url);
  return std::move(*this);
}

Builder Builder::header(std::string name, std::string value) && {
  // The first value for a name creates its list; names that differ in case are separate keys.
  headers_[std::move(name)].push_back(std::move(value));
  return std::move(*this);
}

Builder Builder::property(std::string name, Document value) && {
  properties_.insert_or_assign(std::move(name), std::move(value));
  return std::move(*this);
}

Endpoint Builder::build() && {
  // The dereference below relies on this call not returning.
  if (!url_) internal_fault("URL was unset");
  return Endpoint(std::move(*url_), std::move(headers_), std::move(properties_));
}

}  // namespace endpoint

// The pointer refers into this endpoint's own map and is valid only as long as that entry lives.
const Document* Endpoint::property(std::string_view name) const {
  auto it = properties_.find(name);
  return it == properties_.end() ? nullptr : &it->second;
}

void Endpoint::debug(Formatter& f) const {
  // Both wrappers give a map the `debug` member that `write_debug` needs; header values then print
  // as lists, as in `{"a": ["1", "2"]}`.
  struct Headers {
    const StoredHeaders& map;
    void debug(Formatter& f) const {
      auto m = f.debug_map();
      for (const auto& [k, v] : map) m.entry(k, v);
      m.finish();
    }
  };
  struct Props {
    const Properties& map;
    void debug(Formatter& f) const {
      auto m = f.debug_map();
      for (const auto& [k, v] : map) m.entry(k, v);
      m.finish();
    }
  };
  f.debug_struct("Endpoint")
      .field("url", url_.view())
      .field("headers", Headers{headers_})
      .field("properties", Props{properties_})
      .finish();
}

}  // namespace quillon::sdk
