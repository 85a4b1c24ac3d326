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

struct KeyReferenceErrorCases {
  struct UnsupportedKeyType {
    core::KeyType key_type;
    static constexpr core::ErrorCase row{"UnsupportedKeyType", "KeyType {} is not supported for KeyReference", false,
                                         false};
    auto fields() const { return std::tie(key_type); }
  };
  struct BufferTooSmall {
    std::size_t length = 0;
    std::size_t minimum = 0;
    static constexpr core::ErrorCase row{
        "BufferTooSmall", "Input buffer length {} is too small for the KeyReference. Must be at least {}", false,
        false};
    auto fields() const { return std::tie(length, minimum); }
  };
  struct MinimumKeyReferenceLengthOverflow {
    std::size_t offset = 0;
    std::size_t handle_length = 0;
    static constexpr core::ErrorCase row{
        "MinimumKeyReferenceLengthOverflow",
        "Checked addition of offset '{}' and key handle length '{}' resulted in an overflow", false, false};
    auto fields() const { return std::tie(offset, handle_length); }
  };
  struct KeyReferenceRemainingLengthUnderflow {
    std::size_t total = 0;
    std::size_t minimum = 0;
    static constexpr core::ErrorCase row{
        "KeyReferenceRemainingLengthUnderflow",
        "Checked subtraction of total KeyReference length '{}' and minimum length '{}' resulted in an underflow", false,
        false};
    auto fields() const { return std::tie(total, minimum); }
  };
  struct KeyReferencePrefixDivideByZero {
    std::size_t offset = 0;
    std::size_t pattern_length = 0;
    static constexpr core::ErrorCase row{"KeyReferencePrefixDivideByZero",
                                         "Checked division of offset length '{}' and KeyReference pattern length "
                                         "'{}' resulted in a divide-by-zero error",
                                         false, false};
    auto fields() const { return std::tie(offset, pattern_length); }
  };
  struct KeyReferenceSuffixDivideByZero {
    std::size_t remaining = 0;
    std::size_t pattern_length = 0;
    static constexpr core::ErrorCase row{"KeyReferenceSuffixDivideByZero",
                                         "Checked division of remaining KeyReference length '{}' and KeyReference "
                                         "pattern length '{}' resulted in a divide-by-zero error",
                                         false, false};
    auto fields() const { return std::tie(remaining, pattern_length); }
  };
  struct UnexpectedAttribute {
    core::Attribute attribute;
    static constexpr core::ErrorCase row{
        "UnexpectedAttribute", "Got an unexpected attribute when querying for KeyType for KeyReference", false, true};
    auto fields() const { return std::tie(attribute); }
    std::string text() const { return std::string(row.text); }
  };
  struct InvalidKeyReferencePrefix {
    static constexpr core::ErrorCase row{
        "InvalidKeyReferencePrefix",
        "Key reference does not begin with expected pattern. This key is not created in HSM", false, false};
  };
  struct InvalidKeyReferenceSuffix {
    static constexpr core::ErrorCase row{
        "InvalidKeyReferenceSuffix", "Key reference does not end with expected pattern. This key is not created in HSM",
        false, false};
  };
  struct UnexpectedLength {
    std::size_t expected = 0;
    std::size_t found = 0;
    static constexpr core::ErrorCase row{"UnexpectedLength", "Expect KeyReference to be {} bytes, but found {} bytes",
                                         false, false};
    auto fields() const { return std::tie(expected, found); }
  };
  using List = core::CaseList<UnsupportedKeyType, BufferTooSmall, MinimumKeyReferenceLengthOverflow,
                              KeyReferenceRemainingLengthUnderflow, KeyReferencePrefixDivideByZero,
                              KeyReferenceSuffixDivideByZero, UnexpectedAttribute, InvalidKeyReferencePrefix,
                              InvalidKeyReferenceSuffix, UnexpectedLength>;
};

class KeyReferenceError : public core::CaseError<KeyReferenceError, KeyReferenceErrorCases> {
 public:
  using CaseError::CaseError;
};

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

// Compiled once, by the source that instantiates them; see ErrorBodies.
extern template struct quillon::core::ErrorBodies<quillon::provider::KeyReferenceError>;
