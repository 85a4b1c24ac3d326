// Host threads sign through the loaded engine while one HSM of three answers
// its signatures 700 ms late for a second. Each of those answers comes after
// the signature went to another HSM and came back from there, so nobody waits
// for it: it must be read as it arrives all the same, not when the next
// request or the next keep-alive happens to read the link. The HSM's packet
// trace says when it wrote each late answer; the test samples the receive
// queues of the engine's sockets to that HSM (the kernel's socket
// diagnostics), and judges how long bytes sat there unread, and how long the
// engine timed the late answers.
//
// QUILLON_LATE_ANSWER_CALLERS sets the number of host threads (8 by default),
// for measuring the same shape at other counts.
#include "link/keep_alive_settings.hpp"
#include "tests/common/temp_dir.hpp"
#include "tests/integration/reliability/engine_cluster.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iomanip>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

namespace quillon::reliability {
namespace {

using namespace std::chrono_literals;
using WallClock = std::chrono::system_clock;

constexpr auto kLate = 700ms;
constexpr auto kSpell = 1s;
// A late answer left on the link waits for the next request or keep-alive to
// read it, up to a keep-alive period, and is timed as late as that read. The
// bounds are a tenth of the period: far below what that fault gives, and far
// above what a loaded two-core machine running the sanitized engine adds to a
// prompt read. The figures themselves (a read within a few milliseconds of
// the answer's arrival, in the release build) are printed for measuring.
constexpr auto kReadWithin =
    std::chrono::duration_cast<std::chrono::milliseconds>(link::KeepAliveSettings{}.period()) / 10;
constexpr auto kTimedWithin = kReadWithin;

int callers() {
  const char* value = std::getenv("QUILLON_LATE_ANSWER_CALLERS");
  const int n = value != nullptr ? std::atoi(value) : 0;
  return n > 0 ? n : 8;
}

double ms(WallClock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// The receive queues of the established TCP sockets connected to one address
// and port, as the kernel's socket diagnostics report them: read without
// touching a descriptor of the engine's (which it may close and reuse).
class SocketDiagnostics {
 public:
  SocketDiagnostics() : fd_(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {}
  ~SocketDiagnostics() {
    if (fd_ >= 0) ::close(fd_);
  }
  SocketDiagnostics(const SocketDiagnostics&) = delete;
  SocketDiagnostics& operator=(const SocketDiagnostics&) = delete;

  // Each socket by its local address and port, and the bytes its receive
  // queue holds; nothing when the kernel would not say.
  std::optional<std::map<std::uint64_t, std::uint32_t>> queues_to(in_addr address, std::uint16_t port) {
    struct {
      nlmsghdr header;
      inet_diag_req_v2 request;
    } ask{};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    ask.request.sdiag_family = AF_INET;
    ask.request.sdiag_protocol = IPPROTO_TCP;
    ask.request.idiag_states = 1u << TCP_ESTABLISHED;
    if (fd_ < 0 || ::send(fd_, &ask, sizeof ask, 0) != static_cast<ssize_t>(sizeof ask)) return std::nullopt;
    std::map<std::uint64_t, std::uint32_t> out;
    for (;;) {
      const ssize_t got = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
      if (got <= 0) return std::nullopt;
      const auto length = static_cast<std::size_t>(got);
      // Copied out of the buffer, which holds them at no alignment of theirs.
      for (std::size_t at = 0; at + sizeof(nlmsghdr) <= length;) {
        nlmsghdr h{};
        std::memcpy(&h, buffer_.data() + at, sizeof h);
        if (h.nlmsg_len < sizeof h || at + h.nlmsg_len > length) return std::nullopt;
        if (h.nlmsg_type == NLMSG_DONE) return out;
        if (h.nlmsg_type == NLMSG_ERROR) return std::nullopt;
        inet_diag_msg m{};
        if (h.nlmsg_type == SOCK_DIAG_BY_FAMILY && h.nlmsg_len >= NLMSG_LENGTH(sizeof m)) {
          std::memcpy(&m, buffer_.data() + at + NLMSG_HDRLEN, sizeof m);
          if (m.id.idiag_dst[0] == address.s_addr && ntohs(m.id.idiag_dport) == port) {
            out[std::uint64_t{m.id.idiag_src[0]} << 16 | ntohs(m.id.idiag_sport)] = m.idiag_rqueue;
          }
        }
        at += NLMSG_ALIGN(h.nlmsg_len);
      }
    }
  }

 private:
  int fd_;
  std::array<char, 32768> buffer_{};
};

// How long bytes sat unread in the receive queues of the engine's sockets to
// one HSM, from samples a few hundred microseconds apart: a stay shorter than
// that may go unseen. A stay is judged by the last sample that saw its
// bytes, which no delay of this thread's (a loaded machine's) lengthens; the
// first that saw them gone may come later.
class ReceiveQueueWatch {
 public:
  struct Stay {
    WallClock::time_point from;
    WallClock::time_point last_seen;
    WallClock::time_point to;
  };

  ReceiveQueueWatch(const std::string& address, std::uint16_t port)
      : thread_([this, address, port] { run(address, port); }) {}
  ~ReceiveQueueWatch() { stop(); }

  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // Until a sample taken after `after` found every queue empty; false when
  // `limit` passed first.
  bool empty_after(WallClock::time_point after, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return last_empty_ > after; });
  }
  // Once stopped: every stay seen, one still under way at the stop included.
  const std::vector<Stay>& stays() const { return stays_; }
  std::size_t sockets_seen() const { return sockets_seen_; }
  // Whether every sample could read the queues.
  bool read_every_time() const { return read_every_time_; }

 private:
  void run(const std::string& address, std::uint16_t port) {
    in_addr wanted{};
    ::inet_pton(AF_INET, address.c_str(), &wanted);
    SocketDiagnostics diagnostics;
    std::map<std::uint64_t, Stay> since;
    while (!stop_) {
      const WallClock::time_point now = WallClock::now();
      const auto queues = diagnostics.queues_to(wanted, port);
      if (!queues) read_every_time_ = false;
      if (queues) {
        sockets_seen_ = std::max(sockets_seen_, queues->size());
        for (auto open = since.begin(); open != since.end();) {
          const auto found = queues->find(open->first);
          if (found != queues->end() && found->second > 0) {
            open->second.last_seen = now;
            ++open;
            continue;
          }
          open->second.to = now;
          stays_.push_back(open->second);
          open = since.erase(open);
        }
        for (const auto& [socket, queued] : *queues) {
          if (queued > 0 && since.find(socket) == since.end()) since.emplace(socket, Stay{now, now, now});
        }
      }
      if (since.empty()) {
        {
          std::lock_guard lock(mutex_);
          last_empty_ = now;
        }
        changed_.notify_all();
      }
      std::this_thread::sleep_for(200us);
    }
    for (auto& [socket, stay] : since) {
      stay.to = WallClock::now();
      stays_.push_back(stay);
    }
  }

  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  WallClock::time_point last_empty_{};
  std::vector<Stay> stays_;
  std::size_t sockets_seen_ = 0;
  bool read_every_time_ = true;
  std::thread thread_;
};

WallClock::time_point trace_time(const std::string& stamp) {
  std::tm tm{};
  std::istringstream in(stamp);
  in >> std::get_time(&tm, "%Y-%m-%dT%H:%M:%S");
  const auto seconds = WallClock::from_time_t(::timegm(&tm));
  const auto dot = stamp.find('.');
  const long micros = dot == std::string::npos ? 0 : std::stol(stamp.substr(dot + 1, 6));
  return seconds + std::chrono::microseconds(micros);
}

// When one HSM was asked for a signature since `from`, and when it wrote a
// reply to one, on any link, from its packet trace (a signature's records
// carry no request id outside the end-to-end channel); and when a keep-alive
// reached it, whose exchange would read whatever its link held.
struct SignatureTraffic {
  std::vector<WallClock::time_point> asked;
  std::vector<WallClock::time_point> written;
  std::vector<WallClock::time_point> keep_alives;
};
SignatureTraffic signatures_in_trace(const std::filesystem::path& trace, std::size_t hsm, WallClock::time_point from) {
  SignatureTraffic out;
  std::ifstream file(trace);
  const std::string who = "hsm=" + std::to_string(hsm);
  // The opcode, little-endian at byte 20 of the header; the message type at
  // byte 48.
  const std::string opcode = "1e60";
  const std::string keep_alive = "03";
  for (std::string line; std::getline(file, line);) {
    std::istringstream fields(line);
    std::string stamp, hsm_field, link_field, direction, hex;
    fields >> stamp >> hsm_field >> link_field >> direction >> hex;
    if (hsm_field != who || hex.size() < 2 * 56) continue;
    const auto when = trace_time(stamp);
    if (when < from) continue;
    if (direction == "recv" && hex.compare(96, 2, keep_alive) == 0) out.keep_alives.push_back(when);
    if (hex.compare(40, 4, opcode) != 0) continue;
    if (direction == "recv") out.asked.push_back(when);
    if (direction == "send") out.written.push_back(when);
  }
  return out;
}

// The late answers' write times: for each signature asked (all of them late),
// the first reply written a delay after it that no earlier one took.
std::vector<WallClock::time_point> late_answers(const SignatureTraffic& traffic, WallClock::duration delay) {
  std::vector<WallClock::time_point> out;
  std::vector<bool> taken(traffic.written.size(), false);
  for (const auto asked : traffic.asked) {
    for (std::size_t i = 0; i < traffic.written.size(); ++i) {
      if (taken[i] || traffic.written[i] < asked + delay - 1ms) continue;
      taken[i] = true;
      out.push_back(traffic.written[i]);
      break;
    }
  }
  return out;
}

class EngineLateAnswers : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(cluster_.start(dir_, "debug", trace_), ""); }

  void TearDown() override {
    stop_signers();
    cluster_.stop();
    if (HasFailure()) std::cout << "[engine log]\n" << log_text() << "\n";
  }

  void start_signers(int count) { signers_.start(count); }
  void stop_signers() { signers_.stop(); }

  std::string log_text() const {
    std::ifstream file(dir_ / "engine.log");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  sim::SimulatedHsm& hsm(std::size_t index) { return cluster_.simulator().hsm(index); }
  std::string name_of(std::size_t index) { return hsm(index).address() + ":" + std::to_string(hsm(index).port()); }

  quillon::testing::TempDir temp_{"quillon-late"};
  std::filesystem::path dir_ = temp_.path();
  std::filesystem::path trace_ = dir_ / "hsm.trace";
  EngineCluster cluster_;
  Tally tally_;
  Signers signers_{cluster_, tally_};
};

// What one spell showed.
struct Spell {
  std::size_t late = 0;
  WallClock::duration slowest{};
  WallClock::duration longest{};
  std::size_t keep_alive_near = 0;
  std::size_t stays = 0;
};

// The late answers come while hosts lead and park on the slow HSM's link,
// and after every host has gone: the spell ends with the signers, so that no
// request of theirs reads the link again, and only the next keep-alive, up to
// 3 s away, would read what the engine left there.
class EngineLateAnswersSpell : public EngineLateAnswers {
 protected:
  Spell spell_of(std::size_t slow, int count) {
    Spell out;
    ReceiveQueueWatch queues(hsm(slow).address(), hsm(slow).port());
    const std::size_t logged_before = log_text().size();
    start_signers(count);
    const long before = tally_.attempted_now();
    EXPECT_TRUE(tally_.wait([&](const Tally& t) { return t.verified >= before + 4L * count; }, 60s))
        << tally_.summary();
    hsm(slow).faults().add(
        sim::FaultRule{sim::Match::command(kEcdsaSignOpcode), sim::fault::Delay{kLate}, std::nullopt});
    // Every signature the HSM is asked for from here on is late: the spell's
    // length is the fault's shape, not a wait for an event, and it ends with
    // the signers; but not before the HSM was asked for one, which a starved
    // host's signers may not have done within it.
    const WallClock::time_point began = WallClock::now();
    std::this_thread::sleep_for(kSpell);
    const auto asked_by = std::chrono::steady_clock::now() + 60s;
    while (signatures_in_trace(trace_, slow, began).asked.empty() && std::chrono::steady_clock::now() < asked_by) {
      std::this_thread::sleep_for(5ms);
    }
    stop_signers();
    // Every signature the slow HSM was asked for answered, late.
    SignatureTraffic traffic;
    std::vector<WallClock::time_point> late;
    const auto until = std::chrono::steady_clock::now() + 60s;
    for (;;) {
      traffic = signatures_in_trace(trace_, slow, began);
      late = late_answers(traffic, kLate);
      if (late.size() == traffic.asked.size()) break;
      if (std::chrono::steady_clock::now() > until) {
        ADD_FAILURE() << "HSM " << slow << " left a signature unanswered";
        return out;
      }
      std::this_thread::sleep_for(5ms);
    }
    hsm(slow).faults().clear_rules();
    out.late = late.size();
    EXPECT_GE(late.size(), 1u) << "the spell made no late answer to judge";
    if (late.empty()) return out;
    // Read at once, or by the next keep-alive's exchange within its period
    // (the fault this guards against): either way the queues empty.
    EXPECT_TRUE(queues.empty_after(*std::max_element(late.begin(), late.end()) + 5ms, 10s))
        << "bytes of HSM " << slow << " stayed unread";
    queues.stop();
    traffic = signatures_in_trace(trace_, slow, began);
    EXPECT_GE(queues.sockets_seen(), 1u) << "no socket of the engine's to HSM " << slow << " was found";
    EXPECT_TRUE(queues.read_every_time()) << "the kernel's socket diagnostics did not answer every sample";
    out.stays = queues.stays().size();
    for (const auto& stay : queues.stays()) out.longest = std::max(out.longest, stay.last_seen - stay.from);
    // Each late answer, from when the HSM wrote it to when its queue was
    // last seen holding bytes (no stay: read before a sample saw it); and
    // whether a keep-alive reached the HSM before its read, or so soon after
    // that its exchange may have been what read it.
    for (const auto written : late) {
      for (const auto& stay : queues.stays()) {
        if (stay.to < written || stay.from > written + 5ms) continue;
        const WallClock::duration unread = stay.last_seen - written;
        out.slowest = std::max(out.slowest, unread);
        const bool keep_alive_near =
            std::any_of(traffic.keep_alives.begin(), traffic.keep_alives.end(),
                        [&](WallClock::time_point k) { return k >= written && k <= stay.to + 5ms; });
        if (keep_alive_near) ++out.keep_alive_near;
        EXPECT_LE(unread, kReadWithin) << "a late answer of HSM " << slow << " written " << ms(written - began)
                                       << " ms into its spell waited unread for " << ms(unread) << " ms";
      }
    }
    // The answer that ends the HSM's suspicion is timed as late as the HSM
    // was, not as late as the engine read it.
    const std::string log = log_text().substr(logged_before);
    const std::regex timed("HSM " + std::regex_replace(name_of(slow), std::regex(R"(\.)"), R"(\.)") +
                           R"( answered after (\d+)ms: it gets signatures again)");
    std::size_t timings = 0;
    for (std::sregex_iterator it(log.begin(), log.end(), timed), end; it != end; ++it) {
      const auto took = std::chrono::milliseconds(std::stoll((*it)[1]));
      ++timings;
      EXPECT_LE(took, kLate + kTimedWithin)
          << "a late answer of HSM " << slow << " was timed at " << took.count() << " ms";
      std::cout << "[late answers] HSM " << slow << ": a late answer timed at " << took.count() << " ms\n";
    }
    EXPECT_GE(timings, 1u) << "no late answer ended HSM " << slow << "'s suspicion";
    return out;
  }
};

// Two spells, one HSM late in each (the first is set aside as slow after its
// spell, so the second spell is another's).
TEST_F(EngineLateAnswersSpell, EveryLateAnswerIsReadAsItArrivesAndTimedAsLateAsItWas) {
  const int count = callers();
  for (const std::size_t slow : {1u, 2u}) {
    const Spell spell = spell_of(slow, count);
    std::cout << "[late answers] " << count << " callers, HSM " << slow << " late: " << spell.late
              << " late answers, the longest one was seen unread " << ms(spell.slowest) << " ms after it was written ("
              << spell.keep_alive_near << " with a keep-alive near its read); bytes seen waiting " << spell.stays
              << " times, the longest " << ms(spell.longest) << " ms\n";
  }
  std::cout << "[late answers] " << tally_.summary() << "\n";
}

}  // namespace
}  // namespace quillon::reliability
