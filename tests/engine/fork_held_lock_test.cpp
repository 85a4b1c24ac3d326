// A fork copies the engine's memory at one instant of the other threads'
// work: a lock that one of them held then is held in the child's copy, by a
// thread the child does not have. What a child goes on using of the engine
// (the records in the host's key objects, the host function table, the
// registration that a bind of the engine looks at) must not stay locked for
// good so.
#include "engine/base/fork_aware_lock.hpp"
#include "engine/fork_handlers.hpp"
#include "engine/host/function_table.hpp"
#include "engine/host_key_record.hpp"
#include "engine/key_cache.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

// The EC key method entries are of the deprecated low-level API, which every
// host generation binds the engine's EC method through.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace quillon::engine {
namespace {

// A child that waits on a lock nobody will release never ends, and one that
// works ends at once: the bound only turns a hang into a failure.
constexpr auto kChildrenLimit = std::chrono::seconds(60);

// The children's exit statuses, -1 for each still running at the common
// limit (then killed).
std::vector<int> wait_for_children(const std::vector<pid_t>& pids,
                                   std::chrono::steady_clock::duration limit = kChildrenLimit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  std::vector<int> statuses;
  for (const pid_t pid : pids) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    pollfd ended{pidfd, POLLIN, 0};
    const bool in_time = pidfd >= 0 && ::poll(&ended, 1, static_cast<int>(std::max<long>(left, 0))) == 1;
    if (pidfd >= 0) ::close(pidfd);
    if (!in_time) ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    statuses.push_back(in_time && WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  }
  return statuses;
}

// The host's functions as a host of OpenSSL 3 has them: this process's
// libcrypto. The three a filed error takes are looked up once, so that the
// threads filing errors spend their time in the table's own steps.
class ProcessSymbols final : public SymbolSource {
 public:
  std::expected<void*, std::string> find(const char* name) const override {
    for (const auto& [known, address] : errors_) {
      if (std::string_view(name) == known && address != nullptr) return address;
    }
    if (void* address = ::dlsym(RTLD_DEFAULT, name)) return address;
    return std::unexpected(std::string("no ") + name);
  }

 private:
  std::array<std::pair<std::string_view, void*>, 3> errors_{
      {{"ERR_new", ::dlsym(RTLD_DEFAULT, "ERR_new")},
       {"ERR_set_debug", ::dlsym(RTLD_DEFAULT, "ERR_set_debug")},
       {"ERR_set_error", ::dlsym(RTLD_DEFAULT, "ERR_set_error")}}};
};

std::shared_ptr<const CachedKey> entry_for(std::uint8_t number) {
  return std::make_shared<const CachedKey>(std::vector<std::uint8_t>{0xEA, number}, nullptr, EcPublicHalf{});
}

// A thread that holds a lock until it is let go.
class HeldByAnotherThread {
 public:
  explicit HeldByAnotherThread(ForkAwareLock& lock)
      : thread_([this, &lock] {
          const ForkAwareGuard guard(lock);
          std::unique_lock state(mutex_);
          holding_ = true;
          changed_.notify_all();
          changed_.wait(state, [this] { return released_; });
        }) {
    std::unique_lock state(mutex_);
    changed_.wait(state, [this] { return holding_; });
  }
  ~HeldByAnotherThread() {
    {
      std::lock_guard state(mutex_);
      released_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  HeldByAnotherThread(const HeldByAnotherThread&) = delete;
  HeldByAnotherThread& operator=(const HeldByAnotherThread&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_ = false;
  bool released_ = false;
  std::thread thread_;
};

enum class HeldAtFork {
  Free,
  ByAnotherThread,
  ByTheForkingThread,
  ByAnotherThreadOfTheGrandparent,
  // Of the child, which then forks with the engine's fork handlers stopped
  // (as from the library's unload, or once an exit left the runtime
  // running): they prepare nothing, yet the grandchild's generation begins.
  ByAnotherThreadOnceTheHandlersStopped,
};

}  // namespace

struct HostKeyRecordLockProbe {
  static ForkAwareLock& lock_of(HostKeyRecord& record) { return record.lock_; }
};

namespace {

// Every order of a fork and a record's lock, through the record a signature
// uses: a child goes on with the binding of a section that ended, starts over
// the one a lost holder may have left halfway, and then locks as usual.
// A host of the 1.0.2 generation as far as its default EC method: every
// other function is one the uses here never call.
void never_called() {}
unsigned char g_default_ecdsa_102[48];
void* default_ecdsa_102() {
  return g_default_ecdsa_102;
}
class Host102Symbols final : public SymbolSource {
 public:
  std::expected<void*, std::string> find(const char* name) const override {
    return std::string_view(name) == "ECDSA_get_default_method" ? address_of(&default_ecdsa_102)
                                                                : address_of(&never_called);
  }

 private:
  template <class F>
  static void* address_of(F function) {
    void* address;
    std::memcpy(&address, &function, sizeof address);
    return address;
  }
};

TEST(ForkAwareLock, AChildTakesOverTheRecordsLockOnlyFromAHolderItLacks) {
  install_fork_handlers();
  struct Order {
    const char* what;
    HeldAtFork held;
    bool binding_kept;
  };
  const Order orders[] = {
      {"free at the fork", HeldAtFork::Free, true},
      {"held by another thread at the fork", HeldAtFork::ByAnotherThread, false},
      {"held by the forking thread, whose section ends in the child too", HeldAtFork::ByTheForkingThread, true},
      {"held by another thread two forks back", HeldAtFork::ByAnotherThreadOfTheGrandparent, false},
      {"held by another thread at a fork after the fork handlers stopped",
       HeldAtFork::ByAnotherThreadOnceTheHandlersStopped, false},
  };
  for (const Order& order : orders) {
    SCOPED_TRACE(order.what);
    HostKeyRecord record;
    KeyCache cache;
    const auto parent_entry = entry_for(1);
    const auto child_entry = entry_for(2);
    const HostKeyParts parts{&record, &cache, nullptr};
    record.bind(parent_entry, cache, parts);
    ForkAwareLock& lock = HostKeyRecordLockProbe::lock_of(record);
    // 0 when the child's record holds what the order leaves, and its lock is
    // an ordinary one after.
    auto child_outcome = [&] {
      if ((record.bound_entry(cache, parts) == parent_entry) != order.binding_kept) return 1;
      record.bind(child_entry, cache, parts);
      if (record.bound_entry(cache, parts) != child_entry) return 1;
      const bool taken_over = lock.lock();
      lock.unlock();
      return taken_over ? 1 : 0;
    };
    std::optional<HeldByAnotherThread> other;
    if (order.held == HeldAtFork::ByAnotherThread || order.held == HeldAtFork::ByAnotherThreadOfTheGrandparent) {
      other.emplace(lock);
    }
    const bool forking_thread_holds = order.held == HeldAtFork::ByTheForkingThread;
    if (forking_thread_holds) {
      ASSERT_FALSE(lock.lock());
    }
    const bool forks_again = order.held == HeldAtFork::ByAnotherThreadOfTheGrandparent ||
                             order.held == HeldAtFork::ByAnotherThreadOnceTheHandlersStopped;
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (forking_thread_holds) lock.unlock();
      if (!forks_again) ::_exit(child_outcome());
      std::optional<HeldByAnotherThread> childs_other;
      if (order.held == HeldAtFork::ByAnotherThreadOnceTheHandlersStopped) {
        stop_fork_handlers();
        childs_other.emplace(lock);
      }
      // The child leaves the record alone and forks again; its own wait is
      // the shorter, so that a grandchild never outlives the test.
      const pid_t grandchild = ::fork();
      if (grandchild == 0) ::_exit(child_outcome());
      if (grandchild < 0) ::_exit(2);
      const int status = wait_for_children({grandchild}, kChildrenLimit / 2)[0];
      ::_exit(status < 0 ? 3 : status);
    }
    if (forking_thread_holds) lock.unlock();
    ASSERT_GT(pid, 0);
    const std::vector<int> statuses = wait_for_children({pid});
    other.reset();
    EXPECT_EQ(statuses[0], 0) << "-1 or 3: the child or grandchild waited on the lock; 1: its record or lock did "
                                 "not hold what the order leaves";
    // In the parent no order changes anything.
    EXPECT_EQ(record.bound_entry(cache, parts), parent_entry);
    EXPECT_FALSE(lock.lock());
    lock.unlock();
  }
}

// What the other threads do over and over, and what the child does once: 0
// when it did it and its outcome holds.
// (`by_others` is told which of them it runs on.) The forks are many more
// where the lock is a smaller part of the others' use.
struct Use {
  const char* what;
  std::function<void(int)> by_others;
  std::function<int()> in_child;
  int forks = 40;
  int others = 4;
};

// Threads that use the engine's host-side state as signatures and binds of
// the engine do, while the main thread forks: each child's own use must
// complete.
TEST(ForkHeldLock, AChildForkedWhileOtherThreadsUseTheHostSideStateUsesItAtOnce) {
  install_fork_handlers();
  const SharedFunctionTable table = get_new_function_table_v3(std::make_shared<ProcessSymbols>()).value();
  register_host_key_records(table);

  HostKeyRecord record;
  KeyCache cache;
  const auto parent_entry = entry_for(1);
  const auto child_entry = entry_for(2);
  const HostKeyParts parts{&record, &cache, nullptr};
  // Each signature with a host key object: the entry it is bound to, or a
  // binding made afresh.
  const Use record_use{"a host key object's record",
                       [&](int) {
                         if (!record.bound_entry(cache, parts)) record.bind(parent_entry, cache, parts);
                         record.forget();
                       },
                       [&] {
                         (void)record.bound_entry(cache, parts);
                         record.bind(child_entry, cache, parts);
                         return record.bound_entry(cache, parts) == child_entry ? 0 : 1;
                       }};
  // A failed signature's entry on the host's error queue.
  const Use error_report{"a failure filed on the host's error queue",
                         [&](int) {
                           // The host's queue of the thread keeps the last 16.
                           table->ERR_put_error(ERR_LIB_EC, 16, ERR_R_INIT_FAIL, nullptr, 0);
                         },
                         [&] {
                           ERR_clear_error();
                           table->ERR_put_error(ERR_LIB_EC, 16, ERR_R_INIT_FAIL, nullptr, 0);
                           return ERR_GET_LIB(ERR_get_error()) == ERR_LIB_EC ? 0 : 1;
                         },
                         200, 16};
  // On a host of the 1.0.2 generation an EC signature is lent the host
  // default's method record, and gives it back.
  const SharedFunctionTable table_102 = get_new_function_table_v10(std::make_shared<Host102Symbols>()).value();
  auto give_back_default = [&] {
    table_102->EC_KEY_METHOD_free(const_cast<EC_KEY_METHOD*>(table_102->EC_KEY_get_default_method()));
  };
  const Use default_method_102{"a 1.0.2 host's default EC method, given back", [&](int) { give_back_default(); },
                               [&] {
                                 give_back_default();
                                 return 0;
                               },
                               400, 16};
  constexpr int kMostOthers = 16;
  // A bind of the engine: the registration, and the EC key method's entries
  // (each thread sets those of a method of its own; the child, the last).
  std::vector<EC_KEY_METHOD*> methods;
  for (int t = 0; t <= kMostOthers; ++t) methods.push_back(EC_KEY_METHOD_new(EC_KEY_get_default_method()));
  auto bind_engine = [&](int thread) {
    register_host_key_records(table);
    set_ec_key_record_entries(*table, methods[thread], EC_KEY_get_default_method());
  };
  const Use engine_bind{"a bind of the engine", bind_engine, [&] {
                          bind_engine(kMostOthers);
                          return 0;
                        }};

  for (const Use& use : {record_use, error_report, default_method_102, engine_bind}) {
    SCOPED_TRACE(use.what);
    std::atomic<bool> stop{false};
    std::atomic<long> uses{0};
    std::vector<std::thread> others;
    for (int t = 0; t < use.others; ++t) {
      others.emplace_back([&, t] {
        while (!stop.load(std::memory_order_relaxed)) {
          use.by_others(t);
          uses.fetch_add(1, std::memory_order_relaxed);
        }
      });
    }
    std::vector<pid_t> children;
    for (int n = 0; n < use.forks; ++n) {
      // Every fork falls among the other threads' uses.
      const long before = uses.load();
      while (uses.load() < before + use.others) std::this_thread::yield();
      const pid_t pid = ::fork();
      if (pid == 0) ::_exit(use.in_child());
      if (pid < 0) {
        ADD_FAILURE() << "fork failed";
        break;
      }
      children.push_back(pid);
    }
    stop = true;
    for (std::thread& other : others) other.join();
    const std::vector<int> statuses = wait_for_children(children);
    const auto hung = std::count(statuses.begin(), statuses.end(), -1);
    const auto wrong = std::count_if(statuses.begin(), statuses.end(), [](int status) { return status > 0; });
    EXPECT_EQ(hung, 0) << hung << " of " << children.size() << " children waited on a lock for good";
    EXPECT_EQ(wrong, 0) << wrong << " of " << children.size() << " children's use did not hold";
  }
  for (EC_KEY_METHOD* method : methods) EC_KEY_METHOD_free(method);
}

}  // namespace
}  // namespace quillon::engine
