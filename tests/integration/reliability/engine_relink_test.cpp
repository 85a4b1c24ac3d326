// Eight host threads sign through the engine while its links to the HSMs are
// made again and again: every HSM drops its links, or writes its close_notify
// behind a reply, or one goes down and comes back. Each time the old link's
// reader, writer and watch meet the close while the new link opens, on a
// number the old socket may have had. No read or write of a link may reach a
// descriptor its link closed: the engine's log holds no "Bad file
// descriptor", and in a debug build the descriptor check
// (link/descriptor_check.hpp) sees every use of a link's descriptor made by
// the link that owns it, or stops the process.
#include "tests/common/temp_dir.hpp"
#include "tests/integration/reliability/engine_cluster.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

namespace quillon::reliability {
namespace {

using namespace std::chrono_literals;

constexpr int kRelinkSigners = 8;
constexpr auto kRelinkLimit = 90s;

std::size_t lines_with(const std::filesystem::path& log, const std::string& text) {
  std::ifstream in(log);
  std::size_t count = 0;
  for (std::string line; std::getline(in, line);) count += line.find(text) != std::string::npos;
  return count;
}

enum class Fault { DropLinks, DownAndUp, CloseBehindAReply };

const char* name_of(Fault fault) {
  switch (fault) {
    case Fault::DropLinks: return "drops its links";
    case Fault::DownAndUp: return "goes down and comes back";
    case Fault::CloseBehindAReply: return "closes its TLS session behind a reply";
  }
  return "";
}

class EngineRelinking : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(cluster_.start(dir_), ""); }

  void TearDown() override {
    stop_signers();
    cluster_.stop();
    if (HasFailure()) {
      std::ifstream log(dir_ / "engine.log");
      std::cout << "[engine log]\n" << log.rdbuf() << "\n";
    }
  }

  void start_signers() { signers_.start(kRelinkSigners); }
  void stop_signers() { signers_.stop(); }

  // Until the engine has logged in on `hsm` more than `logins` times: its
  // links were made again. False when `kRelinkLimit` passed first.
  bool relinked(std::size_t hsm, std::size_t logins) {
    auto& device = cluster_.simulator().hsm(hsm);
    const auto until = Clock::now() + kRelinkLimit;
    std::size_t handled = device.requests().count(sim::Match::any());
    while (cluster_.seen(hsm, kLoginOpcode) <= logins) {
      if (Clock::now() >= until) return false;
      const auto left = std::chrono::duration_cast<sim::Duration>(until - Clock::now());
      device.wait_for_requests(sim::Match::any(), ++handled, left);
    }
    return true;
  }

  // The signers made `calls` more calls.
  bool calls_go_on(long calls) {
    const long from = tally_.attempted_now();
    return tally_.wait([&](const Tally& t) { return t.attempted - from >= calls; }, kRelinkLimit);
  }

  // Declared first, so that it goes last, after the cluster that writes in it.
  quillon::testing::TempDir temp_{"quillon-relink"};
  std::filesystem::path dir_ = temp_.path();
  EngineCluster cluster_;
  Tally tally_;
  Signers signers_{cluster_, tally_};
};

TEST_F(EngineRelinking, NoLinkReadsOrWritesADescriptorItClosed) {
  auto& simulator = cluster_.simulator();
  start_signers();
  ASSERT_TRUE(calls_go_on(kRelinkSigners * 8));
  // Links dropped and sessions closed at every HSM at once, so that several
  // links are made again side by side on a busy runtime; one HSM down at a
  // time, so that the others carry the calls meanwhile. The close meets a
  // reader whose wait has just ended only in some re-makings.
  constexpr int kRounds = 10;
  for (int round = 0; round < kRounds; ++round) {
    for (const Fault fault : {Fault::DropLinks, Fault::DownAndUp, Fault::CloseBehindAReply}) {
      SCOPED_TRACE(::testing::Message() << "round " << round << ": " << name_of(fault));
      std::vector<std::size_t> hsms;
      if (fault == Fault::DownAndUp) {
        hsms = {static_cast<std::size_t>(round) % simulator.size()};
      } else {
        for (std::size_t i = 0; i < simulator.size(); ++i) hsms.push_back(i);
      }
      std::vector<std::size_t> logins;
      for (const std::size_t i : hsms) logins.push_back(cluster_.seen(i, kLoginOpcode));
      for (const std::size_t i : hsms) {
        auto& hsm = simulator.hsm(i);
        switch (fault) {
          case Fault::DropLinks: hsm.close_links(); break;
          case Fault::DownAndUp:
            hsm.go_down();
            // The others carry the calls while the engine finds it gone.
            ASSERT_TRUE(calls_go_on(kRelinkSigners * 4)) << tally_.summary();
            ASSERT_EQ(hsm.come_back(), "");
            break;
          case Fault::CloseBehindAReply:
            hsm.faults().shape_replies(sim::Match::command(kEcdsaSignOpcode), sim::shape::CloseBehind{});
            break;
        }
      }
      for (std::size_t k = 0; k < hsms.size(); ++k) {
        ASSERT_TRUE(relinked(hsms[k], logins[k])) << "the engine did not make its links to HSM " << hsms[k] << " again";
      }
      ASSERT_TRUE(calls_go_on(kRelinkSigners * 4)) << tally_.summary();
    }
  }
  stop_signers();
  std::cout << "[relink] " << tally_.summary() << "\n";
  {
    std::lock_guard lock(tally_.mutex);
    EXPECT_EQ(tally_.garbage, 0) << "a call returned a signature that does not verify";
  }
  // Read once the engine has written everything out: its log thread ends
  // with the engine.
  cluster_.stop();
  EXPECT_EQ(lines_with(dir_ / "engine.log", "Bad file descriptor"), 0u)
      << "a link read or wrote a descriptor it had closed";
}

}  // namespace
}  // namespace quillon::reliability
