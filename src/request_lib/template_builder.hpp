#pragma once
// The 4096-byte attribute template under construction, shared by the
// template builders of the request library.

#include "request_lib/wire_names.hpp"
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
inline constexpr std::uint32_t kVendorAttribute = 0x80000000;

// Attribute types the builders write.
namespace cka {
inline constexpr std::uint32_t CKA_CLASS = 0x0;
inline constexpr std::uint32_t CKA_TOKEN = 0x1;
inline constexpr std::uint32_t CKA_PRIVATE = 0x2;
inline constexpr std::uint32_t CKA_LABEL = 0x3;
inline constexpr std::uint32_t CKA_KEY_TYPE = 0x100;
inline constexpr std::uint32_t CKA_ID = 0x102;
inline constexpr std::uint32_t CKA_SENSITIVE = 0x103;
inline constexpr std::uint32_t CKA_ENCRYPT = 0x104;
inline constexpr std::uint32_t CKA_DECRYPT = 0x105;
inline constexpr std::uint32_t CKA_WRAP = 0x106;
inline constexpr std::uint32_t CKA_UNWRAP = 0x107;
inline constexpr std::uint32_t CKA_SIGN = 0x108;
inline constexpr std::uint32_t CKA_VERIFY = 0x10A;
inline constexpr std::uint32_t CKA_DERIVE = 0x10C;
inline constexpr std::uint32_t CKA_MODULUS = 0x120;
inline constexpr std::uint32_t CKA_MODULUS_BITS = 0x121;
inline constexpr std::uint32_t CKA_PUBLIC_EXPONENT = 0x122;
inline constexpr std::uint32_t CKA_PRIME = 0x130;
inline constexpr std::uint32_t CKA_BASE = 0x132;
inline constexpr std::uint32_t CKA_PRIME_BITS = 0x133;
inline constexpr std::uint32_t CKA_VALUE_LEN = 0x161;
inline constexpr std::uint32_t CKA_EXTRACTABLE = 0x162;
inline constexpr std::uint32_t CKA_KEY_GEN_MECH = 0x166;
inline constexpr std::uint32_t CKA_ACCESS = 0x171;
inline constexpr std::uint32_t CKA_KCV = 0x173;
inline constexpr std::uint32_t CKA_EKCV = 0x1003;
inline constexpr std::uint32_t CKA_SPLITTABLE = 0x80000002;
inline constexpr std::uint32_t CKA_IS_SPLIT = 0x80000003;
inline constexpr std::uint32_t CKA_SECURE_MACHINE_ONLY = 0x100001F5;
inline constexpr std::uint32_t CKA_WRAP_TEMPLATE = 0x40000211;
inline constexpr std::uint32_t CKA_UNWRAP_TEMPLATE = 0x40000212;
inline constexpr std::uint32_t CKA_TRUSTED = 0x86;
inline constexpr std::uint32_t CKA_MODIFIABLE = 0x170;
inline constexpr std::uint32_t CKA_DESTROYABLE = 0x172;
inline constexpr std::uint32_t CKA_WRAP_WITH_TRUSTED = 0x210;
}  // namespace cka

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
