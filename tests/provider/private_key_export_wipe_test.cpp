// An exported key's plain bytes must not survive in freed memory on the
// client's side: they arrive in locked memory, lose their padding there and
// are wiped when the caller drops them. The simulated HSMs share this
// process and keep their own plain copies; only the client's threads and
// the test's own are watched.

#include "common/freed_block_scan.hpp"
#include "provider/operations/cipher_tasks.hpp"
#include "provider/operations/operations_fixture.hpp"
#include "wrap_key_fixture.hpp"

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <latch>
#include <memory>
#include <string_view>

namespace quillon::provider::testing {
namespace {

constexpr std::string_view kMaterial = "exp-M4rker-of-a-key-exported-in-the-clear-012345";

class ExportWipe : public WrapKeyTest {
 protected:
  ExportWipe() { clear_key_extraction = true; }

  // Every worker of the runtime takes one of these at the same time, so
  // each marks itself exactly once.
  void watch_runtime_threads(::quillon::testing::FreedBlockScan& scan) {
    constexpr std::ptrdiff_t kWorkers = 4;
    auto all_marked = std::make_shared<std::latch>(kWorkers);
    for (std::ptrdiff_t i = 0; i < kWorkers; ++i) {
      boost::asio::post(runtime.executor(), [all_marked] {
        ::quillon::testing::FreedBlockScan::count_this_thread();
        all_marked->arrive_and_wait();
      });
    }
    all_marked->wait();
    ::quillon::testing::FreedBlockScan::count_this_thread();
    scan.watch_marked_threads_only();
  }
};

TEST_F(ExportWipe, NoCopyOfTheExportedBytesIsFreedUnwiped) {
  auto key = place_secret(0x1201, objects::kGenericSecret, Bytes(kMaterial.begin(), kMaterial.end()));
  ::quillon::testing::FreedBlockScan scan(kMaterial);
  watch_runtime_threads(scan);
  {
    auto exported = runtime.run(user_session->extract_private_key_bytes(key));
    ASSERT_TRUE(exported) << exported.error().to_string();
    ASSERT_TRUE(exported->has_value());
    const auto bytes = (*exported)->inner_secret();
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), kMaterial);
  }
  EXPECT_EQ(scan.found(), 0);
  // A plain copy freed on a watched thread is seen.
  runtime.run([]() -> boost::asio::awaitable<void> {
    std::string plain(kMaterial);
    co_return;
  }());
  EXPECT_EQ(scan.found(), 1);
}

// Kept with the export's: this program already watches the client's threads
// apart from the simulated HSMs'. An AES-CTR decryption gathers the
// plaintext of every request one piece needs before it hands it out; none of
// it may be left in freed memory.
class CtrDecryptWipe : public OperationsTest {
 protected:
  void watch_client_threads(::quillon::testing::FreedBlockScan& scan) {
    constexpr std::ptrdiff_t kWorkers = 4;
    auto all_marked = std::make_shared<std::latch>(kWorkers);
    for (std::ptrdiff_t i = 0; i < kWorkers; ++i) {
      boost::asio::post(runtime.executor(), [all_marked] {
        ::quillon::testing::FreedBlockScan::count_this_thread();
        all_marked->arrive_and_wait();
      });
    }
    all_marked->wait();
    ::quillon::testing::FreedBlockScan::count_this_thread();
    scan.watch_marked_threads_only();
  }
};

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
  watch_client_threads(scan);
  auto state = std::make_shared<ops::AesCtrState>(iv);
  state->key = key_on_hsm(0x5101);
  auto items = run_stream<Bytes, std::optional<Bytes>, ops::AesCtrStreamError>(
      [state](const asio::any_io_executor& ex, ops::AesCtrTaskEnds ends) {
        ops::start_aes_ctr_decrypt_task(ex, std::move(ends), state);
      },
      {ciphertext});
  ASSERT_EQ(items.size(), 2u);
  ASSERT_TRUE(items[0] && *items[0]);
  ASSERT_TRUE(items[1]);
  Bytes& opened = **items[0];
  const std::size_t whole = opened.size();
  EXPECT_EQ(whole, plaintext.size() / 16 * 16);
  EXPECT_TRUE(std::equal(opened.begin(), opened.end(), plaintext.begin()));
  ops::wipe_and_release(opened);
  if (*items[1]) {
    EXPECT_TRUE(std::equal((*items[1])->begin(), (*items[1])->end(), plaintext.begin() + whole));
    ops::wipe_and_release(**items[1]);
  }
  ops::wipe_and_release(plaintext);
  EXPECT_EQ(scan.found(), 0);
}

}  // namespace
}  // namespace quillon::provider::testing
