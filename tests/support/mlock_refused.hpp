#pragma once
// Runs a check in a forked child whose memory locking is refused: the
// locked-memory limit is set to 0 and, when running as root, the capability
// that bypasses the limit is dropped. The child's exit code is returned;
// kSkipped means the system still locked memory and nothing was checked.

#include <linux/capability.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

namespace quillon::testing {

inline constexpr int kSkipped = 77;

inline int run_with_mlock_refused(const std::function<int()>& check) {
  pid_t pid = ::fork();
  if (pid == 0) {
    rlimit limit{0, 0};
    ::setrlimit(RLIMIT_MEMLOCK, &limit);
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) == 0) {
      data[0].effective &= ~(1u << CAP_IPC_LOCK);
      data[0].permitted &= ~(1u << CAP_IPC_LOCK);
      ::syscall(SYS_capset, &header, data);
    }
    long page = ::sysconf(_SC_PAGESIZE);
    void* probe = std::aligned_alloc(static_cast<std::size_t>(page), static_cast<std::size_t>(page));
    if (::syscall(SYS_mlock, probe, page) == 0) ::_exit(kSkipped);
    std::free(probe);
    int code = check();
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace quillon::testing
