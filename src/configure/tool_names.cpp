/*
 * Turns the path the program was started under into a UTF-8 file stem, and that stem into the name
 * and path of the configuration file.
 */
#include "configure/tool_names.hpp"

#include "support/conversion.hpp"

#include <filesystem>

namespace quillon::configure {
namespace {

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    // Stepping over the inserted text keeps it from being searched again, so the loop ends even if
    // `to` contains `from`.
    at += to.size();
  }
  return text;
}

}  // namespace

ToolNames tool_names_for(std::string app_name) {
  ToolNames names;
  names.config_file_name = replace_all(app_name, "configure", "quillon");
  names.config_file_path = "/opt/quillon/etc/" + names.config_file_name + ".cfg";
  // Moved last, since the replacement above still reads it.
  names.app_name = std::move(app_name);
  return names;
}

std::optional<std::string> app_name_from_invocation(const char* argv0) {
  if (argv0 == nullptr || *argv0 == '\0') return std::nullopt;
  std::string stem = std::filesystem::path(argv0).stem().string();
  if (stem.empty() || !support::is_valid_utf8(stem)) return std::nullopt;
  return stem;
}

}  // namespace quillon::configure
