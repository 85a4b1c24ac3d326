#include "request_lib/board_config.hpp"

#include "request_lib/common_values.hpp"
#include "wire/byte_order.hpp"
#include "wire/return_values.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <string>

namespace quillon::request_lib {
namespace {

constexpr std::uint32_t kBadConfiguration = 134;

void put_text(std::array<std::uint8_t, 168>& block, std::size_t offset, std::size_t field, std::string_view text) {
  std::fill_n(block.begin() + static_cast<std::ptrdiff_t>(offset), field, std::uint8_t{0});
  std::copy(text.begin(), text.end(), block.begin() + static_cast<std::ptrdiff_t>(offset));
}

// The key text begins with `key` (the vendor compares with the key's length).
bool matches(std::string_view line_key, std::string_view key) {
  return line_key.starts_with(key);
}

}  // namespace

std::uint32_t zelkfips_str_to_uint32(std::uint32_t* out, std::string_view text) {
  if (out == nullptr || text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return codes::ERR_INVALID_STRING_OP;
  }
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return codes::ERR_INVALID_STRING_OP;
  *out = value;
  return 0;
}

std::uint32_t read_board_configuration(std::optional<std::string_view> path, std::array<std::uint8_t, 168>* block,
                                       std::uint32_t* max_password_length, std::uint32_t* node_id) {
  if (!path || block == nullptr) return codes::ERR_INVALID_INPUT_PARAMS;
  std::ifstream file{std::string(*path)};
  if (!file) return kOpenFile;
  auto& b = *block;
  put_text(b, 96, 50, "tavrin");
  std::string line;
  while (std::getline(file, line)) {
    if (line.size() > 255) line.resize(255);
    if (line.empty() || line[0] == '#') continue;
    const auto equals = line.find('=');
    if (equals == std::string::npos) return codes::ERR_INVALID_INPUT_PARAMS;
    const std::string_view key(line.data(), equals);
    const std::string_view value(line.data() + equals + 1, line.size() - equals - 1);
    std::uint32_t n = 0;
    const bool number = zelkfips_str_to_uint32(&n, value) == 0;
    auto store = [&](std::size_t offset, bool ok) -> std::uint32_t {
      if (!number || !ok) return kBadConfiguration;
      put_be32(b, offset, n);
      return 0;
    };
    auto set_bit = [&](std::size_t offset, std::uint8_t mask, std::uint32_t bits, bool ok) -> std::uint32_t {
      if (!number || !ok) return kBadConfiguration;
      b[offset] = static_cast<std::uint8_t>((b[offset] & ~mask) | (bits & mask));
      return 0;
    };
    std::uint32_t code = 0;
    if (matches(key, "fips_state")) {
      if (!number || (n != 0 && n != 2 && n != 3)) return codes::ERR_INVALID_INPUT_PARAMS;
      put_be32(b, 0, n);
    } else if (matches(key, "login_fail_count")) {
      code = store(32, n <= 20);
    } else if (matches(key, "secret_key_wrap")) {
      code = store(36, n <= 1);
    } else if (matches(key, "secret_key_unwrap")) {
      code = store(40, n <= 1);
    } else if (matches(key, "private_key_wrap")) {
      code = store(44, true);
    } else if (matches(key, "private_key_unwrap")) {
      code = store(48, true);
    } else if (matches(key, "max_password_length")) {
      code = store(52, n <= 32);
      if (code == 0 && max_password_length != nullptr) *max_password_length = n;
    } else if (matches(key, "min_password_length")) {
      code = store(56, n >= 7);
    } else if (matches(key, "cloning")) {
      code = store(60, n <= 2);
    } else if (matches(key, "group_id")) {
      if (value.size() > 31) return kBadConfiguration;
      put_text(b, 64, 32, value);
    } else if (matches(key, "label")) {
      if (value.size() > 49) return kBadConfiguration;
      put_text(b, 96, 50, value);
    } else if (matches(key, "kek_method")) {
      code = store(148, n <= 1);
    } else if (matches(key, "cert_auth")) {
      if (!number || n > 1) return kBadConfiguration;
      b[152] = static_cast<std::uint8_t>(n);
    } else if (matches(key, "node_id")) {
      code = store(156, n < 32);
      if (code == 0 && node_id != nullptr) *node_id = n;
    } else if (matches(key, "trovix")) {
      code = store(160, n <= 1);
    } else if (matches(key, "backup_by_mco")) {
      code = set_bit(31, 0x01, n, n <= 1);
    } else if (matches(key, "block_delete_user")) {
      code = set_bit(31, 0x02, n << 1, n <= 1);
    } else if (matches(key, "pfs_with_strong_crypto")) {
      // Any number; a value that is no number is not refused.
      b[31] = static_cast<std::uint8_t>((b[31] & ~0x3Cu) | ((number ? n & 0xF : 0) << 2));
    } else if (matches(key, "eidas_policy")) {
      code = set_bit(31, 0x40, n << 6, n <= 1);
    } else if (matches(key, "enable_3x_support")) {
      code = set_bit(30, 0x20, n << 5, n <= 1);
    } else if (matches(key, "ecc_caching_mode")) {
      code = set_bit(30, 0xC0, n << 6, n <= 2);
    } else if (!matches(key, "m_value")) {
      return codes::ERR_INVALID_INPUT_PARAMS;
    }
    if (code != 0) return code;
  }
  return 0;
}

int read_mvalues_from_string(std::string_view text, std::array<std::uint8_t, 2>& out) {
  std::size_t part = 0;
  while (!text.empty()) {
    const auto comma = text.find(',');
    const std::string_view piece = text.substr(0, comma);
    if (part >= 2) return -1;
    unsigned value = 0;
    std::from_chars(piece.data(), piece.data() + piece.size(), value);
    out[part++] = static_cast<std::uint8_t>(value);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return 0;
}

}  // namespace quillon::request_lib
