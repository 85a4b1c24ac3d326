#pragma once
// System calls of this whole process while some work runs, counted by strace
// attached from outside (every thread, those started meanwhile too; no child
// process started before). strace slows each call down, so only the counts
// of such a pass mean anything, never its times.

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace quillon::bench {

struct SyscallCounts {
  std::uint64_t total = 0;
  std::map<std::string, std::uint64_t> by_name;  // calls of each system call
  std::string error;                             // empty when counted
};

// Runs `work` with strace attached to every thread of this process.
SyscallCounts count_syscalls(const std::function<void()>& work);

}  // namespace quillon::bench
