#include "support/fork_descriptors.hpp"

#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace quillon::support::fork_descriptors {
namespace {

struct OpenDescriptors {
  std::mutex mutex;
  std::vector<int> fds;
};

OpenDescriptors& open_descriptors() {
  // Never destroyed: a connection may close after static destructors ran.
  static auto* state = new OpenDescriptors();
  return *state;
}

}  // namespace

void add(int fd) {
  if (fd < 0) return;
  OpenDescriptors& state = open_descriptors();
  const std::scoped_lock lock(state.mutex);
  state.fds.push_back(fd);
}

void remove(int fd) {
  if (fd < 0) return;
  OpenDescriptors& state = open_descriptors();
  const std::scoped_lock lock(state.mutex);
  auto it = std::find(state.fds.begin(), state.fds.end(), fd);
  if (it != state.fds.end()) state.fds.erase(it);
}

void lock_for_fork() {
  open_descriptors().mutex.lock();
}

void unlock_in_parent() {
  open_descriptors().mutex.unlock();
}

void close_all_in_child() {
  OpenDescriptors& state = open_descriptors();
  for (int fd : state.fds) ::close(fd);
  // Keeps its room: the child has not allocated anything here yet.
  state.fds.clear();
  state.mutex.unlock();
}

}  // namespace quillon::support::fork_descriptors
