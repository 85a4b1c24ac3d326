#pragma once
// A read-write lock that a child made by fork can start over. The child's
// copy of such a lock can be neither released nor built anew: glibc tells
// the writer by its thread id, which the forking thread no longer has in the
// child (its unlock is taken for a reader's and leaves the lock held), and
// the copy may count readers among the parent's other threads. So the lock
// is reached through a pointer, and the child switches to a spare made in the
// parent before the fork; the inherited lock stays as it was, never used,
// unlocked or destroyed again.

#include <new>
#include <shared_mutex>

namespace quillon::engine {

class ForkableSharedMutex {
 public:
  ForkableSharedMutex() : current_(new (first_) std::shared_mutex()) {}
  ~ForkableSharedMutex() {
    delete spare_;
    if (current_ == first()) {
      current_->~shared_mutex();
    } else {
      delete current_;
    }
  }
  ForkableSharedMutex(const ForkableSharedMutex&) = delete;
  ForkableSharedMutex& operator=(const ForkableSharedMutex&) = delete;

  void lock() { current_->lock(); }
  bool try_lock() { return current_->try_lock(); }
  void unlock() { current_->unlock(); }
  void lock_shared() { current_->lock_shared(); }
  bool try_lock_shared() { return current_->try_lock_shared(); }
  void unlock_shared() { current_->unlock_shared(); }

  // In the parent, before a fork (by one forking thread at a time): makes
  // the spare that the child will switch to, unless one is left from an
  // earlier fork. Out of memory, there is none.
  void prepare_spare_for_fork() noexcept {
    if (spare_ == nullptr) spare_ = new (std::nothrow) std::shared_mutex();
  }
  // In the child, on its only thread, which holds none of this lock's
  // guards: the spare becomes the lock. Without a spare one is made here
  // (the child's allocator works again in its fork handlers); without
  // memory the inherited lock is all there is.
  void start_over_in_child() noexcept {
    std::shared_mutex* fresh = spare_ != nullptr ? spare_ : new (std::nothrow) std::shared_mutex();
    spare_ = nullptr;
    if (fresh != nullptr) current_ = fresh;
  }

 private:
  std::shared_mutex* first() noexcept { return std::launder(reinterpret_cast<std::shared_mutex*>(first_)); }

  // In raw storage, so that an inherited lock that a child gave up is never
  // destroyed with this object.
  alignas(std::shared_mutex) unsigned char first_[sizeof(std::shared_mutex)];
  std::shared_mutex* current_;
  std::shared_mutex* spare_ = nullptr;
};

}  // namespace quillon::engine
