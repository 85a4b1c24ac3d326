#pragma once
// The SHA-1 / SHA-2 digests named by HMAC operations and by the RSA-OAEP mask
// generation of key wrapping. Every fact about a digest is its row in
// support/openssl/sha_digests.hpp; the enumeration's values are the rows' ids.

#include "support/openssl/sha_digests.hpp"

#include <fmt/core.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quillon::core {

// The enumerators are the rows' names (`HashAlgorithm::Sha256`), one per row.
#define QUILLON_HASH_ALGORITHM(name_, ...) name_ = support::k##name_.id,
enum class HashAlgorithm : std::uint8_t { QUILLON_SHA_DIGEST_ROWS(QUILLON_HASH_ALGORITHM) };
#undef QUILLON_HASH_ALGORITHM

// The row of an algorithm, by its value (a value outside the enumeration:
// SHA-1's).
constexpr const support::ShaDigest& sha_digest(HashAlgorithm value) {
  const auto id = static_cast<std::size_t>(value);
  return id < support::kShaDigests.size() ? support::kShaDigests[id] : support::kSha1;
}

constexpr HashAlgorithm hash_algorithm(const support::ShaDigest& row) {
  return static_cast<HashAlgorithm>(row.id);
}

// The algorithm of a one-byte hash selector; nothing for a byte no row has.
constexpr std::optional<HashAlgorithm> hash_algorithm_from_selector(std::uint8_t selector) {
  const support::ShaDigest* row = support::find_sha_digest(selector);
  if (row == nullptr) return std::nullopt;
  return hash_algorithm(*row);
}

// Debug name (the case name); the type has no display form of its own.
constexpr std::string_view hash_algorithm_name(HashAlgorithm value) {
  return sha_digest(value).name;
}

namespace hash_algorithm_detail {
consteval bool names_match_rows() {
  for (const support::ShaDigest& row : support::kShaDigests) {
    if (sha_digest(hash_algorithm(row)).nid != row.nid) return false;
  }
  return true;
}
static_assert(names_match_rows(), "each HashAlgorithm names the row of its value");
}  // namespace hash_algorithm_detail

}  // namespace quillon::core

template <>
struct fmt::formatter<quillon::core::HashAlgorithm> : fmt::formatter<std::string_view> {
  auto format(quillon::core::HashAlgorithm v, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(quillon::core::hash_algorithm_name(v), ctx);
  }
};
