#pragma once
// The operation a key template is made for. It is fixed when the template is
// made and decides which attributes the caller may set, which are required,
// which defaults complete the template and which sub-templates it admits
// (key_attribute_validation.hpp).

#include "core/key_type.hpp"
#include "core/object_class.hpp"

#include <fmt/core.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quillon::provider {

#define QUILLON_OPERATION_MODES(X) \
  X(DeriveAesKey)                  \
  X(DeriveDes3Key)                 \
  X(DeriveGenericSecretKey)        \
  X(GenerateEcPrivateKey)          \
  X(GenerateEcPublicKey)           \
  X(GenerateRsaPrivateKey)         \
  X(GenerateRsaPublicKey)          \
  X(GenerateTripleDesKey)          \
  X(GenerateAesKey)                \
  X(GenerateGenericSecretKey)      \
  X(ImportAesKey)                  \
  X(ImportEcPrivateKey)            \
  X(ImportEcPublicKey)             \
  X(ImportGenericSecretKey)        \
  X(ImportRsaPrivateKey)           \
  X(ImportRsaPublicKey)            \
  X(ImportTripleDesKey)            \
  X(QueryObject)                   \
  X(UnwrapAesKey)                  \
  X(UnwrapEcPrivateKey)            \
  X(UnwrapGenericSecretKey)        \
  X(UnwrapRsaPrivateKey)           \
  X(UnwrapTripleDesKey)

enum class OperationMode : std::uint8_t {
#define QUILLON_X(name) name,
  QUILLON_OPERATION_MODES(QUILLON_X)
#undef QUILLON_X
};

inline constexpr std::size_t kOperationModeCount = 23;

inline constexpr std::array<OperationMode, kOperationModeCount> kAllOperationModes{{
#define QUILLON_X(name) OperationMode::name,
    QUILLON_OPERATION_MODES(QUILLON_X)
#undef QUILLON_X
}};

// The case name: "GenerateTripleDesKey".
std::string_view operation_mode_name(OperationMode mode);

enum class OperationFamily : std::uint8_t { Derive, Generate, Import, Query, Unwrap };

OperationFamily operation_family(OperationMode mode);

// The class and type of the key a mode makes; none for `QueryObject`.
std::optional<core::ObjectClass> operation_key_class(OperationMode mode);
std::optional<core::KeyType> operation_key_type(OperationMode mode);

}  // namespace quillon::provider

template <>
struct fmt::formatter<quillon::provider::OperationMode> : fmt::formatter<std::string_view> {
  auto format(quillon::provider::OperationMode mode, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(quillon::provider::operation_mode_name(mode), ctx);
  }
};
