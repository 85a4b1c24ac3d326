// An AES-CTR decryption gathers the plaintext of every request one piece
// needs before it hands it out; none of it may be left in freed memory. The
// simulated HSMs share this process and keep their own plain copies: only the
// client's threads and the test's own are watched.

#include "provider/operations/cipher_tasks.hpp"
#include "tests/common/freed_block_scan.hpp"
#include "tests/provider/operations/operations_fixture.hpp"
#include "tests/provider/watch_runtime_threads.hpp"

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <latch>
#include <memory>
#include <string_view>

namespace quillon::provider::testing {
namespace {

class CtrDecryptWipe : public OperationsTest {};

constexpr std::string_view kCtrPlaintext = "ctr-M4rker-of-plaintext-an-aes-ctr-decryption-gives";

TEST_F(CtrDecryptWipe, PlaintextOfAPieceSpanningSeveralRequestsIsNotFreedUnwiped) {
  const Bytes key = pattern(32, 0x3C);
  put_secret(objects::kAes, key, 0x5101);
  std::array<std::uint8_t, 16> iv{};
  iv[3] = 0x11;
  // Three requests' worth, so the gathered output grows twice.
  Bytes plaintext;
  plaintext.reserve(40000 + kCtrPlaintext.size());
  while (plaintext.size() < 40000) plaintext.insert(plaintext.end(), kCtrPlaintext.begin(), kCtrPlaintext.end());
  const Bytes ciphertext = ssl_cipher("AES-256-CTR", key, Bytes(iv.begin(), iv.end()), plaintext, true);
  ASSERT_EQ(ciphertext.size(), plaintext.size());

  ::quillon::testing::FreedBlockScan scan(kCtrPlaintext);
  watch_runtime_threads(scan, runtime.executor(), true);
  auto state = std::make_shared<ops::AesCtrState>(iv);
  state->key = key_on_hsm(0x5101);
  auto items = run_stream<Bytes, std::optional<Bytes>, ops::AesCtrStreamError>(
      [state](const asio::any_io_executor& ex, ops::AesCtrTaskEnds ends) {
        ops::start_aes_ctr_decrypt_task(ex, std::move(ends), state);
      },
      {ciphertext});
  ASSERT_EQ(items.size(), 2u);
  ASSERT_TRUE(items[0] && items[0].value());
  ASSERT_TRUE(items[1]);
  Bytes& opened = *items[0].value();
  const std::size_t whole = opened.size();
  EXPECT_EQ(whole, plaintext.size() / 16 * 16);
  EXPECT_TRUE(std::equal(opened.begin(), opened.end(), plaintext.begin()));
  ops::wipe_and_release(opened);
  if (items[1].value()) {
    EXPECT_TRUE(std::equal((items[1].value())->begin(), (items[1].value())->end(), plaintext.begin() + whole));
    ops::wipe_and_release(*items[1].value());
  }
  ops::wipe_and_release(plaintext);
  EXPECT_EQ(scan.found(), 0);
}

}  // namespace
}  // namespace quillon::provider::testing
