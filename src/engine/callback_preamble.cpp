#include "engine/callback_preamble.hpp"

#include "engine/base/stderr_message.hpp"
#include "engine/runtime/event_loop.hpp"
#include "log/log.hpp"

#include <string>

namespace quillon::engine {

std::optional<SharedFunctionTable> function_table_or_log(std::string_view target) {
  auto table = openssl_context().function_table();
  if (!table) {
    log::error(target, "{}", table.error().to_string());
    return std::nullopt;
  }
  return std::move(*table);
}

void add_error_line(const FunctionTable& table, std::string_view text) {
  std::string line;
  line.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\n') {
      line += ": ";
    } else {
      line += c;
    }
  }
  table.add_error_text(line.c_str());
}

void report_callback_failure(const FunctionTable& table, std::string_view text) {
  add_error_line(table, text);
  write_stderr_line_once(text);
}

std::expected<void, InitializationError> ensure_initialized(bool* already) {
  auto& context = openssl_context();
  if (context.is_initialized()) return {};
  // A host thread still signing while its process exits gets no start-up,
  // and nothing to tell: from the library's unload on the engine is not even
  // loaded, and a start-up now would connect while the exit frees what the
  // links need.
  if (process_exiting()) return std::unexpected(InitializationError(InitializationError::Exiting{}));
  auto initialized = context.initialize();
  if (!initialized && already_initialized(initialized.error())) {
    if (already) *already = true;
    return {};
  }
  // The host sees only its library's failure code and the log may not exist
  // yet: standard error (a server's error log) is where the reason is told,
  // once, however many callbacks fail for it.
  if (!initialized && !initialized.error().is<InitializationError::Exiting>()) {
    write_stderr_line_once(start_up_failure_text(initialized.error()));
  }
  return initialized;
}

}  // namespace quillon::engine
