// CTR-DRBG against the oracle's, with and without a CTR32 back end; random
// bytes per thread, reseeding and fork detection.
#include "crypto/rand/rand.h"

#include "crypto/aes/aes.h"
#include "crypto/rand/ctr_drbg.h"
#include "tests/crypto/oracle.hpp"
#include "tests/crypto/test_util.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

using namespace crypto_test;

namespace {

// Replays a sequence of requests on our generator; block_only drops the CTR32
// function so that the block-by-block path produces the output.
std::vector<Bytes> rand_run(const Bytes& entropy, const Bytes& personalization,
                            const std::vector<oracle::DrbgRequest>& steps, bool block_only) {
  // One generator lives through the whole sequence, so each output depends on the steps before it.
  // Failures are recorded with EXPECT, which lets the replay run to its end and return what it
  // has.
  CTR_DRBG drbg;
  EXPECT_TRUE(CTR_DRBG_init(&drbg, entropy.data(), personalization.data(), personalization.size()));
  std::vector<Bytes> outputs;
  for (const auto& step : steps) {
    // Set again before every step, so the block-by-block path holds even if a call in the previous
    // step chose the functions anew.
    if (block_only) {
      drbg.ctr = nullptr;
      drbg.block = AES_encrypt;
    }
    // A step with reseed entropy is a reseed and yields no output. The six steps of the oracle
    // test, one of them a reseed, therefore give five entries.
    if (!step.reseed_entropy.empty()) {
      EXPECT_TRUE(CTR_DRBG_reseed(&drbg, step.reseed_entropy.data(), step.additional.data(), step.additional.size()));
      continue;
    }
    Bytes out(step.len);
    EXPECT_TRUE(CTR_DRBG_generate(&drbg, out.data(), out.size(), step.additional.data(), step.additional.size()));
    outputs.push_back(out);
  }
  CTR_DRBG_clear(&drbg);
  return outputs;
}

}  // namespace

TEST(CtrDrbg, AgreesWithOracleOnBothBackEnds) {
  const Bytes entropy = pattern(48, 1);
  // Lengths off the 16-byte block size make the last block partial: 20 = 16 + 4, 8200 = 512 * 16 +
  // 8, 33 = 2 * 16 + 1. 65536 is the largest request the generator accepts.
  const std::vector<oracle::DrbgRequest> steps = {
      {20, {}, {}},    {8200, pattern(48, 2), {}}, {16, pattern(1, 3), {}}, {0, pattern(47, 4), pattern(48, 5)},
      {65536, {}, {}}, {33, pattern(17, 6), {}},
  };
  for (const Bytes& personalization : {Bytes{}, pattern(48, 7), pattern(5, 8)}) {
    const auto want = oracle::ctr_drbg(entropy, personalization, steps);
    const auto fast = rand_run(entropy, personalization, steps, false);
    const auto slow = rand_run(entropy, personalization, steps, true);
    ASSERT_EQ(want.size(), fast.size());
    for (size_t i = 0; i < want.size(); i++) {
      EXPECT_EQ(to_hex(fast[i]), to_hex(want[i])) << i;
      EXPECT_EQ(to_hex(slow[i]), to_hex(want[i])) << i;
    }
  }
}

TEST(CtrDrbg, ZeroEntropyGivesTheStandardsFirstState) {
  const uint8_t zeros[48] = {0};
  CTR_DRBG drbg;
  ASSERT_TRUE(CTR_DRBG_init(&drbg, zeros, nullptr, 0));
  // The schedule's bytes depend on the back end, so compare it with the one
  // built from the expected key.
  AES_KEY want;
  // AES_set_encrypt_key returns 0 on success, unlike the CTR_DRBG calls, which return 1.
  ASSERT_EQ(AES_set_encrypt_key(from_hex("5302ee22231c33847df01196eb73753c1e01266038c26e5f995d6f06cdffc9cd").data(),
                                256, &want),
            0);
  EXPECT_EQ(to_hex(reinterpret_cast<const uint8_t*>(&drbg.ks), sizeof(AES_KEY)),
            to_hex(reinterpret_cast<const uint8_t*>(&want), sizeof(AES_KEY)));
  EXPECT_EQ(to_hex(drbg.counter, 16), "726003ca37a62a74d1a2f58e7506358e");
}

TEST(CtrDrbg, LimitsLeaveTheStateUntouched) {
  const Bytes entropy = pattern(48, 1);
  CTR_DRBG drbg;
  const Bytes long_input = pattern(49, 2);
  EXPECT_EQ(CTR_DRBG_init(&drbg, entropy.data(), long_input.data(), 49), 0);
  ASSERT_TRUE(CTR_DRBG_init(&drbg, entropy.data(), long_input.data(), 48));
  // The snapshot follows a successful init, so the memcmp below covers key schedule, counter and
  // reseed count at once after three refused calls.
  const CTR_DRBG before = drbg;
  Bytes out(65537, 0x11);
  EXPECT_EQ(CTR_DRBG_generate(&drbg, out.data(), 65537, nullptr, 0), 0);
  EXPECT_EQ(out[0], 0x11);
  EXPECT_EQ(CTR_DRBG_generate(&drbg, out.data(), 1, long_input.data(), 49), 0);
  EXPECT_EQ(CTR_DRBG_reseed(&drbg, entropy.data(), long_input.data(), 49), 0);
  EXPECT_EQ(memcmp(&before, &drbg, sizeof(drbg)), 0);

  // A request of 0 bytes still runs the final update and counts.
  ASSERT_TRUE(CTR_DRBG_generate(&drbg, out.data(), 0, nullptr, 0));
  EXPECT_EQ(drbg.reseed_counter, 2u);
  EXPECT_NE(memcmp(before.counter, drbg.counter, 16), 0);

  // 2^48 is the last count at which a request is served. That request moves the count past the
  // limit, so the next one fails until a reseed sets it back to 1.
  drbg.reseed_counter = uint64_t{1} << 48;
  EXPECT_EQ(CTR_DRBG_generate(&drbg, out.data(), 1, nullptr, 0), 1);
  EXPECT_EQ(CTR_DRBG_generate(&drbg, out.data(), 1, nullptr, 0), 0);
  ASSERT_TRUE(CTR_DRBG_reseed(&drbg, entropy.data(), nullptr, 0));
  EXPECT_EQ(drbg.reseed_counter, 1u);
  CTR_DRBG_clear(&drbg);
  const uint8_t zeros[sizeof(CTR_DRBG)] = {0};
  EXPECT_EQ(memcmp(&drbg, zeros, sizeof(drbg)), 0);
}

TEST(CtrDrbg, CounterWrapsWithinItsLastFourBytes) {
  const Bytes entropy = pattern(48, 1);
  CTR_DRBG a;
  ASSERT_TRUE(CTR_DRBG_init(&a, entropy.data(), nullptr, 0));
  // With the last word at ffffffff, the next increment must give 00000000 and leave the first 12
  // bytes alone. A carry into byte 11 in one back end would make the two outputs differ.
  memset(a.counter + 12, 0xff, 4);
  CTR_DRBG b = a;
  b.ctr = nullptr;
  Bytes x(64);
  Bytes y(64);
  ASSERT_TRUE(CTR_DRBG_generate(&a, x.data(), x.size(), nullptr, 0));
  ASSERT_TRUE(CTR_DRBG_generate(&b, y.data(), y.size(), nullptr, 0));
  EXPECT_EQ(to_hex(x), to_hex(y));
  // The first output block used the counter with its last word wrapped to 0.
  AES_KEY key;
  aes_block_f block = nullptr;
  CTR_DRBG fresh;
  ASSERT_TRUE(CTR_DRBG_init(&fresh, entropy.data(), nullptr, 0));
  // The same entropy gives `fresh` the same key and the same first 12 counter bytes as `a`. The
  // counter is incremented before it is encrypted, so the first output block comes from the
  // wrapped value.
  uint8_t wrapped[16];
  memcpy(wrapped, fresh.counter, 12);
  memset(wrapped + 12, 0, 4);
  key = fresh.ks;
  block = fresh.block;
  uint8_t first[16];
  block(wrapped, first, &key);
  EXPECT_EQ(to_hex(first, 16), to_hex(x.data(), 16));
}

TEST(RandBytes, FillsAndCountsGeneratorCallsPerThread) {
  // A new thread starts with its own generator and a count of 0, whatever other tests drew on the
  // main thread.
  std::thread([] {
    uint8_t nothing = 0x33;
    EXPECT_EQ(RAND_bytes(&nothing, 0), 1);
    EXPECT_EQ(nothing, 0x33);
    EXPECT_EQ(rand_thread_calls(), 0u);
    // Requests are split at 65536 bytes: three full ones and one for the last byte make four
    // calls.
    Bytes big(3 * 65536 + 1);
    EXPECT_EQ(RAND_bytes(big.data(), big.size()), 1);
    EXPECT_EQ(rand_thread_calls(), 4u);
    Bytes a(32);
    Bytes b(32);
    RAND_bytes(a.data(), a.size());
    RAND_bytes(b.data(), b.size());
    EXPECT_NE(a, b);
    EXPECT_NE(a, Bytes(32));
    // Reseeding after 4096 calls starts the count again.
    for (uint32_t i = rand_thread_calls(); i < 4096; i++) RAND_bytes(a.data(), 1);
    // The count was 6 before the loop (4 + 2), so 4090 one-byte calls bring it to 4096. The reseed
    // waits for the next call, which then counts as the first.
    EXPECT_EQ(rand_thread_calls(), 4096u);
    RAND_bytes(a.data(), 1);
    EXPECT_EQ(rand_thread_calls(), 1u);
  }).join();
}

TEST(RandBytes, ForkedChildSeesANewGenerationAndDifferentBytes) {
  const uint64_t parent_generation = CRYPTO_get_fork_generation();
  uint8_t parent_bytes[16];
  // Drawing before the fork gives the parent a seeded generator, which the child inherits as a
  // copy.
  RAND_bytes(parent_bytes, sizeof(parent_bytes));
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  uint8_t expected_next[16];
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child reports through the pipe, since a failed expectation there would not reach the
  // parent's results. _exit skips exit handlers and the flush of copied stdio buffers.
  if (child == 0) {
    struct Report {
      uint64_t first, second;
      uint8_t bytes[16];
    } report;
    report.first = CRYPTO_get_fork_generation();
    report.second = CRYPTO_get_fork_generation();
    RAND_bytes(report.bytes, sizeof(report.bytes));
    (void)!write(fds[1], &report, sizeof(report));
    _exit(0);
  }
  // With the parent's write end closed, read returns end of file instead of blocking if the child
  // dies before writing.
  close(fds[1]);
  struct {
    uint64_t first, second;
    uint8_t bytes[16];
  } report;
  ASSERT_EQ(read(fds[0], &report, sizeof(report)), static_cast<ssize_t>(sizeof(report)));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // These bytes follow the same pre-fork state the child started from, so they would equal the
  // child's if it had kept using its copy.
  RAND_bytes(expected_next, sizeof(expected_next));
  EXPECT_EQ(CRYPTO_get_fork_generation(), parent_generation);
  if (parent_generation == 0) {
    printf("[ SKIPPED  ] fork detection is unavailable on this kernel\n");
    EXPECT_EQ(report.first, 0u);
  } else {
    EXPECT_EQ(report.first, parent_generation + 1);
    EXPECT_EQ(report.second, report.first);
  }
  // The child and the parent never continue from the same generator state.
  EXPECT_NE(memcmp(report.bytes, expected_next, 16), 0);
}

TEST(RandBytes, SystemSourcesAndSnapshotState) {
  uint8_t buf[32] = {0};
  CRYPTO_sysrand(buf, sizeof(buf));
  EXPECT_NE(Bytes(buf, buf + 32), Bytes(32));
  EXPECT_EQ(CRYPTO_sysrand_if_available(buf, 0), 1);
  EXPECT_STREQ(CRYPTO_get_sysgenid_path(), "/dev/sysgenid");
  // The starting value 99 makes it visible that the call really stores 0 when the device is
  // absent.
  uint32_t generation = 99;
  const int status = CRYPTO_get_snapsafe_generation(&generation);
  if (access("/dev/sysgenid", F_OK) != 0) {
    EXPECT_EQ(status, 1);
    EXPECT_EQ(generation, 0u);
  }
  EXPECT_EQ(CRYPTO_rdrand_multiple8_buf(buf, 0), 1);
  EXPECT_EQ(rand_fork_unsafe_buffering_enabled(), 0);
}
