#pragma once
// The tool's command line, which depends on the name it runs under: every
// name has the common options; names ending in configure-pkcs11, -jce or -ksp
// add their own, and the PKCS #11 and CLI tools have the hidden subcommands
// add-cluster and remove-cluster.

#include "configure/readers.hpp"

#include <expected>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

namespace quillon::configure {

struct ParsedCommandLine {
  std::optional<std::string> subcommand;  // the values below are the subcommand's own
  ParseResult values;
};

// Parses `args` (the program's arguments without its name) for the tool
// `tool_name`. When the parser ends the run itself (help asked for or shown on
// an empty command line, or a rejected command line) it has printed what it
// had to and the error is the exit status: 0 after help, else 2.
std::expected<ParsedCommandLine, int> parse_command_line(std::string_view tool_name, std::span<const std::string> args,
                                                         std::ostream& out, std::ostream& err);

}  // namespace quillon::configure
