#pragma once
// Messages for the operator go to the host process's standard error, written
// through at once so that they keep their order with the host's own output.

#include <string_view>

namespace quillon::engine {

// Writes the text as it is (callers add the newline where one belongs).
void write_stderr(std::string_view text) noexcept;

// Writes the text followed by a newline.
void write_stderr_line(std::string_view text) noexcept;

}  // namespace quillon::engine
