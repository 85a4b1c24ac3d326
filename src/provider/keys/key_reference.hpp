#pragma once
// Key references: the bytes a host key carries in place of its private
// component to name an HSM key. A run of the marker EA FC FC EE (once for
// EC, twice for RSA), the HSM handle as 8 little-endian bytes, then as many
// markers as fit the length the host's key format asks for. The first byte
// is never zero, so the reference read as a big-endian integer keeps its
// length.

#include "core/attribute.hpp"
#include "core/error_cases.hpp"
#include "core/key_type.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <tuple>
#include <vector>

namespace quillon::provider {

inline constexpr auto kKeyReferencePattern = std::to_array<std::uint8_t>({0xEA, 0xFC, 0xFC, 0xEE});

// Cases written by hand (their text or answers are computed).
namespace key_reference_error_cases {
struct UnexpectedAttribute {
  core::Attribute attribute;
  static constexpr core::ErrorCase row{
      "UnexpectedAttribute", "Got an unexpected attribute when querying for KeyType for KeyReference", false, true};
  auto fields() const { return std::tie(attribute); }
  std::string text() const { return std::string(row.text); }
};
}  // namespace key_reference_error_cases

}  // namespace quillon::provider

// The error types, from their table.
#include "provider/keys/key_reference.gen.hpp"

namespace quillon::provider {

// Exactly `length` bytes. A length whose room after the handle is not a
// whole number of markers cannot be filled with markers alone and is refused
// with `UnexpectedLength` (expected, what markers alone give), never handed
// back short: a host key whose private component came out shorter than its
// modulus asks for would no longer be the key the caller meant to write.
std::expected<std::vector<std::uint8_t>, KeyReferenceError> construct_key_reference(std::size_t length,
                                                                                    std::uint64_t handle,
                                                                                    core::KeyType key_type);
// Accepts 1 to 3 unchecked bytes between the handle and the trailing markers,
// which the markers' alignment to the end leaves.
std::expected<std::uint64_t, KeyReferenceError> extract_key_handle_from_key_reference(
    std::span<const std::uint8_t> bytes, core::KeyType key_type);

}  // namespace quillon::provider
