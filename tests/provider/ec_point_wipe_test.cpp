// The point an EC point multiplication returns is an ECDH shared secret. No
// copy of it may be freed unwiped on the client's side: not the reply that
// brought it, not the coordinates cut from it, not the point the caller is
// handed once the caller drops it.

#include "core/session/key_builders.hpp"
#include "support/openssl/ec_curve.hpp"
#include "tests/common/freed_block_scan.hpp"
#include "tests/provider/watch_runtime_threads.hpp"
#include "tests/provider/wrap_key_fixture.hpp"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <string>
#include <string_view>

namespace quillon::provider::testing {
namespace {

using PointResult = std::expected<core::EcPoint, core::ec_point_multiplication::EcPointMultiplicationError>;

class PointWipe : public WrapKeyTest {
 protected:
  // A persistent P-256 private key on every HSM that may derive.
  core::BoxedKey derive_key() {
    auto builder = user_session->generate_ec_key_pair_builder(std::nullopt).value();
    const auto params = support::curve_ec_params(support::CurveId::Prime256v1);
    auto& pub = builder->get_public_template().value().get();
    EXPECT_TRUE(pub.add_attribute(core::Attribute::EcParams(Bytes(params.begin(), params.end()))));
    EXPECT_TRUE(pub.add_attribute(core::Attribute::Token(true)));
    auto& priv = builder->get_private_template().value().get();
    EXPECT_TRUE(priv.add_attribute(core::Attribute::Token(true)));
    EXPECT_TRUE(priv.add_attribute(core::Attribute::Derive(true)));
    auto pair = runtime.run([](std::unique_ptr<core::KeyPairBuilder> owned)
                                -> core::AsyncResult<core::KeyPair, core::GenerateKeyPairError> {
      auto pending = std::move(*owned).generate();
      co_return co_await std::move(pending);
    }(std::move(builder)));
    EXPECT_TRUE(pair) << pair.error().to_string();
    return std::move(pair->private_key);
  }

  PointResult multiply(const core::Key& key, core::EcdhPublicKey point) {
    return runtime.run(
        [](std::shared_ptr<TavrinSession> on, std::unique_ptr<core::Key> owned,
           core::EcPointMultiplyParams params) -> core::AsyncResult<core::EcPoint, PointResult::error_type> {
          auto pending = on->ec_point_multiply(*owned, std::move(params));
          co_return co_await std::move(pending);
        }(user_session, key.clone_box(), core::EcPointMultiplyParams{std::move(point)}));
  }
};

// The peer's public point as uncompressed octets.
Bytes peer_octets(EVP_PKEY* key) {
  Bytes out(200);
  std::size_t length = 0;
  EXPECT_EQ(EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, out.data(), out.size(), &length), 1);
  out.resize(length);
  return out;
}

// A view of the bytes: a copy would be one more to wipe.
std::string_view text_of(const support::SecretVec& bytes) {
  return {reinterpret_cast<const char*>(bytes.inner_secret().data()), bytes.size()};
}

TEST_F(PointWipe, NoCopyOfTheProductIsFreedUnwiped) {
  cluster->options.ecdh_without_kdf = true;
  const auto key = derive_key();
  Pkey peer(EVP_EC_gen("prime256v1"));
  ASSERT_NE(peer, nullptr);
  const core::EcdhPublicKey point{core::EcdhPublicKey::DerEncodedPoint{peer_octets(peer.get())}};

  // The same key and point give the same product: a first multiplication,
  // before the scan, tells the test the x it looks for.
  std::string product;
  {
    auto first = multiply(*key, point);
    ASSERT_TRUE(first) << first.error().to_string();
    product = std::string(text_of(first->x));
    ASSERT_EQ(product.size(), 32u);
  }

  ::quillon::testing::FreedBlockScan scan(product);
  watch_runtime_threads(scan, runtime.executor(), true);
  {
    auto again = multiply(*key, point);
    ASSERT_TRUE(again) << again.error().to_string();
    EXPECT_EQ(text_of(again->x), product);
  }
  EXPECT_EQ(scan.found(), 0);
  // A plain copy freed on a watched thread is seen.
  runtime.run([](const std::string* marker) -> boost::asio::awaitable<void> {
    std::string plain(*marker);
    co_return;
  }(&product));
  EXPECT_EQ(scan.found(), 1);
}

}  // namespace
}  // namespace quillon::provider::testing
