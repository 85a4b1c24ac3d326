#include "engine/callback_preamble.hpp"

#include "engine/base/stderr_message.hpp"
#include "engine/export_guard.hpp"
#include "engine/runtime/event_loop.hpp"
#include "log/log.hpp"
#include "support/async/process_exit.hpp"

#include <string>

namespace quillon::engine {
namespace {
// OpenSSL's common reason ERR_R_INIT_FAIL ("init fail"), fatal flags
// included, in OpenSSL 3's numbering, as the engine's other common reasons.
constexpr int kReasonInitFail = 0xC0105;
}  // namespace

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
  if (!initialized && !support::caused_by_stop(initialized.error())) {
    write_stderr_line_once(start_up_failure_text(initialized.error()));
  }
  return initialized;
}

std::optional<SharedFunctionTable> start_engine_for_callback(const CallbackStartUp& start, bool* already) {
  auto table = function_table_or_log(start.target);
  if (!table) return std::nullopt;
  auto ready = ensure_initialized(already);
  if (ready) return table;
  // A host still signing while its process exits is no fault of anyone's;
  // it is told all the same why the callback fails.
  const bool exiting = support::caused_by_stop(ready.error());
  if (exiting) {
    log::debug(start.target, "No start-up for this callback: {}", ready.error().to_string());
  } else {
    log::error(start.target, "{}{}", start.log_text, ready.error().to_string());
  }
  (*table)->ERR_put_error(start.lib, start.func, kReasonInitFail, nullptr, 0);
  add_error_line(**table, start_up_failure_text(ready.error()));
  if (exiting) note_export_failed_for_exit();
  return std::nullopt;
}

}  // namespace quillon::engine
