#pragma once
// The configure tool's main flow: parse the command line, read the file (or
// the template), gather the values, apply them and write the file back.

#include "configure/tool_names.hpp"

#include <ostream>
#include <span>
#include <string>

namespace quillon::configure {

// Runs the tool as `names.app_name` with `args` (without the program name)
// and returns the exit status: 0 on success, 1 for an unrecognised
// subcommand, 2 (or 0 after help) from the parser, 64 for a bad value or a
// failed cluster look-up, 65 when the values cannot be applied or written, 66
// when the file cannot be read. Every failure has been printed on `err`.
// Other runs on the same file wait from this one's read to its write.
int run_configure(const ToolNames& names, std::span<const std::string> args, std::ostream& out, std::ostream& err);

}  // namespace quillon::configure
