// An exported key's plain bytes must not survive in freed memory on the
// client's side: they arrive in locked memory, lose their padding there and
// are wiped when the caller drops them. The simulated HSMs share this
// process and keep their own plain copies; only the client's threads and
// the test's own are watched.

#include "tests/common/freed_block_scan.hpp"
#include "tests/provider/watch_runtime_threads.hpp"
#include "tests/provider/wrap_key_fixture.hpp"

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <latch>
#include <memory>
#include <string_view>

namespace quillon::provider::testing {
namespace {

constexpr std::string_view kPrivateKeyExportWipeMaterial = "exp-M4rker-of-a-key-exported-in-the-clear-012345";

class ExportWipe : public WrapKeyTest {
 protected:
  ExportWipe() { clear_key_extraction = true; }
};

TEST_F(ExportWipe, NoCopyOfTheExportedBytesIsFreedUnwiped) {
  auto key = place_secret(0x1201, objects::kGenericSecret,
                          Bytes(kPrivateKeyExportWipeMaterial.begin(), kPrivateKeyExportWipeMaterial.end()));
  ::quillon::testing::FreedBlockScan scan(kPrivateKeyExportWipeMaterial);
  watch_runtime_threads(scan, runtime.executor(), true);
  {
    auto exported = runtime.run(user_session->extract_private_key_bytes(key));
    ASSERT_TRUE(exported) << exported.error().to_string();
    ASSERT_TRUE(exported->has_value());
    const auto bytes = (*exported)->inner_secret();
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
              kPrivateKeyExportWipeMaterial);
  }
  EXPECT_EQ(scan.found(), 0);
  // A plain copy freed on a watched thread is seen.
  runtime.run([]() -> boost::asio::awaitable<void> {
    std::string plain(kPrivateKeyExportWipeMaterial);
    co_return;
  }());
  EXPECT_EQ(scan.found(), 1);
}

}  // namespace
}  // namespace quillon::provider::testing
