#include "support/async/signal_blocked_thread.hpp"

#include <pthread.h>

namespace quillon::support {

namespace {

// Raised by the faulting thread on itself: the thread that must handle them.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};

}  // namespace

AsyncSignalsBlocked::AsyncSignalsBlocked() noexcept {
  sigset_t asynchronous;
  sigfillset(&asynchronous);
  for (int fault : kFaultSignals) sigdelset(&asynchronous, fault);
  blocked_ = ::pthread_sigmask(SIG_BLOCK, &asynchronous, &saved_) == 0;
}

AsyncSignalsBlocked::~AsyncSignalsBlocked() {
  if (blocked_) ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

void name_this_thread(const std::string& name) noexcept {
  char cut[16] = {};
  name.copy(cut, sizeof cut - 1);
  ::pthread_setname_np(::pthread_self(), cut);
}

}  // namespace quillon::support
