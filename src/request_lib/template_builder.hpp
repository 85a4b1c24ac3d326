#pragma once
// The 4096-byte attribute template under construction, shared by the
// template builders of the request library.

#include "request_lib/wire_names.hpp"
#include "wire/attribute_ids.hpp"
#include "wire/byte_order.hpp"
#include "wire/encoders/arguments.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace quillon::request_lib {

inline constexpr std::uint32_t kTemplateBytes = 4096;
inline constexpr std::uint32_t kVendorAttribute = wire::attribute_id::CKA_VENDOR_DEFINED;

// The attribute ids the builders write (wire/attribute_ids.def).
namespace cka = wire::attribute_id;

// The 4096-byte template under construction; an entry that does not fit
// spoils it for good.
class TemplateBuilder {
 public:
  void bytes(std::uint32_t type, ByteSpan value) {
    if (!ok_ || value.size() > kTemplateBytes - out_.size() || kTemplateBytes - out_.size() - value.size() < 8) {
      ok_ = false;
      return;
    }
    const std::size_t at = out_.size();
    out_.resize(at + 8 + value.size());
    put_be32(out_, at, type);
    put_be32(out_, at + 4, static_cast<std::uint32_t>(value.size()));
    std::copy(value.begin(), value.end(), out_.begin() + static_cast<std::ptrdiff_t>(at + 8));
    ++count_;
  }
  void integer(std::uint32_t type, std::uint64_t value) {
    std::array<char, 24> text{};
    auto [end, ec] = std::to_chars(text.data(), text.data() + text.size() - 1, value);
    *end++ = '\n';
    bytes(type,
          ByteSpan(reinterpret_cast<const std::uint8_t*>(text.data()), static_cast<std::size_t>(end - text.data())));
  }
  void boolean(std::uint32_t type, bool value) {
    const std::array<std::uint8_t, 2> v{static_cast<std::uint8_t>(value ? '1' : '0'), 0};
    bytes(type, v);
  }
  void be32(std::uint32_t type, std::uint32_t value) {
    std::array<std::uint8_t, 4> v{};
    put_be32(v, 0, value);
    bytes(type, v);
  }
  // A named vendor value: the name, `pad` zero bytes, then `tail`.
  void named(std::string_view name, std::size_t pad, ByteSpan tail) {
    // Sized once: GCC 12 reads growing it by `pad` as a fill of any length (a
    // false -Wstringop-overflow).
    std::vector<std::uint8_t> v(name.size() + pad + tail.size());
    std::copy(name.begin(), name.end(), v.begin());
    std::copy(tail.begin(), tail.end(), v.end() - static_cast<std::ptrdiff_t>(tail.size()));
    bytes(kVendorAttribute, v);
  }
  void fail() { ok_ = false; }

  std::optional<std::vector<std::uint8_t>> finish(std::uint32_t* size_out, std::uint32_t* count_out) {
    if (!ok_) return std::nullopt;
    if (size_out) *size_out = static_cast<std::uint32_t>(out_.size());
    if (count_out) *count_out = count_;
    return std::move(out_);
  }

 private:
  std::vector<std::uint8_t> out_;
  std::uint32_t count_ = 0;
  bool ok_ = true;
};

void sessions_entry(TemplateBuilder& b, std::span<const std::uint32_t> handles);
void users_entries(TemplateBuilder& b, std::span<const std::uint16_t> ids, std::uint32_t m_value);

}  // namespace quillon::request_lib
