#pragma once
// The names the tool derives from the name it was started under: one
// executable is installed as configure-dyn, configure-pkcs11, ... and each
// name edits its own file.

#include <optional>
#include <string>
#include <string_view>

namespace quillon::configure {

struct ToolNames {
  std::string app_name;          // file stem of the executable, e.g. "configure-dyn"
  std::string config_file_name;  // "configure" replaced by "quillon", e.g. "quillon-dyn"
  std::string config_file_path;  // "/opt/quillon/etc/<config_file_name>.cfg"
};

ToolNames tool_names_for(std::string app_name);

// The file stem of the path the program was started as (argv[0], so that each
// installed name, symlinks included, keeps its own identity); nothing when
// there is no path, no stem or the stem is not UTF-8.
std::optional<std::string> app_name_from_invocation(const char* argv0);

}  // namespace quillon::configure
