// The ECDH shared secret that comes back for a client-side KDF must not
// survive in freed memory: not in the copies joined with the shared data,
// not in the digest's input, not in the key value made from it.

#include "provider/operations/ec_point_multiplication.hpp"
#include "provider/operations/ecdh_key_data.hpp"
#include "provider/operations/secret_key_import.hpp"
#include "tests/common/freed_block_scan.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace quillon::provider {
namespace {

// As long as a P-384 coordinate.
constexpr std::string_view kSecret = "ecdh-x-M4rker-of-a-shared-secret-0123456789abcd";

std::vector<std::uint8_t> secret() {
  return {kSecret.begin(), kSecret.end()};
}

TEST(EcdhSecretWipe, NoCopyOfTheSharedSecretIsFreedUnwiped) {
  using Kind = core::EcdhKdf::Kind;
  const std::vector<std::uint8_t> shared(12, 0x5A);
  ::quillon::testing::FreedBlockScan scan(kSecret);
  {
    const support::SecretVec x(secret());
    struct Case {
      std::optional<std::vector<std::uint8_t>> shared;
      core::EcdhKdf kdf;
      std::size_t length;
      bool made;
    };
    const std::vector<Case> cases = {
        {std::nullopt, {Kind::NoKdf, 0}, kSecret.size(), true},            // the key value is x itself
        {shared, {Kind::NoKdf, 0}, kSecret.size() + shared.size(), true},  // x, then the shared data
        {shared, {Kind::DigestKdf, 4}, 64, true},                          // the digest's input holds x
        {shared, {Kind::NoKdf, 0}, 100, false},                            // refused after the join
    };
    for (const auto& c : cases) {
      auto data = operations::ecdh_key_data(x, c.shared, c.kdf, c.length);
      ASSERT_EQ(data.has_value(), c.made) << c.length;
    }
  }
  EXPECT_EQ(scan.found(), 0);
  // The scan does see the secret when it is freed as it was.
  { auto plain = secret(); }
  EXPECT_EQ(scan.found(), 1);
}

// The shared point the HSM answers with: a point refused for its size, and
// the y a derivation has no use for, are wiped like the x it keeps.
TEST(EcdhSecretWipe, NeitherCoordinateOfTheSharedPointIsFreedUnwiped) {
  ::quillon::testing::FreedBlockScan scan(kSecret);
  {
    // P-256 coordinates fill 32 bytes; these are longer.
    auto refused = operations::fit_point_to_prime(
        core::EcPoint{support::SecretVec(secret()), support::SecretVec(secret())}, support::CurveId::Prime256v1);
    ASSERT_FALSE(refused);
    auto x = operations::shared_secret_x(
        core::EcPoint{support::SecretVec(std::vector<std::uint8_t>(48, 0x11)), support::SecretVec(secret())});
    EXPECT_EQ(x.inner_secret().size(), 48u);
    EXPECT_EQ(x.inner_secret()[0], 0x11);
  }
  EXPECT_EQ(scan.found(), 0);
}

// The value handed to the import, and a stale `Value` in the template, are
// wiped even when the import ends before anything is sent.
TEST(EcdhSecretWipe, AnImportThatEndsEarlyLeavesNoCopy) {
  ::quillon::testing::FreedBlockScan scan(kSecret);
  std::optional<std::string> outcome;
  {
    KeyTemplate key_template;
    key_template.attributes.insert(core::Attribute::Value(secret()));
    boost::asio::io_context io;
    auto import = import_secret_key_value(nullptr, support::SecretVec(secret()), std::move(key_template));
    boost::asio::co_spawn(io, std::move(import), [&](std::exception_ptr, auto result) {
      outcome = result ? std::string("imported") : result.error().to_string();
    });
    io.run();
  }
  EXPECT_EQ(outcome, "Communication with the device was lost during the execution of the function.");
  EXPECT_EQ(scan.found(), 0);
}

}  // namespace
}  // namespace quillon::provider
