// Key files signing through the loaded engine against three HSMs in this
// process whose keys under one handle are not all the same key: an HSM that
// holds another key under a file's reference never signs for it, and a key
// replaced under its reference signs for its new file at once.
#include "tests/common/temp_dir.hpp"
#include "tests/integration/reliability/engine_cluster.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace quillon::reliability {
namespace {

using ::testing::HasSubstr;

// Neither the handle the cluster starts with nor one its HSMs hand out.
constexpr std::uint64_t kSharedHandle = 0x400;

// The texts attached to the host's error queue entries, emptied.
std::string drain_refusal_texts() {
  std::string texts;
  const char* data = nullptr;
  int flags = 0;
  while (ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags) != 0) {
    if ((flags & ERR_TXT_STRING) != 0 && data != nullptr) texts += std::string(data) + "\n";
  }
  return texts;
}

EC_KEY* public_key_of(const objects::Bytes& public_der) {
  const unsigned char* p = public_der.data();
  return d2i_EC_PUBKEY(nullptr, &p, static_cast<long>(public_der.size()));
}

class ClusterKeys : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(cluster_.start(dir_, "debug"), ""); }
  void TearDown() override {
    cluster_.stop();
    if (HasFailure()) {
      std::ifstream log(dir_ / "engine.log");
      std::cout << "[engine log]\n" << log.rdbuf() << "\n";
    }
  }

  // `pair` under `handle` on HSM `index` (the private key; its public key
  // under the next handle), in place of whatever was there.
  void place(std::size_t index, const objects::crypto::KeyPairDer& pair, std::uint64_t handle) {
    cluster_.simulator().hsm(index).device().with_state([&](sim::DeviceState& state) {
      auto& store = objects::store_of(state);
      store.insert(ec_key_object(objects::kPrivateKey, pair.private_key), handle, true);
      store.insert(ec_key_object(objects::kPublicKey, pair.public_key), handle + 1, true);
    });
  }

  std::size_t signatures_on(std::size_t hsm) { return cluster_.seen(hsm, kEcdsaSignOpcode); }

  // How many of `count` signatures by `file` verify with `public_der`; the
  // reasons of those refused, in `refusals`.
  int verified_signatures(EC_KEY* file, const objects::Bytes& public_der, int count, std::string& refusals) {
    EC_KEY* verifier = public_key_of(public_der);
    int verified = 0;
    for (int n = 0; n < count; ++n) {
      const unsigned char digest[32] = {0x42, static_cast<unsigned char>(n)};
      ECDSA_SIG* signature = ECDSA_do_sign(digest, sizeof digest, file);
      if (signature == nullptr) {
        refusals += drain_refusal_texts();
      } else if (ECDSA_do_verify(digest, sizeof digest, signature, verifier) == 1) {
        ++verified;
      }
      ECDSA_SIG_free(signature);
    }
    EC_KEY_free(verifier);
    return verified;
  }

  // Declared first, so that it goes last, after the cluster that writes in it.
  quillon::testing::TempDir temp_{"quillon-cluster-keys"};
  std::filesystem::path dir_ = temp_.path();
  EngineCluster cluster_;
};

// Two HSMs hold one key under the handle, the third another: the first key's
// file signs on its two HSMs only, however the balancer spreads its
// signatures, and the other key's file, on one HSM, is refused by the
// two-HSM rule rather than signed for there.
TEST_F(ClusterKeys, AKeyFileSignsOnlyOnTheHsmsThatHoldItsKey) {
  const auto mine = objects::crypto::generate_ec(NID_X9_62_prime256v1);
  const auto other = objects::crypto::generate_ec(NID_X9_62_prime256v1);
  place(0, mine, kSharedHandle);
  place(1, mine, kSharedHandle);
  place(2, other, kSharedHandle);
  const std::size_t other_signed = signatures_on(2);

  constexpr int kSignatures = 40;
  EC_KEY* file = engine_ec_key(mine.public_key, cluster_.engine(), kSharedHandle);
  ASSERT_NE(file, nullptr);
  std::string refusals;
  EXPECT_EQ(verified_signatures(file, mine.public_key, kSignatures, refusals), kSignatures) << refusals;
  EXPECT_EQ(signatures_on(2), other_signed) << "the HSM holding another key signed";
  EC_KEY_free(file);

  const std::size_t mine_signed = signatures_on(0) + signatures_on(1);
  EC_KEY* other_file = engine_ec_key(other.public_key, cluster_.engine(), kSharedHandle);
  ASSERT_NE(other_file, nullptr);
  refusals.clear();
  EXPECT_EQ(verified_signatures(other_file, other.public_key, 2, refusals), 0);
  EXPECT_THAT(refusals, HasSubstr("does not meet the availability requirements"));
  EXPECT_EQ(signatures_on(0) + signatures_on(1), mine_signed);
  EC_KEY_free(other_file);
}

// The cluster's key, cached since the engine's first signature, is replaced
// under its handle on every HSM: the new key's file signs with it at once,
// and the old key's file is refused, not signed for with the new key.
TEST_F(ClusterKeys, AKeyReplacedUnderItsReferenceSignsForItsNewFile) {
  const auto replacement = objects::crypto::generate_ec(NID_X9_62_prime256v1);
  for (std::size_t i = 0; i < cluster_.simulator().size(); ++i) place(i, replacement, kKeyHandle);

  EC_KEY* new_file = engine_ec_key(replacement.public_key, cluster_.engine());
  ASSERT_NE(new_file, nullptr);
  std::string refusals;
  EXPECT_EQ(verified_signatures(new_file, replacement.public_key, 3, refusals), 3) << refusals;

  EC_KEY* old_file = cluster_.engine_key();
  ASSERT_NE(old_file, nullptr);
  objects::Bytes old_public(static_cast<std::size_t>(std::max(i2d_EC_PUBKEY(old_file, nullptr), 0)));
  unsigned char* out = old_public.data();
  ASSERT_EQ(i2d_EC_PUBKEY(old_file, &out), static_cast<int>(old_public.size()));
  refusals.clear();
  EXPECT_EQ(verified_signatures(old_file, old_public, 2, refusals), 0);
  EXPECT_THAT(refusals, HasSubstr("the EC point differs"));
  EXPECT_EQ(verified_signatures(new_file, replacement.public_key, 2, refusals), 2) << refusals;
  EC_KEY_free(old_file);
  EC_KEY_free(new_file);
}

}  // namespace
}  // namespace quillon::reliability
