#pragma once
// Files a simulator writes for its clients, replaced all together or not at
// all: each is written whole to a new file beside its place, and only once
// every one of them is written are they renamed into place. A start that
// fails on the way leaves the old files as they were, and a reader never
// sees a file half written.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace quillon::simulator {

class FileSet {
 public:
  FileSet() = default;
  FileSet(const FileSet&) = delete;
  FileSet& operator=(const FileSet&) = delete;
  ~FileSet();  // wipes the contents it still holds (a private key among them)

  // `bytes` for `path`, created with `mode` less the umask.
  void add(std::filesystem::path path, std::string bytes, mode_t mode = 0644);

  // Creates the directories the files need, writes each beside its place and
  // renames them all into place. An error text when a file cannot be written,
  // and then no file of the set has been replaced.
  std::string commit();

 private:
  struct Entry {
    std::filesystem::path path;
    std::string bytes;
    mode_t mode;
  };
  std::vector<Entry> entries_;
};

}  // namespace quillon::simulator
