// What a signature of a whole input allocates, counted by the program's own
// allocation functions (the wipe program's, which see every `operator new`
// of the process): the simulated HSMs answer the same requests either way, so
// two roads that send the same requests are compared with each other.

#include "simulator/objects/crypto.hpp"
#include "tests/common/freed_block_scan.hpp"
#include "tests/provider/key_store_fixture.hpp"
#include "tests/provider/operations_host.hpp"

#include <gtest/gtest.h>
#include <openssl/obj_mac.h>

#include <cstdint>
#include <vector>

namespace quillon::provider::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint64_t kAllocationsKeyHandle = 0x4331;

class SigningAllocationsTest : public KeyStoreTest {
 protected:
  void SetUp() override {
    KeyStoreTest::SetUp();
    ops_host = std::make_shared<OperationsHost>(pool, replaying->last_login_credential(), replaying);
    ops = TavrinSession::create(ops_host, ProviderSessionId{11}, core::SessionType::ReadWrite);
    ASSERT_TRUE(login());
    auto pair = simulator::objects::crypto::generate_ec(NID_X9_62_prime256v1);
    objects::KeyObject key;
    key.object_class = objects::kPrivateKey;
    key.key_type = objects::kEc;
    key.material = pair.private_key;
    key.attributes[objects::type::kModulusBits] =
        objects::Value::of_number(static_cast<std::uint64_t>(NID_X9_62_prime256v1));
    key.attributes[objects::type::kSign] = objects::Value::of_flag(true);
    key.attributes[objects::type::kToken] = objects::Value::of_flag(true);
    for (std::size_t i = 0; i < 3; ++i) put_key(i, kAllocationsKeyHandle, key);
    hsm_key = HsmKey(runtime.run(create_persistent_hsm_key(kAllocationsKeyHandle, connection_of(0), std::nullopt)));
  }

  // Allocations of `count` one-chunk ECDSA signatures, after one that warms
  // the caches up.
  std::uint64_t allocations_of_signatures(bool validate_key_at_init, int count) {
    ops_host->options.validate_key_at_init = validate_key_at_init;
    const Bytes digest(32, 0x5A);
    auto sign = [&] {
      auto signature = runtime.run(ops->ecdsa_sign_one_chunk(*hsm_key, digest));
      return signature.has_value() && *signature != nullptr;
    };
    EXPECT_TRUE(sign());
    const std::uint64_t before = ::quillon::testing::allocation_count();
    for (int i = 0; i < count; ++i) EXPECT_TRUE(sign());
    return ::quillon::testing::allocation_count() - before;
  }

  std::shared_ptr<OperationsHost> ops_host;
  std::shared_ptr<TavrinSession> ops;
  std::optional<HsmKey> hsm_key;
};

// Without the key check at set-up the probe still goes out before the
// signature, but a caller with its input whole waits for it at once: no task,
// shared state or handler of its own, so the road costs what the checked one
// costs (a spawned probe was about seven allocations more per signature).
TEST_F(SigningAllocationsTest, AWholeDigestCostsNoMoreWithoutTheKeyCheckThanWithIt) {
  constexpr int kSignatures = 16;
  // Interleaved, so that whatever else the process does falls on both.
  std::uint64_t checked = 0;
  std::uint64_t unchecked = 0;
  for (int round = 0; round < 2; ++round) {
    checked += allocations_of_signatures(true, kSignatures);
    unchecked += allocations_of_signatures(false, kSignatures);
  }
  EXPECT_LE(unchecked, checked + 2 * kSignatures) << "checked " << checked << ", unchecked " << unchecked;
}

}  // namespace
}  // namespace quillon::provider::testing
