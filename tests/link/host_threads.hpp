#pragma once
// What a host thread of this process is doing, read from /proc: asleep in its
// wait on a link's socket (it leads the link), or on its loop's futex (it
// found the reading role held, or its loop has nothing to run).

#include <sys/syscall.h>
#include <sys/types.h>

#include <fstream>
#include <string>

namespace quillon::testing {

inline long system_call_of(pid_t tid) {
  std::ifstream syscall_file("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  syscall_file >> number;
  return number;
}

// Whether the thread `tid` of this process sleeps in its wait on the socket:
// what a host leading its link does while it waits.
inline bool sleeps_in_poll(pid_t tid) {
  const long number = system_call_of(tid);
  return number == SYS_epoll_wait || number == SYS_epoll_pwait;
}

// Whether it sleeps on its loop's futex: what a host that found the role held
// does.
inline bool sleeps_on_futex(pid_t tid) {
  return system_call_of(tid) == SYS_futex;
}

}  // namespace quillon::testing
