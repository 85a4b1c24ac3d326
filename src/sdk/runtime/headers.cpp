#include "sdk/runtime/headers.hpp"

#include "sdk/types/fault.hpp"
#include "sdk/types/utf8.hpp"

#include <algorithm>

namespace quillon::sdk::http {

namespace {

std::string lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

HttpError invalid_value() {
  return HttpError(HttpError::Kind::InvalidHeaderValue, box_error(LibraryError("failed to parse header value")));
}

std::expected<void, HttpError> check_utf8(std::string_view bytes, std::optional<std::string> name) {
  if (auto at = utf8_error_position(bytes)) {
    return std::unexpected(HttpError::non_utf8(NonUtf8Header{*at, std::string(bytes), std::move(name)}));
  }
  return {};
}

template <Generation G>
std::expected<HeaderValue, HttpError> wrap(LibHeaderValue<G> value, std::optional<std::string> name) {
  if (auto ok = check_utf8(value.bytes, std::move(name)); !ok) return std::unexpected(std::move(ok.error()));
  if constexpr (G == Generation::Legacy) {
    return HeaderValue::from_h0(std::move(value));
  } else {
    return HeaderValue::from_h1(std::move(value));
  }
}

}  // namespace

template <Generation G>
std::expected<LibHeaderValue<G>, HttpError> LibHeaderValue<G>::from_bytes(std::string bytes) {
  if (!is_valid_header_value(bytes)) return std::unexpected(invalid_value());
  return LibHeaderValue{std::move(bytes), false};
}
template struct LibHeaderValue<Generation::Legacy>;
template struct LibHeaderValue<Generation::Current>;

namespace {

// The whole capacity: a text moved out of a short string leaves all but its
// first byte in the string object itself.
void wipe_text(std::string& text) noexcept {
  volatile char* p = text.data();
  for (std::size_t i = 0; i < text.capacity(); ++i) p[i] = 0;
}

}  // namespace

HeaderValue& HeaderValue::operator=(const HeaderValue& other) {
  if (this != &other) {
    if (sensitive_) wipe_text(text_);
    text_ = other.text_;
    sensitive_ = other.sensitive_;
    generation_ = other.generation_;
  }
  return *this;
}

HeaderValue& HeaderValue::operator=(HeaderValue&& other) noexcept {
  if (this != &other) {
    if (sensitive_) wipe_text(text_);
    text_ = std::move(other.text_);
    sensitive_ = other.sensitive_;
    generation_ = other.generation_;
  }
  return *this;
}

HeaderValue::~HeaderValue() {
  if (sensitive_) wipe_text(text_);
}

std::expected<HeaderValue, HttpError> HeaderValue::from_h0(LibHeaderValue<Generation::Legacy> value) {
  if (auto ok = check_utf8(value.bytes, std::nullopt); !ok) return std::unexpected(std::move(ok.error()));
  return HeaderValue(std::move(value.bytes), value.sensitive, Generation::Legacy);
}

std::expected<HeaderValue, HttpError> HeaderValue::from_h1(LibHeaderValue<Generation::Current> value) {
  if (auto ok = check_utf8(value.bytes, std::nullopt); !ok) return std::unexpected(std::move(ok.error()));
  return HeaderValue(std::move(value.bytes), value.sensitive, Generation::Current);
}

// Crossing generations copies the bytes into the other library's value; the
// sensitive mark crosses with them, so a secret never becomes printable.
LibHeaderValue<Generation::Legacy> HeaderValue::into_h0() && {
  if (generation_ != Generation::Legacy && !is_valid_header_value(text_)) internal_fault("unreachable");
  return {std::move(text_), sensitive_};
}

LibHeaderValue<Generation::Current> HeaderValue::into_h1() && {
  if (generation_ != Generation::Current && !is_valid_header_value(text_)) internal_fault("unreachable");
  return {std::move(text_), sensitive_};
}

void HeaderValue::debug(Formatter& f) const {
  struct Inner {
    const HeaderValue& v;
    void debug(Formatter& g) const {
      auto t = g.debug_tuple(v.generation_ == Generation::Legacy ? "H0" : "H1");
      if (v.sensitive_) {
        struct Redacted {
          void debug(Formatter& h) const { h.write("Sensitive"); }
        };
        t.field(Redacted{});
      } else {
        t.field(v.text_);
      }
      t.finish();
    }
  };
  f.debug_struct("HeaderValue").field("_private", Inner{*this}).finish();
}

std::expected<HeaderValue, HttpError> header_value(std::string text) {
  auto lib = LibHeaderValue<Generation::Legacy>::from_bytes(std::move(text));
  if (!lib) return std::unexpected(std::move(lib.error()));
  return HeaderValue::from_h0(std::move(*lib));
}

std::expected<std::string, HttpError> to_header_name(std::string_view text) {
  if (!is_valid_header_name(text) || text.size() > 65535) {
    return std::unexpected(HttpError::invalid_header_name(box_error(LibraryError("invalid HTTP header name"))));
  }
  return lowercase(text);
}

template <Generation G>
std::expected<Headers, HttpError> Headers::from_map(LibHeaderMap<G> map) {
  // Every value is checked before anything moves.
  for (const auto& [name, value] : map.fields) {
    if (auto ok = check_utf8(value.bytes, lowercase(name)); !ok) return std::unexpected(std::move(ok.error()));
  }
  Headers out;
  for (auto& [name, value] : map.fields) {
    auto lname = to_header_name(name);
    if (!lname) return std::unexpected(std::move(lname.error()));
    auto wrapped = wrap<G>(std::move(value), std::nullopt);
    if (!wrapped) internal_fault("validated above");
    if (auto ok = out.try_append(*lname, std::move(*wrapped)); !ok) return std::unexpected(std::move(ok.error()));
  }
  return out;
}

std::expected<Headers, HttpError> Headers::try_from(LibHeaderMap<Generation::Legacy> map) {
  return from_map(std::move(map));
}
std::expected<Headers, HttpError> Headers::try_from(LibHeaderMap<Generation::Current> map) {
  return from_map(std::move(map));
}

LibHeaderMap<Generation::Legacy> Headers::h0_headermap() && {
  LibHeaderMap<Generation::Legacy> out;
  out.reserve(len());
  for (auto& [name, values] : names_) {
    for (auto& v : values) out.fields.emplace_back(name, std::move(v).into_h0());
  }
  names_.clear();
  return out;
}

LibHeaderMap<Generation::Current> Headers::h1_headermap() && {
  LibHeaderMap<Generation::Current> out;
  out.reserve(len());
  for (auto& [name, values] : names_) {
    for (auto& v : values) out.fields.emplace_back(name, std::move(v).into_h1());
  }
  names_.clear();
  return out;
}

std::size_t Headers::len() const noexcept {
  std::size_t n = 0;
  for (const auto& entry : names_) n += entry.second.size();
  return n;
}

const HeaderValue* Headers::get_value(std::string_view name) const {
  const std::string key = lowercase(name);
  for (const auto& [n, values] : names_) {
    if (n == key && !values.empty()) return &values.front();
  }
  return nullptr;
}

std::optional<std::string_view> Headers::get(std::string_view name) const {
  if (const HeaderValue* v = get_value(name)) return v->as_str();
  return std::nullopt;
}

std::vector<std::string_view> Headers::get_all(std::string_view name) const {
  const std::string key = lowercase(name);
  std::vector<std::string_view> out;
  for (const auto& [n, values] : names_) {
    if (n != key) continue;
    for (const auto& v : values) out.push_back(v.as_str());
  }
  return out;
}

std::expected<bool, HttpError> Headers::try_append(std::string_view name, HeaderValue value) {
  auto key = to_header_name(name);
  if (!key) return std::unexpected(std::move(key.error()));
  for (auto& [n, values] : names_) {
    if (n == *key) {
      values.push_back(std::move(value));
      return true;
    }
  }
  if (names_.size() >= kMaxNames)
    return std::unexpected(HttpError::invalid_header_name(box_error(LibraryError("header map is full"))));
  names_.emplace_back(std::move(*key), std::vector<HeaderValue>{});
  names_.back().second.push_back(std::move(value));
  return false;
}

std::expected<bool, HttpError> Headers::try_append(std::string_view name, std::string_view value) {
  if (auto ok = to_header_name(name); !ok) return std::unexpected(std::move(ok.error()));
  auto v = header_value(std::string(value));
  if (!v) return std::unexpected(std::move(v.error()));
  return try_append(name, std::move(*v));
}

std::expected<std::optional<std::string>, HttpError> Headers::try_insert(std::string_view name, HeaderValue value) {
  auto key = to_header_name(name);
  if (!key) return std::unexpected(std::move(key.error()));
  for (auto& [n, values] : names_) {
    if (n != *key) continue;
    std::optional<std::string> first;
    if (!values.empty()) first = std::move(values.front()).into_string();
    values.clear();
    values.push_back(std::move(value));
    return first;
  }
  if (auto added = try_append(*key, std::move(value)); !added) return std::unexpected(std::move(added.error()));
  return std::optional<std::string>();
}

std::expected<std::optional<std::string>, HttpError> Headers::try_insert(std::string_view name,
                                                                         std::string_view value) {
  if (auto ok = to_header_name(name); !ok) return std::unexpected(std::move(ok.error()));
  auto v = header_value(std::string(value));
  if (!v) return std::unexpected(std::move(v.error()));
  return try_insert(name, std::move(*v));
}

bool Headers::append(std::string_view name, std::string_view value) {
  auto r = try_append(name, value);
  if (!r) internal_fault("header name and value must be valid");
  return *r;
}
bool Headers::append(std::string_view name, HeaderValue value) {
  auto r = try_append(name, std::move(value));
  if (!r) internal_fault("header name must be valid");
  return *r;
}
std::optional<std::string> Headers::insert(std::string_view name, std::string_view value) {
  auto r = try_insert(name, value);
  if (!r) internal_fault("header name and value must be valid");
  return std::move(*r);
}
std::optional<std::string> Headers::insert(std::string_view name, HeaderValue value) {
  auto r = try_insert(name, std::move(value));
  if (!r) internal_fault("header name must be valid");
  return std::move(*r);
}

std::optional<std::string> Headers::remove(std::string_view name) {
  if (!is_valid_header_name(name)) return std::nullopt;
  const std::string key = lowercase(name);
  auto it = std::find_if(names_.begin(), names_.end(), [&](const auto& e) { return e.first == key; });
  if (it == names_.end()) return std::nullopt;
  std::optional<std::string> first;
  if (!it->second.empty()) first = std::move(it->second.front()).into_string();
  names_.erase(it);
  return first;
}

std::optional<std::string_view> Headers::request_id() const {
  if (auto v = get("x-oxqn-requestid")) return v;
  return get("x-oxq-request-id");
}

void Headers::debug(Formatter& f) const {
  struct Map {
    const Headers& h;
    void debug(Formatter& g) const {
      auto m = g.debug_map();
      for (const auto& [name, values] : h.names_) {
        for (const auto& v : values) m.entry(name, v);
      }
      m.finish();
    }
  };
  f.debug_struct("Headers").field("headers", Map{*this}).finish();
}

}  // namespace quillon::sdk::http
