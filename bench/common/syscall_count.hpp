#pragma once
// System calls of this whole process while some work runs, counted by strace
// attached from outside (every thread, those started meanwhile too; no child
// process started before). strace slows each call down, so only the counts
// of such a pass mean anything, never its times.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace quillon::bench {

struct SyscallCounts {
  std::uint64_t total = 0;
  std::map<std::string, std::uint64_t> by_name;  // calls of each system call
  std::string error;                             // empty when counted
  // The calls that wrote to a TCP socket connected to one of the peers asked
  // for (sendto, sendmsg, sendmmsg, write, writev): what left for them, with
  // the writes to eventfds, pipes and files left out.
  std::uint64_t peer_sends = 0;
  // Writes to a socket strace did not decode (its query of the socket
  // failed): when there are any, peer_sends may fall short.
  std::uint64_t undecoded_sends = 0;
};

// Runs `work` with strace attached to every thread of this process. With
// `peers` ("address:port" each), strace also decodes every call's file
// descriptors, and the writes to those peers are counted by socket.
SyscallCounts count_syscalls(const std::function<void()>& work, const std::vector<std::string>& peers = {});

}  // namespace quillon::bench
