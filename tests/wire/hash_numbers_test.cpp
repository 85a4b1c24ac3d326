// The HSM's facts of the SHA digests (support/openssl/sha_digests.hpp) and the
// hash numbers the encoders read them by: each digest the HSM knows keeps its
// numbers, and the HMAC initial value answers for every hash number.
#include "support/openssl/sha_digests.hpp"
#include "wire/encoders/key_object.hpp"
#include "wire/encoders/symmetric.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace quillon::wire {
namespace {

TEST(HashNumbers, HsmFactsOfEachDigest) {
  struct Case {
    std::uint8_t id;
    std::uint32_t hash_id;
    std::uint32_t hmac_mechanism;
    std::uint32_t ecdh_kdf;
  };
  const std::vector<Case> cases{
      {0, 2, 0x221, 0xE0000002}, {1, 6, 0x256, 0xE0000005}, {2, 3, 0x251, 0xE0000006},
      {3, 4, 0x261, 0xE0000007}, {4, 5, 0x271, 0xE0000008},
  };
  ASSERT_EQ(cases.size(), support::kShaDigests.size());
  for (const Case& c : cases) {
    const support::ShaDigest* row = support::find_hsm_sha_digest(c.id);
    ASSERT_NE(row, nullptr) << int{c.id};
    EXPECT_EQ(row, support::find_sha_digest(c.id));
    ASSERT_TRUE(row->hsm.has_value());
    EXPECT_EQ(row->hsm->vendor_hash_id, c.hash_id) << row->name;
    EXPECT_EQ(row->hsm->vendor_hmac_mechanism, c.hmac_mechanism) << row->name;
    EXPECT_EQ(row->hsm->vendor_ecdh_kdf, c.ecdh_kdf) << row->name;
  }
  EXPECT_EQ(support::find_hsm_sha_digest(std::uint8_t{5}), nullptr);
  EXPECT_EQ(support::find_hsm_sha_digest(std::uint8_t{255}), nullptr);
}

TEST(HashNumbers, HmacInitialValueOfEveryHashNumber) {
  struct Case {
    std::uint32_t hash;
    std::size_t length;
    std::uint8_t first;
  };
  const std::vector<Case> cases{
      {0, 0, 0}, {1, 0, 0}, {2, 0, 0},  {3, 0, 0},  {4, 64, 0xcb}, {5, 64, 0x6a}, {6, 32, 0xc1}, {7, 0, 0},
      {8, 0, 0}, {9, 0, 0}, {10, 0, 0}, {11, 0, 0}, {12, 0, 0},    {13, 0, 0},    {14, 0, 0},    {0xFFFFFFFF, 0, 0},
  };
  for (const Case& c : cases) {
    const ByteSpan value = hmac_initial_hash_value(c.hash);
    ASSERT_EQ(value.size(), c.length) << c.hash;
    if (!value.empty()) {
      EXPECT_EQ(value[0], c.first) << c.hash;
    }
  }
}

}  // namespace
}  // namespace quillon::wire
