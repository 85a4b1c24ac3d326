#pragma once
// Other users for the tests of files planted by someone else and of writes
// made without root's rights, and child processes that run as them, are
// stopped at a chosen system call, or see a read-only mount or a file
// bind-mounted alone.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace quillon::configure::testing {

// Two users other than the one the tests run as. As root they are nobody
// (65534) and 65533. As anyone else they are the first two ids of this
// user's ranges in /etc/subuid and /etc/subgid, reached through a user
// namespace that newuidmap and newgidmap (package uidmap) set up: an
// unprivileged user namespace maps the caller's own id alone.
class OtherUsers {
 public:
  // None, with the reason in `why`, when this machine has no way to them.
  static std::optional<OtherUsers> find(std::string& why);

  // User `which` (0 or 1) as this process sees it.
  uid_t uid(int which) const;
  gid_t gid(int which) const;

  // Gives `path`, not followed, to user `which`; false when that fails.
  bool give(const std::string& path, int which) const;

  // The exit status of `work` run in a child process as user `which`, or -1
  // when the child could not become that user.
  int run_as(int which, const std::function<int()>& work) const;

  // The exit status of `work` run with the rights over the other users'
  // files that setting them up takes (root's, or those of the root of the
  // user namespace).
  int with_their_rights(const std::function<int()>& work) const;

 private:
  OtherUsers(bool root, uid_t uid, gid_t gid) : root_(root), uid_(uid), gid_(gid) {}
  // Runs `work` in a child that is root of a user namespace in which ids 1
  // and 2 are users 0 and 1 (without root: as root, in this process's own).
  int in_namespace(const std::function<int()>& work) const;

  bool root_;
  uid_t uid_;
  gid_t gid_;
};

// Empties `directory` when it goes, where files of the other users could
// not be removed by this user (in their sticky directories): declared after
// the scratch directory it empties, it goes first.
class Emptied {
 public:
  Emptied(const OtherUsers& users, std::filesystem::path directory) : users_(users), directory_(std::move(directory)) {}
  ~Emptied();
  Emptied(const Emptied&) = delete;
  Emptied& operator=(const Emptied&) = delete;

 private:
  const OtherUsers& users_;
  std::filesystem::path directory_;
};

// The exit status of `work` run in a child process (-1 when it did not exit).
int run_in_child(const std::function<int()>& work);

// The text `work` gives, from a child process that `runner` starts (for
// example run_in_child, or OtherUsers::run_as bound to a user); empty with
// status -1 when the child did not get to give one.
struct ChildText {
  int status = -1;
  std::string text;
};
using ChildRunner = std::function<int(const std::function<int()>&)>;
ChildText text_from_child(const ChildRunner& runner, const std::function<std::string()>& work);

// Runs `work` in a child stopped at every system call and killed on entering
// call number `stop` (from 1), before the call runs; 0 lets it end. The
// allocator's calls (mmap, brk, ...) are not counted, nor those of `prepare`,
// which runs first, untraced (false: the child ends with status 2). Gives
// the number of calls entered and whether the child was killed; `calls` is -1
// when the child could not be traced.
struct TracedRun {
  int calls = 0;
  bool killed = false;
  int status = -1;  // the exit status when not killed
};
TracedRun run_killed_at(int stop, const std::function<bool()>& prepare, const std::function<int()>& work);

// Runs `work` in a child in which `directory` is a read-only mount (a mount
// namespace of its own, in a user namespace without root). The exit status,
// or -1 when the mount could not be made.
int run_with_read_only(const std::string& directory, const std::function<int()>& work);

// Runs `work` in a child in which the file `source` is bind-mounted on the
// file `file` (as a container's single-file volume is), in a mount namespace
// of its own. The exit status, or -1 when the mount could not be made.
int run_with_file_bind_mounted(const std::string& source, const std::string& file, const std::function<int()>& work);

}  // namespace quillon::configure::testing
