#pragma once
// An owned copy of an optional byte view, for the operations that keep the
// caller's IV or additional data past the call.

#include "core/session/async.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace quillon::provider::operations {

inline std::optional<std::vector<std::uint8_t>> copy_of(const core::OptionalByteView& view) {
  if (!view) return std::nullopt;
  return std::vector<std::uint8_t>(view->begin(), view->end());
}

}  // namespace quillon::provider::operations
