// A host's own software key reaches the lookup as its private value: bytes
// that are no key reference but real key material. No copy of them that the
// lookup makes (one for each HSM it asks) may be freed unwiped.

#include "provider/keys/key_lookup.hpp"
#include "tests/common/freed_block_scan.hpp"
#include "tests/provider/key_fixture.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace quillon::provider::testing {
namespace {

constexpr std::string_view kPrivateValue = "sk-M4rker-private-value-of-a-host-software-key-0123456789abcdef";

class KeyLookupWipe : public KeyTest {};

TEST_F(KeyLookupWipe, APrivateValueThatIsNoKeyReferenceIsNotFreedUnwiped) {
  ::quillon::testing::FreedBlockScan scan(kPrivateValue);
  {
    std::vector<std::uint8_t> value(kPrivateValue.begin(), kPrivateValue.end());
    auto refused = runtime.run(find_key_by_private_number(keys, std::move(value), core::KeyType::Ec));
    ASSERT_FALSE(refused);
  }
  EXPECT_EQ(scan.found(), 0);
  // The scan does see the value when it is freed as it was.
  { std::vector<std::uint8_t> plain(kPrivateValue.begin(), kPrivateValue.end()); }
  EXPECT_EQ(scan.found(), 1);
}

}  // namespace
}  // namespace quillon::provider::testing
