#pragma once
// What a directory holds, to compare before and after: every file and
// directory under it (hidden ones too), by its path relative to it, with a
// file's bytes.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace quillon::simulator::testing {

using DirectorySnapshot = std::map<std::string, std::string>;

inline DirectorySnapshot snapshot_of(const std::filesystem::path& dir) {
  DirectorySnapshot found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    std::string bytes = "(directory)";
    if (!entry.is_directory()) {
      std::ifstream in(entry.path(), std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    found.emplace(std::filesystem::relative(entry.path(), dir).string(), std::move(bytes));
  }
  return found;
}

// The names added, removed or changed from `before` to `after`, one a line;
// empty when none.
inline std::string changes_between(const DirectorySnapshot& before, const DirectorySnapshot& after) {
  std::string changes;
  for (const auto& [name, bytes] : after) {
    const auto was = before.find(name);
    if (was == before.end()) {
      changes += "added " + name + "\n";
    } else if (was->second != bytes) {
      changes += "changed " + name + "\n";
    }
  }
  for (const auto& [name, bytes] : before) {
    if (!after.contains(name)) changes += "removed " + name + "\n";
  }
  return changes;
}

}  // namespace quillon::simulator::testing
