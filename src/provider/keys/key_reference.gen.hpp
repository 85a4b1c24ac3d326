// clang-format off
// Generated from src/provider/keys/key_reference.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by key_reference.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

#include <tuple>

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::provider {
class KeyReferenceError;
}  // namespace quillon::provider

namespace quillon::provider {

struct KeyReferenceErrorCases {
  struct UnsupportedKeyType {
#line 5 "src/provider/keys/key_reference.def"
    core::KeyType key_type;
#line 24 "src/provider/keys/key_reference.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"UnsupportedKeyType", "KeyType {} is not supported for KeyReference", false, false};
    auto fields() const { return std::tie(key_type); }
  };
  struct BufferTooSmall {
#line 6 "src/provider/keys/key_reference.def"
    std::size_t length{}; std::size_t minimum{};
#line 31 "src/provider/keys/key_reference.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"BufferTooSmall", "Input buffer length {} is too small for the KeyReference. Must be at least {}", false, false};
    auto fields() const { return std::tie(length, minimum); }
  };
  struct MinimumKeyReferenceLengthOverflow {
#line 7 "src/provider/keys/key_reference.def"
    std::size_t offset{}; std::size_t handle_length{};
#line 38 "src/provider/keys/key_reference.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"MinimumKeyReferenceLengthOverflow", "Checked addition of offset '{}' and key handle length '{}' resulted in an overflow", false, false};
    auto fields() const { return std::tie(offset, handle_length); }
  };
  struct KeyReferenceRemainingLengthUnderflow {
#line 8 "src/provider/keys/key_reference.def"
    std::size_t total{}; std::size_t minimum{};
#line 45 "src/provider/keys/key_reference.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"KeyReferenceRemainingLengthUnderflow", "Checked subtraction of total KeyReference length '{}' and minimum length '{}' resulted in an underflow", false, false};
    auto fields() const { return std::tie(total, minimum); }
  };
  struct KeyReferencePrefixDivideByZero {
#line 9 "src/provider/keys/key_reference.def"
    std::size_t offset{}; std::size_t pattern_length{};
#line 52 "src/provider/keys/key_reference.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"KeyReferencePrefixDivideByZero", "Checked division of offset length '{}' and KeyReference pattern length '{}' resulted in a divide-by-zero error", false, false};
    auto fields() const { return std::tie(offset, pattern_length); }
  };
  struct KeyReferenceSuffixDivideByZero {
#line 10 "src/provider/keys/key_reference.def"
    std::size_t remaining{}; std::size_t pattern_length{};
#line 59 "src/provider/keys/key_reference.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"KeyReferenceSuffixDivideByZero", "Checked division of remaining KeyReference length '{}' and KeyReference pattern length '{}' resulted in a divide-by-zero error", false, false};
    auto fields() const { return std::tie(remaining, pattern_length); }
  };
#line 11 "src/provider/keys/key_reference.def"
  using UnexpectedAttribute = key_reference_error_cases::UnexpectedAttribute;
#line 65 "src/provider/keys/key_reference.gen.hpp"
  struct InvalidKeyReferencePrefix {
    static constexpr ::quillon::core::ErrorCase row{"InvalidKeyReferencePrefix", "Key reference does not begin with expected pattern. This key is not created in HSM", false, false};
  };
  struct InvalidKeyReferenceSuffix {
    static constexpr ::quillon::core::ErrorCase row{"InvalidKeyReferenceSuffix", "Key reference does not end with expected pattern. This key is not created in HSM", false, false};
  };
  struct UnexpectedLength {
#line 14 "src/provider/keys/key_reference.def"
    std::size_t expected{}; std::size_t found{};
#line 75 "src/provider/keys/key_reference.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"UnexpectedLength", "Expect KeyReference to be {} bytes, but found {} bytes", false, false};
    auto fields() const { return std::tie(expected, found); }
  };
  using List = ::quillon::core::CaseList<UnsupportedKeyType, BufferTooSmall, MinimumKeyReferenceLengthOverflow, KeyReferenceRemainingLengthUnderflow, KeyReferencePrefixDivideByZero, KeyReferenceSuffixDivideByZero, UnexpectedAttribute, InvalidKeyReferencePrefix, InvalidKeyReferenceSuffix, UnexpectedLength>;
};

#line 16 "src/provider/keys/key_reference.def"
class KeyReferenceError : public ::quillon::core::CaseError<KeyReferenceError, KeyReferenceErrorCases> {
#line 84 "src/provider/keys/key_reference.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<KeyReferenceError, KeyReferenceErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::provider
extern template struct quillon::core::ErrorBodies<quillon::provider::KeyReferenceError>;

