/*
 * Writes an HSM key handle into a byte string framed by markers, and reads it back. Both
 * directions take the handle's offset from prefix_length, so a reference must be read with the key
 * type it was built for.
 */
#include "provider/keys/key_reference.hpp"

#include "error/variant_error_bodies.hpp"

#include <algorithm>

namespace quillon::provider {

namespace {

constexpr std::size_t kHandleLength = 8;
constexpr std::size_t kPatternLength = kKeyReferencePattern.size();

// Lengths must be whole markers, as the writer divides them by the marker's 4 bytes: 4 gives one
// marker, 8 gives two.
std::expected<std::size_t, KeyReferenceError> prefix_length(core::KeyType key_type) {
  switch (key_type) {
    case core::KeyType::Ec: return 4;
    case core::KeyType::Rsa: return 8;
    default: return std::unexpected(KeyReferenceError(KeyReferenceError::UnsupportedKeyType{key_type}));
  }
}

// The size must be a multiple of the marker length, or the last comparison would run past the end.
// An empty run passes, so a reference may end right after the handle.
bool is_pattern_run(std::span<const std::uint8_t> bytes) {
  for (std::size_t at = 0; at < bytes.size(); at += kPatternLength) {
    if (!std::equal(kKeyReferencePattern.begin(), kKeyReferencePattern.end(), bytes.begin() + at)) return false;
  }
  return true;
}

void append_pattern(std::vector<std::uint8_t>& out, std::size_t times) {
  for (std::size_t i = 0; i < times; ++i)
    out.insert(out.end(), kKeyReferencePattern.begin(), kKeyReferencePattern.end());
}

}  // namespace

std::expected<std::vector<std::uint8_t>, KeyReferenceError> construct_key_reference(std::size_t length,
                                                                                    std::uint64_t handle,
                                                                                    core::KeyType key_type) {
  auto prefix = prefix_length(key_type);
  if (!prefix) return std::unexpected(prefix.error());
  const std::size_t minimum = *prefix + kHandleLength;
  // Checked before the subtraction below, which would wrap around for a shorter length.
  if (length < minimum) return std::unexpected(KeyReferenceError(KeyReferenceError::BufferTooSmall{length, minimum}));
  // For EC, 32 bytes leave 20 after the minimum of 12: 5 markers, and 32 produced. 66 bytes leave
  // 54: 13 markers make only 64, so the length is refused.
  const std::size_t suffix_patterns = (length - minimum) / kPatternLength;
  const std::size_t produced = minimum + suffix_patterns * kPatternLength;
  if (produced != length) {
    return std::unexpected(KeyReferenceError(KeyReferenceError::UnexpectedLength{length, produced}));
  }
  std::vector<std::uint8_t> out;
  out.reserve(length);
  append_pattern(out, *prefix / kPatternLength);
  for (std::size_t i = 0; i < kHandleLength; ++i) out.push_back(static_cast<std::uint8_t>(handle >> (8 * i)));
  append_pattern(out, suffix_patterns);
  return out;
}

std::expected<std::uint64_t, KeyReferenceError> extract_key_handle_from_key_reference(
    std::span<const std::uint8_t> bytes, core::KeyType key_type) {
  auto prefix = prefix_length(key_type);
  if (!prefix) return std::unexpected(prefix.error());
  const std::size_t minimum = *prefix + kHandleLength;
  if (bytes.size() < minimum) {
    return std::unexpected(KeyReferenceError(KeyReferenceError::BufferTooSmall{bytes.size(), minimum}));
  }
  if (!is_pattern_run(bytes.first(*prefix))) {
    return std::unexpected(KeyReferenceError(KeyReferenceError::InvalidKeyReferencePrefix{}));
  }
  // Rounded down to whole markers and checked from the end: 66 EC bytes leave 54, of which the
  // last 52 are compared.
  const std::size_t suffix = (bytes.size() - minimum) / kPatternLength * kPatternLength;
  if (!is_pattern_run(bytes.last(suffix))) {
    return std::unexpected(KeyReferenceError(KeyReferenceError::InvalidKeyReferenceSuffix{}));
  }
  std::uint64_t handle = 0;
  // Each byte is widened to 64 bits first, as the shift goes up to 56.
  for (std::size_t i = 0; i < kHandleLength; ++i) handle |= std::uint64_t{bytes[*prefix + i]} << (8 * i);
  return handle;
}

}  // namespace quillon::provider

// The compiled bodies of the error types declared in the header.
#include "provider/keys/key_reference.gen.inc"
