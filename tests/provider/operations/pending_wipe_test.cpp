// Gathered plaintext must not survive in freed memory: not in a pending
// buffer that grows or shrinks from the front, not in the chunks handed in,
// not in what a step takes out and the request builder consumes.

#include "provider/operations/pending_bytes.hpp"
#include "provider/operations/rsa_recover_tasks.hpp"
#include "provider/operations/rsa_tasks.hpp"
#include "tests/common/freed_block_scan.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <string_view>

namespace quillon::provider::operations {
namespace {

constexpr std::string_view kStreamedSecret = "pt-M4rker-of-streamed-plaintext-that-must-not-leak";

Bytes streamed_secret_chunk() {
  return Bytes(kStreamedSecret.begin(), kStreamedSecret.end());
}

TEST(PendingWipe, NoGatheredByteIsFreedUnwiped) {
  ::quillon::testing::FreedBlockScan scan(kStreamedSecret);
  {
    PendingBytes pending;
    for (int i = 0; i < 40; ++i) {  // many growths
      Bytes chunk = streamed_secret_chunk();
      pending.append_and_wipe(chunk);
      EXPECT_TRUE(chunk.empty());
    }
    Bytes front = pending.take_front(16 * 10);
    wipe_and_release(front);
    Bytes rest = pending.take();
    EXPECT_TRUE(pending.empty());
    wipe_and_release(rest);
    Bytes kept = streamed_secret_chunk();
    pending.append(kept);
    wipe_and_release(kept);
  }  // the buffer dies holding a copy
  EXPECT_EQ(scan.found(), 0);
}

// An input that comes whole is gathered in its own buffer, not in a copy,
// and that buffer is wiped with the rest.
TEST(PendingWipe, TheFirstChunksBufferIsTakenOverAndStillWiped) {
  ::quillon::testing::FreedBlockScan scan(kStreamedSecret);
  {
    PendingBytes pending;
    Bytes chunk = streamed_secret_chunk();
    const std::uint8_t* buffer = chunk.data();
    pending.append_and_wipe(chunk);
    EXPECT_TRUE(chunk.empty());
    Bytes taken = pending.take();
    EXPECT_EQ(taken.data(), buffer);
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(taken.data()), taken.size()), kStreamedSecret);
    pending.append_and_wipe(taken);
  }  // the buffer dies holding the chunk
  EXPECT_EQ(scan.found(), 0);
}

// Three chunks against a limit of two: the third is refused.
asio::awaitable<void> feed_recover_steps(SharedPendingBuffer pending, std::uint64_t limit, int* refused) {
  for (int i = 0; i < 3; ++i) {
    auto step = rsa_recover_update(pending, limit, streamed_secret_chunk());
    auto taken = co_await std::move(step);
    if (!taken) ++*refused;
  }
}

TEST(PendingWipe, SignRecoverStepsWipeTakenAndRefusedChunks) {
  ::quillon::testing::FreedBlockScan scan(kStreamedSecret);
  int refused = 0;
  {
    asio::io_context io;
    auto pending = make_pending_buffer();
    asio::co_spawn(io, feed_recover_steps(pending, 2 * kStreamedSecret.size(), &refused), asio::detached);
    io.run();
    EXPECT_EQ(pending->bytes.size(), 2 * kStreamedSecret.size());
  }
  EXPECT_EQ(refused, 1);
  EXPECT_EQ(scan.found(), 0);
}

// Raw RSA encryption whose key check refuses: the plaintext it gathered and
// took out for the request is never sent, and must go wiped.
asio::awaitable<std::size_t> run_refused_raw_encryption(
    core::StreamReceiver<std::expected<CipherOutput, RsaNoPaddingEncryptStreamError>>* output) {
  std::size_t errors = 0;
  for (;;) {
    auto item = co_await output->recv();
    if (!item) co_return errors;
    if (!*item) ++errors;
  }
}

TEST(PendingWipe, RawEncryptionRefusedByItsKeyCheckWipesThePlaintext) {
  ::quillon::testing::FreedBlockScan scan(kStreamedSecret);
  std::size_t errors = 0;
  {
    asio::io_context io;
    ModulusFuture refused = ModulusFuture::ready(std::unexpected(
        ValidateKeyError(core::CommonKeyUsageError(core::CommonKeyUsageError::KeyFunctionNotPermitted{}))));
    auto state = std::make_shared<RsaNoPaddingState>(KeyOnHsm{}, std::move(refused));
    state->pending = make_pending_buffer();
    auto [streams, ends] = core::make_message_streams<Bytes, CipherOutput, RsaNoPaddingEncryptStreamError>(nullptr);
    start_rsa_no_padding_encrypt_task(io.get_executor(), std::move(ends), std::move(state));
    EXPECT_FALSE(streams.input.send(streamed_secret_chunk()));
    streams.input.close();
    asio::co_spawn(io, run_refused_raw_encryption(&streams.output),
                   [&errors](std::exception_ptr, std::size_t n) { errors = n; });
    io.run();
  }
  EXPECT_EQ(errors, 1u);
  EXPECT_EQ(scan.found(), 0);
}

TEST(PendingWipe, TheScanSeesAnUnwipedCopy) {
  ::quillon::testing::FreedBlockScan scan(kStreamedSecret);
  { Bytes leaked = streamed_secret_chunk(); }
  EXPECT_EQ(scan.found(), 1) << "the scan must be able to fail";
}

}  // namespace
}  // namespace quillon::provider::operations
