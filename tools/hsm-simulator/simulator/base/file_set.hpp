#pragma once
// Files a simulator writes for its clients. Each is written whole to a new
// file beside its place, under a name of this writer's own, and nothing is
// renamed into place before every file of the set is written: a start that
// fails on the way (a directory it cannot make, a file it cannot write)
// leaves the old files as they were and nothing of its own behind, and a
// reader never sees a file half written. The renames then go one after
// another: a reader between two of them may see some files new and the
// others old.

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
  // Removes what `write` made and `replace` did not rename, and wipes the
  // contents it still holds (a private key among them).
  ~FileSet();

  // `bytes` for `path`, created with `mode` less the umask.
  void add(std::filesystem::path path, std::string bytes, mode_t mode = 0644);

  // Makes the directories the files need and writes each file beside its
  // place, changing no file of the set. An error text when a directory
  // cannot be made, a file cannot be written or a file's place is a
  // directory, and then nothing it made is left.
  std::string write();
  // Renames the written files into place, one at a time in the order added.
  // An error text when the file system refuses a rename: the files before it
  // are in place already, and the temporaries of the rest are removed.
  std::string replace();
  // `write`, then `replace`.
  std::string commit();

 private:
  struct Entry {
    std::filesystem::path path;
    std::string bytes;
    mode_t mode;
    std::filesystem::path temporary;  // empty until written, and again once renamed
  };
  void discard();

  std::vector<Entry> entries_;
  std::vector<std::filesystem::path> made_directories_;  // in the order made
};

}  // namespace quillon::simulator
