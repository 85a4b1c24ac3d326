#pragma once
// Header maps of the two generations of the HTTP layer: the legacy one the
// client's own message model stores and the current one the transport
// speaks. Both keep names in lower case, in the order of their first value,
// and every value of a name in the order it was added; both accept the same
// names (HTTP tokens) and values (any byte but the controls 0-8, 10-31 and
// 127).

#include "sdk/types/error.hpp"

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillon::sdk::http {

enum class Generation { Legacy, Current };

class InvalidHeader final : public Error {
 public:
  explicit InvalidHeader(bool in_name) : in_name_(in_name) {}
  void display(Formatter& f) const override { f.write(in_name_ ? "invalid header name" : "invalid header value"); }
  void debug(Formatter& f) const override { f.debug_struct("InvalidHeader").field("in_name", in_name_).finish(); }

 private:
  bool in_name_;
};

bool is_valid_header_name(std::string_view name) noexcept;
bool is_valid_header_value(std::string_view value) noexcept;

template <Generation G>
class BasicHeaderMap {
 public:
  static constexpr std::size_t kMaxSize = 1 << 15;

  BasicHeaderMap() = default;
  // More than the largest map size is an internal error.
  static BasicHeaderMap with_capacity(std::size_t capacity);

  // Adds a value under the name, after its earlier values.
  std::expected<void, InvalidHeader> append(std::string_view name, std::string_view value);

  std::size_t capacity() const noexcept { return capacity_; }
  // The number of values.
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::vector<std::string_view> get_all(std::string_view name) const;

  // (name, value) for every value, names in order and each name's values in
  // order.
  template <class F>
  void for_each(F&& f) const {
    for (const auto& entry : entries_) {
      for (const auto& value : entry.second) f(std::string_view(entry.first), std::string_view(value));
    }
  }

  friend bool operator==(const BasicHeaderMap&, const BasicHeaderMap&) = default;
  void debug(Formatter& f) const;

 private:
  std::vector<std::pair<std::string, std::vector<std::string>>> entries_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

using LegacyHeaderMap = BasicHeaderMap<Generation::Legacy>;
using HeaderMap = BasicHeaderMap<Generation::Current>;

extern template class BasicHeaderMap<Generation::Legacy>;
extern template class BasicHeaderMap<Generation::Current>;

// Re-creates every name and value in the other generation, keeping the
// order and every repeated name's values; the capacity carries over.
LegacyHeaderMap convert_headers_1x_0x(HeaderMap headers);
HeaderMap convert_headers_0x_1x(LegacyHeaderMap headers);

}  // namespace quillon::sdk::http
