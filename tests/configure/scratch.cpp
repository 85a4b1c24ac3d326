/*
 * Gives the tool's tests their file helpers, a run of the tool in this process, and a second
 * opinion on its JSON from python3. run_tool passes string streams to run_configure, so tests see
 * the status and both outputs without starting a program. The file helpers report no errors
 * themselves.
 */
#include "tests/configure/scratch.hpp"

#include "configure/run.hpp"
#include "configure/tool_names.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

namespace quillon::configure::testing {

std::string read_file(const std::string& path) {
  // A file that cannot be opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::string& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::vector<std::string> directory_entries(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  // A directory iterator has no fixed order, so sorting lets tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

mode_t permission_bits(const std::string& path) {
  struct stat info {};
  // No real result equals this value, as the mask below keeps just twelve bits.
  if (::stat(path.c_str(), &info) != 0) return static_cast<mode_t>(-1);
  return info.st_mode & 07777;
}

RunResult run_tool(std::string_view app_name, std::vector<std::string> args) {
  std::ostringstream out;
  std::ostringstream err;
  RunResult result;
  result.status = run_configure(tool_names_for(std::string(app_name)), args, out, err);
  result.out = out.str();
  result.err = err.str();
  return result;
}

std::vector<std::string> python_json_round_trip(const std::vector<std::string>& paths) {
  std::string command =
      "python3 -c 'import json, sys\n"
      "for p in sys.argv[1:]: print(json.dumps(json.load(open(p)), indent=2), end=\"\\0\")'";
  // Single quotes keep blanks whole; a path must not contain a single quote itself.
  for (const auto& path : paths) command += " '" + path + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return {"python3 could not be started"};
  std::string text;
  std::array<char, 4096> buffer{};
  while (std::size_t count = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) text.append(buffer.data(), count);
  std::vector<std::string> texts;
  // Python ends each text with a zero byte, which JSON output cannot contain, so the layout of the
  // texts is kept.
  for (std::size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
    texts.push_back(text.substr(start, end - start));
  }
  return texts;
}

}  // namespace quillon::configure::testing
