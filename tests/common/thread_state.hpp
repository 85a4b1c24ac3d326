#pragma once
// What the kernel shows of this process's threads, for tests that must go on
// only once a thread is asleep (a runtime worker in its reactor, a signer
// blocked on a reply that does not come): no thread announces that, so the
// test polls the state the kernel keeps.

#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace quillon::testing {

// The state letter of this process's thread `tid` ('R' running, 'S' asleep,
// ...), or '?' when it cannot be read.
inline char thread_state(pid_t tid) {
  std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The name, in parentheses, may hold blanks and parentheses itself.
  const auto after_name = stat.rfind(')');
  return after_name == std::string::npos || after_name + 2 >= stat.size() ? '?' : stat[after_name + 2];
}

// Polls `done`, a state the kernel shows, until it holds or `limit` has
// passed; false when it never held. The limit only ends a test that would
// otherwise hang: it orders nothing.
template <class Done>
bool poll_until(Done done, std::chrono::steady_clock::duration limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace quillon::testing
