/*
 * Runs pieces of test work under another identity, with other mounts or under a tracer, in forked
 * children so that the test process keeps its own state. Root switches ids directly; any other
 * user goes through a user namespace filled from /etc/subuid and /etc/subgid, and OtherUsers hides
 * which way is in use. A child hands back only its exit status, or text through a pipe, since what
 * it changes in memory is lost with it. Where an exit status is returned from a child, -1 stands
 * for one that could not be set up or did not exit normally.
 */
#include "tests/configure/identities.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <vector>

namespace quillon::configure::testing {
namespace {

// The status a child ends with when it could not take the identity or the
// mount it was asked for.
constexpr int kNotBecome = 125;

// Waits for the child and so also reaps it. A wait interrupted by a signal is taken up again; a
// child killed by a signal gives -1.
int exit_status(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The first range of at least `count` ids that `file` (/etc/subuid,
// /etc/subgid) gives to the user `name` or `id`.
std::optional<unsigned long> subordinate_start(const char* file, const std::string& name, unsigned long id,
                                               unsigned long count) {
  // A line reads owner:start:length, so with `count` 2 the line "tester:100000:65536" gives
  // 100000. A file that cannot be opened yields no lines and ends in nullopt.
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string owner;
    std::string start;
    std::string length;
    if (!std::getline(fields, owner, ':') || !std::getline(fields, start, ':') || !std::getline(fields, length)) {
      continue;
    }
    if (owner != name && owner != std::to_string(id)) continue;
    // std::stoul throws on text that is no number or is too large; such a line is passed over and
    // the search goes on.
    try {
      if (std::stoul(length) >= count) return std::stoul(start);
    } catch (const std::exception&) {
    }
  }
  return std::nullopt;
}

// `argv` points into the strings of `args`, which is therefore taken by value and left unchanged
// until the exec. The tool's own messages go to /dev/null; only its success is reported.
bool run_mapping_tool(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDERR_FILENO);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  return child > 0 && exit_status(child) == 0;
}

// The allocator's calls, which come and go with the state of the memory a
// child inherits: they are not counted, so that the same count stops every
// run at the same step of its work.
bool is_memory_call(std::uint64_t number) {
  for (const long call : {SYS_mmap, SYS_munmap, SYS_mremap, SYS_mprotect, SYS_madvise, SYS_brk}) {
    if (number == static_cast<std::uint64_t>(call)) return true;
  }
  return false;
}

// The stream buffers the text, so a refusal by the kernel may show only when it is flushed: the
// result is read after close().
bool write_text(const char* file, const std::string& text) {
  std::ofstream out(file);
  out << text;
  out.close();
  return static_cast<bool>(out);
}

}  // namespace

// Root needs no lookup. For others a trial run with empty work proves that the ids can really be
// mapped, so a missing tool is found here and not in the middle of a test. `why` is set only when
// nullopt is returned.
std::optional<OtherUsers> OtherUsers::find(std::string& why) {
  if (::geteuid() == 0) return OtherUsers(true, 65534, 65534);
  const uid_t me = ::geteuid();
  std::string name = std::to_string(me);
  if (const passwd* entry = ::getpwuid(me)) name = entry->pw_name;
  const auto uid = subordinate_start("/etc/subuid", name, me, 2);
  const auto gid = subordinate_start("/etc/subgid", name, me, 2);
  if (!uid || !gid) {
    why = "another user: root, or two ids for " + name + " in /etc/subuid and /etc/subgid (usermod --add-subuids)";
    return std::nullopt;
  }
  OtherUsers users(false, static_cast<uid_t>(*uid), static_cast<gid_t>(*gid));
  if (users.in_namespace([] { return 0; }) != 0) {
    why = "another user: newuidmap and newgidmap (package uidmap) could not map the ids of /etc/subuid";
    return std::nullopt;
  }
  return users;
}

// Root counts down from 65534, so 0 and 1 give 65534 and 65533; otherwise they give the first two
// ids of the subordinate range. Only these two are mapped, so `which` must be 0 or 1 there.
uid_t OtherUsers::uid(int which) const {
  return root_ ? uid_ - static_cast<uid_t>(which) : uid_ + static_cast<uid_t>(which);
}

gid_t OtherUsers::gid(int which) const {
  return root_ ? gid_ - static_cast<gid_t>(which) : gid_ + static_cast<gid_t>(which);
}

// The child makes the namespace and then waits, because the id maps have to be written from
// outside before `work` can use the ids. One pipe tells the parent that the namespace exists, the
// other tells the child whether the mapping succeeded.
int OtherUsers::in_namespace(const std::function<int()>& work) const {
  int ready[2];
  int go[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return -1;
  if (::pipe2(go, O_CLOEXEC) != 0) {
    ::close(ready[0]);
    ::close(ready[1]);
    return -1;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    char answer = 0;
    if (::unshare(CLONE_NEWUSER) != 0 || ::write(ready[1], "r", 1) != 1 || ::read(go[0], &answer, 1) != 1 ||
        answer != 'y') {
      ::_exit(kNotBecome);
    }
    ::_exit(work());
  }
  ::close(ready[1]);
  ::close(go[0]);
  char signal = 0;
  bool mapped = false;
  if (child > 0 && ::read(ready[0], &signal, 1) == 1) {
    const std::string pid = std::to_string(child);
    // With user 1000 and a range starting at 100000, inside id 0 is 1000, 1 is 100000 and 2 is
    // 100001. That is why the callers use 1 + which inside the namespace.
    mapped =
        run_mapping_tool({"newuidmap", pid, "0", std::to_string(::geteuid()), "1", "1", std::to_string(uid_), "2"}) &&
        run_mapping_tool({"newgidmap", pid, "0", std::to_string(::getegid()), "1", "1", std::to_string(gid_), "2"});
  }
  [[maybe_unused]] const auto sent = ::write(go[1], mapped ? "y" : "n", 1);
  ::close(ready[0]);
  ::close(go[1]);
  if (child < 0) return -1;
  const int status = exit_status(child);
  return mapped ? status : -1;
}

// lchown changes a symbolic link itself, not the file it leads to.
bool OtherUsers::give(const std::string& path, int which) const {
  if (root_) return ::lchown(path.c_str(), uid(which), gid(which)) == 0;
  const auto id = static_cast<uid_t>(1 + which);
  return in_namespace([&] { return ::lchown(path.c_str(), id, id) == 0 ? 0 : 1; }) == 0;
}

int OtherUsers::run_as(int which, const std::function<int()>& work) const {
  const uid_t user = root_ ? uid(which) : static_cast<uid_t>(1 + which);
  const gid_t group = root_ ? gid(which) : static_cast<gid_t>(1 + which);
  auto become = [&] {
    // The user id goes last: once it is given up, the process may no longer change its groups.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(group, group, group) != 0 || ::setresuid(user, user, user) != 0) {
      return kNotBecome;
    }
    return work();
  };
  const int status = root_ ? run_in_child(become) : in_namespace(become);
  // 125 is reserved for a failed change of identity, so `work` must not return it as a result of
  // its own.
  return status == kNotBecome ? -1 : status;
}

// As root the work runs in this very process, otherwise in a child, so callers cannot count on its
// changes to variables.
int OtherUsers::with_their_rights(const std::function<int()>& work) const {
  return root_ ? work() : in_namespace(work);
}

// Entries that belong to the other users may be beyond this user's rights, hence the detour. The
// directory itself stays.
Emptied::~Emptied() {
  users_.with_their_rights([this] {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(directory_, ignored)) {
      std::filesystem::remove_all(entry.path(), ignored);
    }
    return 0;
  });
}

int run_in_child(const std::function<int()>& work) {
  const pid_t child = ::fork();
  // _exit skips the exit handlers and buffered output inherited from the test process, which would
  // otherwise run or appear twice.
  if (child == 0) ::_exit(work());
  return child < 0 ? -1 : exit_status(child);
}

ChildText text_from_child(const ChildRunner& runner, const std::function<std::string()>& work) {
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) return {};
  ChildText result;
  result.status = runner([&] {
    const std::string text = work();
    // The parent reads once the child has ended: the text must fit the pipe.
    return ::write(pipe[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1;
  });
  ::close(pipe[1]);
  // The loop ends at end of file, which comes only when every write end is closed, this process's
  // own included.
  char buffer[4096];
  ssize_t count = 0;
  while ((count = ::read(pipe[0], buffer, sizeof buffer)) > 0) result.text.append(buffer, count);
  ::close(pipe[0]);
  return result;
}

// Kills the child on entry to counted call number `stop`, before that call takes effect. A `stop`
// of 0 matches no call and so counts a whole run. The final exit is a call too: if a run counts
// 40, 40 still kills it and 41 lets it finish. `calls` is -1 when tracing failed.
TracedRun run_killed_at(int stop, const std::function<bool()>& prepare, const std::function<int()>& work) {
  TracedRun run;
  const pid_t child = ::fork();
  if (child == 0) {
    // Traced from the stop on: until a signal comes, a child that asked to
    // be traced runs freely.
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(kNotBecome);
    if (!prepare()) ::_exit(2);
    ::raise(SIGSTOP);
    ::_exit(work());
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFSTOPPED(status) ||
      ::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0) {
    if (child > 0) {
      ::kill(child, SIGKILL);
      exit_status(child);
    }
    run.calls = -1;
    return run;
  }
  // Zero drops the SIGSTOP that only marked the start of tracing.
  int deliver = 0;
  for (;;) {
    if (::ptrace(PTRACE_SYSCALL, child, nullptr, deliver) != 0) break;
    deliver = 0;
    if (::waitpid(child, &status, 0) != child) break;
    if (WIFEXITED(status)) {
      run.status = WEXITSTATUS(status);
      return run;
    }
    if (WIFSIGNALED(status)) return run;
    // TRACESYSGOOD sets bit 0x80 in stops made by system calls. Any other stop is a real signal,
    // handed on at the next resume or the child would never get it.
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      deliver = WSTOPSIG(status);
      continue;
    }
    __ptrace_syscall_info info{};
    if (::ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof info, &info) <= 0) break;
    // Each call can stop the child on entry and on return; only entries count.
    if (info.op != PTRACE_SYSCALL_INFO_ENTRY || is_memory_call(info.entry.nr)) continue;
    if (++run.calls == stop) {
      ::kill(child, SIGKILL);
      exit_status(child);
      run.killed = true;
      return run;
    }
  }
  ::kill(child, SIGKILL);
  exit_status(child);
  run.calls = -1;
  return run;
}

namespace {
// Runs `work` in a child with a mount namespace of its own (in a user
// namespace without root), after `mount` made its mounts there, none of
// which the rest of the machine sees. The exit status, or -1 when the
// namespace or the mounts could not be made.
int run_with_mounts(const std::function<bool()>& mount, const std::function<int()>& work) {
  // Read before unshare, after which the ids appear unmapped until the maps are written.
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  const int status = run_in_child([&] {
    if (uid != 0) {
      // An unprivileged process must deny setgroups before it may write its gid_map.
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !write_text("/proc/self/setgroups", "deny") ||
          !write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
          !write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
        return kNotBecome;
      }
    } else if (::unshare(CLONE_NEWNS) != 0) {
      return kNotBecome;
    }
    // Mounts are made private first, so that those made next do not spread to the parent
    // namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 || !mount()) return kNotBecome;
    return work();
  });
  return status == kNotBecome ? -1 : status;
}
}  // namespace

int run_with_read_only(const std::string& directory, const std::function<int()>& work) {
  return run_with_mounts(
      [&] {
        // A bind mount ignores the read-only flag when it is created, so a second call, a remount,
        // sets it.
        return ::mount(directory.c_str(), directory.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
               ::mount(nullptr, directory.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
      },
      work);
}

// Both files must exist already. While mounted, `file` shows the content of `source` and, being a
// mount point, cannot be replaced by a rename in that namespace.
int run_with_file_bind_mounted(const std::string& source, const std::string& file, const std::function<int()>& work) {
  return run_with_mounts([&] { return ::mount(source.c_str(), file.c_str(), nullptr, MS_BIND, nullptr) == 0; }, work);
}

}  // namespace quillon::configure::testing
