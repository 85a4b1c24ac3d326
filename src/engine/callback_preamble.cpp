#include "engine/callback_preamble.hpp"

#include "log/log.hpp"

namespace quillon::engine {

std::optional<SharedFunctionTable> function_table_or_log(std::string_view target) {
  auto table = openssl_context().function_table();
  if (!table) {
    log::error(target, "{}", table.error().to_string());
    return std::nullopt;
  }
  return std::move(*table);
}

std::expected<void, InitializationError> ensure_initialized(bool* already) {
  auto& context = openssl_context();
  if (context.is_initialized()) return {};
  auto initialized = context.initialize();
  if (!initialized && already_initialized(initialized.error())) {
    if (already) *already = true;
    return {};
  }
  return initialized;
}

}  // namespace quillon::engine
