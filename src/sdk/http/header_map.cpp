/*
 * Checks, stores and converts headers for both generations. Values enter a map through `append`,
 * which validates the pair, folds the name to lower case and files the value under that name's
 * entry. Conversion walks one map and appends each pair to the other, so it relies on the two
 * generations sharing these checks.
 */
#include "sdk/http/header_map.hpp"

#include "sdk/types/fault.hpp"

#include <algorithm>

namespace quillon::sdk::http {

namespace {

bool is_token_char(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Folds A to Z only, whatever the locale: "Content-Type" becomes "content-type" and other bytes
// stay as they are.
std::string lower(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

template <Generation To, Generation From>
BasicHeaderMap<To> convert(const BasicHeaderMap<From>& from) {
  auto to = BasicHeaderMap<To>::with_capacity(from.capacity());
  from.for_each([&](std::string_view name, std::string_view value) {
    if (!to.append(name, value)) internal_fault("already validated");
  });
  return to;
}

}  // namespace

bool is_valid_header_name(std::string_view name) noexcept {
  // `all_of` holds for an empty range, so the empty name needs its own test.
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return is_token_char(c); });
}

bool is_valid_header_value(std::string_view value) noexcept {
  return std::none_of(value.begin(), value.end(), [](char ch) {
    // Where `char` is signed, bytes from 0x80 up are negative and would fail the `< 0x20` test
    // without this cast.
    const auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7F;
  });
}

template <Generation G>
BasicHeaderMap<G> BasicHeaderMap<G>::with_capacity(std::size_t capacity) {
  if (capacity > kMaxSize) internal_fault("size overflows MAX_SIZE");
  BasicHeaderMap map;
  map.entries_.reserve(capacity);
  // Counts values, while the vector's own capacity counts names: three values under one name make
  // one entry but a size of 3.
  map.capacity_ = capacity;
  return map;
}

template <Generation G>
std::expected<void, InvalidHeader> BasicHeaderMap<G>::append(std::string_view name, std::string_view value) {
  // Both checks come before the first change, so a refused pair leaves the map as it was.
  if (!is_valid_header_name(name)) return std::unexpected(InvalidHeader(true));
  if (!is_valid_header_value(value)) return std::unexpected(InvalidHeader(false));
  std::string key = lower(name);
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == key; });
  if (it == entries_.end()) {
    entries_.emplace_back(std::move(key), std::vector<std::string>{});
    it = std::prev(entries_.end());
  }
  it->second.emplace_back(value);
  ++size_;
  capacity_ = std::max(capacity_, size_);
  return {};
}

template <Generation G>
std::vector<std::string_view> BasicHeaderMap<G>::get_all(std::string_view name) const {
  const std::string key = lower(name);
  std::vector<std::string_view> out;
  for (const auto& e : entries_) {
    // The views point into the map's strings; they must not outlive it, and a later `append` may
    // invalidate them.
    if (e.first == key) out.assign(e.second.begin(), e.second.end());
  }
  return out;
}

template <Generation G>
void BasicHeaderMap<G>::debug(Formatter& f) const {
  auto m = f.debug_map();
  for_each([&](std::string_view name, std::string_view value) { m.entry(name, value); });
  m.finish();
}

template class BasicHeaderMap<Generation::Legacy>;
template class BasicHeaderMap<Generation::Current>;

LegacyHeaderMap convert_headers_1x_0x(HeaderMap headers) {
  return convert<Generation::Legacy>(headers);
}
HeaderMap convert_headers_0x_1x(LegacyHeaderMap headers) {
  return convert<Generation::Current>(headers);
}

}  // namespace quillon::sdk::http
