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

// Attaches `text` to the host's latest error-queue entry as one line (line
// breaks become ": "), so that the host's own error print shows the cause
// beside its library's failure code.
void add_error_line(const FunctionTable& table, std::string_view text);

// Tells a callback's failure `text`: on the host's latest error-queue entry
// and, once per distinct text, on standard error.
void report_callback_failure(const FunctionTable& table, std::string_view text);

// Brings the context up unless it is; a failure's reason goes to standard
// error, once per distinct reason; another thread finishing first counts
// as ready. `already` is told when that happened. Once the process exits
// nothing is brought up, and nothing told: the failure is `Exiting`.
std::expected<void, InitializationError> ensure_initialized(bool* already = nullptr);

// Where a crypto callback files a start-up that failed.
struct CallbackStartUp {
  std::string_view target;  // the callback's log target
  int lib;                  // the host library and function codes of its error-queue entry
  int func;
  std::string_view log_text;  // its ERROR event, followed by the start-up error
};

// The start of every HSM-backed callback: the host function table (none: the
// ERROR event that there is none), then the engine brought up unless it is
// (ensure_initialized). A start-up that fails leaves one entry on the host's
// error queue, (lib, func, ERR_R_INIT_FAIL), carrying the start-up's reason,
// which standard error has had too, and gives nothing. One refused because
// the process exits is no fault: it is logged at DEBUG, naming the exit, and
// so is the export's failure (note_export_failed_for_exit).
std::optional<SharedFunctionTable> start_engine_for_callback(const CallbackStartUp& start, bool* already = nullptr);

}  // namespace quillon::engine
