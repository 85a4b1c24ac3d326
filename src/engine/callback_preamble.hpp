#pragma once
// The start every callback shares: the host function table (or the event that
// there is none), and the engine context brought up unless it is.

#include "engine/context.hpp"

#include <expected>
#include <optional>
#include <string_view>

namespace quillon::engine {

// The host function table, or the ERROR event that there is none.
std::optional<SharedFunctionTable> function_table_or_log(std::string_view target);

inline bool already_initialized(const InitializationError& error) {
  return error.is<InitializationError::AlreadyInitialized>();
}

// Brings the context up unless it is; another thread finishing first counts
// as ready. `already` is told when that happened.
std::expected<void, InitializationError> ensure_initialized(bool* already = nullptr);

}  // namespace quillon::engine
