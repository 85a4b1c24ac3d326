#pragma once
// The HSM result codes the key and object commands answer with.

#include <cstdint>

namespace quillon::simulator::objects::code {
inline constexpr std::uint32_t kOk = 0;
inline constexpr std::uint32_t kSignatureMismatch = 18;  // a signature the key does not verify
inline constexpr std::uint32_t kBadInput = 129;          // invalid input data
inline constexpr std::uint32_t kInvalidObject = 168;     // no such object
inline constexpr std::uint32_t kAttributeValueInvalid = 170;
inline constexpr std::uint32_t kAttributeReadOnly = 174;
inline constexpr std::uint32_t kAttributeTypeInvalid = 175;  // not present, or never readable
inline constexpr std::uint32_t kTemplateInconsistent = 176;
inline constexpr std::uint32_t kKeySize = 177;
inline constexpr std::uint32_t kResultSize = 183;  // the reply area is too small
inline constexpr std::uint32_t kFunctionFailed = 192;
inline constexpr std::uint32_t kKeyTypeInconsistent = 280;
inline constexpr std::uint32_t kKeyNotPermitted = 281;
inline constexpr std::uint32_t kUnwrappingKeyInvalid = 283;
inline constexpr std::uint32_t kWrappingKeyInvalid = 285;
inline constexpr std::uint32_t kUnextractableKey = 286;
}  // namespace quillon::simulator::objects::code
