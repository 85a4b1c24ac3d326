// A block-cipher context holds plaintext between calls and hands it to its
// requests and back to the caller: no copy of it may survive in freed
// memory, whether the context finishes, fails or is dropped half-way.

#include "core/cipher_errors.hpp"
#include "provider/operations/block_cipher_context.hpp"
#include "tests/common/freed_block_scan.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <string_view>

namespace quillon::provider::operations {
namespace {

using CbcStreamError = core::aes_cbc::StreamError;
constexpr std::string_view kSecret = "pt-M4rker-of-block-cipher-plaintext-kept-in-a-context";

// Hands the data back unchanged (so the output holds the secret too) and
// wipes what it was given; fails the request numbered `fail_at`.
class EchoSender final : public BlockRequestSender<CbcStreamError> {
 public:
  explicit EchoSender(int fail_at) : fail_at_(fail_at) {}
  asio::awaitable<std::expected<Bytes, CbcStreamError>> send(Bytes data, Bytes chaining_value) override {
    wipe_and_release(chaining_value);
    if (++count_ == fail_at_) {
      wipe_and_release(data);
      co_return std::unexpected(CbcStreamError(core::CommonDeviceError(core::CommonDeviceError::DeviceError)));
    }
    co_return data;
  }

 private:
  int fail_at_;
  int count_ = 0;
};

Bytes secret_chunk() {
  return Bytes(kSecret.begin(), kSecret.end());
}

template <class T>
T run(asio::io_context& io, asio::awaitable<T> work) {
  auto future = asio::co_spawn(io, std::move(work), asio::use_future);
  io.restart();
  io.run();
  return future.get();
}

asio::awaitable<void> use_context(int fail_at, bool finish) {
  BlockCipherShape shape{.block_size = 16, .request_cap = 64, .padding = true, .chained = true, .name = "AES CBC"};
  auto context =
      std::make_unique<BlockCipherContext<CbcStreamError>>(shape, std::make_unique<EchoSender>(fail_at), Bytes(16, 7));
  for (int i = 0; i < 6; ++i) {
    Bytes chunk = secret_chunk();
    auto output = co_await context->update(std::move(chunk));
    if (output) wipe_and_release(*output);
  }
  if (finish) {
    Bytes tail = secret_chunk();
    std::span<const std::uint8_t> view(tail);
    auto output = co_await std::move(*context).finalize_with_data(view);
    wipe_and_release(tail);
    if (output) wipe_and_release(*output);
  }
}

TEST(BlockContextWipe, NoPlaintextIsFreedUnwipedOnAnyPath) {
  asio::io_context io;
  ::quillon::testing::FreedBlockScan scan(kSecret);
  run(io, use_context(0, true));   // finished
  run(io, use_context(3, true));   // failed in an update, then finalised
  run(io, use_context(0, false));  // dropped with data pending
  EXPECT_EQ(scan.found(), 0);
}

TEST(BlockContextWipe, TheScanSeesAnUnwipedCopy) {
  ::quillon::testing::FreedBlockScan scan(kSecret);
  { Bytes leaked = secret_chunk(); }
  EXPECT_EQ(scan.found(), 1) << "the scan must be able to fail";
}

}  // namespace
}  // namespace quillon::provider::operations
