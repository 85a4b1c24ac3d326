#pragma once
// Messages for the operator go to the host process's standard error, written
// through at once so that they keep their order with the host's own output.

#include <string_view>

namespace quillon::engine {

// Writes the text as it is (callers add the newline where one belongs).
void write_stderr(std::string_view text) noexcept;

// Writes the text followed by a newline.
void write_stderr_line(std::string_view text) noexcept;

// Writes the text followed by a newline unless the process wrote the same
// text this way before: a worker whose every handshake fails for one reason
// tells it once, not once per handshake. A few hundred distinct texts are
// remembered; past them a new text is written every time. True when it was written.
bool write_stderr_line_once(std::string_view text) noexcept;

// Forgets the texts written once so far: after the engine came up, a later
// failure is news again, even for a reason told before.
void forget_stderr_lines_written_once() noexcept;

}  // namespace quillon::engine
