#pragma once
// A lock for the little engine state that a forked child goes on using: the
// records the engine keeps in the host's key objects, and the host function
// table's. (The runtime, the links and the key cache a child abandons; their
// locks it never takes again.) A fork copies such a lock as it is at that
// instant, perhaps held by another thread of the parent, which the child does
// not have: a std::mutex would then be held in the child for good, and its
// next signature would wait on it for ever.
//
// So the lock word names the fork generation it was taken in. The engine's
// fork handler begins a new generation in the child (one atomic add, no lock,
// before the child has any other thread), and a word held in an earlier
// generation belongs to a thread that no longer exists: the next taker takes
// it over, and is told so, since whatever the lock guards may have been
// written halfway at the fork. It starts that over without reading it or
// destroying it (a half-copied weak pointer's release could free what another
// still uses).
//
// The word is the whole state, and each event one atomic step on it (G is
// the generation of the process the event happens in):
//
//   word        | lock()                  | unlock() | fork: the child's copy
//   free        | held(G)                 | -        | free, in G+1
//   held(G)     | waits                   | free     | held(G), in G+1
//   held(g < G) | held(G), and taken over | free     | held(g), in G+1
//
// So in a child, a lock another parent thread held is taken over once, by
// its first taker; one that was free is an ordinary lock; one the forking
// thread held it goes on holding, and its release frees it as in the parent
// (none of the guarded sections forks, so only a signal handler that forks
// inside one makes that order, and a take from that handler in the child
// takes the lock over instead of waiting on itself); and a grandchild takes
// over what its parent's or grandparent's threads held alike. In the parent
// nothing changes. The fork handler only adds to the generation: it waits on
// no lock, as no fork handler may.
//
// The sections it guards are a few loads and stores: a waiter spins a little,
// then yields. A child made without the fork handlers (`_Fork`, a raw clone)
// begins no generation, and must not use the engine it inherited anyway.

#include <atomic>
#include <cstdint>

namespace quillon::engine {

// This process's fork generation: one more in each child made by fork than
// in its parent, once the child's fork handler ran.
std::uint32_t fork_generation() noexcept;
// From the engine's fork handler in the child, on its only thread.
void begin_fork_generation_in_child() noexcept;

class ForkAwareLock {
 public:
  constexpr ForkAwareLock() noexcept = default;
  ForkAwareLock(const ForkAwareLock&) = delete;
  ForkAwareLock& operator=(const ForkAwareLock&) = delete;

  // Takes the lock. True when it was held at a fork by a thread this process
  // does not have, and what it guards is to be started over.
  [[nodiscard]] bool lock() noexcept;
  void unlock() noexcept;

 private:
  // 0 while free; else the holder's fork generation, shifted, and 1.
  std::atomic<std::uint32_t> word_{0};
};

// Holds a ForkAwareLock for a scope.
class ForkAwareGuard {
 public:
  explicit ForkAwareGuard(ForkAwareLock& lock) noexcept : lock_(lock), taken_over_(lock.lock()) {}
  ~ForkAwareGuard() { lock_.unlock(); }
  ForkAwareGuard(const ForkAwareGuard&) = delete;
  ForkAwareGuard& operator=(const ForkAwareGuard&) = delete;

  // Whether the guarded state was left halfway by a holder lost at a fork.
  bool taken_over() const noexcept { return taken_over_; }

 private:
  ForkAwareLock& lock_;
  bool taken_over_;
};

}  // namespace quillon::engine
