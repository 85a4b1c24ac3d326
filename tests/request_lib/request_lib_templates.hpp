#pragma once
// Test helpers for attribute templates: reading entries back, finding them
// in a sent request, and writing entries and key-attribute lists.

#include "request_lib/templates.hpp"
#include "support/gcc_access_warnings.hpp"
#include "tests/request_lib/request_lib_transport.hpp"
#include "wire/byte_order.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace quillon::request_lib::testing {

using TemplateEntries = std::vector<std::pair<std::uint32_t, std::string>>;

// A true boolean entry's value as the template builder writes it.
inline const std::string kTrue("1\0", 2);

// The entries that lie wholly inside `t`, walked by their headers.
inline TemplateEntries template_entries(std::span<const std::uint8_t> t) {
  TemplateEntries out;
  for (std::size_t at = 0; t.size() - at >= 8;) {
    const std::uint32_t length = be32(t, at + 4);
    if (length > t.size() - at - 8) break;
    out.emplace_back(be32(t, at), std::string(t.begin() + at + 8, t.begin() + at + 8 + length));
    at += 8 + length;
  }
  return out;
}

inline bool template_holds(std::span<const std::uint8_t> t, std::uint32_t type, const std::string& value) {
  const auto e = template_entries(t);
  return std::find(e.begin(), e.end(), std::pair{type, value}) != e.end();
}

// Whether any input of the request holds the entry.
inline bool request_holds(const Sent& sent, std::uint32_t type, const std::string& value) {
  for (const auto& in : sent.body.input_bytes) {
    if (template_holds(in, type, value)) return true;
  }
  return false;
}

// GCC 12 misreads growing the vector here as an access past its old block (a false positive).
QUILLON_GCC_ACCESS_WARNINGS_OFF
inline std::vector<std::uint8_t> template_entry(std::uint32_t type, const std::string& value) {
  std::vector<std::uint8_t> out(8);
  put_be32(out, 0, type);
  put_be32(out, 4, static_cast<std::uint32_t>(value.size()));
  out.insert(out.end(), value.begin(), value.end());
  return out;
}
QUILLON_GCC_ACCESS_WARNINGS_ON

// A key-attribute list: the 12-byte head (entry count at 4, `word8` at 8),
// then the entries.
inline std::vector<std::uint8_t> key_attribute_list(const TemplateEntries& items, std::uint32_t word8 = 0) {
  std::vector<std::uint8_t> out(12);
  put_be32(out, 4, static_cast<std::uint32_t>(items.size()));
  put_be32(out, 8, word8);
  for (const auto& [type, value] : items) {
    const auto e = template_entry(type, value);
    out.insert(out.end(), e.begin(), e.end());
  }
  return out;
}

// Who may use a new key: only its label is given.
inline key_access labelled(const std::vector<std::uint8_t>& label) {
  key_access access;
  access.label = ByteSpan(label);
  return access;
}

}  // namespace quillon::request_lib::testing
