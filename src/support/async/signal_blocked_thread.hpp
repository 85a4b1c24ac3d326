#pragma once
// The one way the library starts a thread of its own. A signal sent to the
// process goes to any thread that does not block it, so a host's handler (a
// pre-forked server's SIGTERM handler, which exits) would otherwise run on one
// of our threads in the middle of its work, beside the host's own thread doing
// the same. So each of our threads runs with every asynchronous signal blocked
// from its first instruction: they are blocked on the creating thread around
// the creation, which the new thread inherits, and the creating thread then
// has its own mask back. The fault signals a thread raises on itself (SIGSEGV,
// SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS) stay as the creator had them:
// blocked, a fault would end the process past its handler (a sanitizer's
// report, a crash handler's).

#include <signal.h>

#include <string>
#include <thread>
#include <utility>

namespace quillon::support {

// Blocks every asynchronous signal on the calling thread for the object's
// life (on top of those it blocked already), then gives the thread its own
// mask back. The C library keeps the two real-time signals it uses itself
// unblocked whatever is asked.
class AsyncSignalsBlocked {
 public:
  AsyncSignalsBlocked() noexcept;
  ~AsyncSignalsBlocked();
  AsyncSignalsBlocked(const AsyncSignalsBlocked&) = delete;
  AsyncSignalsBlocked& operator=(const AsyncSignalsBlocked&) = delete;

 private:
  sigset_t saved_;
  bool blocked_ = false;
};

// Names the calling thread (the system cuts the name to 15 bytes).
void name_this_thread(const std::string& name) noexcept;

// A std::thread started with the asynchronous signals blocked, named `name`.
// Joined or left as a std::thread is: destroyed while joinable, it ends the
// process.
class SignalBlockedThread {
 public:
  SignalBlockedThread() noexcept = default;
  template <class Body>
  SignalBlockedThread(std::string name, Body body) {
    AsyncSignalsBlocked blocked;
    thread_ = std::thread([name = std::move(name), body = std::move(body)]() mutable {
      name_this_thread(name);
      body();
    });
  }
  SignalBlockedThread(SignalBlockedThread&&) noexcept = default;
  SignalBlockedThread& operator=(SignalBlockedThread&&) noexcept = default;

  bool joinable() const noexcept { return thread_.joinable(); }
  void join() { thread_.join(); }
  std::thread::id get_id() const noexcept { return thread_.get_id(); }

 private:
  std::thread thread_;
};

}  // namespace quillon::support
