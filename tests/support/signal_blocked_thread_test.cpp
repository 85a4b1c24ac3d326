// Threads of the library's own take none of the process's asynchronous
// signals, which are the host's, and keep the fault signals they raise on
// themselves as their creator had them; the creator has its own mask back.
#include "support/async/signal_blocked_thread.hpp"

#include "support/async/runtime.hpp"

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace quillon::support {
namespace {

std::vector<std::pair<int, const char*>> asynchronous_signals() {
  return {{SIGHUP, "SIGHUP"},    {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"},   {SIGUSR1, "SIGUSR1"},
          {SIGUSR2, "SIGUSR2"},  {SIGPIPE, "SIGPIPE"}, {SIGALRM, "SIGALRM"},   {SIGTERM, "SIGTERM"},
          {SIGCHLD, "SIGCHLD"},  {SIGPROF, "SIGPROF"}, {SIGWINCH, "SIGWINCH"}, {SIGRTMIN + 2, "SIGRTMIN+2"},
          {SIGRTMAX, "SIGRTMAX"}};
}

sigset_t this_threads_mask() {
  sigset_t mask;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  return mask;
}

std::string this_threads_name() {
  char name[16] = {};
  ::pthread_getname_np(::pthread_self(), name, sizeof name);
  return name;
}

void expect_leaves_the_host_signals(const sigset_t& mask) {
  for (const auto& [signal, name] : asynchronous_signals()) EXPECT_EQ(sigismember(&mask, signal), 1) << name;
  for (int fault : {SIGSEGV, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) EXPECT_EQ(sigismember(&mask, fault), 0) << fault;
}

TEST(SignalBlockedThread, BlocksTheAsynchronousSignalsFromItsStartAndGivesTheCreatorItsMaskBack) {
  // The creator's own: one asynchronous signal open, one fault blocked.
  sigset_t own;
  sigemptyset(&own);
  sigaddset(&own, SIGBUS);
  sigset_t saved;
  ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, &own, &saved), 0);

  sigset_t seen;
  std::string name;
  SignalBlockedThread thread("a-name-longer-than-fifteen", [&] {
    seen = this_threads_mask();
    name = this_threads_name();
  });
  thread.join();
  const sigset_t after = this_threads_mask();
  ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);

  expect_leaves_the_host_signals(seen);
  EXPECT_EQ(sigismember(&seen, SIGBUS), 1) << "a fault the creator blocked stays blocked";
  EXPECT_EQ(name, "a-name-longer-t");
  EXPECT_EQ(sigismember(&after, SIGTERM), 0) << "the creator's mask was not given back";
  EXPECT_EQ(sigismember(&after, SIGBUS), 1) << "the creator's mask was not given back";
}

TEST(SignalBlockedThread, EveryRuntimeWorkerLeavesTheHostSignals) {
  Runtime runtime(3, "mask-test");
  // Each worker answers once, held until all three have, so none takes two.
  std::mutex mutex;
  std::condition_variable all_in;
  std::vector<std::pair<sigset_t, std::string>> seen;
  for (int i = 0; i < 3; ++i) {
    boost::asio::post(runtime.context(), [&] {
      std::unique_lock lock(mutex);
      seen.emplace_back(this_threads_mask(), this_threads_name());
      all_in.notify_all();
      all_in.wait(lock, [&] { return seen.size() == 3; });
    });
  }
  {
    std::unique_lock lock(mutex);
    all_in.wait(lock, [&] { return seen.size() == 3; });
  }
  runtime.shutdown();
  for (const auto& [mask, name] : seen) {
    SCOPED_TRACE(name);
    expect_leaves_the_host_signals(mask);
    EXPECT_EQ(name, "mask-test");
  }
}

}  // namespace
}  // namespace quillon::support
