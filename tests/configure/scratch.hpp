#pragma once
// A scratch directory per test, files in it, and the tool run in-process.

#include "tests/common/temp_dir.hpp"

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::configure::testing {

class ScratchDir {
 public:
  const std::filesystem::path& path() const { return dir_.path(); }
  std::string file(std::string_view name) const { return (path() / name).string(); }

 private:
  quillon::testing::TempDir dir_{"configure-test"};
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, std::string_view text);
std::vector<std::string> directory_entries(const std::filesystem::path& directory);
mode_t permission_bits(const std::string& path);

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

// The whole tool, as `app_name`, in this process.
RunResult run_tool(std::string_view app_name, std::vector<std::string> args);

// Each file's JSON text after a round trip through python3's json module with
// the tool's layout (two-space indentation, no final line feed): equal to the
// file exactly when the file has that layout and its keys are in file order.
// One interpreter reads every file, as starting one is slow.
std::vector<std::string> python_json_round_trip(const std::vector<std::string>& paths);

}  // namespace quillon::configure::testing
