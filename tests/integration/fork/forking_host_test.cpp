// A host that forks after the engine has signed, as a server forks its
// workers once it has read its configuration. The children have none of the
// parent's engine threads: each must sign on connections and a login of its
// own, and finish, within a bound, while the parent goes on signing on the
// connections it had before. And a host program that ends while the engine
// is up (exiting_host.cpp) must end at all.
#include "tests/common/engine_ec_key.hpp"
#include "tests/common/host_error_queue.hpp"
#include "tests/common/simulator_program.hpp"
#include "tests/common/spawn_vectors.hpp"
#include "tests/common/temp_dir.hpp"
#include "tests/common/thread_state.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// A child of a multi-threaded parent that starts threads is stopped by
// ThreadSanitizer unless told otherwise, and the engine in a child starts a
// runtime of its own. ThreadSanitizer then checks the threads the child
// starts; the child's own first thread it no longer follows.
// (Exported: the sanitizer's shared runtime looks the hook up by name.)
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_options() {
  return "die_after_fork=0";
}

namespace {

namespace fs = std::filesystem;
using quillon::testing::drain_error_queue;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::uint64_t kKeyHandle = 0x300;
// For every child together: a child that waits for threads it does not have
// never ends, and one that works ends in seconds.
constexpr auto kChildrenLimit = 90s;
constexpr auto kSigningLimit = 60s;
// For a round of children that start the engine each at once: on CI's two
// busy cores the ci build's rounds of eight took up to about 30 s.
constexpr auto kRoundLimit = 240s;

using Digest = std::array<unsigned char, 32>;

// What a forked child's signatures are marked with (the parent's are 0x01 to
// 0x03, 0xAA and 0xEE).
constexpr unsigned char kChildMark = 0xC0;

// A digest that names who signed it, which signature it was and the process
// that made it, so that its request can be found in the HSMs' trace. The
// parent finds its own signatures there by their digest: a child's that
// matched one (a mark of the low byte of the child's id matches the parent's
// 0xEE for one child in 256) would be found on the child's links and taken
// for the parent's.
Digest marked_digest(unsigned char who, unsigned index) {
  Digest digest{};
  const unsigned char marker[] = {0x5A, 0xC3, 0x96, 0x0F};
  for (std::size_t i = 0; i < digest.size(); ++i) digest[i] = marker[i % 4];
  digest[4] = who;
  for (int i = 0; i < 4; ++i) digest[5 + i] = static_cast<unsigned char>(index >> (8 * i));
  const auto process = static_cast<std::uint32_t>(::getpid());
  for (int i = 0; i < 4; ++i) digest[9 + i] = static_cast<unsigned char>(process >> (8 * i));
  return digest;
}

// Only the forking host's tests use these two, which the AddressSanitizer
// build leaves out (below).
[[maybe_unused]] std::string hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0xF];
  }
  return text;
}

// Three simulated HSMs in a process of their own, each holding one P-256 key
// pair and knowing the crypto user, with a trace of every request.
struct Cluster {
  quillon::testing::TempDir temp{"quillon-fork"};
  fs::path dir = temp.path();
  fs::path trace = dir / "hsms.trace";
  fs::path control_socket = dir / "control.sock";
  quillon::testing::SimulatorProgram program{
      QUILLON_SIMULATOR_PATH,
      3,
      {"--dir", (dir / "pki").string(), "--address-base", "127.0.0.2", "--crypto-user", "host_user:host-pass",
       "--ec-key", std::to_string(kKeyHandle), "--trace", trace.string(), "--control", control_socket.string()}};
  // Connected once the program listens (it opens the socket first).
  quillon::testing::SimulatorControl control{control_socket.string()};

  std::vector<unsigned char> public_der() const {
    std::ifstream file(dir / "pki" / ("ec-key-" + std::to_string(kKeyHandle) + ".der"), std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }
  fs::path write_config() const { return quillon::testing::write_engine_config(dir, program, "debug"); }
  std::string trace_text() const {
    std::ifstream file(trace);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }
  std::string engine_log() const {
    std::ifstream file(dir / "engine.log");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }
  // The last `count` lines that the process `pid` logged.
  std::string engine_log_of(pid_t pid, std::size_t count) const {
    std::ifstream file(dir / "engine.log");
    const std::string mark = "[" + std::to_string(pid) + "]";
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
      if (line.find(mark) != std::string::npos) lines.push_back(std::move(line));
    }
    std::string text;
    for (std::size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i) {
      text += lines[i] + "\n";
    }
    return text;
  }

  // How many of this process's descriptors are TCP connections to an HSM.
  std::size_t hsm_connections() const {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
      const int fd = std::atoi(entry.path().filename().c_str());
      sockaddr_in peer{};
      socklen_t length = sizeof peer;
      if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sin_family != AF_INET) continue;
      char address[INET_ADDRSTRLEN] = {};
      ::inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
      const auto& hsms = program.addresses();
      if (ntohs(peer.sin_port) == program.port() && std::find(hsms.begin(), hsms.end(), address) != hsms.end()) {
        ++count;
      }
    }
    return count;
  }
};

// The HSMs and links (as the trace numbers them) whose inner requests carry
// `needle`, in the part of the trace from `from` on.
[[maybe_unused]] std::set<std::pair<int, int>> links_carrying(const std::string& trace, std::size_t from,
                                                              const std::string& needle) {
  std::set<std::pair<int, int>> links;
  std::istringstream lines(trace.substr(std::min(from, trace.size())));
  std::string line;
  while (std::getline(lines, line)) {
    if (!needle.empty() && line.find(needle) == std::string::npos) continue;
    int hsm = -1;
    int link = -1;
    const auto at_hsm = line.find(" hsm=");
    const auto at_link = line.find(" link=");
    if (at_hsm == std::string::npos || at_link == std::string::npos) continue;
    hsm = std::atoi(line.c_str() + at_hsm + 5);
    link = std::atoi(line.c_str() + at_link + 6);
    links.emplace(hsm, link);
  }
  return links;
}

// A signature by the engine key, verified with the HSM key's public half.
bool sign_and_verify(EC_KEY* key, EC_KEY* verifier, const Digest& digest, std::string& why) {
  ECDSA_SIG* signature = ECDSA_do_sign(digest.data(), digest.size(), key);
  if (signature == nullptr) {
    why = "the signature failed: " + drain_error_queue();
    return false;
  }
  const bool verifies = ECDSA_do_verify(digest.data(), digest.size(), signature, verifier) == 1;
  ECDSA_SIG_free(signature);
  if (!verifies) why = "the signature does not verify";
  ERR_clear_error();
  return verifies;
}

// Every thread's stack of the running process `pid`, as the debugger shows
// it, for the report of a child that hung: it names the lock the child waits
// on. Without a debugger the report says so, and the hang still fails.
std::string thread_stacks_of(pid_t pid, const fs::path& scratch) {
  const std::string output = (scratch / ("stacks-" + std::to_string(pid) + ".txt")).string();
  // No symbol server is asked and no start-up file read: the debugger sees
  // only this machine's files.
  std::vector<std::string> args{"gdb",
                                "-nx",
                                "-batch",
                                "-iex",
                                "set debuginfod enabled off",
                                "-ex",
                                "set pagination off",
                                "-ex",
                                "thread apply all bt",
                                "-p",
                                std::to_string(pid)};
  const ::quillon::testing::SpawnVectors spawn(std::move(args), {});
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t debugger = -1;
  const int spawned = ::posix_spawnp(&debugger, "gdb", &actions, nullptr, spawn.argv(), spawn.envp());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::string("(no stacks: gdb could not be started: ") + std::strerror(spawned) + ")\n";
  int status = 0;
  ::waitpid(debugger, &status, 0);
  std::ifstream file(output);
  std::string stacks{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    stacks += "(gdb ended with status " + std::to_string(status) + ")\n";
  }
  return stacks;
}

// Whether a thread in `stacks` waits on a lock of the AddressSanitizer
// allocator's size classes. That runtime (GCC 12's) takes none of its locks
// around a fork, so a child forked while a parent thread refilled or drained
// its cache of a size class inherits that class's lock held, and its first
// thread to need the class waits for ever: the sanitized builds' hang, which
// no lock of the engine's causes and no fork handler of ours can reach.
bool waits_on_sanitizer_allocator(const std::string& stacks) {
  std::istringstream lines(stacks);
  bool in_lock = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Thread ", 0) == 0) in_lock = false;
    if (line.rfind("#", 0) != 0) continue;
    if (line.find("__sanitizer::Mutex::Lock") != std::string::npos) in_lock = true;
    if (in_lock && line.find("SizeClassAllocator64<") != std::string::npos) return true;
  }
  return false;
}

// What a hung child's stacks show, for its report.
std::string hang_report(const std::string& stacks) {
  const std::string cause =
      waits_on_sanitizer_allocator(stacks)
          ? "a thread waits on the sanitizer allocator's lock of a size class, held by a parent thread at the fork\n"
          : "";
  return cause + "its threads then:\n" + stacks;
}

// What a forked child does with the engine it inherited.
enum class ChildWork { SignVerifyFinish, FinishOnly, SignOnce };

struct Child {
  Child(const char* child_name, ChildWork child_work) : name(child_name), work(child_work) {}
  const char* name;
  ChildWork work;
  pid_t pid = -1;
  int report = -1;     // read end: what the child says about a failure
  int pidfd = -1;      // readable once the child has ended
  int status = -1;     // from waitpid, once ended
  bool hung = false;   // still running at the limit, then killed
  std::string said;    // the report
  std::string stacks;  // a hung child's threads, before it was killed
};

class ForkingHost : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { cluster_ = new Cluster(); }
  static void TearDownTestSuite() {
    delete cluster_;
    cluster_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(cluster_->program.started()) << cluster_->program.start_failure();
    ::setenv("QUILLON_CONFIG_FILENAME", cluster_->write_config().c_str(), 1);
    ::setenv("QUILLON_PIN", "host_user:host-pass", 1);
    engine_ = ENGINE_by_id("dynamic");
    ASSERT_NE(engine_, nullptr);
    ASSERT_EQ(ENGINE_ctrl_cmd_string(engine_, "SO_PATH", QUILLON_ENGINE_PATH, 0), 1) << drain_error_queue();
    ASSERT_EQ(ENGINE_ctrl_cmd_string(engine_, "ID", "quillon", 0), 1) << drain_error_queue();
    ASSERT_EQ(ENGINE_ctrl_cmd_string(engine_, "LOAD", nullptr, 0), 1) << drain_error_queue();
    // As a server's configuration does: the trial start-up, which leaves the
    // engine to come up for real at the first signature.
    ASSERT_EQ(ENGINE_init(engine_), 1) << drain_error_queue();
    initialised_ = true;
    key_ = engine_key();
    verifier_ = public_key();
    ASSERT_NE(key_, nullptr);
    ASSERT_NE(verifier_, nullptr);
  }

  void TearDown() override {
    stop_signers();
    for (Child& child : children_) end_child(child);
    if (HasFailure() && whole_log_on_failure_) std::cout << "[engine log]\n" << cluster_->engine_log() << "\n";
    EC_KEY_free(key_);
    EC_KEY_free(verifier_);
    if (initialised_) ENGINE_finish(engine_);
    if (engine_ != nullptr) ENGINE_free(engine_);
    ::unsetenv("QUILLON_CONFIG_FILENAME");
    ::unsetenv("QUILLON_PIN");
  }

  // An engine key as a host holds it: the HSM key's public half, and as
  // private value the reference of the HSM key (marker EA FC FC EE, the
  // handle as 8 little-endian bytes, markers up to the curve's 32 bytes).
  EC_KEY* engine_key() const { return ::quillon::testing::as_engine_ec_key(public_key(), engine_, kKeyHandle); }
  EC_KEY* public_key() const {
    const auto der = cluster_->public_der();
    const unsigned char* p = der.data();
    return d2i_EC_PUBKEY(nullptr, &p, static_cast<long>(der.size()));
  }

  // The parent goes on signing on threads of its own while it forks, all
  // with the one key object.
  void start_signers(unsigned count) {
    for (unsigned t = 0; t < count; ++t) {
      signers_.emplace_back([this, t] {
        for (unsigned n = 0; !stop_.load(); ++n) {
          std::string why;
          const bool verified = sign_and_verify(key_, verifier_, marked_digest(0xAA, n << 4 | t), why);
          {
            std::lock_guard lock(mutex_);
            ++(verified ? signed_ : failed_);
            if (!verified) failure_ = why;
          }
          signed_more_.notify_all();
        }
      });
    }
  }
  void stop_signers() {
    stop_ = true;
    for (std::thread& signer : signers_) signer.join();
    signers_.clear();
  }
  long signatures_so_far() {
    std::lock_guard lock(mutex_);
    return signed_ + failed_;
  }
  bool wait_until_signed(long count) {
    std::unique_lock lock(mutex_);
    return signed_more_.wait_for(lock, kSigningLimit, [&] { return signed_ + failed_ >= count; });
  }

  // Forks `child`, which reports a failure on its pipe and ends with _exit:
  // nothing of the test program runs in it after its work. With `go`, the
  // child starts its work once a byte can be read there.
  void fork_child(Child& child, int go = -1) {
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    child.pid = ::fork();
    ASSERT_GE(child.pid, 0);
    if (child.pid == 0) {
      ::close(pipe_ends[0]);
      char byte = 0;
      if (go >= 0 && ::read(go, &byte, 1) != 1) ::_exit(2);
      const std::string failure = child_work(child.work);
      if (!failure.empty()) {
        [[maybe_unused]] const auto written = ::write(pipe_ends[1], failure.data(), failure.size());
      }
      ::_exit(failure.empty() ? 0 : 1);
    }
    ::close(pipe_ends[1]);
    child.report = pipe_ends[0];
    child.pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child.pid, 0));
    ASSERT_GE(child.pidfd, 0) << "pidfd_open";
  }

  // In the child: its work, and the failure as text (empty: none).
  std::string child_work(ChildWork work) {
    // Counted before the child has links of its own, told after its work.
    const std::size_t inherited = cluster_->hsm_connections();
    if (work == ChildWork::SignOnce) {
      std::string why;
      if (!sign_and_verify(key_, verifier_, marked_digest(kChildMark, 0), why)) return why;
      return {};
    }
    if (work == ChildWork::SignVerifyFinish) {
      for (unsigned n = 0; n < 3; ++n) {
        std::string why;
        if (!sign_and_verify(key_, verifier_, marked_digest(kChildMark, n), why)) {
          return "signature " + std::to_string(n) + ": " + why;
        }
      }
      if (cluster_->hsm_connections() == 0) return "the child signed without connections of its own";
    }
    if (ENGINE_finish(engine_) != 1) return "ENGINE_finish failed: " + drain_error_queue();
    initialised_ = false;
    ENGINE_free(engine_);
    engine_ = nullptr;
    // The fork handlers closed the child's copies of the parent's links.
    if (inherited != 0)
      return "the child held " + std::to_string(inherited) + " copies of the parent's HSM connections";
    return {};
  }

  // Waits for every child until the common limit; one still running then is
  // killed and counts as hung.
  void wait_for_children() {
    await_children(kChildrenLimit);
    for (Child& child : children_) {
      if (!child.hung) continue;
      ADD_FAILURE() << "child \"" << child.name << "\" did not end within "
                    << std::chrono::duration_cast<std::chrono::seconds>(kChildrenLimit).count() << " s; "
                    << hang_report(child.stacks);
    }
  }
  // Waits for every child until `limit`, telling nothing: those still
  // running then are killed and marked hung, their threads' stacks taken
  // first.
  void await_children(Clock::duration limit) {
    const auto until = Clock::now() + limit;
    for (;;) {
      std::vector<pollfd> running;
      for (const Child& child : children_) {
        if (child.status < 0) running.push_back({child.pidfd, POLLIN, 0});
      }
      if (running.empty()) return;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0 || ::poll(running.data(), running.size(), static_cast<int>(left)) == 0) break;
      for (Child& child : children_) {
        if (child.status < 0 && ::waitpid(child.pid, &child.status, WNOHANG) == child.pid) read_report(child);
      }
    }
    for (Child& child : children_) {
      if (child.status >= 0) continue;
      child.hung = true;
      child.stacks = thread_stacks_of(child.pid, cluster_->dir);
      end_child(child);
    }
  }
  static void read_report(Child& child) {
    char buffer[512];
    for (ssize_t n; (n = ::read(child.report, buffer, sizeof buffer)) > 0;) child.said.append(buffer, n);
  }
  static void end_child(Child& child) {
    if (child.pid > 0 && child.status < 0) {
      ::kill(child.pid, SIGKILL);
      ::waitpid(child.pid, &child.status, 0);
    }
    if (child.report >= 0) ::close(child.report);
    if (child.pidfd >= 0) ::close(child.pidfd);
    child.report = child.pidfd = -1;
    child.pid = -1;
  }

  static Cluster* cluster_;
  // Off where a failure tells the lines that matter itself.
  bool whole_log_on_failure_ = true;
  ENGINE* engine_ = nullptr;
  bool initialised_ = false;
  EC_KEY* key_ = nullptr;
  EC_KEY* verifier_ = nullptr;
  std::vector<Child> children_;

  std::vector<std::thread> signers_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable signed_more_;
  long signed_ = 0;
  long failed_ = 0;
  std::string failure_;
};

Cluster* ForkingHost::cluster_ = nullptr;

// GCC's AddressSanitizer runtime takes none of its allocator's locks at a
// fork, so a child forked while the parent's threads allocate (a signer's,
// or the engine's own) may wait for ever on one of them, held by a thread it
// does not have, as its own first thread starts the engine anew: not a lock
// the engine can reach (a child of the first test below hung so, once in a
// few runs on two busy cores). The forking host's tests run on the release
// programs (scripts/test.sh) and under ThreadSanitizer, whose runtime holds
// its locks across a fork.
#if !defined(__SANITIZE_ADDRESS__)
TEST_F(ForkingHost, ChildrenSignOnConnectionsOfTheirOwnAndFinishWhileTheParentKeepsItsOwn) {
  std::string why;
  ASSERT_TRUE(sign_and_verify(key_, verifier_, marked_digest(0x01, 0), why)) << why;
  // The probe a child uses sees the parent's links.
  ASSERT_GE(cluster_->hsm_connections(), 3u);
  const std::string before_fork = cluster_->trace_text();
  const auto parent_links = links_carrying(before_fork, 0, "");
  ASSERT_FALSE(parent_links.empty());

  start_signers(1);
  ASSERT_TRUE(wait_until_signed(4));
  children_ = {{"signs, verifies and finishes", ChildWork::SignVerifyFinish},
               {"signs, verifies and finishes too", ChildWork::SignVerifyFinish},
               {"only finishes", ChildWork::FinishOnly}};
  for (Child& child : children_) {
    fork_child(child);
    if (HasFatalFailure()) return;
  }
  wait_for_children();
  for (const Child& child : children_) {
    EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0)
        << "child \"" << child.name << "\" ended with status " << child.status << ": " << child.said;
  }

  // The parent signed all along, and signs on: the children wrote nothing on
  // its connections, which it still uses.
  ASSERT_TRUE(wait_until_signed(signatures_so_far() + 4));
  stop_signers();
  EXPECT_EQ(failed_, 0) << "the parent's signatures failed while its children ran, the last: " << failure_;
  for (unsigned n = 0; n < 6; ++n) {
    const Digest digest = marked_digest(0xEE, n);
    ASSERT_TRUE(sign_and_verify(key_, verifier_, digest, why)) << why;
    const auto links = links_carrying(cluster_->trace_text(), before_fork.size(), hex(digest.data(), digest.size()));
    // A busy machine can delay a reply past the hedge, which sends the same
    // signature to a second HSM: each link that carried it must be the parent's.
    ASSERT_FALSE(links.empty()) << "the trace shows signature " << n << " on no link";
    for (const auto& link : links) {
      EXPECT_TRUE(parent_links.count(link)) << "signature " << n << " went over a new link (HSM " << link.first
                                            << ", link " << link.second << "): the parent's own had been closed";
    }
  }
}

// A fork copies the engine's memory at one instant of the other threads'
// signatures: a lock that one of them held then stays held in the child, by
// a thread the child does not have. Children forked while eight threads sign
// with the one key object they share, and while the parent's links to one
// HSM after another are closed, must each sign at once: a child whose first
// signature waits on such a lock never ends, and is found by its exit not
// coming within a generous bound.
TEST_F(ForkingHost, EveryChildForkedWhileThreadsSignWithTheSameKeySigns) {
  constexpr unsigned kSigners = 8;
  constexpr unsigned kRounds = 6;
  constexpr unsigned kChildrenPerRound = 8;
  auto& control = cluster_->control;
  ASSERT_TRUE(control.connected());
  // Each child's lines are told with its failure: the whole log of so many
  // children is too long to read.
  whole_log_on_failure_ = false;
  std::string why;
  ASSERT_TRUE(sign_and_verify(key_, verifier_, marked_digest(0x03, 0), why)) << why;
  start_signers(kSigners);
  unsigned forked = 0;
  unsigned signed_at_once = 0;
  Clock::duration slowest_round{};
  std::vector<std::string> hung;
  std::size_t hung_in_sanitizer = 0;
  std::vector<std::string> failed;
  for (unsigned round = 0; round < kRounds; ++round) {
    // Every signer is under way: the forks fall among their signatures.
    ASSERT_TRUE(wait_until_signed(signatures_so_far() + kSigners)) << "the parent's threads stopped signing";
    const std::string hsm = std::to_string(round % 3);
    ASSERT_EQ(control.command("down " + hsm), "ok");
    ASSERT_EQ(control.command("up " + hsm), "ok");
    children_.assign(kChildrenPerRound, Child("signs once", ChildWork::SignOnce));
    const auto round_began = Clock::now();
    for (Child& child : children_) {
      fork_child(child);
      if (HasFatalFailure()) return;
      ++forked;
    }
    std::vector<pid_t> pids;
    for (const Child& child : children_) pids.push_back(child.pid);
    await_children(kRoundLimit);
    slowest_round = std::max(slowest_round, Clock::now() - round_began);
    for (std::size_t i = 0; i < children_.size(); ++i) {
      const Child& child = children_[i];
      const std::string who = "child " + std::to_string(pids[i]) + " of round " + std::to_string(round);
      if (child.hung) {
        if (waits_on_sanitizer_allocator(child.stacks)) ++hung_in_sanitizer;
        hung.push_back(who + ", its last lines:\n" + cluster_->engine_log_of(pids[i], 12) + hang_report(child.stacks));
      } else if (WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) {
        ++signed_at_once;
      } else {
        failed.push_back(who + " (status " + std::to_string(child.status) + "): " + child.said + "\n" +
                         cluster_->engine_log_of(pids[i], 12));
      }
    }
    children_.clear();
  }
  stop_signers();
  std::cout << "[ figures  ] " << forked << " children forked while " << kSigners
            << " threads signed: " << signed_at_once << " signed at once, " << hung.size() << " hung ("
            << hung_in_sanitizer << " on the sanitizer allocator's lock), " << failed.size()
            << " failed; the slowest round took "
            << std::chrono::duration_cast<std::chrono::milliseconds>(slowest_round).count() << " ms\n";
  EXPECT_TRUE(hung.empty()) << hung.size() << " of " << forked << " children did not end within "
                            << std::chrono::duration_cast<std::chrono::seconds>(kRoundLimit).count()
                            << " s of their round, the first: " << (hung.empty() ? std::string() : hung.front());
  EXPECT_TRUE(failed.empty()) << failed.size() << " of " << forked
                              << " children failed, the first: " << (failed.empty() ? std::string() : failed.front());
  EXPECT_EQ(signed_at_once, forked);
}

// A fork while another thread is inside a start-up: with one HSM stalled,
// the start-up that a first signature runs waits seconds for that HSM's
// replies, and the fork must not wait with it. The child has none of that
// start-up: it brings the engine up anew at its first signature, once the
// HSM is back.
TEST_F(ForkingHost, ForkDuringAStartUpReturnsAtOnceAndTheChildStartsTheEngineAnew) {
  auto& control = cluster_->control;
  ASSERT_TRUE(control.connected());
  const std::size_t from = cluster_->trace_text().size();
  ASSERT_EQ(control.command("stall 1"), "ok");
  struct Healthy {
    quillon::testing::SimulatorControl& control;
    ~Healthy() { control.command("up 1"); }
  } healthy{control};
  // SetUp's trial start-up went down again: this signature starts the engine.
  std::string starter_failure;
  std::atomic<bool> started_up{false};
  std::thread starter([&] {
    sign_and_verify(key_, verifier_, marked_digest(0x02, 0), starter_failure);
    started_up = true;
  });
  struct Joined {
    std::thread& thread;
    ~Joined() { thread.join(); }
  } joined{starter};
  // HSM 1 took a request of the start-up, which now waits for its reply.
  const auto stalled_request = [&] {
    std::istringstream lines(cluster_->trace_text().substr(from));
    for (std::string line; std::getline(lines, line);) {
      if (line.find(" hsm=1 ") != std::string::npos && line.find(" recv ") != std::string::npos) return true;
    }
    return false;
  };
  ASSERT_TRUE(quillon::testing::poll_until(stalled_request, kSigningLimit)) << "the start-up never reached HSM 1";

  // Until HSM 1 drops its links the start-up waits for it (up to the
  // start-up's 20 s limit): a fork that waited for the start-up returns only
  // once the start-up has ended, however long the machine's load makes it.
  ASSERT_FALSE(started_up) << "the start-up ended before the fork: " << starter_failure;
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  children_ = {{"signs, verifies and finishes after a fork during a start-up", ChildWork::SignVerifyFinish}};
  const auto forking = Clock::now();
  fork_child(children_[0], go[0]);
  const auto fork_took = Clock::now() - forking;
  const bool waited = started_up;
  ::close(go[0]);
  if (HasFatalFailure()) return;
  EXPECT_FALSE(waited) << "the fork waited for the start-up: "
                       << std::chrono::duration_cast<std::chrono::milliseconds>(fork_took).count() << " ms";
  // HSM 1 drops the stalled links, the parent's start-up goes on without
  // them, and HSM 1 comes back for the child.
  EXPECT_EQ(control.command("down 1"), "ok");
  EXPECT_EQ(control.command("up 1"), "ok");
  EXPECT_EQ(::write(go[1], "g", 1), 1);
  ::close(go[1]);
  wait_for_children();
  EXPECT_TRUE(WIFEXITED(children_[0].status) && WEXITSTATUS(children_[0].status) == 0)
      << "the child ended with status " << children_[0].status << ": " << children_[0].said;
}

#endif  // !defined(__SANITIZE_ADDRESS__)

// A host program (exiting_host.cpp) that ends while the engine is up: at
// exit it forks, or it exits from a signal handler while its threads are
// inside signatures. A process that hangs at its end never ends at all, so
// the bound is generous.
constexpr auto kExitLimit = 120s;
// An exit during a start-up is prompt when it takes at most this many times
// the same run's host that starts the engine, signs and exits with the HSMs
// answering: far below the time limits (20 s) that a start-up against HSMs
// that answer nothing waits out, and moved by the machine's load as that
// host is.
constexpr int kPromptExitRatio = 4;

class ExitingHost : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { cluster_ = new Cluster(); }
  static void TearDownTestSuite() {
    delete cluster_;
    cluster_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(cluster_->program.started()) << cluster_->program.start_failure(); }

  // How the program ended: its exit status, or -1 when it was still running
  // at the limit (then killed); how long it ran; what it wrote on standard
  // output and on standard error. The HSMs go on afterwards, whatever it did.
  struct Ended {
    int status = -2;
    Clock::duration took{};
    std::string output;
    std::string errors;
  };
  static Ended run(const std::string& mode) {
    const std::string config = cluster_->write_config().string();
    const std::string der = (cluster_->dir / "pki" / ("ec-key-" + std::to_string(kKeyHandle) + ".der")).string();
    const std::string output = (cluster_->dir / ("exiting-host-" + mode + ".out")).string();
    const std::string errors = (cluster_->dir / ("exiting-host-" + mode + ".err")).string();
    std::vector<std::string> args{QUILLON_EXITING_HOST_PATH,  mode,
                                  QUILLON_ENGINE_PATH,        der,
                                  std::to_string(kKeyHandle), std::to_string(cluster_->program.pid())};
    // A child that exits keeps for ever what the engine abandoned in it, on
    // purpose: no leak report at its end.
    std::vector<std::string> env{"QUILLON_CONFIG_FILENAME=" + config, "QUILLON_PIN=host_user:host-pass",
                                 "LSAN_OPTIONS=detect_leaks=0"};
    const ::quillon::testing::SpawnVectors spawn(std::move(args), std::move(env));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    Ended ended;
    pid_t pid = -1;
    const auto started = Clock::now();
    const int spawned = ::posix_spawn(&pid, spawn.path(), &actions, nullptr, spawn.argv(), spawn.envp());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return ended;
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    pollfd done{pidfd, POLLIN, 0};
    const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(kExitLimit).count();
    const bool in_time = pidfd >= 0 && ::poll(&done, 1, static_cast<int>(limit)) == 1;
    ended.took = Clock::now() - started;
    if (pidfd >= 0) ::close(pidfd);
    if (!in_time) ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::kill(cluster_->program.pid(), SIGCONT);
    ended.status = in_time ? status : -1;
    std::ifstream out(output);
    ended.output.assign(std::istreambuf_iterator<char>(out), std::istreambuf_iterator<char>());
    std::ifstream err(errors);
    ended.errors.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
    return ended;
  }

  static void expect_clean_end(const Ended& ended) {
    ASSERT_NE(ended.status, -2) << "the host program did not start";
    EXPECT_NE(ended.status, -1) << "the host program hung: still running after "
                                << std::chrono::duration_cast<std::chrono::seconds>(kExitLimit).count() << " s";
    const bool exited = ended.status >= 0 && WIFEXITED(ended.status);
    EXPECT_TRUE(exited && WEXITSTATUS(ended.status) == 0)
        << "the host program ended with status " << ended.status << " (exit code "
        << (exited ? WEXITSTATUS(ended.status) : -1)
        << ", exiting_host.cpp tells what it means; a sanitizer's report ends it with 1); its standard error:\n"
        << ended.errors;
  }

  static Cluster* cluster_;
};

Cluster* ExitingHost::cluster_ = nullptr;

TEST_F(ExitingHost, EndsWhenItForksAtExitOrExitsFromASignalHandlerDuringSignatures) {
  struct Case {
    const char* mode;
    const char* what;
  };
  const Case cases[] = {
      {"fork-at-exit", "an exit handler forks while the engine is up, and the child exits"},
      {"fork-after-finish", "an exit handler forks after OpenSSL finished and destroyed the engine"},
      {"exit-in-signal", "a SIGTERM handler exits on a thread inside a signature, the others inside theirs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expect_clean_end(run(c.mode));
  }
  if (HasFailure()) std::cout << "[engine log]\n" << cluster_->engine_log() << "\n";
}

// A host's exit handler that runs after the engine's (registered before the
// engine was loaded) and signs with the engine finished: that signature
// would need a start-up, which the exit must not begin (it connects while
// the exit frees what the links need), and its failure is no news for the
// operator, who sees the host end.
TEST_F(ExitingHost, StartsNoEngineAndTellsNothingForASignatureAtExit) {
  const Ended ended = run("sign-at-exit");
  expect_clean_end(ended);
  EXPECT_NE(ended.output.find("no signature at exit"), std::string::npos)
      << "the exit brought the engine up; the host's output: " << ended.output;
  EXPECT_EQ(ended.errors.find("Failed to initialize"), std::string::npos) << ended.errors;
}

// Against HSMs that answer nothing, a start-up on one thread waits for a
// time limit: stalled ones take the requests and answer none, stopped ones
// (SIGSTOP) leave the TLS handshake unanswered. The main thread's exit must
// not wait for it: the start-up sees the exit and stops, so OpenSSL's exit
// handler (which waits for ENGINE_init to return) and then the host's own
// run at once, and nothing touches what the exit has freed.
TEST_F(ExitingHost, EndsPromptlyWhenItExitsWhileAnotherThreadIsInsideTheStartUp) {
  auto& control = cluster_->control;
  ASSERT_TRUE(control.connected());
  const Ended answered = run("sign-at-exit");
  expect_clean_end(answered);
  const auto prompt = kPromptExitRatio * answered.took;
  for (const bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "the HSMs are stopped" : "the HSMs are stalled");
    for (int hsm = 0; hsm < 3 && !stopped; ++hsm) ASSERT_EQ(control.command("stall " + std::to_string(hsm)), "ok");
    if (stopped) {
      ASSERT_EQ(::kill(cluster_->program.pid(), SIGSTOP), 0);
    }
    // run() lets a stopped simulator go on.
    const Ended ended = run("exit-during-start-up");
    for (int hsm = 0; hsm < 3 && !stopped; ++hsm) EXPECT_EQ(control.command("up " + std::to_string(hsm)), "ok");
    expect_clean_end(ended);
    const auto ms = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    EXPECT_LT(ended.took, prompt) << "the exit waited for the start-up: " << ms(ended.took) << " ms, more than "
                                  << kPromptExitRatio << " times the " << ms(answered.took)
                                  << " ms of a host that started the engine and signed";
    EXPECT_NE(ended.output.find("exit handlers ran"), std::string::npos)
        << "the host's own exit handlers did not run; its output: " << ended.output;
  }
  if (HasFailure()) std::cout << "[engine log]\n" << cluster_->engine_log() << "\n";
}

}  // namespace
