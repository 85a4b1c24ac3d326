// The soak: host threads sign through the engine for a given time while
// faults of the simulated HSMs come and go at random (an HSM down and back,
// busy answers, slow replies, end-to-end replies out of order, dropped
// links). At the end it reports every call's outcome and the resident memory
// over time, and fails when a call returned garbage, a call went unaccounted,
// a thread did not finish, or memory kept growing.
//
//   quillon_soak <seconds> <scratch dir> [threads]
#include "tests/integration/reliability/engine_cluster.hpp"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

namespace {

using namespace quillon::reliability;
using namespace std::chrono_literals;

long resident_kib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// The fault thread's rests: timed, since the faults' rhythm is the soak's
// timeline, but ended at once when the soak stops.
class Rests {
 public:
  void rest(std::chrono::milliseconds length) {
    std::unique_lock lock(mutex_);
    woken_.wait_for(lock, length, [&] { return stopped_; });
  }
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    woken_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable woken_;
  bool stopped_ = false;
};

// One random fault for a few seconds, then everything cleared.
void one_fault(sim::Simulator& simulator, std::mt19937& random, Rests& rests) {
  const std::size_t hsm = random() % simulator.size();
  auto& target = simulator.hsm(hsm);
  const int kind = static_cast<int>(random() % 5);
  const char* names[] = {"down and back", "busy", "slow replies", "reordered end-to-end replies", "links dropped"};
  std::printf("soak: HSM %zu: %s\n", hsm, names[kind]);
  std::fflush(stdout);
  switch (kind) {
    case 0: target.go_down(); break;
    case 1: target.device().throttling().throttle(sim::Match::command(kEcdsaSignOpcode), 20); break;
    case 2: target.faults().set_reply_delay(std::chrono::milliseconds(100 + random() % 400)); break;
    case 3: target.e2e_faults().reorder_replies(2 + random() % 6); break;
    default: target.close_links(); break;
  }
  rests.rest(4s);
  if (kind == 0) {
    if (auto error = target.come_back(); !error.empty())
      std::printf("soak: HSM %zu did not come back: %s\n", hsm, error.c_str());
  }
  target.faults().clear();
  target.e2e_faults().clear();
  target.device().throttling().clear();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: quillon_soak <seconds> <scratch dir> [threads]\n");
    return 2;
  }
  const auto duration = std::chrono::seconds(std::stol(argv[1]));
  const std::filesystem::path dir = argv[2];
  const int threads = argc > 3 ? std::stoi(argv[3]) : 8;
  std::filesystem::create_directories(dir);

  EngineCluster cluster;
  if (auto error = cluster.start(dir); !error.empty()) {
    std::fprintf(stderr, "soak: %s\n", error.c_str());
    return 1;
  }
  Tally tally;
  std::atomic<bool> stop{false};
  std::atomic<int> finished{0};
  std::mutex done_mutex;
  std::condition_variable done;
  std::vector<std::thread> signers;
  for (int t = 0; t < threads; ++t) {
    signers.emplace_back([&, t] {
      EC_KEY* key = cluster.engine_key();
      EC_KEY* verifier = cluster.public_key();
      unsigned char digest[32] = {};
      for (long n = 0; !stop.load(); ++n) {
        digest[0] = static_cast<unsigned char>(t);
        for (int i = 0; i < 8; ++i) digest[1 + i] = static_cast<unsigned char>(n >> (8 * i));
        sign_once(key, verifier, digest, tally);
      }
      EC_KEY_free(verifier);
      EC_KEY_free(key);
      {
        std::lock_guard lock(done_mutex);
        ++finished;
      }
      done.notify_all();
    });
  }

  Rests rests;
  std::thread faults([&] {
    std::mt19937 random(20261214);
    while (!stop.load()) {
      one_fault(cluster.simulator(), random, rests);
      rests.rest(2s);
    }
  });

  // Resident memory once a minute; the first sample after a minute of warm-up.
  std::vector<long> resident;
  const auto start = Clock::now();
  while (Clock::now() - start < duration) {
    std::this_thread::sleep_for(std::min<Clock::duration>(60s, duration - (Clock::now() - start)));
    // The in-process HSMs keep every request for tests to count; dropped
    // here so the samples show the client's memory, not that record.
    for (std::size_t i = 0; i < cluster.simulator().size(); ++i) {
      cluster.simulator().hsm(i).requests().forget();
      cluster.simulator().hsm(i).device().refusals().forget_seen();
    }
    resident.push_back(resident_kib());
    std::printf("soak: %lds, resident %ld KiB, %s\n",
                static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count()),
                resident.back(), tally.summary().c_str());
    std::fflush(stdout);
  }
  stop = true;
  rests.stop();
  faults.join();
  bool all_finished = false;
  {
    std::unique_lock lock(done_mutex);
    all_finished = done.wait_for(lock, 120s, [&] { return finished.load() == threads; });
  }
  if (!all_finished) {
    std::printf("soak: FAILED: %d of %d signing threads did not finish (a call is stuck)\n", threads - finished.load(),
                threads);
    std::fflush(stdout);
    std::_Exit(1);
  }
  for (auto& signer : signers) signer.join();

  bool ok = true;
  auto fail = [&ok](const char* why) {
    ok = false;
    std::printf("soak: FAILED: %s\n", why);
  };
  std::printf("soak: %s\n", tally.summary().c_str());
  {
    std::lock_guard lock(tally.mutex);
    if (tally.garbage != 0) fail("signatures that do not verify");
    if (tally.attempted != tally.verified + tally.failed + tally.garbage) fail("calls not accounted for");
    if (tally.verified == 0) fail("no call succeeded");
  }
  // Flat: the last sample within a tenth (and 16 MiB) of the second one.
  if (resident.size() >= 3) {
    const long base = resident[1];
    const long last = resident.back();
    std::printf("soak: resident memory %ld KiB after warm-up, %ld KiB at the end\n", base, last);
    if (last > base + base / 10 + 16 * 1024) fail("resident memory kept growing");
  }
  cluster.stop();
  std::printf("soak: %s\n", ok ? "PASSED" : "FAILED");
  return ok ? 0 : 1;
}
